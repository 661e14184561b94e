// The GTK 3 + WebKitGTK backend of the shell.
//
// Pages are served from the compiled asset table on the page scheme
// (lumarion://localhost/...). Local images come from one folder only, on the
// image scheme (asset://localhost/<percent-encoded absolute path>). Every
// window has its own user content manager; its bridge accepts calls only
// while the view shows a page of the page scheme, and the view never leaves
// that scheme (other addresses are blocked; links a user clicks to web, mail
// or telephone addresses go to the system's handler).
//
// The page interface injected into each page is window.__LUMARION__:
//   core.invoke(command, payload) -> Promise     (the app's commands; "ipc")
//   core.convertFileSrc(path) -> image-scheme address of a local file
//   window.getCurrent() -> { label, listen(event, handler) -> Promise<unlisten> }
// Event handlers receive { event, windowLabel, payload }; the payload arrives
// as a JSON value, never as script text.
#pragma once

#include "asset_table.h"
#include "shell.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace shell {

inline constexpr char kPageScheme[] = "lumarion";
inline constexpr char kImageScheme[] = "asset";

struct GtkShellOptions {
  // The web pages; nullptr serves nothing.
  const AssetTable* assets = nullptr;
  // The only folder whose images pages may load; none refuses every image.
  std::optional<std::filesystem::path> image_root;
  // Identity shown to the system and to an automation client.
  std::string app_name = "app";
  std::string app_version = "0.0.0";
  // WebDriver may drive the app (only when started with the automation flag).
  bool automation = false;
  // Whether a page of the window `label` may use a shell operation
  // ("event|listen", "dialog|message", "dialog|confirm").
  // Unset: everything is allowed.
  std::function<bool(std::string_view operation, std::string_view label)> allow;
  // Prints one line per window step (created, committed, loaded, drawn: the
  // first draw of the view after its load, shown, destroyed, first-call), per event delivered to a page ("event <label>
  // <name> <handlers reached>"), per page asset served ("served <label> <path>
  // <microseconds>") and per start-up step of the shell (gtk-ready,
  // web-context, setup begin/end), with milliseconds since `trace_origin`,
  // on standard error.
  bool trace = false;
  // Where the trace's clock starts: the program's entry, so the steps before
  // the shell show too. Unset: the shell's construction.
  std::optional<std::chrono::steady_clock::time_point> trace_origin;
};

class GtkShell final : public Shell {
 public:
  explicit GtkShell(GtkShellOptions options);
  ~GtkShell() override;
  GtkShell(const GtkShell&) = delete;
  GtkShell& operator=(const GtkShell&) = delete;

  void set_invoke_handler(std::function<bool(Invoke)> handler) override;
  void set_window_event_handler(std::function<void(const WindowEvent&)> handler) override;
  int run(std::function<rt::Status()> setup) override;
  // One trace line for a step outside the shell (nothing unless tracing).
  void trace_mark(const char* what, const std::string& label,
                  std::chrono::steady_clock::time_point when = std::chrono::steady_clock::now()) const;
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

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

// Whether an address names a page of the app's own page origin.
bool is_own_page_address(std::string_view uri);

// Whether a page may hand `uri` to the system's handler (web, mail and
// telephone addresses).
bool is_external_address(std::string_view uri);

// Whether a GPU can draw for WebKit: a DRM render node (dri/renderD*) or the
// NVIDIA control device among `device_paths`. Without one WebKit composites
// with software GL and ships whole frames to the X server, which costs more
// than painting without compositing.
bool has_gpu_render_node(const std::vector<std::string>& device_paths);

// The device paths that decide it: the entries of `<dev>/dri` and
// `<dev>/nvidiactl` when present.
std::vector<std::string> gpu_device_paths(const std::filesystem::path& dev = "/dev");

// Without a GPU (`gpu` false), turns off GDK's GL and WebKit's DMA-BUF
// renderer, and tells WebKit there is no render node, in the process's
// environment, so this process never loads Mesa's software GL; a variable the
// user has set stays as it is. Programs the shell launches for the user do
// not inherit what this sets.
void keep_software_gl_off_the_start(bool gpu);

}  // namespace shell
