/*
 * Implements the headless backend by keeping windows as labelled records in creation order and
 * recording window events, dialogs, opened paths and captures, all guarded by mutex_. Emitted page
 * events are kept apart under event_mutex_. run() makes the calling thread a loop that drains
 * queue_ until exit() has set a code and the queue is empty, and dispatch() feeds that queue from
 * other threads. The invoke, window-event, dialog and capture handlers are copied out under mutex_
 * and called after it is released, so they may call back into the shell. The test controls inject
 * monitors, errors and creation failures, and the const readers return snapshots of the recorded
 * state.
 */
#include "headless_shell.h"

#include <algorithm>
#include <cstdio>

namespace shell {

namespace {

// Shared by every lookup that does not find its label, so all such failures read alike.
rt::Error window_not_found(const std::string& label) { return rt::err("window not found: " + label); }

// Half-open bounds: with x = 0 and width = 1920, x = 1919 is inside and x = 1920 is not, so
// neighbouring displays never both claim a point.
bool contains(const Monitor& m, Position p) {
  return p.x >= m.x && p.y >= m.y && p.x < m.x + static_cast<std::int64_t>(m.width) &&
         p.y < m.y + static_cast<std::int64_t>(m.height);
}

}  // namespace

// One display at the default origin, with primary index 0 pointing at it.
HeadlessShell::HeadlessShell() {
  Monitor m;
  m.name = "HEADLESS-1";
  m.width = 1920;
  m.height = 1080;
  monitors_ = {m};
  primary_ = 0;
}

HeadlessShell::~HeadlessShell() = default;

void HeadlessShell::set_invoke_handler(std::function<bool(Invoke)> handler) {
  std::lock_guard lock(mutex_);
  invoke_handler_ = std::move(handler);
}

void HeadlessShell::set_window_event_handler(std::function<void(const WindowEvent&)> handler) {
  std::lock_guard lock(mutex_);
  window_event_handler_ = std::move(handler);
}

// The loop state is set before setup runs. A dispatch() from setup's own thread then runs at once,
// while other threads queue their work.
int HeadlessShell::run(std::function<rt::Status()> setup) {
  {
    std::lock_guard lock(mutex_);
    running_ = true;
    loop_thread_ = std::this_thread::get_id();
  }
  // Clears the loop state on every exit path. Later dispatch() calls then run inline instead of
  // queueing onto a loop that no longer drains.
  auto done = [&](int code) {
    std::lock_guard lock(mutex_);
    running_ = false;
    loop_thread_ = {};
    return code;
  };
  if (setup) {
    rt::Status status = setup();
    // A failed setup returns 1 without entering the loop, and anything already queued is never
    // run.
    if (!status.ok()) {
      std::fprintf(stderr, "Failed to setup app: %s\n", status.error().c_str());
      return done(1);
    }
  }
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(mutex_);
      // The loop leaves only when the queue is empty. Work queued before or even after exit()
      // still runs before run() returns the code.
      wake_.wait(lock, [&] { return !queue_.empty() || exit_code_.has_value(); });
      if (queue_.empty()) {
        running_ = false;
        loop_thread_ = {};
        return *exit_code_;
      }
      next = std::move(queue_.front());
      queue_.pop_front();
    }
    // The task runs without the lock, so it may dispatch, exit or touch windows.
    next();
  }
}

void HeadlessShell::exit(int code) {
  std::lock_guard lock(mutex_);
  // The first exit code wins; later calls only wake the loop again.
  if (!exit_code_) exit_code_ = code;
  wake_.notify_all();
}

void HeadlessShell::dispatch(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    // On the loop thread itself fn runs at once, nested inside the current task, instead of
    // waiting behind it.
    if (running_ && std::this_thread::get_id() != loop_thread_) {
      queue_.push_back(std::move(fn));
      wake_.notify_all();
      return;
    }
  }
  fn();
}

rt::Status HeadlessShell::create_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  // An injected failure is consumed by the first create of that label, so a retry succeeds. It is
  // checked before the duplicate test, so it fires even when the label already exists.
  auto failure = std::find_if(creation_failures_.begin(), creation_failures_.end(),
                              [&](const auto& f) { return f.first == options.label; });
  if (failure != creation_failures_.end()) {
    std::string error = failure->second;
    creation_failures_.erase(failure);
    return rt::err(error);
  }
  for (const auto& [label, record] : windows_)
    if (label == options.label) return rt::err("a window with the label " + label + " already exists");
  WindowRecord record;
  record.options = options;
  // An offscreen window is never visible and, so, never focused: visible=true with offscreen=true
  // gives visible false and focused false.
  record.visible = options.visible && !options.offscreen;
  record.focused = record.visible && options.focus;
  record.size = Size{options.width, options.height, true};
  windows_.emplace_back(options.label, std::move(record));
  return rt::ok_status();
}

bool HeadlessShell::has_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  return std::any_of(windows_.begin(), windows_.end(), [&](const auto& w) { return w.first == label; });
}

std::vector<std::string> HeadlessShell::window_labels() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> labels;
  for (const auto& w : windows_) labels.push_back(w.first);
  return labels;
}

// f runs while mutex_ is held, so it must not call any shell method that locks mutex_.
template <typename F>
rt::Status HeadlessShell::with_window(const std::string& label, F&& f) {
  std::lock_guard lock(mutex_);
  for (auto& [name, record] : windows_) {
    if (name == label) {
      f(record);
      return rt::ok_status();
    }
  }
  return window_not_found(label);
}

rt::Status HeadlessShell::show(const std::string& label) {
  return with_window(label, [](WindowRecord& w) {
    // Offscreen windows ignore show() and hide(), so they stay invisible.
    if (!w.options.offscreen) w.visible = true;
  });
}

rt::Status HeadlessShell::hide(const std::string& label) {
  return with_window(label, [](WindowRecord& w) {
    if (w.options.offscreen) return;
    w.visible = false;
    w.focused = false;
  });
}

// A first pass checks the label, so a missing label leaves every focus flag untouched. Visibility
// is not checked, so a hidden window can take focus.
rt::Status HeadlessShell::focus(const std::string& label) {
  std::lock_guard lock(mutex_);
  bool found = false;
  for (auto& [name, record] : windows_) {
    if (name == label) found = true;
  }
  if (!found) return window_not_found(label);
  // Exactly one window is focused afterwards; all the others are cleared.
  for (auto& [name, record] : windows_) record.focused = name == label;
  return rt::ok_status();
}

rt::Status HeadlessShell::set_position(const std::string& label, Position position) {
  return with_window(label, [&](WindowRecord& w) { w.position = position; });
}

rt::Status HeadlessShell::set_size(const std::string& label, Size size) {
  return with_window(label, [&](WindowRecord& w) { w.size = size; });
}

rt::Status HeadlessShell::set_always_on_top(const std::string& label, bool on) {
  return with_window(label, [&](WindowRecord& w) { w.always_on_top = on; });
}

rt::Status HeadlessShell::set_visible_on_all_workspaces(const std::string& label, bool on) {
  return with_window(label, [&](WindowRecord& w) { w.all_workspaces = on; });
}

rt::Status HeadlessShell::set_fullscreen(const std::string& label, bool on) {
  return with_window(label, [&](WindowRecord& w) { w.fullscreen = on; });
}

rt::Result<bool> HeadlessShell::is_visible(const std::string& label) {
  std::lock_guard lock(mutex_);
  for (const auto& [name, record] : windows_)
    if (name == label) return record.visible;
  return window_not_found(label);
}

rt::Result<std::optional<Monitor>> HeadlessShell::current_monitor(const std::string& label) {
  std::lock_guard lock(mutex_);
  for (const auto& [name, record] : windows_) {
    if (name != label) continue;
    // The monitor error is consulted only after the label matched, so an unknown window still
    // reports "window not found".
    if (monitor_error_) return rt::err(*monitor_error_);
    // A placed window gets the first display, in system order, that contains its position. A
    // position off every display gives an empty result, not an error.
    if (record.position) {
      for (const auto& m : monitors_)
        if (contains(m, *record.position)) return std::optional<Monitor>(m);
      return std::optional<Monitor>();
    }
    // Not placed yet: the shell put it on the primary display.
    if (primary_ && *primary_ < monitors_.size()) return std::optional<Monitor>(monitors_[*primary_]);
    if (!monitors_.empty()) return std::optional<Monitor>(monitors_.front());
    return std::optional<Monitor>();
  }
  return window_not_found(label);
}

rt::Result<std::vector<Monitor>> HeadlessShell::monitors() {
  std::lock_guard lock(mutex_);
  if (monitor_error_) return rt::err(*monitor_error_);
  return monitors_;
}

rt::Result<std::optional<Monitor>> HeadlessShell::primary_monitor() {
  std::lock_guard lock(mutex_);
  if (monitor_error_) return rt::err(*monitor_error_);
  // A primary index out of range is reported as no primary, not as an error.
  if (primary_ && *primary_ < monitors_.size()) return std::optional<Monitor>(monitors_[*primary_]);
  return std::optional<Monitor>();
}

rt::Status HeadlessShell::emit_to(const std::string& label, const std::string& event, const Json& payload) {
  // has_window takes and releases mutex_ before event_mutex_ is taken, so the two locks are never
  // held together.
  if (!has_window(label)) return window_not_found(label);
  std::lock_guard lock(event_mutex_);
  events_.push_back(EmittedEvent{label, event, payload});
  // The listener runs with event_mutex_ held, keeping recording and listening in one order. It
  // must not call events(), events_for(), clear_events(), set_event_listener() or emit again.
  if (event_listener_) event_listener_(events_.back());
  return rt::ok_status();
}

void HeadlessShell::emit_all(const std::string& event, const Json& payload) {
  // Works on a snapshot of the labels. A window closed meanwhile makes emit_to fail, and that
  // failure is ignored.
  for (const auto& label : window_labels()) (void)emit_to(label, event, payload);
}

rt::Status HeadlessShell::close(const std::string& label) {
  if (!has_window(label)) return window_not_found(label);
  // CloseRequested goes out while the window still exists. The handler cannot veto, because
  // removal follows regardless.
  deliver_window_event(WindowEvent{label, WindowEventKind::CloseRequested});
  bool removed = false;
  {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w.first == label; });
    // If the handler already closed this window, the nested close removed it and sent Destroyed.
    // The removed flag keeps this call from sending a second one.
    if (it != windows_.end()) {
      windows_.erase(it);
      removed = true;
    }
  }
  if (removed) deliver_window_event(WindowEvent{label, WindowEventKind::Destroyed});
  return rt::ok_status();
}

void HeadlessShell::deliver_window_event(const WindowEvent& event) {
  std::function<void(const WindowEvent&)> handler;
  {
    std::lock_guard lock(mutex_);
    // Events are recorded even when no handler is set, so tests can read them back.
    window_events_.push_back(event);
    handler = window_event_handler_;
  }
  if (handler) handler(event);
}

rt::Status HeadlessShell::write_clipboard_text(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (clipboard_error_) return rt::err(*clipboard_error_);
  clipboard_ = text;
  return rt::ok_status();
}

void HeadlessShell::answer_dialog(DialogKind kind, const DialogOptions& options,
                                  std::function<void(std::optional<std::string>)> done) {
  DialogResponder responder;
  DialogRequest request{kind, options};
  {
    std::lock_guard lock(mutex_);
    dialogs_.push_back(request);
    responder = dialog_responder_;
  }
  // With no responder the dialog counts as dismissed (nullopt). done is always called
  // synchronously, on the caller's thread.
  std::optional<std::string> answer = responder ? responder(request) : std::nullopt;
  done(std::move(answer));
}

void HeadlessShell::open_file_dialog(const DialogOptions& options,
                                     std::function<void(std::optional<std::string>)> done) {
  answer_dialog(DialogKind::Open, options, std::move(done));
}

void HeadlessShell::save_file_dialog(const DialogOptions& options,
                                     std::function<void(std::optional<std::string>)> done) {
  answer_dialog(DialogKind::Save, options, std::move(done));
}

void HeadlessShell::pick_folder_dialog(const DialogOptions& options,
                                       std::function<void(std::optional<std::string>)> done) {
  answer_dialog(DialogKind::PickFolder, options, std::move(done));
}

rt::Status HeadlessShell::open_with_system(const std::string& url_or_path) {
  std::lock_guard lock(mutex_);
  opened_.push_back(url_or_path);
  return rt::ok_status();
}

void HeadlessShell::invoke(Invoke call) {
  std::function<bool(Invoke)> handler;
  {
    std::lock_guard lock(mutex_);
    handler = invoke_handler_;
  }
  // reject and the command name are copied first, because call is moved into the handler. A
  // handler that returns false, or no handler at all, rejects the call.
  auto reject = call.reject;
  std::string command = call.command;
  if (!handler || !handler(std::move(call))) reject("Command " + command + " not found");
}

void HeadlessShell::set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary) {
  std::lock_guard lock(mutex_);
  monitors_ = std::move(monitors);
  primary_ = primary;
}

void HeadlessShell::set_monitor_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  monitor_error_ = std::move(error);
}

void HeadlessShell::set_dialog_responder(DialogResponder responder) {
  std::lock_guard lock(mutex_);
  dialog_responder_ = std::move(responder);
}

std::vector<DialogRequest> HeadlessShell::dialogs_shown() const {
  std::lock_guard lock(mutex_);
  return dialogs_;
}

void HeadlessShell::set_clipboard_error(std::optional<std::string> error) {
  std::lock_guard lock(mutex_);
  clipboard_error_ = std::move(error);
}

std::optional<std::string> HeadlessShell::clipboard_text() const {
  std::lock_guard lock(mutex_);
  return clipboard_;
}

void HeadlessShell::fail_window_creation(const std::string& label, std::string error) {
  std::lock_guard lock(mutex_);
  creation_failures_.emplace_back(label, std::move(error));
}

void HeadlessShell::capture_page(const std::string& label, std::uint32_t width, std::uint32_t height,
                                 std::function<void(rt::Result<Image>)> done) {
  CaptureHandler handler;
  std::size_t number = 0;
  bool found = false;
  {
    std::lock_guard lock(mutex_);
    // The counter rises before any check, so refused captures are counted too, and each capture
    // gets its own number.
    number = ++captures_;
    handler = capture_handler_;
    found = std::any_of(windows_.begin(), windows_.end(), [&](const auto& w) { return w.first == label; });
  }
  if (!found) return done(window_not_found(label));
  // Zero or oversized sides are refused before any custom handler sees them.
  if (width == 0 || height == 0 || width > kMaxCaptureSide || height > kMaxCaptureSide) {
    return done(rt::err("cannot capture at " + std::to_string(width) + "x" + std::to_string(height)));
  }
  if (handler) return done(handler(label, width, height));
  // The third capture of a 2x2 page, for example, yields pixels whose third byte is 3.
  done(test_image(width, height, static_cast<std::uint32_t>(number)));
}

void HeadlessShell::set_capture_handler(CaptureHandler handler) {
  std::lock_guard lock(mutex_);
  capture_handler_ = std::move(handler);
}

std::size_t HeadlessShell::capture_count() const {
  std::lock_guard lock(mutex_);
  return captures_;
}

Image HeadlessShell::test_image(std::uint32_t width, std::uint32_t height, std::uint32_t number) {
  Image image;
  image.width = width;
  image.height = height;
  image.stride = width * 4;
  // The byte count is multiplied in size_t, so width*4*height cannot wrap in 32 bits.
  image.pixels.resize(static_cast<std::size_t>(image.stride) * height);
  std::uint8_t* p = image.pixels.data();
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x, p += 4) {
      // Only the low 8 bits are kept: x = 300 stores 44.
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(number);
      p[3] = 255;
    }
  }
  return image;
}

std::vector<std::string> HeadlessShell::opened_with_system() const {
  std::lock_guard lock(mutex_);
  return opened_;
}

void HeadlessShell::set_event_listener(std::function<void(const EmittedEvent&)> listener) {
  std::lock_guard lock(event_mutex_);
  event_listener_ = std::move(listener);
}

std::vector<EmittedEvent> HeadlessShell::events() const {
  std::lock_guard lock(event_mutex_);
  return events_;
}

std::vector<EmittedEvent> HeadlessShell::events_for(const std::string& label) const {
  std::lock_guard lock(event_mutex_);
  std::vector<EmittedEvent> out;
  for (const auto& e : events_)
    if (e.window == label) out.push_back(e);
  return out;
}

void HeadlessShell::clear_events() {
  std::lock_guard lock(event_mutex_);
  // Only emitted page events are cleared; window_events_ and other records remain.
  events_.clear();
}

std::optional<WindowRecord> HeadlessShell::window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  for (const auto& [name, record] : windows_)
    if (name == label) return record;
  return std::nullopt;
}

std::vector<WindowEvent> HeadlessShell::window_events() const {
  std::lock_guard lock(mutex_);
  return window_events_;
}

bool HeadlessShell::exit_requested() const {
  std::lock_guard lock(mutex_);
  // This turns true as soon as exit() is called, even while run() is still draining queued work.
  return exit_code_.has_value();
}

std::optional<int> HeadlessShell::exit_code() const {
  std::lock_guard lock(mutex_);
  return exit_code_;
}

}  // namespace shell
