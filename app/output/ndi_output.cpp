/*
 * Runs the NDI output. NdiState caches the outcome of loading the runtime and holds the running
 * output. A start stops any previous output, creates a sender under the first free name, starts
 * the sender thread and a pump task, and places the new output into NdiState unless shutdown has
 * closed it. Captures go through capture_ndi_frame, which the two atomic flags in Shared reduce to
 * a single capture at a time. Every stop moves the output out under the NDI lock and destroys it
 * after the lock is released, which joins the sender thread and waits for the pump.
 */
#include "ndi_output.h"

#include "capture.h"
#include "lib.h"
#include "output.h"
#include "shared.h"
#include "sync.h"
#include "windows.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <limits>
#include <optional>

namespace lumarion {

namespace {

constexpr int kNameAttempts = 5;
// These durations pass through rt::scaled before use.
constexpr std::chrono::milliseconds kSenderIdle{100};
constexpr std::chrono::milliseconds kPaintWait{5000};
constexpr std::chrono::milliseconds kPaintPoll{20};
constexpr std::chrono::milliseconds kPumpInterval{1000};

// Only JSON integers count. For example, 1 becomes 2, -5 and 1280.0 give the fallback, and 3840
// stays 3840.
std::uint64_t resolution_member(const Json& output, const char* key, std::uint64_t fallback) {
  if (!output.is_object()) return fallback;
  auto it = output.find(key);
  if (it == output.end() || !it->is_number_integer()) return fallback;
  // Values above the signed range are read as unsigned, so they are not read as negative.
  if (it->is_number_unsigned()) return std::max<std::uint64_t>(2, it->get<std::uint64_t>());
  const std::int64_t v = it->get<std::int64_t>();
  if (v < 0) return fallback;
  return std::max<std::uint64_t>(2, static_cast<std::uint64_t>(v));
}

// Clamped for the capture call: a side of 2^33 becomes 4294967295.
std::uint32_t capture_side(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace

// ---- frame slot and stop flag ----

void FrameSlot::put(std::shared_ptr<const ndi::NdiFrame> frame) {
  std::lock_guard lock(mutex_);
  // The frame is a shared pointer to const, so a sender still sending the old frame keeps it
  // alive.
  frame_ = std::move(frame);
}

std::shared_ptr<const ndi::NdiFrame> FrameSlot::get() const {
  std::lock_guard lock(mutex_);
  // The lock is held only for the copy of the pointer; the frame is read outside it.
  return frame_;
}

void OutputStop::request() {
  std::lock_guard lock(mutex_);
  stopped_ = true;
  // Wakes every sleep_for in progress and every wait_pump_left.
  wake_.notify_all();
}

bool OutputStop::requested() const {
  std::lock_guard lock(mutex_);
  return stopped_;
}

bool OutputStop::sleep_for(std::chrono::milliseconds d) {
  std::unique_lock lock(mutex_);
  // The predicate is checked first, so an earlier stop returns true at once; a timeout returns
  // false.
  return wake_.wait_for(lock, d, [&] { return stopped_; });
}

bool OutputStop::enter_pump() {
  std::lock_guard lock(mutex_);
  // At most one pump per output, and none once stop was requested.
  if (stopped_ || pump_) return false;
  pump_ = true;
  return true;
}

void OutputStop::leave_pump() {
  std::lock_guard lock(mutex_);
  pump_ = false;
  wake_.notify_all();
}

void OutputStop::wait_pump_left() {
  std::unique_lock lock(mutex_);
  wake_.wait(lock, [&] { return !pump_; });
}

bool OutputStop::pump_running() const {
  std::lock_guard lock(mutex_);
  return pump_;
}

// Stop is requested first so that the sender loop and the pump wake from their sleeps. With no
// pump ever entered, the wait returns at once.
NdiOutput::~NdiOutput() {
  stop->request();
  if (sender_thread.joinable()) sender_thread.join();
  stop->wait_pump_left();
}

// ---- runtime and status ----

std::filesystem::path ndi_runtime_path(const std::filesystem::path& resources_dir) {
  return resources_dir / "ndi" / "libndi.so.6";
}

rt::Result<std::shared_ptr<const ndi::NdiLib>> load_ndi_runtime(NdiState& state) {
  // Only the first call touches the filesystem; later calls read the cached outcome.
  if (std::holds_alternative<std::monostate>(state.runtime)) {
    // Not shipped is the usual case: say so in the operator's words, not
    // with the loader's path and reason.
    std::error_code ec;
    // An error while checking also counts as not installed.
    if (!std::filesystem::exists(state.runtime_path, ec)) {
      state.runtime = "The NDI runtime (" + state.runtime_path.filename().string() + ") is not installed.";
      return rt::err(std::get<std::string>(state.runtime));
    }
    auto loaded = ndi::load_ndi_library(state.runtime_path.string());
    if (loaded.ok())
      state.runtime = std::move(loaded.value());
    else
      state.runtime = loaded.error();
  }
  if (auto* lib = std::get_if<std::shared_ptr<const ndi::NdiLib>>(&state.runtime)) return *lib;
  return rt::err(std::get<std::string>(state.runtime));
}

Json ndi_status(NdiState& state) {
  // A status request can trigger the first load.
  auto runtime = load_ndi_runtime(state);
  Json status = Json::object();
  status["available"] = runtime.ok();
  status["active"] = state.running_output != nullptr;
  status["sourceName"] = state.running_output ? Json(state.running_output->source_name) : Json(nullptr);
  status["loadError"] = runtime.ok() ? Json(nullptr) : Json(runtime.error());
  return status;
}

OutputResolution output_resolution(const Json& styles) {
  OutputResolution r;
  // Without an object holding "output" the result is 1920×1080; a non-object "output" falls back
  // member by member.
  if (!styles.is_object()) return r;
  auto output = styles.find("output");
  if (output == styles.end()) return r;
  r.width = resolution_member(*output, "width", 1920);
  r.height = resolution_member(*output, "height", 1080);
  return r;
}

OutputResolution output_resolution(Shared& shared) {
  // The styles are copied under the settings lock and parsed after it is released.
  Json styles;
  {
    auto settings = shared.settings.lock();
    styles = settings->styles();
  }
  return output_resolution(styles);
}

// ---- sender ----

std::string ndi_source_name(int attempt) {
  std::string name = kNdiSourceName;
  // Attempt 1 is the bare name; attempt 3 appends " (3)".
  if (attempt > 1) name += " (" + std::to_string(attempt) + ")";
  return name;
}

rt::Result<std::pair<std::string, std::unique_ptr<ndi::NdiSender>>> create_ndi_sender(
    const std::shared_ptr<const ndi::NdiLib>& lib) {
  std::string last_error;
  for (int attempt = 1; attempt <= kNameAttempts; ++attempt) {
    std::string name = ndi_source_name(attempt);
    auto sender = ndi::create_sender(lib, name);
    // The first name the runtime accepts wins; later attempts are not made.
    if (sender.ok()) return std::make_pair(std::move(name), std::move(sender.value()));
    last_error = sender.error();
  }
  // Only the error of the last attempt is kept.
  return rt::err(last_error + " Another app may be using the NDI name \"" + ndi_source_name(1) + "\".");
}

void ndi_sender_thread(std::unique_ptr<ndi::NdiSender> sender, std::shared_ptr<FrameSlot> latest_frame,
                       std::shared_ptr<OutputStop> stop) {
  ::pthread_setname_np(::pthread_self(), "ndi-sender");
  const auto idle = rt::scaled(kSenderIdle);
  while (!stop->requested()) {
    std::shared_ptr<const ndi::NdiFrame> frame = latest_frame->get();
    // With no frame yet, or no receiver connected, the loop only sleeps.
    if (frame && ndi::connection_count(*sender) > 0) {
      auto sent = ndi::send_video(*sender, *frame);
      // A successful send loops again at once, without sleeping.
      if (sent.ok()) continue;  // the runtime's video clock paces the loop
      std::fprintf(stderr, "NDI send failed: %s\n", sent.error().c_str());
    }
    stop->sleep_for(idle);
  }
  // The sender is released on the thread itself, so a finished join means the sender is gone.
  sender.reset();
}

// ---- capture step and pump ----

void capture_ndi_frame(App& app, Shared& shared) {
  std::shared_ptr<FrameSlot> slot;
  {
    // Only the slot is taken under the NDI lock; the capture, which can wait up to
    // kCaptureTimeLimit, runs without it.
    auto ndi = shared.ndi_state->lock();
    if (!ndi->running_output) return;
    slot = ndi->running_output->latest_frame;
  }
  // The first caller becomes the capturer; a caller arriving during a capture only raises the
  // flag.
  if (shared.ndi_capture_running.exchange(true)) {
    shared.ndi_capture_again.store(true);
    return;
  }
  try {
    for (;;) {
      do {
        // Inside do-while, continue jumps to the condition, so a missing window still uses up a
        // pending request.
        if (!app.shell().has_window(kNdiWindow)) continue;
        const OutputResolution size = output_resolution(shared);
        auto frame = capture_window(app, kNdiWindow, capture_side(size.width), capture_side(size.height));
        if (frame.ok()) {
          slot->put(std::make_shared<const ndi::NdiFrame>(std::move(frame.value())));
        } else {
          std::fprintf(stderr, "NDI capture failed: %s\n", frame.error().c_str());
        }
      } while (shared.ndi_capture_again.exchange(false));
      shared.ndi_capture_running.store(false);
      // A request that came after the last look at the flag found a capture
      // running and only raised the flag: serve it, unless another caller
      // has become the capturer meanwhile.
      if (!shared.ndi_capture_again.load() || shared.ndi_capture_running.exchange(true)) return;
      shared.ndi_capture_again.store(false);
    }
  } catch (...) {
    shared.ndi_capture_running.store(false);
    throw;
  }
}

void ndi_painted(App& app, Shared& shared) {
  // Set before the capture so the wait in start_ndi_output sees the paint.
  shared.ndi_window_painted.store(true);
  capture_ndi_frame(app, shared);
}

void ndi_frame_pump(App& app, Shared& shared, const std::shared_ptr<OutputStop>& stop) {
  const auto interval = rt::scaled(kPumpInterval);
  while (!stop->sleep_for(interval)) capture_ndi_frame(app, shared);
}

// ---- start and stop ----

void stop_ndi_output(Shared& shared) {
  std::unique_ptr<NdiOutput> output;
  {
    auto ndi = shared.ndi_state->lock();
    output = std::move(ndi->running_output);
  }
  output.reset();  // waits for the thread and the pump, without the lock
}

void close_ndi_output(Shared& shared) {
  std::unique_ptr<NdiOutput> output;
  {
    auto ndi = shared.ndi_state->lock();
    // Set under the same lock that takes the output out, so a start that locks later sees the flag
    // and refuses.
    ndi->closed = true;
    output = std::move(ndi->running_output);
  }
  output.reset();
}

rt::Result<Json> start_ndi_output(App& app, Shared& shared) {
  // Any earlier output's thread and pump have ended before the new one is built.
  stop_ndi_output(shared);
  const OutputResolution size = output_resolution(shared);

  std::shared_ptr<const ndi::NdiLib> runtime;
  {
    auto ndi = shared.ndi_state->lock();
    // load_ndi_runtime needs the NDI lock.
    auto loaded = load_ndi_runtime(*ndi);
    if (!loaded.ok()) return rt::err("NDI is unavailable: " + loaded.error());
    runtime = std::move(loaded.value());
  }
  auto created = create_ndi_sender(runtime);
  if (!created.ok()) return rt::err(created.error());
  auto [name, sender] = std::move(created.value());

  // Reset before the window exists, so that only a paint of the new window ends the wait.
  shared.ndi_window_painted.store(false);
  const double width = static_cast<double>(size.width), height = static_cast<double>(size.height);
  // On failure the sender created above is released as it goes out of scope.
  if (auto window = create_ndi_window(app, width, height); !window.ok()) return rt::err(window.error());
  (void)app.shell().set_size(kNdiWindow, shell::Size{width, height, true});

  auto output = std::make_unique<NdiOutput>();
  output->source_name = name;
  // Its own reference to the stop flag, still usable once output has moved into NdiState.
  std::shared_ptr<OutputStop> stop = output->stop;
  try {
    output->sender_thread = std::thread(ndi_sender_thread, std::move(sender), output->latest_frame, stop);
  } catch (const std::system_error& e) {
    return rt::err(std::string("Could not start the NDI sender: ") + e.what());
  }

  std::unique_ptr<NdiOutput> replaced;
  bool refused = false;
  {
    auto ndi = shared.ndi_state->lock();
    // Once shutdown has begun, the new output is destroyed again, after the lock is released.
    if (ndi->closed) {
      replaced = std::move(output);
      refused = true;
    } else {
      replaced = std::move(ndi->running_output);  // a start that ran beside this one
      ndi->running_output = std::move(output);
    }
  }
  replaced.reset();  // stopped without the lock
  if (refused) return rt::err("The application is exiting.");

  // Before scaling this waits at most 5000 ms, checking every 20 ms.
  const auto wait_limit = rt::scaled(kPaintWait);
  const auto poll = rt::scaled(kPaintPoll);
  const auto started = std::chrono::steady_clock::now();
  // An output stopped meanwhile (a restart, the end of the run) waits no more.
  while (!shared.ndi_window_painted.load() && !stop->requested() &&
         std::chrono::steady_clock::now() - started < wait_limit) {
    std::this_thread::sleep_for(poll);
  }

  Json styles;
  {
    auto settings = shared.settings.lock();
    styles = settings->styles();
  }
  (void)app.shell().emit_to(kNdiWindow, "styles-changed", styles);
  // What is live, not the stored lastVerse: that may be a preview, or the
  // page's verse number.
  if (auto live = live_verse_payload(shared)) (void)app.shell().emit_to(kNdiWindow, "display-verse", *live);

  capture_ndi_frame(app, shared);

  // Entry fails when this output was already stopped, for instance by a start that ran beside this
  // one; then no pump starts.
  if (stop->enter_pump()) {
    try {
      // app and shared are captured by reference; destroying the output waits for the pump, and
      // the Leave guard calls leave_pump even when the pump throws.
      app.tasks().spawn([&app, &shared, stop] {
        struct Leave {
          OutputStop& s;
          ~Leave() { s.leave_pump(); }
        } leave{*stop};
        ndi_frame_pump(app, shared, stop);
      });
    } catch (...) {
      // Without this, the output's destructor would wait forever for a pump that never started.
      stop->leave_pump();
      throw;
    }
  }

  Json reply = Json::object();
  reply["ok"] = true;
  reply["active"] = true;
  reply["sourceName"] = name;
  return reply;
}

rt::Result<Json> toggle_ndi(App& app, Shared& shared, const Json& enabled) {
  // Only JSON boolean true starts the output; anything else, a missing value included, stops it.
  if (enabled.is_boolean() && enabled.get<bool>()) return start_ndi_output(app, shared);
  stop_ndi_output(shared);
  Json reply = Json::object();
  reply["ok"] = true;
  reply["active"] = false;
  return reply;
}

}  // namespace lumarion
