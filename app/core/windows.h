// The application's windows: one label each, created with fixed settings,
// and the few window steps the start-up and the style changes use. Every
// operation goes through the shell; errors are the shell's own texts.
//
//   main     operator window, "index.html?bootstrap=1", hidden until the splash hands over
//   splash   start-up window, "splash.html"
//   live     output on a display, "projection.html"
//   virtual  output in an ordinary window, "projection.html"
//   ndi      output captured for NDI, "projection.html"
#pragma once

#include "json.h"
#include "result.h"
#include "shell.h"

#include <string>
#include <vector>

namespace lumarion {

class App;
using rt::Json;

inline constexpr char kMainWindow[] = "main";
inline constexpr char kSplashWindow[] = "splash";
inline constexpr char kLiveWindow[] = "live";
inline constexpr char kVirtualWindow[] = "virtual";
inline constexpr char kNdiWindow[] = "ndi";

// The settings each window is created with (sizes in logical pixels).
shell::WindowOptions main_window_options();
shell::WindowOptions splash_window_options();
shell::WindowOptions live_window_options(double width, double height);
shell::WindowOptions ndi_window_options(double width, double height);
shell::WindowOptions virtual_window_options(double width, double height);

// `output.width` / `output.height` of a styles object as the output size:
// a JSON number converted to a floating-point number, else the fallback
// (1920 for the width, 1080 for the height).
double output_width(const Json& styles);
double output_height(const Json& styles);
// The longest side an output window may have. X and GTK stop at 32767;
// output pages, captures and NDI frames are far smaller in practice.
inline constexpr double kMaxOutputSide = 16384;
// A side an output window can have: 1 to kMaxOutputSide logical pixels. A
// stored size outside it counts as missing (the defaults above apply).
bool output_side_possible(double side);

// Creates `main`, or succeeds at once when it exists (unchanged).
rt::Status create_main_window(App& app);
rt::Status create_splash_window(App& app);
rt::Status create_live_window(App& app, double width, double height);
// Creates `ndi`, or succeeds at once when it exists (not resized).
rt::Status create_ndi_window(App& app, double width, double height);
// Creates `virtual` sized from the merged styles, or succeeds when it exists.
rt::Status create_virtual_window(App& app, const Json& styles);

// Shows and focuses `main` when it exists, then asks `splash` to close when
// it exists; every failure is ignored and each step runs regardless.
void finish_splash(App& app);
// A close request, as the user's click on the close button.
rt::Status close_window(App& app, const std::string& label);
// Drops, in place, every label without a window; the others keep their order.
void retain_existing_windows(App& app, std::vector<std::string>& labels);
// Sends "styles-changed" with the full styles to each of main, live, virtual
// and ndi that exists, in that order; failures are ignored.
void broadcast_styles(App& app, const Json& styles);

}  // namespace lumarion
