/*
 * Loads the NDI runtime with dlopen, checks the CPU, starts the runtime and resolves a fixed table
 * of entry points into an NdiLib that callers share by pointer. Each sender keeps its own
 * shared_ptr to that NdiLib, so the runtime is destroyed and unloaded only once the caller's
 * reference and every sender are gone. Send calls go through NdiLib accessors that cast table
 * slots to the typed signatures from ndi_abi.h. A load that fails after dlopen closes the handle
 * without calling NDIlib_destroy.
 */
#include "ndi_runtime.h"

#include "ndi_abi.h"

#include <dlfcn.h>

#include <array>
#include <cstring>
#include <mutex>

namespace ndi {

namespace {

// dlerror() is not thread-safe between a failing call and its read.
std::mutex& loader_mutex() {
  static std::mutex m;
  return m;
}

// Reads the text left by the most recent failing dl call. The caller must clear dlerror first and
// hold loader_mutex, or the text may belong to another call. When dlerror returns null, the
// fallback text is used instead.
std::string last_loader_error(const char* fallback) {
  const char* e = ::dlerror();
  return e ? std::string(e) : std::string(fallback);
}

// Entry points resolved at load, in this order. Only the send functions and
// NDIlib_destroy are called; the others must be present all the same.
constexpr std::array<const char*, 14> kEntryPoints = {
    "NDIlib_destroy",          "NDIlib_version",
    "NDIlib_send_create",      "NDIlib_send_destroy",
    "NDIlib_send_send_video_v2", "NDIlib_send_get_no_connections",
    "NDIlib_find_create_v2",   "NDIlib_find_wait_for_sources",
    "NDIlib_find_get_current_sources", "NDIlib_find_destroy",
    "NDIlib_recv_create_v3",   "NDIlib_recv_capture_v3",
    "NDIlib_recv_free_video_v2", "NDIlib_recv_destroy",
};

}  // namespace

// Slots follow kEntryPoints, so slot 0 is NDIlib_destroy, 2 is send_create, 3 send_destroy, 4
// send_send_video_v2 and 5 get_no_connections. Reordering kEntryPoints silently changes what these
// accessors call.
class NdiLib {
 public:
  NdiLib(void* handle, std::array<void*, 14> entries) : handle_(handle), entries_(entries) {}
  // Stops the runtime before closing the handle, because calling NDIlib_destroy after dlclose
  // would jump into unmapped code.
  ~NdiLib() {
    reinterpret_cast<NDIlib_destroy_fn>(entries_[0])();
    ::dlclose(handle_);
  }
  // Copies would each stop the runtime and close the same handle, so copying is disabled.
  NdiLib(const NdiLib&) = delete;
  NdiLib& operator=(const NdiLib&) = delete;

  NDIlib_send_create_fn send_create() const { return reinterpret_cast<NDIlib_send_create_fn>(entries_[2]); }
  NDIlib_send_destroy_fn send_destroy() const { return reinterpret_cast<NDIlib_send_destroy_fn>(entries_[3]); }
  NDIlib_send_send_video_v2_fn send_video() const {
    return reinterpret_cast<NDIlib_send_send_video_v2_fn>(entries_[4]);
  }
  NDIlib_send_get_no_connections_fn get_no_connections() const {
    return reinterpret_cast<NDIlib_send_get_no_connections_fn>(entries_[5]);
  }

 private:
  void* handle_;
  std::array<void*, 14> entries_;
};

// The lock is held for the whole load, so each dlerror read matches a failure in this thread. The
// leading dlerror() call discards any stale message.
rt::Result<std::shared_ptr<const NdiLib>> load_ndi_library(const std::string& path) {
  std::lock_guard lock(loader_mutex());
  ::dlerror();
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return rt::err("Could not load " + path + ": " + last_loader_error("dlopen failed"));

  // Once dlopen has succeeded, every failure path must close the handle. NDIlib_destroy is not
  // called, because no NdiLib owns the handle yet.
  auto fail = [&](std::string message) -> rt::Result<std::shared_ptr<const NdiLib>> {
    ::dlclose(handle);
    return rt::err(std::move(message));
  };
  // Clears dlerror so the detail read on a null result comes from this lookup, giving e.g.
  // "NDIlib_send_create: <detail>".
  auto resolve = [&](const char* name, std::string& error) -> void* {
    ::dlerror();
    void* sym = ::dlsym(handle, name);
    if (!sym) error = std::string(name) + ": " + last_loader_error("dlsym failed");
    return sym;
  };

  std::string error;
  // These two are resolved and called first, in this order, so an unsupported CPU is reported
  // before the runtime is started. Neither is kept in the table.
  auto is_supported = reinterpret_cast<NDIlib_is_supported_CPU_fn>(resolve("NDIlib_is_supported_CPU", error));
  if (!is_supported) return fail(error);
  if (!is_supported()) return fail("This computer's processor is not supported by NDI.");

  auto initialize = reinterpret_cast<NDIlib_initialize_fn>(resolve("NDIlib_initialize", error));
  if (!initialize) return fail(error);
  if (!initialize()) return fail("The NDI runtime failed to start. Close other NDI apps and try again.");

  // Resolves in kEntryPoints order and stops at the first missing name, so only that name is
  // reported.
  std::array<void*, 14> entries{};
  for (std::size_t i = 0; i < kEntryPoints.size(); ++i) {
    entries[i] = resolve(kEntryPoints[i], error);
    if (!entries[i]) return fail(error);
  }
  // The NdiLib takes ownership of the handle here; from now on its destructor, not fail, ends the
  // runtime.
  return std::shared_ptr<const NdiLib>(std::make_shared<NdiLib>(handle, entries));
}

// lib_ is released only after this body runs, so the runtime is still loaded when the instance is
// destroyed.
NdiSender::~NdiSender() { lib_->send_destroy()(instance_); }

rt::Result<std::unique_ptr<NdiSender>> create_sender(const std::shared_ptr<const NdiLib>& lib,
                                                     std::string_view name) {
  // An embedded NUL would cut the C string short, e.g. "a\0b" would reach the runtime as "a", so
  // such names are rejected.
  if (name.find('\0') != std::string_view::npos) return rt::err("Invalid NDI source name.");
  // c_name must outlive the send_create call, because p_ndi_name points into it.
  std::string c_name(name);
  NDIlib_send_create_t description{};
  description.p_ndi_name = c_name.c_str();
  description.p_groups = nullptr;
  description.clock_video = true;
  description.clock_audio = false;
  void* instance = lib->send_create()(&description);
  if (!instance) return rt::err("NDI could not create a source.");
  return std::unique_ptr<NdiSender>(new NdiSender(lib, instance));
}

// A timeout of 0 reads the current count without waiting.
int connection_count(const NdiSender& sender) { return sender.lib_->get_no_connections()(sender.instance_, 0); }

rt::Status send_video(NdiSender& sender, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                      const std::uint8_t* pixels, std::size_t length) {
  // A BGRA pixel is 4 bytes, so a row needs stride >= width*4; a width of 1920 needs at least
  // 7680. The product is taken in 64 bits so a large width cannot wrap.
  if (width == 0 || height == 0 || static_cast<std::uint64_t>(stride) < static_cast<std::uint64_t>(width) * 4) {
    return rt::err("Invalid frame size " + std::to_string(width) + "x" + std::to_string(height) + ", stride " +
                   std::to_string(stride) + ".");
  }
  // The buffer must cover stride*height bytes, including the padding of the last row. At 1920x1080
  // with stride 7680 that is 8294400, so 8294399 is refused.
  if (static_cast<std::uint64_t>(length) < static_cast<std::uint64_t>(stride) * height) {
    return rt::err("Frame too short: " + std::to_string(length) + " bytes for " + std::to_string(width) + "x" +
                   std::to_string(height) + ".");
  }
  NDIlib_video_frame_v2_t frame{};
  frame.xres = static_cast<int>(width);
  frame.yres = static_cast<int>(height);
  frame.FourCC = NDIlib_FourCC_video_type_BGRA;
  // 30000/1001 is about 29.97 frames a second.
  frame.frame_rate_N = 30000;
  frame.frame_rate_D = 1001;
  // The ratio is width over height, i.e. square pixels: 1920/1080 gives 1.7777778.
  frame.picture_aspect_ratio = static_cast<float>(width) / static_cast<float>(height);
  frame.frame_format_type = NDIlib_frame_format_type_progressive;
  frame.timecode = NDIlib_send_timecode_synthesize;
  // The cast only satisfies the non-const p_data field type.
  frame.p_data = const_cast<std::uint8_t*>(pixels);
  frame.line_stride_in_bytes = static_cast<int>(stride);
  frame.p_metadata = nullptr;
  frame.timestamp = 0;
  sender.lib_->send_video()(sender.instance_, &frame);
  return rt::ok_status();
}

}  // namespace ndi
