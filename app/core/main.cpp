// The program's entry: the GTK shell serving the embedded pages, and the
// application's run on it. `--automation` lets WebDriver drive the app (the
// end-to-end tests); without it automation stays off.
#include "context.h"
#include "embedded_assets.h"
#include "gtk_shell.h"
#include "lib.h"

#include <cstdlib>
#include <cstring>

int main(int argc, char** argv) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) automation = true;
  }
  const lumarion::PlatformFolders folders = lumarion::PlatformFolders::from_environment();
  const lumarion::ApplicationContext context =
      lumarion::build_app_context(lumarion::embedded_assets(), folders.documents);

  shell::GtkShellOptions options;
  options.assets = context.assets;
  options.image_root = context.asset_scope_root();
  options.app_name = context.package_info.name;
  options.app_version = context.package_info.version();
  options.automation = automation;
  const char* trace = std::getenv("LUMARION_TRACE_WINDOWS");
  options.trace = trace && *trace && std::strcmp(trace, "0") != 0;
  options.allow = [&context](std::string_view operation, std::string_view label) {
    return context.access.allows(operation, label, {}, true);
  };
  shell::GtkShell gtk(std::move(options));

  lumarion::App app(gtk, context.package_info);
  return lumarion::run(app, folders);
}
