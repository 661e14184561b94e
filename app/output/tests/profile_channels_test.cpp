// The profile channels the pages' way (shell invoke → task → ipc) on the
// headless shell, whose dialogs the tests answer.
#include "core_fixture.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
using coretest::Reply;
using lumarion::Json;

// Runs the profile channels through the core fixture's call path, so each request goes the way the
// pages send it and the headless shell records every dialog it shows. Until a test calls
// answer_dialogs, a dialog counts as dismissed, as the first export and import calls show.
class ProfileChannels : public coretest::CoreApp {
 protected:
  // Every dialog answers `answer` (nothing: dismissed).
  void answer_dialogs(std::optional<std::string> answer) {
    // The responder captures the answer by value, so each call of this helper replaces the
    // previous answer; nullopt makes every later dialog report a dismissal.
    shell.set_dialog_responder([answer](const shell::DialogRequest&) { return answer; });
  }
  // Expects the channel to fail and returns its error text, so the tests can compare that text
  // exactly.
  std::string rejection(const std::string& channel, Json args = Json::array()) {
    Reply r = call(channel, std::move(args));
    EXPECT_FALSE(r.ok) << channel << ": " << coretest::describe(r);
    return r.error;
  }
};

// Follows a profile through the channels from start to end: empty lists, two saves, listing,
// loading, the refusals and then a delete.
TEST_F(ProfileChannels, SaveListLoadDelete) {
  EXPECT_EQ(value_of("list-profiles"), Json::array());
  EXPECT_EQ(value_of("list-profile-summaries"), Json::array());

  // The reply's first key must be "ok". The stored profile keeps the untrimmed name " Youth ",
  // while the list below shows the trimmed "Youth".
  Json reply = value_of("save-profile", Json::array({{{"name", " Youth "}, {"bookmarks", {1, 2}}}}));
  EXPECT_EQ(reply.begin().key(), "ok");
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["profile"]["name"], " Youth ");
  // A name made only of digits is still the string "5". It is used below to show that load-profile
  // accepts the number 5 as that same name.
  value_of("save-profile", Json::array({{{"name", "5"}}}));

  // Listing keeps the order of the saves, not an alphabetical one: "Youth" was saved before "5".
  EXPECT_EQ(value_of("list-profiles"), Json({"Youth", "5"}));
  Json summaries = value_of("list-profile-summaries");
  ASSERT_EQ(summaries.size(), 2u);
  EXPECT_EQ(summaries[0]["name"], " Youth ");
  EXPECT_EQ(summaries[0]["bookmarkCount"], 2);
  // Loading by the trimmed name returns exactly the profile the save replied with, stamps
  // included.
  EXPECT_EQ(value_of("load-profile", {"Youth"}), reply["profile"]);
  EXPECT_EQ(value_of("load-profile", {5})["name"], "5");  // a number argument is read as its text

  struct Refusal {
    std::string channel;
    Json args;
    std::string error;
  } refusals[] = {
      {"save-profile", Json::array(), "Profile name is required"},
      {"save-profile", {"Youth"}, "Profile name is required"},
      {"load-profile", Json::array(), "Profile name is required"},
      {"load-profile", {nullptr}, "Profile name is required"},
      {"load-profile", {"Nobody"}, "Profile not found: Nobody"},
      {"delete-profile", Json::array(), "Profile name is required"},
      {"delete-profile", {"Nobody"}, "Profile not found: Nobody"},
  };
  // SCOPED_TRACE labels each failed comparison with the channel and its compact arguments.
  for (const auto& r : refusals) {
    SCOPED_TRACE(r.channel + " " + rt::to_compact(r.args));
    EXPECT_EQ(rejection(r.channel, r.args), r.error);
  }

  // Delete replies with nothing but {"ok":true}, and it removes the profile's file as well as its
  // index entry.
  EXPECT_EQ(rt::to_compact(value_of("delete-profile", {"Youth"})), R"({"ok":true})");
  EXPECT_EQ(value_of("list-profiles"), Json({"5"}));
  EXPECT_FALSE(fs::exists(folders.profiles() / "Youth.json"));
}

// Export shows the save dialog before it looks up the name. A dismissed dialog therefore cancels
// even for an unknown profile, and only an answered dialog leads to the lookup and the write.
TEST_F(ProfileChannels, ExportAsksFirstThenWrites) {
  value_of("save-profile", Json::array({{{"name", "Evening/Youth"}}}));
  const fs::path target = folders.root / "Desktop" / "out.json";
  fs::create_directories(target.parent_path());

  // Dismissed: nothing looked up, nothing written, even for an unknown name.
  for (const std::string name : {"Evening/Youth", "Nobody"}) {
    // Both calls give the same cancel reply, and each shows its own dialog, so two dialogs are
    // recorded.
    EXPECT_EQ(rt::to_compact(value_of("export-profile", {name})), R"({"ok":false,"canceled":true})");
  }
  ASSERT_EQ(shell.dialogs_shown().size(), 2u);
  const auto dialog = shell.dialogs_shown()[0];
  EXPECT_EQ(dialog.kind, shell::DialogKind::Save);
  EXPECT_EQ(dialog.options.title, "Export profile");
  // The default file name is the sanitised profile name: the '/' in "Evening/Youth" becomes '_'.
  EXPECT_EQ(dialog.options.default_path, "Evening_Youth.json");
  ASSERT_EQ(dialog.options.filters.size(), 1u);
  EXPECT_EQ(dialog.options.filters[0].name, "JSON");
  EXPECT_EQ(dialog.options.filters[0].extensions, std::vector<std::string>{"json"});
  EXPECT_EQ(dialog.options.owner, "main");
  EXPECT_EQ(shell.dialogs_shown()[1].options.default_path, "Nobody.json");
  EXPECT_FALSE(fs::exists(target));

  // From here on every dialog answers with the target path, so the refusals below come from the
  // name checks that run after the dialog.
  answer_dialogs(target.string());
  for (Json args : {Json::array(), Json({""}), Json({"Nobody"})}) {
    SCOPED_TRACE(rt::to_compact(args));
    // An empty argument list and an empty name both count as a missing name, while "Nobody" is an
    // unknown one. In neither case is the target written.
    const std::string expected = args.empty() || args[0] == "" ? "Profile name is required" : "Profile not found: Nobody";
    EXPECT_EQ(rejection("export-profile", args), expected);
    EXPECT_FALSE(fs::exists(target));
  }
  // The call with no arguments still showed its dialog, and an empty name sanitises to an empty
  // stem, which leaves only ".json".
  EXPECT_EQ(shell.dialogs_shown()[2].options.default_path, ".json");

  Json reply = value_of("export-profile", {"Evening/Youth"});
  EXPECT_EQ(rt::to_compact(reply), rt::to_compact(Json{{"ok", true}, {"filePath", target.string()}}));
  // The written file is the stored profile printed with two-space indentation.
  EXPECT_EQ(testutil::read_file(target), rt::to_pretty(value_of("load-profile", {"Evening/Youth"}), 2));

  // A file: address from the dialog is its local path.
  const fs::path spaced = folders.root / "Desktop" / "with space.json";
  // The dialog answers with a file: address that has a percent-encoded space. Export decodes it to
  // the local path and writes the file there.
  answer_dialogs("file://" + (folders.root / "Desktop" / "with%20space.json").string());
  EXPECT_EQ(value_of("export-profile", {"Evening/Youth"})["filePath"], spaced.string());
  EXPECT_TRUE(fs::exists(spaced));
}

// Import first shows an open dialog that is limited to JSON. Dismissing it cancels the import
// without reading any file.
TEST_F(ProfileChannels, ImportFromTheOpenDialog) {
  EXPECT_EQ(rt::to_compact(value_of("import-profile")), R"({"ok":false,"canceled":true})");
  ASSERT_EQ(shell.dialogs_shown().size(), 1u);
  const auto dialog = shell.dialogs_shown()[0];
  EXPECT_EQ(dialog.kind, shell::DialogKind::Open);
  EXPECT_EQ(dialog.options.title, "Import profile");
  ASSERT_EQ(dialog.options.filters.size(), 1u);
  EXPECT_EQ(dialog.options.filters[0].name, "JSON");
  EXPECT_EQ(dialog.options.filters[0].extensions, std::vector<std::string>{"json"});
  EXPECT_EQ(dialog.options.owner, "main");

  const fs::path mail = folders.root / "Downloads";
  testutil::write_file(mail / "list.json", "[1,2]");
  testutil::write_file(mail / "Easter.late.json", R"({"styles":{"transitions":{"type":"zoom"}}})");
  // A file holding a JSON array is refused, and no index file appears afterwards.
  answer_dialogs((mail / "list.json").string());
  EXPECT_EQ(rejection("import-profile"), "Profile must be an object");
  EXPECT_FALSE(fs::exists(folders.profiles() / "profiles.json"));

  // The file has no name key, so its name comes from the file name with only the last extension
  // removed, "Easter.late". The name key is appended after the file's own keys, and the replied
  // profile carries no stamps.
  answer_dialogs((mail / "Easter.late.json").string());
  Json reply = value_of("import-profile");
  EXPECT_EQ(rt::to_compact(reply), R"({"ok":true,"profile":{"styles":{"transitions":{"type":"zoom"}},"name":"Easter.late"}})");
  EXPECT_EQ(value_of("list-profiles"), Json({"Easter.late"}));
  EXPECT_EQ(value_of("list-profile-summaries")[0]["transition"], "zoom");
  // The stored file name turns the dot into '_', while the listed name keeps it.
  EXPECT_TRUE(fs::exists(folders.profiles() / "Easter_late.json"));
}

}  // namespace
