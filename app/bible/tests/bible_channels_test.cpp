// The Bible channels through the dispatcher, on an application set up by the
// real setup hook over the headless shell and temporary folders.
#include "bible_test_support.h"
#include "headless_shell.h"
#include "http_server.h"
#include "ipc.h"
#include "lib.h"
#include "shared.h"

#include <cstdlib>

using namespace lumarion;
using bibletest::ids_of;
using bibletest::one_translation;

namespace {

// Builds a temporary root that holds the sample built-in database under bin/resources and eight
// installed translations, t1 to t8, under Documents/LumarionBibles. The platform folders point
// into that root before setup runs.
class BibleChannels : public ::testing::Test {
 protected:
  void SetUp() override {
    root = tmp.path();
    fs::create_directories(root / "bin" / "resources");
    fixtures::write_sample_bible_db(root / "bin" / "resources" / "bible.db");
    bibles = root / "Documents" / "LumarionBibles";
    for (int i = 1; i <= 8; ++i) {
      // This is repeated on every pass but has no effect once the folder exists.
      fs::create_directories(bibles);
      fixtures::write_bible_db(bibles / ("t" + std::to_string(i) + ".db"),
                               one_translation("t" + std::to_string(i), "Translation " + std::to_string(i), "T"));
    }
    folders.config_home = root / "config";
    folders.data_home = root / "data";
    folders.documents = root / "Documents";
    folders.resources_base = root / "bin";
    app.emplace(shell, PackageInfo::from_version("2.0.0"));
    auto st = setup(*app, folders);
    // If setup fails, the fixture stops with setup's error text, so no test runs against a partly
    // set-up App.
    ASSERT_TRUE(st) << st.error();
  }
  // Destroys the App explicitly, before the shell and the temporary folder it was built over.
  void TearDown() override { app.reset(); }

  ChannelReply call(const std::string& channel, Json args = Json::array()) {
    // Every request goes through the real dispatcher with "main" as the caller label.
    return dispatch(*app, "main", *app->shared(), channel, args);
  }
  Json ok(const std::string& channel, Json args = Json::array()) {
    auto r = call(channel, std::move(args));
    EXPECT_TRUE(r) << channel << ": " << r.error();
    // ok and error record a failure but still return, with an empty Json or an empty string, so a
    // test can go on to its next check.
    return r ? *r : Json();
  }
  std::string error(const std::string& channel, Json args = Json::array()) {
    auto r = call(channel, std::move(args));
    EXPECT_FALSE(r) << channel << " answered " << (r ? rt::to_compact(*r) : "");
    return r ? "" : r.error();
  }

  testutil::TempDir tmp;
  fs::path root, bibles;
  PlatformFolders folders;
  shell::HeadlessShell shell;
  std::optional<App> app;
};

}  // namespace

TEST_F(BibleChannels, TranslationsBooksAndChapters) {
  Json list = ok("get-translations");
  ASSERT_GE(list.size(), 2u);
  // The built-in translations come first, and each entry carries exactly these four keys.
  EXPECT_EQ(rt::to_compact(list[0]),
            R"({"id":"eng_kjv","englishName":"King James Version","shortName":"KJV","source":"builtin"})");
  EXPECT_EQ(list[1].at("id"), "eng_web");
  EXPECT_EQ(ok("refresh-bibles"), list);
  // A file copied in by hand is listed at the next call.
  fixtures::write_bible_db(bibles / "extra.db", one_translation("extra", "Zz Extra", "EX"));
  // A translation found on the rescan is added at the end of the list.
  EXPECT_EQ(ids_of(ok("get-translations")).back(), "extra");

  EXPECT_EQ(ok("get-books", {"eng_kjv"}).size(), 3u);
  // A missing argument reads as an empty string, so nothing follows the colon in the message.
  EXPECT_EQ(error("get-books"), "Unknown translation: ");
  EXPECT_EQ(error("get-books", {"eng_xyz"}), "Unknown translation: eng_xyz");

  // The chapter argument: integers, fractions and decimal text read as numbers.
  for (const Json& chapter : {Json(3), Json("3"), Json("+3"), Json(3.7)}) {
    // Integers, signed or plain decimal text, and the fraction 3.7 all select chapter 3, where the
    // sample has only verse 16.
    Json verses = ok("get-chapter", {"eng_kjv", "JHN", chapter});
    ASSERT_EQ(verses.size(), 1u) << chapter;
    EXPECT_EQ(verses[0].at("verse"), 16);
  }
  // A trailing space, an empty string, a lone sign and trailing letters are rejected, as are
  // booleans and null. Each message quotes the JSON value.
  const std::vector<std::pair<Json, std::string>> bad = {
      {Json("3 "), R"(Expected a number, got "3 ")"}, {Json(""), R"(Expected a number, got "")"},
      {Json("-"), R"(Expected a number, got "-")"},   {Json("3a"), R"(Expected a number, got "3a")"},
      {Json(true), "Expected a number, got true"},    {Json(nullptr), "Expected a number, got null"},
  };
  for (const auto& [chapter, message] : bad) EXPECT_EQ(error("get-chapter", {"eng_kjv", "JHN", chapter}), message);
  // A missing third argument is read as null.
  EXPECT_EQ(error("get-chapter", {"eng_kjv", "JHN"}), "Expected a number, got null");
  // Chapter 0 and a lower-case book id are not errors; they simply find no verses.
  EXPECT_EQ(ok("get-chapter", {"eng_kjv", "JHN", 0}), Json::array());
  EXPECT_EQ(ok("get-chapter", {"eng_kjv", "jhn", 3}), Json::array());
}

TEST_F(BibleChannels, Search) {
  // The query is trimmed and matched regardless of case.
  Json hits = ok("search-verses", {"eng_kjv", "  LOVED "});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].at("bookId"), "JHN");
  // A blank query gives an empty list before the translation is looked up, so an unknown id is
  // only reported for a real query.
  EXPECT_EQ(ok("search-verses", {"nope", "   "}), Json::array());
  EXPECT_EQ(error("search-verses", {"nope", "love"}), "Unknown translation: nope");

  // eng_web and t1..t8 all hold "loved": nine translations besides eng_kjv.
  auto count = [&](Json payload) {
    return ok("search-verses-across-translations", Json::array({payload})).size();
  };
  // With no usable maxResults (a fraction, a string or a negative number), the count is 6. A count
  // of 0 still yields one hit, and 100 yields all ten translations, or nine when
  // currentTranslationId leaves eng_kjv out. A query that is not a string finds nothing.
  const std::vector<std::pair<Json, size_t>> cases = {
      {{{"query", "loved"}, {"currentTranslationId", "eng_kjv"}}, 6},
      {{{"query", "loved"}, {"maxResults", 2.5}}, 6},
      {{{"query", "loved"}, {"maxResults", "4"}}, 6},
      {{{"query", "loved"}, {"maxResults", -1}}, 6},
      {{{"query", "loved"}, {"maxResults", 3}}, 3},
      {{{"query", "loved"}, {"maxResults", 0}}, 1},
      {{{"query", "loved"}, {"maxResults", 100}}, 10},
      {{{"query", "loved"}, {"currentTranslationId", "eng_kjv"}, {"maxResults", 100}}, 9},
      {{{"query", 5}, {"maxResults", 100}}, 0},
  };
  for (const auto& [payload, n] : cases) EXPECT_EQ(count(payload), n) << payload;
  // With no payload at all, the reply is an empty array, not an error.
  EXPECT_EQ(ok("search-verses-across-translations"), Json::array());
  Json first = ok("search-verses-across-translations", Json::array({{{"query", "loved"}, {"maxResults", 1}}}));
  EXPECT_EQ(first[0].at("translationId"), "eng_kjv") << "equal counts keep translation order";
}

TEST_F(BibleChannels, OverviewDeletionAndFolder) {
  Json o = ok("get-bibles-overview");
  EXPECT_EQ(o.at("userBiblesDir"), bibles.string());
  EXPECT_EQ(o.at("installed").size(), 8u);
  // Built-in translations are refused, and an empty id is an unknown translation.
  EXPECT_EQ(error("delete-installed-bible", {"eng_kjv"}), "Only installed Bibles can be deleted.");
  EXPECT_EQ(error("delete-installed-bible"), "Unknown translation: ");
  Json deleted = ok("delete-installed-bible", {"t3"});
  // The reply lists the translation ids whose file was removed.
  EXPECT_EQ(deleted.at("removedTranslationIds"), Json::array({"t3"}));
  EXPECT_FALSE(fs::exists(bibles / "t3.db"));
  EXPECT_EQ(ok("get-bibles-overview").at("installed").size(), 7u);

  Json opened = ok("open-bibles-folder");
  EXPECT_EQ(rt::to_compact(opened), R"({"ok":true,"path":")" + bibles.string() + R"("})");
  // The reply echoes the path, and the shell records that exact folder as opened with the system
  // handler.
  EXPECT_EQ(shell.opened_with_system(), std::vector<std::string>{bibles.string()});
}

TEST_F(BibleChannels, CatalogueAndDownloadWithProgressToEveryWindow) {
  loopback::HttpServer server;
  testutil::TempDir src;
  fixtures::write_bible_db(src / "asv.db", one_translation("eng_asv", "American Standard Version", "ASV"));
  server.route("/files/asv.db", loopback::file(testutil::read_file(src / "asv.db")));
  // Only t1 of the two catalogue items is installed, which is why installedCount is 1 below.
  server.route("/catalog", loopback::json(R"([{"id":"eng_asv","fileName":"asv.db"},{"id":"t1","fileName":"t1.db"}])"));
  ::setenv("BIBLE_CATALOG_URL", server.url("/catalog").c_str(), 1);
  Json catalog = ok("get-remote-bible-catalog");
  ::setenv("BIBLE_CATALOG_URL", server.url("/nothing").c_str(), 1);
  // A catalogue that answers 404 still gives an ok reply, with online false and a message.
  Json failed = ok("get-remote-bible-catalog");
  ::unsetenv("BIBLE_CATALOG_URL");
  EXPECT_EQ(catalog.at("installedCount"), 1);
  EXPECT_EQ(rt::to_compact(failed), R"({"configured":true,"online":false,"url":")" + server.url("/nothing") +
                                        R"j(","items":[],"message":"Catalog request failed (404)"})j");

  // Clearing earlier events leaves only the download's progress events to inspect.
  shell.clear_events();
  Json reply = ok("download-bible", Json::array({{{"url", server.url("/files/asv.db")}, {"translationId", "eng_asv"}}}));
  EXPECT_EQ(reply.at("fileName"), "asv.db");
  // Installing a new translation does not move the built-in ones from the front.
  EXPECT_EQ(ids_of(ok("get-translations")).front(), "eng_kjv");
  bool listed = false;
  for (const auto& t : ok("get-translations")) listed |= t.at("id") == "eng_asv";
  EXPECT_TRUE(listed);

  // Broadcast: every window gets the same sequence.
  std::vector<std::string> windows = shell.window_labels();
  ASSERT_FALSE(windows.empty());
  for (const auto& w : windows) {
    std::vector<std::string> statuses;
    for (const auto& e : shell.events_for(w))
      if (e.event == "bible-download-progress") statuses.push_back(e.payload.at("status"));
    // Each window needs at least one event between starting and complete.
    ASSERT_GE(statuses.size(), 3u) << w;
    EXPECT_EQ(statuses.front(), "starting");
    EXPECT_EQ(statuses.back(), "complete");
  }
  // With no payload, there is no URL.
  EXPECT_EQ(error("download-bible"), "Download URL is missing.");
}
