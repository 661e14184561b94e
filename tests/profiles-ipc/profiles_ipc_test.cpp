// lumarion-ipc as a child process serving every profile channel; the export
// and import dialogs answered from its command line, or dismissed.
#include "bible_fixture.h"
#include "ipc_run.h"
#include "json.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using rt::Json;

namespace {

using ipc_test::IpcRun;
using ipc_test::run_ipc;

// Builds one request; with the default empty array as args, channels that take a name see none,
// and the reply is matched back to it by the same id.
Json req(int id, const std::string& channel, Json args = Json::array()) {
  return {{"channel", channel}, {"args", std::move(args)}, {"id", id}};
}

// Reads the whole file as raw bytes, so the comparisons below check exact formatting, including
// indentation and the absence of a trailing newline.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// ASSERT inside a helper returns only from the helper, so the test goes on after a bad exit
// status; the exit code is then checked only when the child exited normally.
void expect_exit_0(const IpcRun& run) {
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);
}

// A missing line becomes a string naming the id, so every comparison against it fails and shows
// which request went unanswered. A line without "reply" becomes {"error": ...}, the same shape
// error() builds.
Json reply(const IpcRun& run, int id) {
  const Json* line = run.line(id);
  if (!line) return "<no line " + std::to_string(id) + ">";
  return line->contains("reply") ? (*line)["reply"] : Json{{"error", (*line)["error"]}};
}

Json error(const std::string& message) { return Json{{"error", message}}; }

}  // namespace

TEST(ProfilesIpc, EveryChannelWithDialogsDismissedAndAnswered) {
  const fs::path home = fixtures::make_temp_dir("profiles-ipc");
  const fs::path folder = home / "Documents" / "LumarionBibleProfiles";
  const fs::path out = home / "Desktop" / "shared.json";
  fs::create_directories(out.parent_path());
  // Dismissed export and import dialogs both answer with this object.
  const Json canceled = Json::parse(R"({"ok":false,"canceled":true})");

  // Dialogs dismissed.
  IpcRun first = run_ipc(home, {
                                   req(1, "list-profiles"),
                                   req(2, "list-profile-summaries"),
                                   req(3, "save-profile", Json::array({{{"name", "Evening/Youth"},
                                                                        {"styles", {{"transitions", {{"intro", "fade"}, {"outro", "slide"}}}}},
                                                                        {"bookmarks", {1, 2, 3}}}})),
                                   req(4, "save-profile", Json::array({{{"name", "  Sunday  "}}})),
                                   req(5, "list-profiles"),
                                   req(6, "list-profile-summaries"),
                                   req(7, "load-profile", {" Sunday "}),
                                   req(8, "export-profile", {"Evening/Youth"}),
                                   req(9, "import-profile"),
                                   req(10, "delete-profile"),
                                   req(11, "load-profile"),
                                   req(12, "save-profile"),
                                   req(13, "load-profile", {"Nobody"}),
                               });
  // The first run passes no dialog answer, so requests 8 and 9 see their dialogs dismissed.
  expect_exit_0(first);
  EXPECT_EQ(reply(first, 1), Json::array());
  EXPECT_EQ(reply(first, 2), Json::array());
  EXPECT_EQ(reply(first, 3)["ok"], true);
  EXPECT_EQ(reply(first, 3)["profile"]["name"], "Evening/Youth");
  EXPECT_EQ(reply(first, 5), Json({"Evening/Youth", "Sunday"}));
  ASSERT_EQ(reply(first, 6).size(), 2u);
  // The summary shows the outro first, then the intro: "slide → fade" from intro "fade" and outro
  // "slide".
  EXPECT_EQ(reply(first, 6)[0]["transition"], "slide → fade");
  EXPECT_EQ(reply(first, 6)[0]["bookmarkCount"], 3);
  EXPECT_EQ(reply(first, 6)[1]["name"], "  Sunday  ");
  // " Sunday " with different padding still finds the profile saved by request 4.
  EXPECT_EQ(reply(first, 7), reply(first, 4)["profile"]);
  EXPECT_EQ(reply(first, 8), canceled);
  EXPECT_EQ(reply(first, 9), canceled);
  EXPECT_EQ(reply(first, 10), error("Profile name is required"));
  EXPECT_EQ(reply(first, 11), error("Profile name is required"));
  EXPECT_EQ(reply(first, 12), error("Profile name is required"));
  EXPECT_EQ(reply(first, 13), error("Profile not found: Nobody"));
  // The index is pretty-printed with a two-space indent and no trailing newline.
  EXPECT_EQ(read(folder / "profiles.json"), "[\n  \"Evening/Youth\",\n  \"Sunday\"\n]");
  // Nothing was exported, because the export dialog was dismissed.
  EXPECT_FALSE(fs::exists(out));

  // Every dialog answers `out`: export, delete, import it back.
  IpcRun second = run_ipc(home,
                          {
                              req(1, "export-profile", {"Evening/Youth"}),
                              req(2, "export-profile", {""}),
                              req(3, "delete-profile", {"Evening/Youth"}),
                              req(4, "list-profiles"),
                              req(5, "import-profile"),
                              req(6, "list-profiles"),
                              req(7, "load-profile", {"Evening/Youth"}),
                          },
                          {}, {"--dialog-answer", out.string()});
  // The second run starts on the folder the first left behind, and every dialog answers `out`.
  expect_exit_0(second);
  EXPECT_EQ(reply(second, 1), Json({{"ok", true}, {"filePath", out.string()}}));
  // An empty name is refused before any dialog is shown.
  EXPECT_EQ(reply(second, 2), error("Profile name is required"));
  EXPECT_EQ(reply(second, 4), Json({"Sunday"}));
  const Json exported = Json::parse(read(out));
  // The exported file is the profile saved by the first run's request 3, pretty-printed with a
  // two-space indent, byte for byte.
  EXPECT_EQ(read(out), rt::to_pretty(reply(first, 3)["profile"], 2));
  EXPECT_EQ(reply(second, 5), Json({{"ok", true}, {"profile", exported}}));
  // The imported profile goes to the end of the list, after "Sunday".
  EXPECT_EQ(reply(second, 6), Json({"Sunday", "Evening/Youth"}));
  // createdAt and styles survive the export, delete and import round trip.
  EXPECT_EQ(reply(second, 7)["createdAt"], exported["createdAt"]);
  EXPECT_EQ(reply(second, 7)["styles"], exported["styles"]);

  // A hostile file: refused with its message, nothing saved changes.
  const fs::path hostile = home / "Downloads" / "hostile.json";
  fs::create_directories(hostile.parent_path());
  // The file holds an array rather than an object, so import refuses it before its escaping name
  // is ever used.
  fixtures::write_text_file(hostile, "[{\"name\":\"../../escape\"}]");
  const std::string index_before = read(folder / "profiles.json");
  IpcRun third = run_ipc(home, {req(1, "import-profile"), req(2, "list-profiles")}, {},
                         {"--dialog-answer", hostile.string()});
  expect_exit_0(third);
  EXPECT_EQ(reply(third, 1), error("Profile must be an object"));
  EXPECT_EQ(reply(third, 2), Json({"Sunday", "Evening/Youth"}));
  // The refused import leaves the index file byte for byte as it was.
  EXPECT_EQ(read(folder / "profiles.json"), index_before);
  fs::remove_all(home);
}
