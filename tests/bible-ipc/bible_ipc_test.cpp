// lumarion-ipc as a child process: JSON lines in, replies and events out, on
// the built-in database and a temporary home, downloading from 127.0.0.1.
#include "bible_fixture.h"
#include "http_server.h"
#include "ipc_run.h"
#include "json.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <map>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;
using rt::Json;

namespace {

using ipc_test::build_dir;
using ipc_test::IpcRun;
using ipc_test::run_ipc;

// args defaults to an empty array for channels that take no arguments.
Json req(int id, const std::string& channel, Json args = Json::array()) {
  return {{"channel", channel}, {"args", std::move(args)}, {"id", id}};
}

}  // namespace

TEST(BibleIpc, BuiltinTranslationsQueriesCatalogueAndDownload) {
  const fs::path home = fixtures::make_temp_dir("bible-ipc");
  const fs::path src = fixtures::make_temp_dir("bible-ipc-src");
  fixtures::BibleSpec asv;
  asv.translations = {{"eng_asv", "American Standard Version", "ASV"}};
  asv.books = {{"JHN", "eng_asv", "John", 43, 21}};
  asv.verses = {{"eng_asv", "JHN", 3, 16, "For God so loved the world, that he gave his only begotten Son"}};
  fixtures::write_bible_db(src / "asv.db", asv);
  // The database is read back whole so that the server can serve its bytes.
  std::ifstream f(src / "asv.db", std::ios::binary);
  std::stringstream bytes;
  bytes << f.rdbuf();

  loopback::HttpServer server;
  server.route("/files/asv.db", loopback::chunked(bytes.str(), 1024));
  // The second item, eng_kjv, has no file; the test expects it marked as the built-in install at
  // items[1].
  server.route("/catalog", loopback::json(R"({"items":[{"id":"eng_asv","fileName":"asv.db","downloadUrl":")" +
                                          server.url("/files/asv.db") + R"("},{"id":"eng_kjv"}]})"));
  // An HTML page serves as a download that is not a database.
  server.route("/broken.db", loopback::html_page());

  // The environment entry points the child's catalogue lookup at the loopback server.
  IpcRun run = run_ipc(home,
                    {
                        req(1, "get-translations"),
                        req(2, "get-chapter", {"eng_kjv", "JHN", "3"}),
                        req(3, "get-chapter", {"eng_kjv", "JHN"}),
                        req(4, "search-verses", {"eng_web", "everlasting life"}),
                        req(5, "get-remote-bible-catalog"),
                        req(6, "download-bible", Json::array({{{"url", server.url("/broken.db")}}})),
                        req(7, "download-bible",
                            Json::array({{{"url", server.url("/files/asv.db")}, {"translationId", "eng_asv"}}})),
                        req(8, "get-translations"),
                        req(9, "get-chapter", {"eng_asv", "JHN", 3}),
                        req(10, "delete-installed-bible", {"eng_kjv"}),
                        req(11, "delete-installed-bible", {"eng_asv"}),
                    },
                    {"BIBLE_CATALOG_URL=" + server.url("/catalog")});
  ASSERT_TRUE(WIFEXITED(run.status)) << run.status;
  EXPECT_EQ(WEXITSTATUS(run.status), 0);

  // A missing answer counts as a failure and yields null. An error is rewrapped as a lone "error"
  // object, so it compares equal to the expected one.
  auto reply = [&](int id) -> Json {
    const Json* l = run.line(id);
    if (!l) {
      ADD_FAILURE() << "no answer to request " << id;
      return Json();
    }
    if (l->contains("error")) return Json{{"error", (*l)["error"]}};
    return (*l)["reply"];
  };

  // The built-in database: eng_kjv then eng_web.
  Json list = reply(1);
  ASSERT_EQ(list.size(), 2u) << list;
  EXPECT_EQ(list[0]["id"], "eng_kjv");
  EXPECT_EQ(list[1]["id"], "eng_web");
  EXPECT_EQ(list[0]["source"], "builtin");

  Json chapter = reply(2);
  // John 3 has 36 verses. Index 15 holds verse 16, because verses are numbered from 1.
  ASSERT_EQ(chapter.size(), 36u);
  EXPECT_EQ(chapter[15]["verse"], 16);
  EXPECT_EQ(chapter[15]["bookName"], "John");
  // Request 3 omits the chapter, so the handler reads null where it wants a number.
  EXPECT_EQ(reply(3), (Json{{"error", "Expected a number, got null"}}));
  EXPECT_GT(reply(4).size(), 0u);

  Json catalog = reply(5);
  EXPECT_EQ(catalog["online"], true);
  // Only eng_kjv, which is built in, is installed before the download, so the count is 1.
  EXPECT_EQ(catalog["installedCount"], 1);
  EXPECT_EQ(catalog["items"][1]["installedSource"], "builtin");

  EXPECT_EQ(reply(6), (Json{{"error", "Downloaded file is not a valid Bible database"}}));
  Json downloaded = reply(7);
  EXPECT_EQ(downloaded["ok"], true) << downloaded;
  EXPECT_EQ(downloaded["fileName"], "asv.db");
  EXPECT_EQ(downloaded["translationId"], "eng_asv");

  Json after = reply(8);
  ASSERT_EQ(after.size(), 3u) << after;
  EXPECT_EQ(after[2]["id"], "eng_asv");
  EXPECT_EQ(after[2]["source"], "installed");
  EXPECT_EQ(reply(9)[0]["text"], "For God so loved the world, that he gave his only begotten Son");
  // Deleting a built-in translation is refused.
  EXPECT_EQ(reply(10), (Json{{"error", "Only installed Bibles can be deleted."}}));
  EXPECT_EQ(reply(11)["removedTranslationIds"], Json::array({"eng_asv"}));

  // Progress went to every window; each window saw starting ... complete for
  // the good download and only "starting" for the broken one.
  auto events = run.events("bible-download-progress");
  ASSERT_FALSE(events.empty());
  std::map<std::string, std::vector<std::string>> per_window;
  // Only events for eng_asv are grouped, keyed by the window that received them.
  for (const auto& e : events) {
    if (e["payload"]["translationId"] == "eng_asv") per_window[e["window"]].push_back(e["payload"]["status"]);
  }
  EXPECT_GE(per_window.size(), 2u) << "a broadcast reaches every window";
  for (const auto& [window, statuses] : per_window) {
    ASSERT_GE(statuses.size(), 3u) << window;
    EXPECT_EQ(statuses.front(), "starting") << window;
    EXPECT_EQ(statuses.back(), "complete") << window;
  }
  EXPECT_TRUE(fs::is_directory(home / "Documents" / "LumarionBibles"));
  // The downloaded file is deleted but its folder stays.
  EXPECT_FALSE(fs::exists(home / "Documents" / "LumarionBibles" / "asv.db"));
  std::error_code ec;
  fs::remove_all(home, ec);
  fs::remove_all(src, ec);
}
