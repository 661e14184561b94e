// The program's entry: the GTK shell serving the embedded pages, and the
// application's run on it. `--automation` lets WebDriver drive the app (the
// end-to-end tests); without it automation stays off.
#include "context.h"
#include "embedded_assets.h"
#include "gtk_shell.h"
#include "lib.h"

#include <chrono>
#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  const auto entry = std::chrono::steady_clock::now();
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }
  const lumarion::PlatformFolders folders = lumarion::PlatformFolders::from_environment();
  const lumarion::ApplicationContext context =
      lumarion::build_app_context(lumarion::embedded_assets(), folders.documents);
  const auto context_built = std::chrono::steady_clock::now();

  shell::GtkShellOptions options;
  options.assets = context.assets;
  options.image_root = context.asset_scope_root();
  options.app_name = context.package_info.name;
  options.app_version = context.package_info.version();
  options.automation = automation;
  const char* trace = std::getenv("LUMARION_TRACE_WINDOWS");
  options.trace = trace && *trace && std::strcmp(trace, "0") != 0;
  options.trace_origin = entry;
  options.allow = [&context](std::string_view operation, std::string_view label) {
    return context.access.allows(operation, label, {}, true);
  };
  shell::GtkShell gtk(std::move(options));
  // The entry on the system's monotonic clock, so a parent can tell how long
  // the program took to reach main().
  const auto entry_us = std::chrono::duration_cast<std::chrono::microseconds>(entry.time_since_epoch()).count();
  gtk.trace_mark("entry", std::to_string(entry_us), entry);
  gtk.trace_mark("context", "built", context_built);

  lumarion::App app(gtk, context.package_info);
  return lumarion::run(app, folders);
}
