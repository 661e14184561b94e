/*
 * Builds the fixed start-up description of the application and decides which page may call which
 * shell operation. AccessPolicy::standard turns a built-in table of granted operations into a
 * sorted list and pairs it with five exact window labels. allows then checks four things in order:
 * the call must come from an own page, "ipc" always passes, the operation must be in the list, and
 * the window must be one of the five. The image-scheme scope is a folder under the optional
 * Documents folder. build_app_context runs build_application_context on a dedicated thread with an
 * 8 MiB stack, and a failure there ends the process with code 101.
 */
#include "context.h"

#include "asset_table.h"
#include "image_guard.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace lumarion {

namespace {

// The granted core operations, group by group.
const char* const kGrantedOperations[] = {
    // application information
    "app|name", "app|version", "app|shell_version", "app|identifier", "app|bundle_type",
    "app|register_listener", "app|remove_listener", "app|supports_multiple_windows",
    // events
    "event|listen", "event|unlisten", "event|emit", "event|emit_to",
    // images
    "image|new", "image|from_bytes", "image|from_path", "image|rgba", "image|size",
    // menus
    "menu|new", "menu|append", "menu|prepend", "menu|insert", "menu|remove", "menu|remove_at", "menu|items",
    "menu|get", "menu|popup", "menu|create_default", "menu|set_as_app_menu", "menu|set_as_window_menu",
    "menu|set_as_windows_menu_for_nsapp", "menu|set_as_help_menu_for_nsapp", "menu|text", "menu|set_text",
    "menu|is_enabled", "menu|set_enabled", "menu|set_accelerator", "menu|is_checked", "menu|set_checked",
    "menu|set_icon",
    // paths
    "path|resolve_directory", "path|resolve", "path|normalize", "path|join", "path|dirname", "path|extname",
    "path|basename", "path|is_absolute",
    // resources
    "resources|close",
    // tray
    "tray|new", "tray|get_by_id", "tray|remove_by_id", "tray|set_icon", "tray|set_menu", "tray|set_tooltip",
    "tray|set_title", "tray|set_visible", "tray|set_temp_dir_path", "tray|set_icon_as_template",
    "tray|set_template_icon", "tray|set_show_menu_on_left_click",
    // webview
    "webview|get_all_webviews", "webview|webview_position", "webview|webview_size",
    "webview|internal_toggle_devtools",
    // window queries
    "window|get_all_windows", "window|scale_factor", "window|inner_position", "window|outer_position",
    "window|inner_size", "window|outer_size", "window|is_fullscreen", "window|is_minimized",
    "window|is_maximized", "window|is_focused", "window|is_decorated", "window|is_resizable",
    "window|is_maximizable", "window|is_minimizable", "window|is_closable", "window|is_visible",
    "window|is_enabled", "window|is_always_on_top", "window|title", "window|current_monitor",
    "window|primary_monitor", "window|available_monitors", "window|monitor_from_point",
    "window|cursor_position", "window|theme", "window|activity_name", "window|scene_identifier",
    "window|internal_toggle_maximize",
};

}  // namespace

// The list is sorted so allows can use binary_search. After sorting, duplicates sit next to each
// other, so adjacent_find finds any operation listed twice and start-up fails with a logic_error.
AccessPolicy AccessPolicy::standard() {
  AccessPolicy p;
  p.granted_.assign(std::begin(kGrantedOperations), std::end(kGrantedOperations));
  std::sort(p.granted_.begin(), p.granted_.end());
  if (std::adjacent_find(p.granted_.begin(), p.granted_.end()) != p.granted_.end()) {
    throw std::logic_error("an operation is granted twice");
  }
  // Labels are compared exactly with ==; a label such as "main-2" matches none of them.
  p.windows_ = {"live", "main", "ndi", "splash", "virtual"};
  return p;
}

// The own-page test comes first, so a foreign page is refused even "ipc". For an own page,
// "event|listen" from "main" passes, from "settings" fails, and "window|set_size" fails in every
// window because it is not in the table.
bool AccessPolicy::allows(std::string_view command, std::string_view window_label, std::string_view,
                          bool own_page) const {
  if (!own_page) return false;
  // The app's own command: no permission manifest, so every own page may call it.
  if (command == "ipc") return true;
  if (!std::binary_search(granted_.begin(), granted_.end(), command)) return false;
  return std::find(windows_.begin(), windows_.end(), window_label) != windows_.end();
}

// With no Documents folder this returns nullopt, and asset_path_allowed then refuses every path.
std::optional<std::filesystem::path> ApplicationContext::asset_scope_root() const {
  if (!documents) return std::nullopt;
  return *documents / "LumarionBibleProfiles";
}

bool ApplicationContext::asset_path_allowed(std::string_view path) const {
  auto root = asset_scope_root();
  if (!root) return false;
  // The raw request path goes through shell::image_request_path before it is checked against the
  // scope root.
  return shell::image_path_allowed(*root, shell::image_request_path(path));
}

ApplicationContext build_application_context(const shell::AssetTable& assets,
                                             std::optional<std::filesystem::path> documents) {
  ApplicationContext ctx;
  // Only a pointer is stored, so the asset table must outlive the context.
  ctx.assets = &assets;
  // The version is parsed and then compared with its own formatted form; only a version that comes
  // back as the same text passes, and any other makes start-up throw.
  ctx.package_info = PackageInfo::from_version(ctx.config.version);
  ctx.package_info.name = ctx.config.product_name;
  if (ctx.package_info.version() != ctx.config.version) {
    throw std::logic_error("the version " + ctx.config.version + " is not major.minor.patch");
  }
  ctx.access = AccessPolicy::standard();
  ctx.documents = std::move(documents);
  return ctx;
}

ApplicationContext build_app_context(const shell::AssetTable& assets, std::optional<std::filesystem::path> documents) {
  // Holds the inputs and the outcome on this stack frame. The thread uses it only until
  // pthread_join returns, which happens before this function leaves.
  struct Job {
    const shell::AssetTable* assets;
    std::optional<std::filesystem::path> documents;
    std::optional<ApplicationContext> result;
    std::string failure;
  } job{&assets, std::move(documents), std::nullopt, {}};

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 8u * 1024u * 1024u = 8388608 bytes.
  pthread_attr_setstacksize(&attr, 8u * 1024u * 1024u);
  pthread_t thread;
  const int rc = pthread_create(
      &thread, &attr,
      +[](void* data) -> void* {
        auto* j = static_cast<Job*>(data);
        try {
          j->result = build_application_context(*j->assets, std::move(j->documents));
        } catch (const std::exception& e) {
          j->failure = e.what();
        } catch (...) {
          j->failure = "unknown failure";
        }
        return nullptr;
      },
      &job);
  // Destroying the attributes does not affect a thread that was already created with them.
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    std::fprintf(stderr, "unable to create thread with 8MiB stack: %s\n", std::strerror(rc));
    std::exit(101);
  }
  pthread_join(thread, nullptr);
  // An empty result alone marks a failure; failure then holds e.what(), or "unknown failure" for a
  // non-standard exception.
  if (!job.result) {
    std::fprintf(stderr, "The generated application context failed during creation: %s\n", job.failure.c_str());
    std::exit(101);
  }
  return std::move(*job.result);
}

}  // namespace lumarion
