// The application context: the fixed description the shell needs before it
// starts — identity and version, where the pages come from, which local
// files pages may load through the image scheme, and which windows may use
// which shell operations. Built once at start-up, read-only afterwards.
#pragma once

#include "lib.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace shell {
class AssetTable;
}

namespace lumarion {

inline constexpr std::string_view kAppVersion = "2.0.1";

struct AppConfig {
  std::string product_name{kProductName};
  std::string version{kAppVersion};
  std::string identifier{kAppIdentifier};
  std::string frontend_dist = "../ui";     // the web folder, compiled into the asset table
  bool global_page_interface = true;       // every page gets the shell's page interface
  bool asset_protocol = true;
  std::vector<std::string> asset_scope = {"$DOCUMENT/LumarionBibleProfiles/**"};
  std::vector<std::string> bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png",
                                           "icons/icon.icns", "icons/icon.ico"};
  std::vector<std::string> external_bin = {"binaries/lumarion-llm"};
  // Package information beyond name and version.
  std::vector<std::string> authors;
  std::string description{kProductName};
  std::string package_name = "lumarion-app";
};

// Which window may call what. The app's own command (`ipc`) needs no grant
// and works from every window of our own pages; a shell operation is let
// through only for our own pages in one of the five windows, and only when
// it is one of the granted core operations (information queries, events,
// images, menus, paths, resources, tray, webview and window queries). Nothing
// that changes a window, and nothing of the clipboard, dialogs or opener, is
// granted to any page: the program uses those from its native side only.
class AccessPolicy {
 public:
  static AccessPolicy standard();

  // `command` is an app command ("ipc") or a shell operation written
  // "<group>|<operation>" ("event|listen", "window|set_size", "dialog|message").
  bool allows(std::string_view command, std::string_view window_label, std::string_view webview_label,
              bool own_page) const;
  const std::vector<std::string>& granted_operations() const { return granted_; }
  const std::vector<std::string>& window_patterns() const { return windows_; }

 private:
  std::vector<std::string> granted_;  // sorted
  std::vector<std::string> windows_;  // exact labels
};

struct ApplicationContext {
  AppConfig config;
  const shell::AssetTable* assets = nullptr;
  PackageInfo package_info;
  AccessPolicy access;
  std::optional<std::filesystem::path> documents;

  // The folder the image scheme serves ($DOCUMENT/LumarionBibleProfiles);
  // none when the Documents folder is unknown.
  std::optional<std::filesystem::path> asset_scope_root() const;
  // A request's file path, percent-encoded or not, may be served: it lies in
  // the scope folder (a missing file there is "not found", not forbidden).
  bool asset_path_allowed(std::string_view path) const;
};

ApplicationContext build_application_context(const shell::AssetTable& assets,
                                             std::optional<std::filesystem::path> documents);

// Builds the context on a thread of its own with an 8 MiB stack and waits
// for it. Ends the process: "unable to create thread with 8MiB stack" when
// the thread cannot start, exit code 101 when building fails.
ApplicationContext build_app_context(const shell::AssetTable& assets, std::optional<std::filesystem::path> documents);

}  // namespace lumarion
