// Binding to the NDI runtime library, loaded at run time by full path.
//
// This is the whole contact surface with the runtime: load and check it,
// create and release a sender, count its receivers, send one video frame.
// Every failure is returned as a text; nothing is printed or retried here.
#pragma once

#include "result.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace ndi {

// The loaded runtime. Shared by the NDI state and every sender; the last
// reference calls NDIlib_destroy and unloads the library.
class NdiLib;

// One picture to send: BGRA bytes, rows top to bottom, `stride` bytes apart.
struct NdiFrame {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t stride = 0;
};

// One NDI source. Used by one thread at a time; releasing it destroys the
// send instance and then drops its reference to the runtime.
class NdiSender {
 public:
  ~NdiSender();
  NdiSender(const NdiSender&) = delete;
  NdiSender& operator=(const NdiSender&) = delete;

 private:
  NdiSender(std::shared_ptr<const NdiLib> lib, void* instance) : lib_(std::move(lib)), instance_(instance) {}
  std::shared_ptr<const NdiLib> lib_;
  void* instance_;
  friend rt::Result<std::unique_ptr<NdiSender>> create_sender(const std::shared_ptr<const NdiLib>&,
                                                              std::string_view);
  friend int connection_count(const NdiSender&);
  friend rt::Status send_video(NdiSender&, std::uint32_t, std::uint32_t, std::uint32_t,
                               const std::uint8_t*, std::size_t);
};

// Loads the library, checks the CPU, initialises the runtime and resolves the
// fourteen entry points. Texts: "Could not load <path>: <detail>",
// "<entry point>: <detail>", "This computer's processor is not supported by
// NDI.", "The NDI runtime failed to start. Close other NDI apps and try again."
rt::Result<std::shared_ptr<const NdiLib>> load_ndi_library(const std::string& path);

// A video-clocked sender named `name`.
rt::Result<std::unique_ptr<NdiSender>> create_sender(const std::shared_ptr<const NdiLib>& lib,
                                                     std::string_view name);

// Receivers connected now.
int connection_count(const NdiSender& sender);

// Sends one BGRA frame at 30000/1001 with a synthesised time code. The runtime
// paces the calls to the frame rate.
rt::Status send_video(NdiSender& sender, std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                      const std::uint8_t* pixels, std::size_t length);
inline rt::Status send_video(NdiSender& sender, const NdiFrame& frame) {
  return send_video(sender, frame.width, frame.height, frame.stride, frame.pixels.data(), frame.pixels.size());
}

}  // namespace ndi
