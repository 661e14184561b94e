// NDI output: the runtime's cached load, the running output (source name,
// sender thread, frame slot, frame pump), the start and stop sequences and
// the coalesced capture step.
//
// The `ndi` window shows the projection page at the output resolution. Its
// page reports each finished paint (`ndi-painted`), which runs the capture
// step; a frame pump runs it once a second as well. The capture puts the
// newest picture into the output's frame slot, and the sender thread sends
// whatever the slot holds whenever a receiver is connected, paced by the
// runtime's video clock.
//
// Locks: NdiState sits in Shared behind the NDI state lock; where it is
// locked together with the output state, the output state comes first. The
// settings lock is never held with it. An NdiOutput is never stopped while
// the NDI state lock is held: stopping waits for the sender thread and for
// the pump, and the pump's capture step takes that lock.
#pragma once

#include "json.h"
#include "ndi_runtime.h"
#include "result.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <variant>

namespace lumarion {

using rt::Json;
class App;
struct Shared;

inline constexpr char kNdiSourceName[] = "Lumarion Bible App";

// The newest captured frame of one output. The sender never empties it, so
// one frame is sent again and again until a capture replaces it.
class FrameSlot {
 public:
  void put(std::shared_ptr<const ndi::NdiFrame> frame);
  std::shared_ptr<const ndi::NdiFrame> get() const;

 private:
  mutable std::mutex mutex_;
  std::shared_ptr<const ndi::NdiFrame> frame_;
};

// The stop flag of one output, shared by its sender thread and its frame
// pump. Sleepers wake as soon as it is set. It also tracks the pump, so that
// stopping the output can wait until the pump has ended: a restart never
// leaves an old pump running beside the new one.
class OutputStop {
 public:
  void request();
  bool requested() const;
  // Sleeps up to `d`; true when stop was requested (before or during).
  bool sleep_for(std::chrono::milliseconds d);

  // A pump may start only before stop was requested; false afterwards.
  bool enter_pump();
  void leave_pump();
  // Returns once no pump of this output runs.
  void wait_pump_left();
  bool pump_running() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopped_ = false;
  bool pump_ = false;
};

// A running NDI output. Destroying it stops it: the stop flag is set, the
// sender thread ends (releasing its sender) and the pump has ended.
struct NdiOutput {
  std::string source_name;
  std::shared_ptr<OutputStop> stop = std::make_shared<OutputStop>();
  std::shared_ptr<FrameSlot> latest_frame = std::make_shared<FrameSlot>();
  std::thread sender_thread;

  NdiOutput() = default;
  NdiOutput(const NdiOutput&) = delete;
  NdiOutput& operator=(const NdiOutput&) = delete;
  ~NdiOutput();
};

struct NdiState {
  std::filesystem::path runtime_path;
  // Not tried yet, the loaded runtime, or the load error; once tried it never
  // changes for the rest of the run.
  std::variant<std::monostate, std::shared_ptr<const ndi::NdiLib>, std::string> runtime;
  std::unique_ptr<NdiOutput> running_output;
  // Set when the application shuts down: no output may start after it.
  bool closed = false;

  explicit NdiState(std::filesystem::path path) : runtime_path(std::move(path)) {}
};

// <resources>/ndi/libndi.so.6
std::filesystem::path ndi_runtime_path(const std::filesystem::path& resources_dir);

// The caller holds the NDI state lock. Loads the runtime on the first call and
// caches the outcome.
rt::Result<std::shared_ptr<const ndi::NdiLib>> load_ndi_runtime(NdiState& state);

// {available, active, sourceName, loadError}; loads the runtime first when no
// load was tried. The caller holds the NDI state lock.
Json ndi_status(NdiState& state);

// styles.output.width and height when each is a non-negative JSON integer,
// raised to at least 2; else 1920 and 1080. Read under the settings lock.
struct OutputResolution {
  std::uint64_t width = 1920, height = 1080;
};
OutputResolution output_resolution(const Json& styles);
OutputResolution output_resolution(Shared& shared);

// The source name of attempt 1 to 5: the product name, then "<name> (n)".
std::string ndi_source_name(int attempt);

// The first of the five names that the runtime takes. After five refusals:
// '<fifth error> Another app may be using the NDI name "<first name>".'
rt::Result<std::pair<std::string, std::unique_ptr<ndi::NdiSender>>> create_ndi_sender(
    const std::shared_ptr<const ndi::NdiLib>& lib);

// Body of the sender thread: until stop, sends the slot's frame while a
// receiver is connected (the runtime's clock paces the sends), else sleeps
// 100 ms. A refused frame writes "NDI send failed: <detail>" and sleeps
// 100 ms. Releases the sender on its way out.
void ndi_sender_thread(std::unique_ptr<ndi::NdiSender> sender, std::shared_ptr<FrameSlot> latest_frame,
                       std::shared_ptr<OutputStop> stop);

// The start sequence of `toggle-ndi` true: replaces a running output, loads
// the runtime, creates the sender and the `ndi` window, starts the sender
// thread, waits up to 5 s for the first paint, sends the styles and the last
// verse to `ndi`, captures once and starts the pump.
// Reply {ok: true, active: true, sourceName}.
rt::Result<Json> start_ndi_output(App& app, Shared& shared);
// Takes the running output out under the lock and stops it after.
void stop_ndi_output(Shared& shared);
// At shutdown: stops the output and refuses any later start.
void close_ndi_output(Shared& shared);
// `toggle-ndi`: start for JSON true only, else stop ({ok: true, active: false}).
rt::Result<Json> toggle_ndi(App& app, Shared& shared, const Json& enabled);

// The capture step: while an output runs, captures `ndi` into its frame slot.
// One capture at a time; any number of requests during one lead to exactly
// one more. A failure writes "NDI capture failed: <detail>".
void capture_ndi_frame(App& app, Shared& shared);
// `ndi-painted`: sets the painted flag, then runs the capture step.
void ndi_painted(App& app, Shared& shared);
// Body of the frame pump: the capture step once a second until `stop`.
void ndi_frame_pump(App& app, Shared& shared, const std::shared_ptr<OutputStop>& stop);

}  // namespace lumarion
