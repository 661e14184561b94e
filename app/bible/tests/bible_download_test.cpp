// The online catalogue and the Bible download, against the loopback server.
#include "bible_test_support.h"
#include "http_server.h"

#include <cstdlib>
#include <thread>

using namespace lumarion;
using namespace std::chrono_literals;
using bibletest::file_names;
using bibletest::ids_of;
using bibletest::LibraryDirs;
using bibletest::one_translation;

namespace {

// Reads the whole file as a string of bytes.
std::string read_bytes(const fs::path& p) { return testutil::read_file(p); }

// Bytes of a real Bible database file holding one translation.
std::string bible_bytes(const std::string& id, const std::string& name, const std::string& first_verse = "") {
  // Each call writes into its own temporary folder, which is removed once the bytes are read. A
  // non-empty first_verse replaces the first verse's text, so two files with one id can be told
  // apart.
  testutil::TempDir tmp;
  auto spec = one_translation(id, name, "X");
  if (!first_verse.empty()) spec.verses[0].text = first_verse;
  fixtures::write_bible_db(tmp / "x.db", spec);
  return read_bytes(tmp / "x.db");
}

// Sets an environment variable for one scope and unsets it when destroyed. Any earlier value is
// not put back. Only the name pointer is kept, so the name has to stay valid until the destructor
// runs.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) { ::setenv(name, value.c_str(), 1); }
  ~ScopedEnv() { ::unsetenv(name_); }

 private:
  const char* name_;
};

// Opens a library over the sample built-in database. A plain mutex stands in for the App's lock,
// and the ASV bytes are made once per test.
class BibleDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    dirs.write_sample_builtin();
    lib.emplace(dirs.open());
    asv = bible_bytes("eng_asv", "American Standard Version");
  }
  rt::Result<Json> download(const Json& request) {
    // The progress callback appends under events_mutex, because two of the tests below run a
    // download on a second thread.
    return download_bible(request, lock, *lib, [this](const Json& p) {
      std::lock_guard<std::mutex> g(events_mutex);
      events.push_back(p);
    });
  }
  Json request(const std::string& path, const Json& extra = Json::object()) {
    Json r = {{"url", server.url(path)}, {"translationId", "eng_asv"}};
    // Keys in extra override url or translationId, e.g. translationId 42 in the first test.
    for (auto it = extra.begin(); it != extra.end(); ++it) r[it.key()] = it.value();
    return r;
  }
  std::vector<std::string> statuses() {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(e.at("status").get<std::string>());
    return out;
  }
  LibraryDirs dirs;
  std::mutex lock;
  std::optional<BibleLibrary> lib;
  loopback::HttpServer server;
  std::string asv;
  std::mutex events_mutex;
  std::vector<Json> events;
};

}  // namespace

TEST_F(BibleDownload, FullDownloadWithItsProgressEvents) {
  server.route("/files/asv.db", loopback::chunked(asv, 4096));
  server.route("/sized/asv.db", loopback::file(asv));
  // The translationId is echoed exactly as given, even as a number, in the reply and in every
  // event.
  auto r = download(request("/sized/asv.db", {{"translationId", 42}}));
  ASSERT_TRUE(r) << r.error();
  const fs::path dest = dirs.installed("asv.db");
  EXPECT_EQ(rt::to_compact(*r), R"({"ok":true,"fileName":"asv.db","path":")" + dest.string() + R"(","translationId":42})");
  EXPECT_EQ(read_bytes(dest), asv);
  EXPECT_EQ(file_names(dirs.bibles), std::vector<std::string>{"asv.db"});
  // The new translation follows the two built-in ones and is marked installed.
  EXPECT_EQ(ids_of(lib->translations()), (std::vector<std::string>{"eng_kjv", "eng_web", "eng_asv"}));
  EXPECT_EQ(lib->translations()[2].source, "installed");

  ASSERT_GE(events.size(), 3u);
  // The starting event is sent before any length or byte is known, so every count is zero.
  EXPECT_EQ(rt::to_compact(events.front()),
            R"({"translationId":42,"fileName":"asv.db","received":0,"total":0,"percent":0,"status":"starting"})");
  const std::uint64_t size = asv.size();
  std::uint64_t last = 0;
  // Every event between the first and the last is downloading, with total set to the file size,
  // received strictly rising and percent equal to received*100/total rounded down. For example,
  // 1000 of 3000 bytes gives 33.
  for (size_t i = 1; i + 1 < events.size(); ++i) {
    const Json& e = events[i];
    EXPECT_EQ(e.at("status"), "downloading");
    EXPECT_EQ(e.at("total"), size);
    std::uint64_t received = e.at("received");
    EXPECT_GT(received, last);
    EXPECT_EQ(e.at("percent"), received * 100 / size);
    last = received;
  }
  EXPECT_EQ(last, size);
  // The complete event repeats the full size as both received and total, with percent 100.
  EXPECT_EQ(rt::to_compact(events.back()), R"({"translationId":42,"fileName":"asv.db","received":)" +
                                               std::to_string(size) + R"(,"total":)" + std::to_string(size) +
                                               R"(,"percent":100,"status":"complete"})");
}

TEST_F(BibleDownload, WithoutALengthPercentIsNullAndTheLengthCheckIsSkipped) {
  // Two translations: a second file of one translation would not be listed.
  const std::string bbe = bible_bytes("eng_bbe", "Bible in Basic English");
  server.route("/chunked/asv.db", loopback::chunked(asv, 3000));
  server.route("/close/bbe.db", loopback::until_close(bbe));
  for (const char* path : {"/chunked/asv.db", "/close/bbe.db"}) {
    const std::string& body = std::string(path) == "/chunked/asv.db" ? asv : bbe;
    events.clear();
    auto r = download(request(path));
    ASSERT_TRUE(r) << path << ": " << r.error();
    ASSERT_GE(events.size(), 3u);
    // With neither a Content-Length nor a known size, the events in between have total 0 and
    // percent null. The complete event then fills in both from the bytes received, so the length
    // check has nothing to compare against.
    for (size_t i = 1; i + 1 < events.size(); ++i) {
      EXPECT_EQ(events[i].at("total"), 0);
      EXPECT_TRUE(events[i].at("percent").is_null());
    }
    EXPECT_EQ(events.back().at("status"), "complete");
    EXPECT_EQ(events.back().at("total"), body.size());
    EXPECT_EQ(events.back().at("received"), body.size());
    EXPECT_EQ(events.back().at("percent"), 100);
  }
}

TEST_F(BibleDownload, EveryFailureHasItsMessageAndLeavesNothingBehind) {
  server.route("/404.db", loopback::status(404, "not here"));
  server.route("/500.db", loopback::status(500, "broken"));
  server.route("/page.db", loopback::html_page());
  server.route("/cut.db", loopback::truncated(asv, asv.size() / 2));
  server.route("/cut0.db", loopback::truncated(asv, 0));
  server.route("/text.db", loopback::file("just some text\n", "text/plain"));
  server.route("/empty.db", loopback::file(""));
  // A database, but not a Bible database.
  {
    testutil::TempDir tmp;
    fixtures::BibleSpec other;
    // Without the translation table, the file is a valid database but not a Bible database.
    other.has_translation_table = false;
    fixtures::write_bible_db(tmp / "o.db", other);
    server.route("/other.db", loopback::file(read_bytes(tmp / "o.db")));
  }
  // A port that refuses connections gives the connect failure below.
  loopback::ClosedPort closed;
  const std::string dead = closed.url("/x.db");
  struct Case {
    Json request;
    std::string message;     // exact, or a part when `partial`
    bool partial;
    bool starting_event;
  };
  // A missing, empty or non-string URL, and a null request, fail before any event. A malformed URL
  // does too, and only part of its message is checked. HTTP errors, bodies that are not Bible
  // databases, truncated bodies, a refused connection and an unsupported scheme all fail after
  // starting.
  const Case cases[] = {
      {Json::object(), "Download URL is missing.", false, false},
      {nullptr, "Download URL is missing.", false, false},
      {{{"url", ""}}, "Download URL is missing.", false, false},
      {{{"url", 5}}, "Download URL is missing.", false, false},
      {{{"url", "not a url"}}, "", true, false},
      {request("/404.db"), "Download failed (404)", false, true},
      {request("/500.db"), "Download failed (500)", false, true},
      {request("/page.db"), "Downloaded file is not a valid Bible database", false, true},
      {request("/text.db"), "Downloaded file is not a valid Bible database", false, true},
      {request("/empty.db"), "Downloaded file is not a valid Bible database", false, true},
      {request("/other.db"), "Downloaded file is not a valid Bible database", false, true},
      {request("/cut.db"), "Download incomplete", false, true},
      {request("/cut0.db"), "Download incomplete", false, true},
      {{{"url", dead}}, "Failed to connect", true, true},
      {{{"url", "ftp://127.0.0.1/x.db"}}, "not supported", true, true},
  };
  for (const auto& c : cases) {
    events.clear();
    auto r = download(c.request);
    ASSERT_FALSE(r) << c.request;
    if (c.partial)
      EXPECT_NE(r.error().find(c.message), std::string::npos) << c.request << " -> " << r.error();
    else
      EXPECT_EQ(r.error(), c.message) << c.request;
    // No failure leaves a partial or temporary file in the bibles folder.
    EXPECT_TRUE(file_names(dirs.bibles).empty()) << c.request << " left a file behind";
    // Argument errors come before "starting"; no failure ends with "complete".
    auto seen = statuses();
    if (!c.starting_event) {
      EXPECT_TRUE(seen.empty()) << c.request;
    } else {
      ASSERT_FALSE(seen.empty()) << c.request;
      EXPECT_EQ(seen.front(), "starting");
      EXPECT_EQ(std::count(seen.begin(), seen.end(), "complete"), 0) << c.request;
    }
  }
  // After all the failures, the library still lists only the built-in translations.
  EXPECT_EQ(ids_of(lib->translations()), (std::vector<std::string>{"eng_kjv", "eng_web"}));
}

TEST_F(BibleDownload, NamesComeOnlyFromInstalledBiblePath) {
  server.route("/files/My%20Bible.db", loopback::file(asv));
  server.route("/files/", loopback::file(asv));
  server.route("/get", loopback::file(asv));
  struct Case {
    std::string path;
    Json file_name;
    std::string stored;
  };
  // Without fileName, the name comes from the last URL path segment without the query, with '%'
  // and other disallowed characters turned into '_' and .db added. An empty segment gives
  // bible.db. A given fileName keeps only its last component after / or \, so "../../evil.db"
  // stays inside the folder. A non-ASCII character becomes one '_'. Unknown extensions such as
  // .zip get .db appended, while .sqlite is kept. An empty name or a number falls back to the URL,
  // and ".." gives bible.db.
  const Case cases[] = {
      {"/files/My%20Bible.db", nullptr, "My_20Bible.db"},
      {"/files/", nullptr, "bible.db"},
      {"/get?name=x.db", nullptr, "get.db"},
      {"/get", "../../evil.db", "evil.db"},
      {"/get", "..\\..\\win.db", "win.db"},
      {"/get", "kjv.zip", "kjv.zip.db"},
      {"/get", "\xC3\xA9.db", "_.db"},
      {"/get", "My Bible (2020)!.sqlite", "My_Bible__2020__.sqlite"},
      {"/get", "", "get.db"},
      {"/get", 7, "get.db"},
      {"/get", "..", "bible.db"},
  };
  for (const auto& c : cases) {
    Json req = {{"url", server.url(c.path)}};
    // A null file_name means the request carries no fileName key at all.
    if (!c.file_name.is_null()) req["fileName"] = c.file_name;
    auto r = download(req);
    ASSERT_TRUE(r) << c.path << " " << c.file_name << ": " << r.error();
    EXPECT_EQ(r->at("fileName"), c.stored) << c.file_name;
    EXPECT_EQ(r->at("path"), dirs.installed(c.stored).string());
    // With no translationId in the request, the reply has null.
    EXPECT_TRUE(r->at("translationId").is_null());
    EXPECT_TRUE(fs::is_regular_file(dirs.installed(c.stored))) << c.stored;
    // Each file is removed so the next case starts from an empty folder.
    fs::remove(dirs.installed(c.stored));
  }
  EXPECT_TRUE(file_names(dirs.bibles).empty());
  // The temporary root still holds only its two entries, so no name reached outside the bibles
  // folder.
  EXPECT_TRUE(file_names(dirs.tmp.path()).size() == 2u) << "nothing was written outside the folder";

  // Letters, digits, '-', '_' and '.' are kept. Every other character, including '/', becomes one
  // '_', and an empty name stays empty.
  const std::vector<std::pair<std::string, std::string>> sanitize = {
      {"abc-DEF_1.2", "abc-DEF_1.2"}, {"a b", "a_b"}, {"\xE2\x82\xAC", "_"}, {"a/b", "a_b"}, {"", ""}};
  for (const auto& [in, out] : sanitize) EXPECT_EQ(sanitize_file_name(in), out) << in;
  // The extension check ignores case, so KJV.DB and esv.sqlite3 are kept as they are.
  EXPECT_EQ(installed_bible_path(*lib, "KJV.DB"), dirs.installed("KJV.DB"));
  EXPECT_EQ(installed_bible_path(*lib, "esv.sqlite3"), dirs.installed("esv.sqlite3"));
  // ".", a name ending in '/' and a name with an invalid UTF-8 byte all fall back to bible.db.
  EXPECT_EQ(installed_bible_path(*lib, "."), dirs.installed("bible.db"));
  EXPECT_EQ(installed_bible_path(*lib, "a/"), dirs.installed("bible.db"));
  EXPECT_EQ(installed_bible_path(*lib, "x\xFF.db"), dirs.installed("bible.db"));
}

TEST_F(BibleDownload, ADownloadReplacesAnInstalledFileOfTheSameName) {
  dirs.install("asv.db", one_translation("eng_asv", "American Standard Version", "ASV"));
  ASSERT_TRUE(refresh_translations(*lib));
  // Reading a chapter opens a connection to the old file before it is replaced.
  ASSERT_TRUE(get_chapter(*lib, "eng_asv", "GEN", 1));  // a cached connection on the old file
  server.route("/asv.db", loopback::file(bible_bytes("eng_asv", "American Standard Version", "New text")));
  auto r = download(request("/asv.db"));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(file_names(dirs.bibles), std::vector<std::string>{"asv.db"});
  // The read after the download returns the new file's text, so the connection to the replaced
  // file is not reused.
  auto verses = get_chapter(*lib, "eng_asv", "GEN", 1);
  ASSERT_TRUE(verses) << verses.error();
  EXPECT_EQ((*verses)[0].at("text"), "New text");
}

TEST_F(BibleDownload, TwoDownloadsNeverShareATemporaryFile) {
  // 16 pieces 50 ms apart: the first download is still running when the
  // second one asks for the same temporary file (x.db and x.sqlite both
  // stream into x.db.download).
  server.route("/slow/x.db", loopback::slow(asv, asv.size() / 16 + 1, 50ms));
  // Another translation: a second file of eng_asv would not be listed.
  server.route("/fast/x.sqlite", loopback::file(bible_bytes("eng_bbe", "Bible in Basic English")));
  // Starts as an error, so a thread that never ran cannot look like a success.
  rt::Result<Json> first = rt::err("not run");
  std::thread t([&] { first = download(request("/slow/x.db")); });
  // Wait until the first one has written something.
  for (int i = 0; i < 1000 && !fs::exists(dirs.installed("x.db.download")); ++i) std::this_thread::sleep_for(10ms);
  // Polls in 10 ms steps, up to about ten seconds, for the temporary file to appear.
  ASSERT_TRUE(fs::exists(dirs.installed("x.db.download")));
  auto second = download(request("/fast/x.sqlite"));
  ASSERT_FALSE(second);
  // The second download is rejected while the first still holds x.db.download, and it leaves the
  // first's file alone.
  EXPECT_EQ(second.error(), "This Bible is already being downloaded.");
  t.join();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(read_bytes(dirs.installed("x.db")), asv);
  EXPECT_EQ(file_names(dirs.bibles), std::vector<std::string>{"x.db"});
  // Once the first is done, the same destination can be downloaded again.
  auto again = download(request("/fast/x.sqlite"));
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(file_names(dirs.bibles), (std::vector<std::string>{"x.db", "x.sqlite"}));
}

TEST_F(BibleDownload, AFailedRescanAfterTheMoveKeepsTheFileInstalled) {
  // 20 pieces 50 ms apart: time enough to pull the built-in database away
  // before the download's final rescan.
  server.route("/slow/asv.db", loopback::slow(asv, asv.size() / 20 + 1, 50ms));
  rt::Result<Json> r = rt::err("not run");
  std::thread t([&] { r = download(request("/slow/asv.db")); });
  for (int i = 0; i < 1000 && !fs::exists(dirs.installed("asv.db.download")); ++i) std::this_thread::sleep_for(10ms);
  // Moving the built-in database away makes the rescan that follows the move fail.
  fs::rename(dirs.builtin, dirs.builtin.string() + ".away");
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Bible database not found at " + dirs.builtin.string());
  // The download reports the rescan's error, but the moved file stays installed and no complete
  // event is sent.
  EXPECT_EQ(file_names(dirs.bibles), std::vector<std::string>{"asv.db"});
  EXPECT_NE(statuses().back(), "complete");
  fs::rename(dirs.builtin.string() + ".away", dirs.builtin);
  ASSERT_TRUE(refresh_translations(*lib));
  // Once the built-in database is back, a rescan lists the new translation last.
  EXPECT_EQ(ids_of(lib->translations()).back(), "eng_asv");
}

// ---- catalogue ----

namespace {

class Catalogue : public BibleDownload {
 protected:
  Json fetch(const std::string& path) {
    ScopedEnv env("BIBLE_CATALOG_URL", server.url(path));
    // The catalogue URL is set only for the length of this call, and the fetch gets just the lock
    // and the library.
    return fetch_remote_catalog(lock, *lib);
  }
};

}  // namespace

TEST_F(Catalogue, DocumentShapes) {
  const std::string items = R"([{"id":"eng_asv","fileName":"asv.db"},{"id":"eng_bbe","fileName":"bbe.db"}])";
  server.route("/array", loopback::json(items));
  server.route("/items", loopback::json(R"({"items":)" + items + R"(,"bibles":[{"id":"no"}]})"));
  server.route("/bibles", loopback::json(R"({"bibles":)" + items + "}"));
  server.route("/items-string", loopback::json(R"({"items":"x","bibles":)" + items + "}"));
  server.route("/items-null", loopback::json(R"({"items":null,"bibles":)" + items + "}"));
  server.route("/neither", loopback::json(R"({"other":[1]})"));
  server.route("/scalar", loopback::json(R"("hello")"));
  struct Case {
    const char* path;
    size_t count;
  };
  // A bare array or an object's "items" key is used, and "bibles" only when "items" is absent. An
  // "items" that is a string or null gives no items, as do other objects and scalars, yet the
  // reply stays online.
  for (const Case& c : {Case{"/array", 2}, Case{"/items", 2}, Case{"/bibles", 2}, Case{"/items-string", 0},
                        Case{"/items-null", 0}, Case{"/neither", 0}, Case{"/scalar", 0}}) {
    Json reply = fetch(c.path);
    EXPECT_EQ(reply.at("online"), true) << c.path << " " << reply;
    EXPECT_EQ(reply.at("items").size(), c.count) << c.path;
    EXPECT_EQ(reply.at("url"), server.url(c.path));
  }
  Json reply = fetch("/array");
  // Each item gets installed and installedSource appended after its own keys. message is null when
  // the fetch succeeded.
  EXPECT_EQ(rt::to_compact(reply),
            R"({"configured":true,"online":true,"url":")" + server.url("/array") +
                R"(","items":[{"id":"eng_asv","fileName":"asv.db","installed":false,"installedSource":null},)"
                R"({"id":"eng_bbe","fileName":"bbe.db","installed":false,"installedSource":null}],)"
                R"("installedCount":0,"message":null})");
}

TEST_F(Catalogue, ItemsAreMarkedInstalledByIdThenByFileName) {
  dirs.install("kjv.db", one_translation("eng_other", "Other", "O"));
  dirs.install("pair.db", one_translation("eng_pair", "Pair", "P"));
  ASSERT_TRUE(refresh_translations(*lib));
  // Item by item: a known translation id wins and takes that translation's source. Otherwise the
  // fileName is compared with the installed files regardless of case, so KJV.DB matches kjv.db. A
  // string item passes through unchanged. A numeric id is skipped in favour of the file name.
  // Items 0, 1, 3 and 5 match, which gives installedCount 4.
  server.route("/c", loopback::json(R"([
      {"id":"eng_kjv","fileName":"whatever.db","title":"KJV"},
      {"id":"nomatch","fileName":"KJV.DB"},
      {"id":"nomatch2"},
      {"id":"eng_pair","installed":"old","fileName":"elsewhere.db"},
      "just a string",
      {"id":5,"fileName":"PAIR.db"},
      {"fileName":"none.db"}
  ])"));
  Json reply = fetch("/c");
  const Json& items = reply.at("items");
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(rt::to_compact(items[0]),
            R"({"id":"eng_kjv","fileName":"whatever.db","title":"KJV","installed":true,"installedSource":"builtin"})");
  EXPECT_EQ(items[1].at("installed"), true);
  EXPECT_EQ(items[1].at("installedSource"), "installed");
  EXPECT_EQ(items[2].at("installed"), false);
  EXPECT_TRUE(items[2].at("installedSource").is_null());
  // An existing key keeps its place.
  EXPECT_EQ(rt::to_compact(items[3]),
            R"({"id":"eng_pair","installed":true,"fileName":"elsewhere.db","installedSource":"installed"})");
  EXPECT_EQ(items[4], "just a string");
  EXPECT_EQ(items[5].at("installed"), true) << "a non-string id matches by file name";
  EXPECT_EQ(items[6].at("installed"), false);
  EXPECT_EQ(reply.at("installedCount"), 4);
}

TEST_F(Catalogue, FailuresAreRepliesNeverErrors) {
  server.route("/404", loopback::status(404, "not found"));
  server.route("/500", loopback::status(500, "down"));
  server.route("/page", loopback::html_page());
  server.route("/cut", loopback::truncated(R"([{"id":"x"}])", 4));
  loopback::ClosedPort closed;
  const std::string dead = closed.url("/catalog");
  // A failed fetch is an ok reply with online false, no items and a message that gives the HTTP
  // status.
  EXPECT_EQ(rt::to_compact(fetch("/404")), R"({"configured":true,"online":false,"url":")" + server.url("/404") +
                                               R"j(","items":[],"message":"Catalog request failed (404)"})j");
  EXPECT_EQ(fetch("/500").at("message"), "Catalog request failed (500)");
  Json page = fetch("/page");
  EXPECT_EQ(page.at("online"), false);
  // An HTML page fails JSON decoding, and the message starts with the decoder's text.
  EXPECT_EQ(page.at("message").get<std::string>().rfind("error decoding response body: ", 0), 0u) << page;
  // A body cut after four bytes counts as a failed fetch.
  EXPECT_EQ(fetch("/cut").at("online"), false);
  {
    ScopedEnv env("BIBLE_CATALOG_URL", dead);
    Json reply = fetch_remote_catalog(lock, *lib);
    EXPECT_EQ(reply.at("online"), false);
    EXPECT_EQ(reply.at("url"), dead);
    EXPECT_NE(reply.at("message").get<std::string>().find("Failed to connect"), std::string::npos) << reply;
  }
  {
    ScopedEnv env("BIBLE_CATALOG_URL", "");
    Json reply = fetch_remote_catalog(lock, *lib);
    EXPECT_EQ(reply.at("url"), "") << "the variable is used unchanged, even empty";
    EXPECT_EQ(reply.at("online"), false);
  }
}

TEST(CatalogueUrl, EnvironmentOverridesTheDefault) {
  ::unsetenv("BIBLE_CATALOG_URL");
  EXPECT_EQ(catalog_url(), default_catalog_url());
  {
    ScopedEnv env("BIBLE_CATALOG_URL", " http://127.0.0.1:9/x ");
    // The variable is taken exactly as set, including its surrounding spaces.
    EXPECT_EQ(catalog_url(), " http://127.0.0.1:9/x ");
  }
  {
    ScopedEnv env("BIBLE_CATALOG_URL", "http://\xFF");
    // A value that is not valid UTF-8 is ignored, and the default is used instead.
    EXPECT_EQ(catalog_url(), default_catalog_url());
  }
}

TEST(CatalogueDownload, ACatalogueBibleDownloadsAndAppearsInTheTranslations) {
  LibraryDirs dirs;
  dirs.write_sample_builtin();
  std::mutex lock;
  auto lib = dirs.open();
  loopback::HttpServer server;
  server.route("/files/asv.db", loopback::file(bible_bytes("eng_asv", "American Standard Version")));
  server.route("/catalog", loopback::json(R"({"items":[{"id":"eng_asv","englishName":"American Standard Version",)"
                                          R"("shortName":"ASV","fileName":"asv.db","downloadUrl":")" +
                                          server.url("/files/asv.db") + R"("}]})"));
  ScopedEnv env("BIBLE_CATALOG_URL", server.url("/catalog"));
  // The catalogue item's downloadUrl, fileName and id are fed straight into the download request.
  Json before = fetch_remote_catalog(lock, lib);
  ASSERT_EQ(before.at("items")[0].at("installed"), false);
  const Json& item = before.at("items")[0];
  Json req = {{"url", item.at("downloadUrl")}, {"fileName", item.at("fileName")}, {"translationId", item.at("id")}};
  // A null progress callback is accepted.
  auto r = download_bible(req, lock, lib, nullptr);
  ASSERT_TRUE(r) << r.error();
  {
    // The test takes the lock itself because it calls refresh_translations on the library
    // directly, outside any channel.
    std::lock_guard<std::mutex> g(lock);
    auto list = refresh_translations(lib);
    ASSERT_TRUE(list);
    EXPECT_EQ(ids_of(*list), (std::vector<std::string>{"eng_kjv", "eng_web", "eng_asv"}));
  }
  Json after = fetch_remote_catalog(lock, lib);
  // After the download, the catalogue marks the item by its id, with the source of the installed
  // copy.
  EXPECT_EQ(after.at("items")[0].at("installedSource"), "installed");
  EXPECT_EQ(after.at("installedCount"), 1);
}
