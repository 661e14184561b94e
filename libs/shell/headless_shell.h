// The headless shell backend: windows are records, events are captured per
// window label, and the platform facilities (monitors, clipboard, dialogs,
// the system opener) are a test double that a tool or test configures.
//
// It serves developer tools (lumarion-ipc) and tests, behind the same
// interface as the GTK backend. Pages "load" at once, so events are delivered
// as they are sent.
//
// Threading: every method may be called from any thread. run() makes the
// calling thread the event loop; dispatch() queues work onto it (and runs it
// at once on that thread, or when no loop runs). Callbacks (window events,
// the event listener, dialog answers) are called without the shell's lock
// held, so they may call back into the shell.
#pragma once

#include "shell.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace shell {

// A window as the headless shell keeps it.
struct WindowRecord {
  WindowOptions options;
  bool visible = false;
  bool focused = false;
  bool always_on_top = false;
  bool all_workspaces = false;
  bool fullscreen = false;
  std::optional<Position> position;  // none until placed
  Size size;                         // inner size as last set
};

struct EmittedEvent {
  std::string window;
  std::string event;
  Json payload;
};

enum class DialogKind { Open, Save, PickFolder };

struct DialogRequest {
  DialogKind kind;
  DialogOptions options;
};

class HeadlessShell : public Shell {
 public:
  HeadlessShell();
  ~HeadlessShell() override;

  // ---- Shell ----
  void set_invoke_handler(std::function<bool(Invoke)> handler) override;
  void set_window_event_handler(std::function<void(const WindowEvent&)> handler) override;
  int run(std::function<rt::Status()> setup) override;
  void exit(int code) override;

  rt::Status create_window(const WindowOptions& options) override;
  bool has_window(const std::string& label) override;
  std::vector<std::string> window_labels() override;
  rt::Status show(const std::string& label) override;
  rt::Status hide(const std::string& label) override;
  rt::Status close(const std::string& label) override;
  rt::Status focus(const std::string& label) override;
  rt::Status set_position(const std::string& label, Position position) override;
  rt::Status set_size(const std::string& label, Size size) override;
  rt::Status set_always_on_top(const std::string& label, bool on) override;
  rt::Status set_visible_on_all_workspaces(const std::string& label, bool on) override;
  rt::Status set_fullscreen(const std::string& label, bool on) override;
  rt::Result<bool> is_visible(const std::string& label) override;
  rt::Result<std::optional<Monitor>> current_monitor(const std::string& label) override;

  rt::Result<std::vector<Monitor>> monitors() override;
  rt::Result<std::optional<Monitor>> primary_monitor() override;

  rt::Status emit_to(const std::string& label, const std::string& event, const Json& payload) override;
  void emit_all(const std::string& event, const Json& payload) override;

  rt::Status write_clipboard_text(const std::string& text) override;
  void open_file_dialog(const DialogOptions& options,
                        std::function<void(std::optional<std::string>)> done) override;
  void save_file_dialog(const DialogOptions& options,
                        std::function<void(std::optional<std::string>)> done) override;
  void pick_folder_dialog(const DialogOptions& options,
                          std::function<void(std::optional<std::string>)> done) override;
  rt::Status open_with_system(const std::string& url_or_path) override;

  void capture_page(const std::string& label, std::uint32_t width, std::uint32_t height,
                    std::function<void(rt::Result<Image>)> done) override;

  void dispatch(std::function<void()> fn) override;

  // ---- the page side ----

  // Delivers one call from a page of `call.window`, as the bridge would. A
  // call the invoke handler does not take is rejected with
  // "Command <name> not found".
  void invoke(Invoke call);

  // ---- test double controls ----

  // Displays in system order; the primary is `primary` (none: no primary).
  // Default: one 1920x1080 display "HEADLESS-1" at 0,0, scale 1, primary.
  void set_monitors(std::vector<Monitor> monitors, std::optional<std::size_t> primary = 0);
  // Makes monitors() and primary_monitor() fail with `error` (none: work).
  void set_monitor_error(std::optional<std::string> error);

  // Answers every dialog; by default dialogs are dismissed.
  using DialogResponder = std::function<std::optional<std::string>(const DialogRequest&)>;
  void set_dialog_responder(DialogResponder responder);
  std::vector<DialogRequest> dialogs_shown() const;

  // Makes write_clipboard_text fail with `error` (none: work).
  void set_clipboard_error(std::optional<std::string> error);
  std::optional<std::string> clipboard_text() const;

  // Makes the next creation of `label` fail with `error`.
  void fail_window_creation(const std::string& label, std::string error);

  std::vector<std::string> opened_with_system() const;

  // Answers capture_page on the caller's thread, without the shell's lock.
  // Default: test_image of the requested size, numbered by the capture.
  using CaptureHandler = std::function<rt::Result<Image>(const std::string& label, std::uint32_t width,
                                                         std::uint32_t height)>;
  void set_capture_handler(CaptureHandler handler);
  // Captures asked for so far (refused ones included).
  std::size_t capture_count() const;
  // Opaque, blue = x mod 256, green = y mod 256, red = `number` mod 256,
  // rows packed (stride = 4 * width).
  static Image test_image(std::uint32_t width, std::uint32_t height, std::uint32_t number);

  // Called for every event as it is emitted, in emission order.
  void set_event_listener(std::function<void(const EmittedEvent&)> listener);
  std::vector<EmittedEvent> events() const;
  std::vector<EmittedEvent> events_for(const std::string& label) const;
  void clear_events();

  std::optional<WindowRecord> window(const std::string& label) const;
  std::vector<WindowEvent> window_events() const;

  bool exit_requested() const;
  std::optional<int> exit_code() const;

 private:
  template <typename F>
  rt::Status with_window(const std::string& label, F&& f);
  void deliver_window_event(const WindowEvent& event);
  void answer_dialog(DialogKind kind, const DialogOptions& options,
                     std::function<void(std::optional<std::string>)> done);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::function<bool(Invoke)> invoke_handler_;
  std::function<void(const WindowEvent&)> window_event_handler_;
  std::vector<std::pair<std::string, WindowRecord>> windows_;  // creation order
  std::vector<Monitor> monitors_;
  std::optional<std::size_t> primary_;
  std::optional<std::string> monitor_error_;
  DialogResponder dialog_responder_;
  std::vector<DialogRequest> dialogs_;
  std::optional<std::string> clipboard_;
  std::optional<std::string> clipboard_error_;
  std::vector<std::pair<std::string, std::string>> creation_failures_;
  std::vector<std::string> opened_;
  std::vector<WindowEvent> window_events_;
  CaptureHandler capture_handler_;
  std::size_t captures_ = 0;

  // Events: one lock across recording and the listener keeps both in the
  // same order.
  mutable std::mutex event_mutex_;
  std::function<void(const EmittedEvent&)> event_listener_;
  std::vector<EmittedEvent> events_;

  std::deque<std::function<void()>> queue_;
  bool running_ = false;
  std::thread::id loop_thread_;
  std::optional<int> exit_code_;
};

}  // namespace shell
