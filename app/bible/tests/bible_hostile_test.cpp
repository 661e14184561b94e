// Bible files from outside that try to hang, flood or slip past the library:
// the table checks, the query bounds, and the download's size cap, stall
// time-out and usability check, against real SQLite files and the loopback
// server.
#include "bible_test_support.h"
#include "http_server.h"

#include <chrono>
#include <thread>

using namespace lumarion;
using namespace std::chrono_literals;
using bibletest::file_names;
using bibletest::ids_of;
using bibletest::LibraryDirs;
using bibletest::one_translation;

namespace {

// Book and ChapterVerse as views over a query that never ends.
fixtures::BibleSpec endless_views() {
  fixtures::BibleSpec spec = one_translation("eng_loop", "Loop", "LP");
  spec.books.clear();
  spec.verses.clear();
  // Turning off both table flags leaves the names Book and ChapterVerse free for the views that
  // extra_sql creates below.
  spec.has_book_table = false;
  spec.has_verse_table = false;
  // Neither recursive CTE has a WHERE bound, so a SELECT that reads all of a view's rows never
  // finishes. The schema check has to reject these views by their kind before anything queries
  // them.
  spec.extra_sql = {
      "CREATE VIEW Book AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
      "SELECT 'GEN' AS id, 'eng_loop' AS translationId, 'Genesis' AS commonName, i AS \"order\", "
      "50 AS numberOfChapters FROM n",
      "CREATE VIEW ChapterVerse AS WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) "
      "SELECT 'eng_loop' AS translationId, 'GEN' AS bookId, 1 AS chapterNumber, i AS number, 'x' AS text FROM n"};
  return spec;
}

// Writes the spec to a SQLite file in a temporary folder and returns its bytes. The folder is
// removed when tmp goes out of scope, so only the bytes remain, ready for the loopback server to
// serve.
std::string bytes_of(const fixtures::BibleSpec& spec) {
  testutil::TempDir tmp;
  fixtures::write_bible_db(tmp / "x.db", spec);
  return testutil::read_file(tmp / "x.db");
}

}  // namespace

// Each case edits a fresh one-translation spec and then checks the file's tables. An empty error
// means the file must pass the check.
TEST(BibleSchema, OnlyOrdinaryTablesWithTheQueriedColumnsMakeABible) {
  struct Case {
    const char* name;
    std::function<void(fixtures::BibleSpec&)> change;
    const char* error;  // empty: valid
  } cases[] = {
      {"the built-in shape", [](fixtures::BibleSpec&) {}, ""},
      {"endless views", [](fixtures::BibleSpec& s) { s = endless_views(); }, "Book is not an ordinary table"},
      {"Translation alone",
       [](fixtures::BibleSpec& s) {
         // Book and ChapterVerse are both missing here, but only Book is named, so Book is checked
         // before ChapterVerse.
         s.books.clear();
         s.verses.clear();
         s.has_book_table = s.has_verse_table = false;
       },
       "no table Book"},
      {"no verses table",
       [](fixtures::BibleSpec& s) {
         s.verses.clear();
         s.has_verse_table = false;
       },
       "no table ChapterVerse"},
      {"a column missing",
       [](fixtures::BibleSpec& s) {
         s.verses.clear();
         s.has_verse_table = false;
         // All columns but text are present, and the error names that one column.
         s.extra_sql = {"CREATE TABLE ChapterVerse (translationId TEXT, bookId TEXT, chapterNumber INTEGER, "
                        "number INTEGER)"};
       },
       "ChapterVerse has no column text"},
      {"names in another case",
       [](fixtures::BibleSpec& s) {
         s.verses.clear();
         s.has_verse_table = false;
         // Table and column names that differ only in case still pass, as SQLite matches those
         // names without regard to case.
         s.extra_sql = {"CREATE TABLE chapterverse (TRANSLATIONID TEXT, bookid TEXT, chapternumber INTEGER, "
                        "NUMBER INTEGER, Text TEXT)"};
       },
       ""},
      {"a virtual table",
       [](fixtures::BibleSpec& s) {
         s.verses.clear();
         s.has_verse_table = false;
         // The fts5 table has all five columns but is still rejected by its kind, with the same
         // wording as the views.
         s.extra_sql = {"CREATE VIRTUAL TABLE ChapterVerse USING fts5(translationId, bookId, chapterNumber, "
                        "number, text)"};
       },
       "ChapterVerse is not an ordinary table"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testutil::TempDir tmp;
    fixtures::BibleSpec spec = one_translation("eng_x", "X", "X");
    c.change(spec);
    fixtures::write_bible_db(tmp / "x.db", spec);
    // check_bible_db gives the reason for a failure. is_valid_bible_db must agree with its ok() in
    // every case.
    auto checked = check_bible_db(tmp / "x.db");
    if (std::string(c.error).empty()) {
      EXPECT_TRUE(checked) << checked.error();
    } else {
      ASSERT_FALSE(checked);
      EXPECT_EQ(checked.error(), c.error);
    }
    EXPECT_EQ(is_valid_bible_db(tmp / "x.db"), checked.ok());
  }
}

// Listing the folder skips the endless file, and get_books then treats eng_loop as unknown, so its
// views are never read.
TEST(BibleSchema, AnEndlessFileInTheFolderIsNotListedAndNothingHangs) {
  LibraryDirs dirs;
  dirs.write_sample_builtin();
  dirs.install("loop.db", endless_views());
  auto lib = dirs.open();
  // Only the two built-in ids are listed, in this order.
  EXPECT_EQ(ids_of(lib.translations()), (std::vector<std::string>{"eng_kjv", "eng_web"}));
  auto books = get_books(lib, "eng_loop");
  ASSERT_FALSE(books);
  EXPECT_EQ(books.error(), "Unknown translation: eng_loop");
}

TEST(BibleQueryLimits, ASlowOrFloodingQueryFailsAndTheLibraryGoesOn) {
  LibraryDirs dirs;
  dirs.write_sample_builtin();
  // 300,000 real rows: a search scans them all.
  fixtures::BibleSpec big = one_translation("eng_big", "Big", "BG");
  // Adds 300,000 rows to GEN chapter 2, all with the same text. Chapter 1 keeps the single verse
  // of one_translation, as the size check of 1 below shows.
  big.extra_sql = {"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300000) "
                   "INSERT INTO ChapterVerse SELECT 'eng_big', 'GEN', 2, i, 'filler text' FROM n"};
  dirs.install("big.db", big);
  auto lib = dirs.open();

  // The first field is the time limit and the second the row cap. Searching for absent words must
  // scan every row, so the 1 ms limit is reached long before the 200,000-row cap.
  lib.set_query_limits(QueryLimits{std::chrono::milliseconds(1), 200000});
  auto slow = search_verses(lib, "eng_big", "no such words", 10);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "The Bible database took longer than 1 ms to answer");

  // Now time is ample, but chapter 2 has 300,000 rows, so the 1000-row cap ends the query.
  lib.set_query_limits(QueryLimits{std::chrono::seconds(60), 1000});
  auto flood = get_chapter(lib, "eng_big", "GEN", 2);
  ASSERT_FALSE(flood);
  EXPECT_EQ(flood.error(), "The Bible database answered more than 1000 rows");

  // The same connection answers the next query.
  lib.set_query_limits(QueryLimits{});
  // Under the default limits the library still answers after both failures. Chapter 1 gives its
  // one verse, and the search stops at the 5 results it asked for.
  auto good = get_chapter(lib, "eng_big", "GEN", 1);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->size(), 1u);
  auto found = search_verses(lib, "eng_big", "filler", 5);
  ASSERT_TRUE(found) << found.error();
  EXPECT_EQ(found->size(), 5u);
}

// ---- downloads ----

namespace {

// Each test gets fresh folders holding the built-in sample. lib is an optional so that SetUp can
// open the library after that sample is written.
class HostileDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    dirs.write_sample_builtin();
    lib.emplace(dirs.open());
  }
  // The request carries the server URL and the id eng_x, plus fileName only when one is given. It
  // passes no progress callback.
  rt::Result<Json> download(const std::string& path, const TransferLimits& limits = kBibleDownloadLimits,
                            const std::string& file_name = "") {
    Json request = {{"url", server.url(path)}, {"translationId", "eng_x"}};
    if (!file_name.empty()) request["fileName"] = file_name;
    return download_bible(request, lock, *lib, nullptr, limits);
  }
  LibraryDirs dirs;
  // The same mutex goes to download_bible and fetch_remote_catalog.
  std::mutex lock;
  std::optional<BibleLibrary> lib;
  loopback::HttpServer server;
};

// Short time-outs so a stall ends the test in about a second.
constexpr TransferLimits kShort{std::uint64_t{1} << 20, std::chrono::milliseconds(300), std::chrono::seconds(5)};

}  // namespace

TEST_F(HostileDownload, FilesTheLibraryCannotUseAreRemovedWithAClearError) {
  fixtures::BibleSpec null_id = one_translation("eng_x", "X", "X");
  // A Translation row whose id is NULL.
  null_id.translations = {{std::nullopt, "No id", "NI"}};
  // A 5000-byte name is past the 1000-byte limit named in the expected error.
  fixtures::BibleSpec long_name = one_translation("eng_x", std::string(5000, 'N'), "X");
  fixtures::BibleSpec no_translation = one_translation("eng_x", "X", "X");
  no_translation.translations.clear();
  fixtures::BibleSpec no_books = one_translation("eng_x", "X", "X");
  no_books.books.clear();
  fixtures::BibleSpec bad_books = one_translation("eng_x", "X", "X");
  // Sets the order column to text, so reading it as a number fails at column index 2.
  bad_books.extra_sql = {"UPDATE Book SET \"order\" = 'first'"};
  fixtures::BibleSpec translation_alone = one_translation("eng_x", "X", "X");
  translation_alone.books.clear();
  translation_alone.verses.clear();
  translation_alone.has_book_table = translation_alone.has_verse_table = false;
  struct Case {
    const char* name;
    fixtures::BibleSpec spec;
    std::string error;
  } cases[] = {
      {"endless views", endless_views(), "Downloaded file is not a valid Bible database"},
      {"Translation alone", translation_alone, "Downloaded file is not a valid Bible database"},
      {"NULL id", null_id, "Downloaded Bible cannot be read: Invalid column type Null at index: 0, name: id"},
      {"long name", long_name,
       "Downloaded Bible cannot be read: A translation id or name is longer than 1000 bytes"},
      {"no translation", no_translation, "Downloaded Bible holds no translation"},
      {"built-in id", one_translation("eng_kjv", "King James again", "KJV"),
       "Downloaded Bible only holds translations that are already installed: eng_kjv"},
      {"no books", no_books, "Downloaded Bible has no books for eng_x"},
      {"unreadable books", bad_books,
       "Downloaded Bible cannot be read: Invalid column type Text at index: 2, name: order"},
  };
  // An installed file of the same name stays as it was.
  dirs.install("x.db", one_translation("eng_x", "Good X", "X"));
  // Refreshing lists eng_x from the installed file before any case runs. good keeps that file's
  // bytes so each case can show they are unchanged.
  ASSERT_TRUE(refresh_translations(*lib));
  const std::string good = testutil::read_file(dirs.installed("x.db"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server.route("/x.db", loopback::file(bytes_of(c.spec)));
    auto r = download("/x.db");
    // If the download succeeds when it should not, the reply is printed.
    ASSERT_FALSE(r) << rt::to_compact(*r);
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(file_names(dirs.bibles), std::vector<std::string>{"x.db"});
    EXPECT_EQ(testutil::read_file(dirs.installed("x.db")), good);
    EXPECT_EQ(ids_of(lib->translations()), (std::vector<std::string>{"eng_kjv", "eng_web", "eng_x"}));
    ASSERT_TRUE(get_books(*lib, "eng_x"));
  }
}

TEST_F(HostileDownload, OversizedBodiesStopAtTheCapAndLeaveNothing) {
  // A claimed length past the cap is refused before any byte is written.
  server.route("/claims.db", [](const loopback::Request&, loopback::Response& res) {
    // Claims 10^15 bytes against the 1 MiB (1048576-byte) cap in kShort. It sends at most 100
    // pieces of 64 KiB and stops once write fails.
    res.send_head(200, {"Content-Length: 1000000000000000"});
    for (int i = 0; i < 100 && res.write(std::string(64 << 10, 'x')); ++i) {
    }
  });
  // No length and more bytes than the cap.
  server.route("/endless.db", [](const loopback::Request&, loopback::Response& res) {
    // With no Content-Length, the body runs until the connection closes. Up to 1000 × 64 KiB is
    // about 62.5 MiB, far past the cap.
    res.send_head(200, {"Connection: close"});
    for (int i = 0; i < 1000 && res.write(std::string(64 << 10, 'x')); ++i) {
    }
  });
  // For kShort this is "1048576".
  const std::string limit = std::to_string(kShort.max_bytes);
  auto claimed = download("/claims.db", kShort);
  ASSERT_FALSE(claimed);
  EXPECT_EQ(claimed.error(), "The Bible file is too large (1000000000000000 bytes or more; the limit is " + limit +
                                 " bytes)");
  auto endless = download("/endless.db", kShort);
  ASSERT_FALSE(endless);
  // Only parts of the message are matched, so the byte count at which the cap was noticed is left
  // open.
  EXPECT_NE(endless.error().find("The Bible file is too large"), std::string::npos) << endless.error();
  EXPECT_NE(endless.error().find("the limit is " + limit + " bytes"), std::string::npos) << endless.error();
  EXPECT_TRUE(file_names(dirs.bibles).empty());
}

TEST_F(HostileDownload, AServerThatStopsSendingEndsTheTransfer) {
  // Accepts and never answers; answers the head and never sends the body.
  server.route("/silent.db", [](const loopback::Request&, loopback::Response& res) { res.pause(20s); });
  // Sends 15 bytes of the 100000 it announced, then stalls.
  server.route("/head-only.db", [](const loopback::Request&, loopback::Response& res) {
    res.send_head(200, {"Content-Length: 100000"});
    res.write("SQLite format 3");
    res.pause(20s);
  });
  // The catalog route stalls the same way, to show the stall time-out covers the catalog too.
  server.route("/catalog", [](const loopback::Request&, loopback::Response& res) { res.pause(20s); });
  for (const char* path : {"/silent.db", "/head-only.db"}) {
    SCOPED_TRACE(path);
    // The server pauses for 20 s. Ending well under 15 s shows that the 300 ms stall time-out
    // ended the transfer, not the server.
    auto started = std::chrono::steady_clock::now();
    auto r = download(path, kShort);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No data from the server for 300 ms");
    EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
    EXPECT_TRUE(file_names(dirs.bibles).empty());
  }
  ::setenv("BIBLE_CATALOG_URL", server.url("/catalog").c_str(), 1);
  // fetch_remote_catalog returns Json rather than a Result, and reports a failure through online
  // false and a message.
  Json catalog = fetch_remote_catalog(lock, *lib, kShort);
  ::unsetenv("BIBLE_CATALOG_URL");
  EXPECT_EQ(catalog.at("online"), false);
  EXPECT_EQ(catalog.at("message"), "No data from the server for 300 ms");
}

TEST_F(HostileDownload, ATrickleEndsAtTheRateFloor) {
  // A byte well inside the stall time-out each time, so only the floor ends it.
  server.route("/trickle.db", [](const loopback::Request&, loopback::Response& res) {
    res.send_head(200, {"Content-Length: 100000"});
    // Sends one byte and then waits 50 ms, up to 400 times. That is about 10 bytes per 500 ms
    // window, far under the 1000-byte floor, and each 50 ms gap stays inside the 300 ms stall
    // time-out.
    for (int i = 0; i < 400 && res.write("S") && res.pause(50ms); ++i) {
    }
  });
  // Copies kShort so the size cap and stall time-out stay the same, and only the rate floor is
  // added.
  TransferLimits limits = kShort;
  limits.floor_bytes = 1000;
  limits.floor_window = 500ms;
  auto r = download("/trickle.db", limits);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "The server sent less than 1000 bytes in 500 ms");
  EXPECT_TRUE(file_names(dirs.bibles).empty());
}

// Both names are 255 characters long and share their first 251 characters.
TEST_F(HostileDownload, ALongValidFileNameGetsATemporaryNameThatFits) {
  server.route("/x.db", loopback::file(bytes_of(one_translation("eng_x", "X", "X"))));
  server.route("/y.db", loopback::file(bytes_of(one_translation("eng_y", "Y", "Y"))));
  // 252 + ".db" is the longest name a folder takes.
  const std::string x_name = std::string(252, 'a') + ".db";
  // 251 'a' characters plus "b.db" also come to 255.
  const std::string y_name = std::string(251, 'a') + "b.db";
  for (const auto& [path, name] : {std::pair{"/x.db", x_name}, std::pair{"/y.db", y_name}}) {
    auto r = download(path, kBibleDownloadLimits, name);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->at("fileName"), name);
  }
  EXPECT_EQ(file_names(dirs.bibles), (std::vector<std::string>{x_name, y_name}));
  // Two long names that share their start keep apart temporary files.
  const fs::path x_temp = download_temp_path(dirs.installed(x_name));
  const fs::path y_temp = download_temp_path(dirs.installed(y_name));
  EXPECT_NE(x_temp, y_temp);
  EXPECT_LE(x_temp.filename().string().size(), 255u);
  // For a short name the extension is replaced by .db and .download is added, so kjv.sqlite
  // becomes kjv.db.download.
  EXPECT_EQ(download_temp_path(dirs.installed("kjv.sqlite")), dirs.installed("kjv.db.download"));
}
