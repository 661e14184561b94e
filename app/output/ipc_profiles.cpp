// Profile channels: list, summaries, save, load, delete, and export and
// import through the native save and open dialogs.
#include "ipc.h"
#include "profiles.h"
#include "shared.h"

namespace lumarion {

namespace {

// A cancelled dialog is a reply, not an error, so the page can tell it apart from a failure.
Json canceled_reply() { return Json{{"ok", false}, {"canceled", true}}; }

// One filter, named JSON, that shows only files ending in .json.
shell::DialogOptions json_file_dialog(std::string title) {
  shell::DialogOptions options;
  options.title = std::move(title);
  options.filters = {{"JSON", {"json"}}};
  return options;
}

ChannelReply list_profiles_channel(const Call& call) { return Json(list_profiles(call.shared.profiles_dir)); }

ChannelReply list_profile_summaries_channel(const Call& call) {
  return Json(list_profile_summaries(call.shared.profiles_dir));
}

ChannelReply save_profile_channel(const Call& call) { return save_profile(call.shared.profiles_dir, call.payload()); }

ChannelReply load_profile_channel(const Call& call) {
  // The profile name is the first argument.
  return load_profile(call.shared.profiles_dir, arg_string(call.args, 0));
}

ChannelReply delete_profile_channel(const Call& call) {
  auto deleted = delete_profile(call.shared.profiles_dir, arg_string(call.args, 0));
  // The only success reply is {ok: true}; a failure passes on the error text of delete_profile.
  if (!deleted.ok()) return rt::err(deleted.error());
  return Json{{"ok", true}};
}

// The dialog comes first: the profile is looked up only once a file is chosen.
ChannelReply export_profile_channel(const Call& call) {
  const std::string name = arg_string(call.args, 0);
  shell::DialogOptions options = json_file_dialog("Export profile");
  // The save dialog starts with a file name made from the profile name.
  options.default_path = export_file_name(name);
  auto chosen = ask_file_path(call, FileDialog::Save, std::move(options));
  // No chosen path means the dialog was cancelled: nothing is exported.
  if (!chosen) return canceled_reply();
  auto exported = export_profile(call.shared.profiles_dir, name, *chosen);
  if (!exported.ok()) return rt::err(exported.error());
  // The reply echoes the chosen path, so the page can show where the file went.
  return Json{{"ok", true}, {"filePath", *chosen}};
}

ChannelReply import_profile_channel(const Call& call) {
  // Import also asks first; whatever import_profile answers, success or error, becomes the
  // channel's reply.
  auto chosen = ask_file_path(call, FileDialog::Open, json_file_dialog("Import profile"));
  if (!chosen) return canceled_reply();
  return import_profile(call.shared.profiles_dir, *chosen);
}

}  // namespace

// Each channel name maps to one handler; all of them work in the profiles directory held in
// Shared.
void register_profile_channels(ChannelTable& table) {
  table.add("list-profiles", list_profiles_channel);
  table.add("list-profile-summaries", list_profile_summaries_channel);
  table.add("save-profile", save_profile_channel);
  table.add("load-profile", load_profile_channel);
  table.add("delete-profile", delete_profile_channel);
  table.add("export-profile", export_profile_channel);
  table.add("import-profile", import_profile_channel);
}

}  // namespace lumarion
