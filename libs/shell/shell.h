// The window-and-webview shell the application runs on. One interface, two
// backends: GTK 3 + WebKitGTK (gtk_shell) and headless (headless_shell, for
// tools and tests). Nothing above this header includes GTK.
//
// Threading: every method may be called from any thread. Window work is
// carried out on the shell's event-loop thread; queries wait for its answer.
// Callbacks handed to the shell (invoke, window events, dialogs) run on the
// event-loop thread and must not block: hand work to a task pool.
#pragma once

#include "json.h"
#include "result.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

using rt::Json;

struct Rgba {
  std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Settings at creation. Sizes are logical pixels. Unset options keep the
// ordinary defaults: frame, resizable, opaque, not on top, taskbar button,
// drop shadow, takes focus.
struct WindowOptions {
  std::string label;
  std::string page;   // path under the app's page origin, e.g. "index.html?bootstrap=1"
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  bool visible = true;
  bool centered = false;
  bool decorations = true;
  bool transparent = false;
  bool focus = true;
  bool skip_taskbar = false;
  bool shadow = true;
  std::optional<Rgba> background;
  // Drawn but never put on a screen: the page loads, runs and paints as in a
  // shown window, so capture_page can take its picture. show and hide leave
  // it as it is and is_visible reports false.
  bool offscreen = false;
  // The label of a window whose page process this one's page joins, when
  // that window exists: one process fewer to start and keep. The two pages
  // then share one thread; neither may wait on the other's scripts.
  std::string share_process_with;
};

// A page's picture: 4 bytes a pixel in the order blue, green, red, alpha
// (straight, not premultiplied), rows top to bottom, each `stride` bytes
// after the previous one.
struct Image {
  std::vector<std::uint8_t> pixels;
  std::uint32_t width = 0, height = 0, stride = 0;
};

// Largest width or height capture_page takes.
inline constexpr std::uint32_t kMaxCaptureSide = 16384;

struct Monitor {
  std::optional<std::string> name;
  std::int32_t x = 0, y = 0;          // physical pixels
  std::uint32_t width = 0, height = 0;  // physical pixels
  double scale_factor = 1.0;
};

struct Position {
  std::int32_t x = 0, y = 0;  // physical pixels
};

struct Size {
  double width = 0, height = 0;
  bool logical = true;  // false: physical pixels
};

// One call from a page through the bridge. The shell has already checked
// that it came from one of our own pages.
struct Invoke {
  std::string window;   // label of the calling window
  std::string command;  // "ipc" is the only one served
  Json payload;         // {"channel": ..., "args": [...]} for ipc
  // Settles the page's promise. Exactly one of the two, at most once, from
  // any thread.
  std::function<void(Json)> resolve;
  std::function<void(std::string)> reject;
};

enum class WindowEventKind { CloseRequested, Destroyed, Focused, Blurred, Resized, Moved };

struct WindowEvent {
  std::string label;
  WindowEventKind kind;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without dots
};

struct DialogOptions {
  std::string title;
  std::vector<FileFilter> filters;
  std::optional<std::string> default_path;  // folder or file name suggestion
  std::optional<std::string> owner;         // label of the window the dialog belongs to
};

// The window-and-webview shell. Errors are texts (the shell's own error in
// its display form).
class Shell {
 public:
  virtual ~Shell() = default;

  // Hooks, installed before run().
  virtual void set_invoke_handler(std::function<bool(Invoke)> handler) = 0;  // false: not handled
  virtual void set_window_event_handler(std::function<void(const WindowEvent&)> handler) = 0;

  // Runs `setup` once the loop is ready, then the loop until exit(). Returns
  // the requested exit code; a failed setup prints
  // "Failed to setup app: <error>" on standard error and returns 1.
  virtual int run(std::function<rt::Status()> setup) = 0;
  virtual void exit(int code) = 0;

  // Windows, addressed by label; at most one per label.
  virtual rt::Status create_window(const WindowOptions& options) = 0;
  virtual bool has_window(const std::string& label) = 0;
  virtual std::vector<std::string> window_labels() = 0;
  virtual rt::Status show(const std::string& label) = 0;
  virtual rt::Status hide(const std::string& label) = 0;
  virtual rt::Status close(const std::string& label) = 0;  // a close request
  virtual rt::Status focus(const std::string& label) = 0;
  virtual rt::Status set_position(const std::string& label, Position position) = 0;
  virtual rt::Status set_size(const std::string& label, Size size) = 0;
  virtual rt::Status set_always_on_top(const std::string& label, bool on) = 0;
  virtual rt::Status set_visible_on_all_workspaces(const std::string& label, bool on) = 0;
  virtual rt::Status set_fullscreen(const std::string& label, bool on) = 0;
  virtual rt::Result<bool> is_visible(const std::string& label) = 0;
  virtual rt::Result<std::optional<Monitor>> current_monitor(const std::string& label) = 0;

  // Displays in the system's order.
  virtual rt::Result<std::vector<Monitor>> monitors() = 0;
  virtual rt::Result<std::optional<Monitor>> primary_monitor() = 0;

  // Sends a named event with a JSON payload to one window's page. Events
  // sent before the page has loaded are held and delivered once it has.
  // Returns without waiting for the event loop; events and replies reach a
  // page in the order they were sent.
  virtual rt::Status emit_to(const std::string& label, const std::string& event, const Json& payload) = 0;
  // To every window that exists.
  virtual void emit_all(const std::string& event, const Json& payload) = 0;

  // Platform facilities.
  virtual rt::Status write_clipboard_text(const std::string& text) = 0;
  // Answers with the chosen path, or nothing when the dialog was dismissed.
  virtual void open_file_dialog(const DialogOptions& options,
                                std::function<void(std::optional<std::string>)> done) = 0;
  virtual void save_file_dialog(const DialogOptions& options,
                                std::function<void(std::optional<std::string>)> done) = 0;
  virtual void pick_folder_dialog(const DialogOptions& options,
                                  std::function<void(std::optional<std::string>)> done) = 0;
  // Hands a URL or a local path to the system's default handler (never a shell command).
  virtual rt::Status open_with_system(const std::string& url_or_path) = 0;

  // Takes the picture of the page in window `label` as it is drawn now,
  // scaled to width x height (1 to kMaxCaptureSide each). `done` is called
  // exactly once, on the event-loop thread or at once on the caller's, with
  // the image or the error.
  virtual void capture_page(const std::string& label, std::uint32_t width, std::uint32_t height,
                            std::function<void(rt::Result<Image>)> done) = 0;

  // Runs `fn` on the event-loop thread (at once when called there).
  virtual void dispatch(std::function<void()> fn) = 0;
};

}  // namespace shell
