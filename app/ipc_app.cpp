// Application, settings and style channels: identity, stored state, styles,
// chroma key, background image, font list and clipboard.
#include "fonts.h"
#include "ipc.h"
#include "lib.h"
#include "models.h"
#include "ndi_output.h"
#include "output.h"
#include "profiles.h"
#include "shared.h"
#include "windows.h"

namespace lumarion {

namespace {

// lastUpdated is always null and poweredBy is fixed text; the portal part is whatever the stub
// reply for get-portal-status holds.
ChannelReply get_app_info(const Call& call) {
  const PackageInfo& info = call.app.package_info();
  Json reply = Json::object();
  reply["name"] = info.name;
  reply["version"] = info.version();
  reply["lastUpdated"] = nullptr;
  reply["poweredBy"] = "Lumarion Systems Limited";
  reply["portal"] = *stub_reply("get-portal-status");
  // Not under the hub lock: the About page and the splash must not wait
  // for a hub exchange, which can take up to its time limit.
  reply["hub"] = call.shared.hub_status;
  reply["stt"] = stt_status_reply(active_stt_model(call.shared));
  return reply;
}

// The settings lock is released before the NDI state lock is taken, so the two are never held
// together.
ChannelReply get_app_state(const Call& call) {
  Json state;
  {
    auto settings = call.shared.settings.lock();
    state = settings->app_state();
  }
  Json available;
  {
    auto ndi = call.shared.ndi_state->lock();
    Json status = ndi_status(*ndi);
    auto it = status.find("available");
    // ndiAvailable is null when the NDI status has no "available" member.
    available = it == status.end() ? Json(nullptr) : *it;
  }
  state["ndiAvailable"] = std::move(available);
  return state;
}

ChannelReply set_app_state(const Call& call) {
  const Json& partial = call.payload();
  // A payload that is not an object changes nothing and still answers ok.
  if (partial.is_object()) {
    rt::Status merged = rt::ok_status();
    SaveTicket saved;
    {
      auto settings = call.shared.settings.lock();
      merged = settings->merge_state(partial);
      // The save ticket is taken under the same lock as the merge, but waited on only after the
      // lock is released, so other callers are not held up while the file is written.
      saved = settings->saved();
    }
    if (!merged) return rt::err(merged.error());
    if (auto written = saved.wait(); !written) return rt::err(written.error());
  }
  return Json{{"ok", true}};
}

ChannelReply get_styles(const Call& call) {
  auto settings = call.shared.settings.lock();
  return settings->styles();
}

ChannelReply set_styles(const Call& call) {
  auto changed = change_styles(call.app, call.shared, call.payload());
  if (!changed) return rt::err(changed.error());
  return std::move(*changed);
}

// On success the reply is null; any error from toggle_chroma is passed on as text.
ChannelReply toggle_chroma_channel(const Call& call) {
  if (auto toggled = toggle_chroma(call.app, call.shared, call.payload()); !toggled) return rt::err(toggled.error());
  return Json(nullptr);
}

ChannelReply pick_background_image(const Call& call) {
  shell::DialogOptions options;
  options.title = "Choose background image";
  options.filters = {{"Images", {"jpg", "jpeg", "png", "webp", "gif"}}};
  auto picked = ask_file_path(call, FileDialog::Open, std::move(options));
  // A cancelled or failed pick is answered as a cancel, not an error.
  if (!picked) return Json{{"ok", false}, {"canceled", true}};

  auto copy = copy_profile_image(call.shared.profiles_dir, *picked);
  if (!copy.ok()) return rt::err(copy.error());
  const std::string path = copy->string();
  // The styles point at the copy inside the profiles folder, not at the file the user picked.
  auto changed = change_styles(call.app, call.shared, Json{{"background", Json{{"imagePath", path}}}});
  if (!changed) return rt::err(changed.error());
  return Json{{"ok", true}, {"path", path}};
}

ChannelReply get_system_fonts(const Call& call) {
  {
    auto cache = call.shared.font_cache.lock();
    if (*cache) return Json(**cache);
  }
  std::vector<std::string> names;
  try {
    // Fonts are listed on the blocking pool with no lock held; two first calls at once may both
    // list, and the later one's names stay in the cache. An exception from the listing becomes the
    // error text.
    names = call.app.blocking().submit([] { return list_system_fonts(); }).get();
  } catch (const std::exception& e) {
    return rt::err(e.what());
  }
  {
    auto cache = call.shared.font_cache.lock();
    *cache = names;
  }
  return Json(names);
}

ChannelReply write_clipboard_text(const Call& call) {
  // The first argument is written as text; the shell's error is passed on.
  auto written = call.app.shell().write_clipboard_text(arg_string(call.args, 0));
  if (!written.ok()) return rt::err(written.error());
  return Json(true);
}

}  // namespace

// Each channel name is bound to its handler; the names are what the pages call.
void register_app_channels(ChannelTable& table) {
  table.add("get-app-info", get_app_info);
  table.add("get-app-state", get_app_state);
  table.add("set-app-state", set_app_state);
  table.add("get-styles", get_styles);
  table.add("set-styles", set_styles);
  table.add("toggle-chroma", toggle_chroma_channel);
  table.add("pick-background-image", pick_background_image);
  table.add("get-system-fonts", get_system_fonts);
  table.add("write-clipboard-text", write_clipboard_text);
}

}  // namespace lumarion
