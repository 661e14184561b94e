/*
 * Builds the fixed settings for the five labelled windows and creates, shows, closes and messages
 * them through the app's shell. main, ndi and virtual are created through create_once, which
 * succeeds without change when the label already exists; splash and live call the shell directly,
 * so a second creation returns the shell's error. The output size comes from the styles through
 * output_member, which uses the fallback whenever the styles, `output` or the side is not of the
 * expected kind or the side is out of range. finish_splash and broadcast_styles check each window
 * exists first and discard the shell's results.
 */
#include "windows.h"

#include "lib.h"

#include <algorithm>

namespace lumarion {

namespace {

constexpr shell::Rgba kStartupBackground{15, 23, 42, 255};  // #0f172a, window and page

// The output windows: no frame, see-through, never take the focus, no
// taskbar button and no shadow; placed only when shown.
shell::WindowOptions output_options(const char* label, const char* title, double width, double height) {
  shell::WindowOptions o;
  o.label = label;
  o.page = "projection.html";
  o.title = title;
  o.width = width;
  o.height = height;
  o.visible = false;
  o.decorations = false;
  o.transparent = true;
  o.focus = false;
  o.skip_taskbar = true;
  o.shadow = false;
  return o;
}

// Every step that finds the wrong shape returns the fallback. For example, {"output": {"width":
// "1280"}} yields 1920 because a string is not a number, and a width of 0 yields 1920 because
// output_side_possible rejects it.
double output_member(const Json& styles, const char* key, double fallback) {
  if (!styles.is_object()) return fallback;
  auto output = styles.find("output");
  if (output == styles.end() || !output->is_object()) return fallback;
  auto it = output->find(key);
  if (it == output->end() || !it->is_number()) return fallback;
  const double side = it->get<double>();
  return output_side_possible(side) ? side : fallback;
}

// Creates the window unless one with its label exists. Two callers racing
// for the same label both succeed with the one window.
rt::Status create_once(App& app, const shell::WindowOptions& options) {
  shell::Shell& s = app.shell();
  if (s.has_window(options.label)) return rt::ok_status();
  auto st = s.create_window(options);
  // The label was free at the check, yet creation failed: if a window with that label exists now,
  // another caller made it in between and that window is accepted; otherwise the shell's own error
  // goes back unchanged.
  if (!st && s.has_window(options.label)) return rt::ok_status();
  return st;
}

}  // namespace

shell::WindowOptions main_window_options() {
  shell::WindowOptions o;
  o.label = kMainWindow;
  o.page = "index.html?bootstrap=1";
  o.title = std::string(kProductName);
  o.width = 1400;
  o.height = 900;
  o.min_width = 1200;
  o.min_height = 700;
  o.visible = false;
  o.centered = true;
  o.background = kStartupBackground;
  return o;
}

shell::WindowOptions splash_window_options() {
  // The splash keeps every setting of main, including size, minimum size, centring and background,
  // and changes only the label, the page and the visibility.
  shell::WindowOptions o = main_window_options();
  o.label = kSplashWindow;
  o.page = "splash.html";
  o.visible = true;
  return o;
}

shell::WindowOptions live_window_options(double width, double height) {
  shell::WindowOptions o = output_options(kLiveWindow, "Live Output", width, height);
  // Made beside the splash at start-up: one page process to start instead of
  // two. Nothing is sent live before the splash has handed over and gone.
  o.share_process_with = kSplashWindow;
  return o;
}

shell::WindowOptions ndi_window_options(double width, double height) {
  shell::WindowOptions o = output_options(kNdiWindow, "NDI Output", width, height);
  o.offscreen = true;  // painted for the capture, never on a screen
  return o;
}

// Unlike the other outputs, virtual keeps its frame and is not built from output_options, so it
// stays transparent-free, can take the focus and has a shadow.
shell::WindowOptions virtual_window_options(double width, double height) {
  shell::WindowOptions o;
  o.label = kVirtualWindow;
  o.page = "projection.html";
  o.title = "Virtual Output";
  o.width = width;
  o.height = height;
  o.visible = false;
  o.decorations = true;
  return o;
}

// Both ends are inclusive: 1 and 16384 pass, 0.5 and 16385 do not.
bool output_side_possible(double side) { return side >= 1 && side <= kMaxOutputSide; }

double output_width(const Json& styles) { return output_member(styles, "width", 1920); }
double output_height(const Json& styles) { return output_member(styles, "height", 1080); }

rt::Status create_main_window(App& app) { return create_once(app, main_window_options()); }

// No existence check, so a second splash is refused by the shell.
rt::Status create_splash_window(App& app) { return app.shell().create_window(splash_window_options()); }

rt::Status create_live_window(App& app, double width, double height) {
  return app.shell().create_window(live_window_options(width, height));
}

rt::Status create_ndi_window(App& app, double width, double height) {
  return create_once(app, ndi_window_options(width, height));
}

rt::Status create_virtual_window(App& app, const Json& styles) {
  return create_once(app, virtual_window_options(output_width(styles), output_height(styles)));
}

// The steps do not depend on one another: a failed show still lets focus run, and the splash is
// closed whether or not main was found.
void finish_splash(App& app) {
  shell::Shell& s = app.shell();
  if (s.has_window(kMainWindow)) {
    (void)s.show(kMainWindow);
    (void)s.focus(kMainWindow);
  }
  if (s.has_window(kSplashWindow)) (void)s.close(kSplashWindow);
}

rt::Status close_window(App& app, const std::string& label) { return app.shell().close(label); }

void retain_existing_windows(App& app, std::vector<std::string>& labels) {
  // The labels are read once; each entry is then searched for in that snapshot, so duplicates that
  // exist are all kept.
  const std::vector<std::string> existing = app.shell().window_labels();
  std::erase_if(labels, [&](const std::string& label) {
    return std::find(existing.begin(), existing.end(), label) == existing.end();
  });
}

void broadcast_styles(App& app, const Json& styles) {
  shell::Shell& s = app.shell();
  // The order is fixed here, not taken from creation order; the splash never receives styles.
  for (const char* label : {kMainWindow, kLiveWindow, kVirtualWindow, kNdiWindow}) {
    if (s.has_window(label)) (void)s.emit_to(label, "styles-changed", styles);
  }
}

}  // namespace lumarion
