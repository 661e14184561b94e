// Start-up: the application handle, the platform folders, the setup hook and
// the hooks that connect a shell backend (GTK or headless) to the dispatcher.
// The identity and the folders are defined here (core/lib.cpp); the App, the
// setup and the hooks, which assemble every subsystem, in app/app.cpp.
//
//   shell::HeadlessShell shell;            // or the GTK shell
//   lumarion::App app(shell, info);
//   return lumarion::run(app, lumarion::PlatformFolders::from_environment());
#pragma once

#include "result.h"
#include "shell.h"
#include "tasks.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace lumarion {

struct Shared;

inline constexpr std::string_view kAppIdentifier = "com.lumarionsys.bibleapp2";
inline constexpr std::string_view kProductName = "Lumarion Bible App";

// The application's identity as the pages are told it.
struct PackageInfo {
  std::string name{kProductName};
  unsigned major = 0, minor = 0, patch = 0;
  std::string version() const;  // "major.minor.patch"
  // From a "major.minor.patch" text (missing parts are 0).
  static PackageInfo from_version(std::string_view version);
};

// The handle every call receives: the shell (windows, events, dialogs,
// clipboard), the task pools, the identity and the managed state.
class App {
 public:
  App(shell::Shell& shell, PackageInfo info, std::size_t blocking_threads = 0);
  ~App();  // ends the long waits, then waits for the calls still running
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  shell::Shell& shell() { return shell_; }
  const PackageInfo& package_info() const { return info_; }
  rt::TaskPool& tasks() { return *tasks_; }
  rt::BlockingPool& blocking() { return *blocking_; }

  // Registers the managed state; only the first registration counts.
  bool manage(std::unique_ptr<Shared> shared);
  // Null until setup has registered it.
  Shared* shared() const { return shared_ptr_.load(std::memory_order_acquire); }

  // The program is ending: calls still running give up their long waits
  // (network transfers watch this flag, the start-up wait is ended). Work
  // that keeps data, such as a settings save, still completes. Idempotent.
  void shut_down();
  // Set by shut_down(); long waits check it.
  const std::atomic<bool>& stopping() const { return stopping_; }

 private:
  shell::Shell& shell_;
  PackageInfo info_;
  std::unique_ptr<Shared> shared_;
  std::atomic<Shared*> shared_ptr_{nullptr};
  std::atomic<bool> stopping_{false};
  // Destroyed first: running calls end before the state they use goes.
  std::unique_ptr<rt::BlockingPool> blocking_;
  std::unique_ptr<rt::TaskPool> tasks_;
};

// The platform folders the setup hook starts from. A folder that could not
// be determined is empty and fails start-up with "unknown path" where it is
// needed.
struct PlatformFolders {
  std::optional<std::filesystem::path> config_home;     // $XDG_CONFIG_HOME, else ~/.config
  std::optional<std::filesystem::path> data_home;       // $XDG_DATA_HOME, else ~/.local/share
  std::optional<std::filesystem::path> documents;       // XDG documents folder, else ~/Documents
  std::optional<std::filesystem::path> resources_base;  // the executable's folder

  // From HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, the XDG_DOCUMENTS_DIR line of
  // $XDG_CONFIG_HOME/user-dirs.dirs (as GLib reads it) and /proc/self/exe.
  static PlatformFolders from_environment();
};

// The setup hook: resolves the folders, loads the settings and the hub
// configuration, opens the Bible library, assembles and registers Shared and
// creates the `live` and `splash` windows. Any error ends start-up.
rt::Status setup(App& app, const PlatformFolders& folders);

// The invoke handler: takes `ipc` (run as its own task) and nothing else.
bool invoke_handler(App& app, shell::Invoke invoke);
// The window-event hook: a close request on `main` ends the program with 0;
// `splash` gone while `main` is hidden or not made yet shows `main`.
void on_window_event(App& app, const shell::WindowEvent& event);

// Installs both hooks on the app's shell.
void install_hooks(App& app);

// Installs the hooks and runs the shell with the setup hook until it exits.
// Returns the exit code (1 after a failed setup).
int run(App& app, const PlatformFolders& folders);

}  // namespace lumarion
