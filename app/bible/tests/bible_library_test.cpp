// The translation scan: which files count, their order, duplicate ids, and
// the read-only connections.
#include "bible_test_support.h"

#include <sqlite3.h>

using namespace lumarion;
using bibletest::ids_of;
using bibletest::LibraryDirs;
using bibletest::one_translation;

namespace {

fixtures::BibleSpec builtin_four() {
  fixtures::BibleSpec spec;
  spec.translations = {{"eng_web", "World English Bible", "WEB"},
                       {"zzz", "Aardvark Version", "AAR"},
                       {"eng_kjv", "King James Version", "KJV"},
                       {"eng_nkjv", "New King James Version", "NKJV"}};
  return spec;
}

}  // namespace

// The expected order traced: eng_kjv and eng_nkjv are pinned first, then the other built-ins by
// English name ("Aardvark Version" before "World English Bible"), then the installed ones by
// English name ("Beta Bible" before "Gamma Bible"). The installed order therefore does not follow
// the file names, because a.db holds Gamma.
TEST(BibleScan, OrderIsBuiltinKjvNkjvThenByEnglishNameThenInstalled) {
  LibraryDirs dirs;
  dirs.write_builtin(builtin_four());
  // The file names run opposite to the English names, so this shows that installed translations
  // are sorted by name, not by file.
  dirs.install("b.db", one_translation("ins_beta", "Beta Bible", "BB"));
  dirs.install("a.db", one_translation("ins_gamma", "Gamma Bible", "GB"));
  auto lib = dirs.open();
  EXPECT_EQ(ids_of(lib.translations()),
            (std::vector<std::string>{"eng_kjv", "eng_nkjv", "zzz", "eng_web", "ins_beta", "ins_gamma"}));

  // The compact JSON fixes the key order id, englishName, shortName, source. The source string
  // tells built-in entries apart from installed ones.
  auto list = refresh_translations(lib);
  ASSERT_TRUE(list) << list.error();
  ASSERT_EQ(list->size(), 6u);
  EXPECT_EQ(rt::to_compact((*list)[0]),
            R"({"id":"eng_kjv","englishName":"King James Version","shortName":"KJV","source":"builtin"})");
  EXPECT_EQ((*list)[5].at("source"), "installed");
}

// Pinning KJV and NKJV first applies within each group. Here they rank after the built-in eng_web
// but before "aaa", even though their "Zed" names sort last.
TEST(BibleScan, InstalledKjvAndNkjvRankFirstAmongInstalled) {
  LibraryDirs dirs;
  dirs.write_builtin(one_translation("eng_web", "World English Bible", "WEB"));
  dirs.install("x.db", one_translation("aaa", "Aaa", "A"));
  dirs.install("y.db", one_translation("eng_nkjv", "Zed NKJV", "NKJV"));
  dirs.install("z.db", one_translation("eng_kjv", "Zed KJV", "KJV"));
  auto lib = dirs.open();
  EXPECT_EQ(ids_of(lib.translations()), (std::vector<std::string>{"eng_web", "eng_kjv", "eng_nkjv", "aaa"}));
}

// Records are met in this order: the built-in file first, then installed files in byte order of
// their names, then each file's rows in query order. Only the first record for an id is kept.
TEST(BibleScan, FirstRecordSeenForAnIdWins) {
  LibraryDirs dirs;
  dirs.write_builtin(one_translation("eng_kjv", "King James Version", "KJV"));
  // Built-in wins over installed.
  dirs.install("kjv.db", one_translation("eng_kjv", "Installed KJV", "IKJV"));
  // Byte order of names: "Z.db" sorts before "a.db".
  dirs.install("a.db", one_translation("dup", "From a", "A"));
  dirs.install("Z.db", one_translation("dup", "From Z", "Z"));
  // Two rows of one file: the first in query order (by englishName) wins.
  fixtures::BibleSpec two;
  two.translations = {{"twice", "Second row", "S2"}, {"twice", "First row", "S1"}};
  dirs.install("m.db", two);
  auto lib = dirs.open();

  // Sorted by English name: "First row" < "From Z".
  ASSERT_EQ(ids_of(lib.translations()), (std::vector<std::string>{"eng_kjv", "twice", "dup"}));
  // The db_path of the surviving record shows which file won, so later queries for that id open
  // this file.
  EXPECT_EQ(lib.translations()[0].db_path, dirs.builtin);
  EXPECT_EQ(lib.translations()[0].englishName, "King James Version");
  EXPECT_EQ(lib.translations()[1].englishName, "First row");
  // "Z.db" is 0x5A, which is below "a.db" at 0x61, so Z.db is met first and its record is the one
  // kept.
  EXPECT_EQ(lib.translations()[2].db_path, dirs.installed("Z.db"));

  // Queries for a duplicated id go to the winning file.
  auto verses = get_chapter(lib, "eng_kjv", "GEN", 1);
  ASSERT_TRUE(verses) << verses.error();
  EXPECT_EQ((*verses)[0].at("text"), "In the beginning (eng_kjv)");
}

// The extension check ignores case and accepts only .db, .sqlite and .sqlite3. A file also needs a
// readable Translation table with at least one row, and only direct children of the folder are
// scanned. Traced, the expected list is eng_kjv, t0 (x1.DB), t1, t2, t8.
TEST(BibleScan, OnlyDirectFilesWithBibleExtensionsAndATranslationTableCount) {
  LibraryDirs dirs;
  dirs.write_builtin(one_translation("eng_kjv", "King James Version", "KJV"));
  struct Case {
    std::string name;
    bool listed;
  };
  const std::vector<Case> cases = {
      {"x1.DB", true},        {"x2.Sqlite", true},    {"x3.SQLITE3", true}, {"x4.db3", false},
      {"x5.sqlitedb", false}, {"x6", false},          {".db", false},       {"x7.db.download", false},
      {"x8.sqlite3", true},
  };
  // Each case gets id t<i> and English name T<i>, so sorting by English name reproduces index
  // order and the expected list can be built in index order.
  for (size_t i = 0; i < cases.size(); ++i)
    dirs.install(cases[i].name, one_translation("t" + std::to_string(i), "T" + std::to_string(i), "T"));
  // Not Bible databases, though named like one.
  fixtures::write_text_file(dirs.installed("text.db"));
  fixtures::write_empty_file(dirs.installed("empty.db"));
  fixtures::BibleSpec no_table = one_translation("nt", "No table", "NT");
  no_table.translations.clear();
  no_table.has_translation_table = false;
  dirs.install("notable.db", no_table);
  // A default spec writes no translation rows, so this valid-looking file adds no id.
  fixtures::BibleSpec empty_table;
  dirs.install("emptytable.db", empty_table);
  // A folder named like a database, and a database inside a folder.
  fs::create_directories(dirs.installed("folder.db"));
  fs::create_directories(dirs.installed("sub"));
  fixtures::write_bible_db(dirs.installed("sub") / "inner.db", one_translation("inner", "Inner", "IN"));
  // An installed file whose Translation listing fails is skipped as a whole.
  fixtures::BibleSpec null_id;
  // The row with a null id makes the whole listing of this file fail, so even "good" is left out.
  null_id.translations = {{"good", "Good", "G"}, {std::nullopt, "Null id", "N"}};
  dirs.install("nullid.db", null_id);

  auto lib = dirs.open();
  std::vector<std::string> expected = {"eng_kjv"};
  for (size_t i = 0; i < cases.size(); ++i)
    if (cases[i].listed) expected.push_back("t" + std::to_string(i));
  EXPECT_EQ(ids_of(lib.translations()), expected);
}

// is_bible_db_file looks only at the name: the extension after the last dot, in any case. A
// directory part does not matter. An empty extension, a bare ".db", ".." and extensions with
// non-ASCII or stray high bytes are all rejected.
TEST(BibleScan, FileTypeTest) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"kjv.db", true},        {"KJV.DB", true},     {"a.Sqlite", true},       {"a.sqlite3", true},
      {"a.SQLite3", true},     {"a.db3", false},     {"a.sqlitedb", false},    {"a", false},
      {".db", false},          {"..", false},        {"a.", false},            {"a.db.download", false},
      {"dir/x.db", true},      {"x.zip", false},     {"x.d\xC3\xA9", false},   {"x.db\xFF", false},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(is_bible_db_file(name), want) << name;
}

// A null englishName or shortName is replaced by the id. The id is also used for sorting, so "Ccc"
// (bbb) comes before "mmm".
TEST(BibleScan, NullNamesFallBackToTheIdAndSortByIt) {
  LibraryDirs dirs;
  dirs.write_builtin(one_translation("eng_kjv", "King James Version", "KJV"));
  fixtures::BibleSpec spec;
  spec.translations = {{"mmm", std::nullopt, std::nullopt}, {"bbb", "Ccc", "C"}};
  dirs.install("n.db", spec);
  auto lib = dirs.open();
  ASSERT_EQ(ids_of(lib.translations()), (std::vector<std::string>{"eng_kjv", "bbb", "mmm"}));
  EXPECT_EQ(lib.translations()[2].englishName, "mmm");
  EXPECT_EQ(lib.translations()[2].shortName, "mmm");
}

// create fails with the same "not found" message for a missing path and for a directory. Once a
// library is running, any failing rescan of the built-in file reports the SQLite error and keeps
// the previous list.
TEST(BibleScan, BuiltinProblemsFailTheScanAndLeaveTheListAsItWas) {
  LibraryDirs dirs;
  // Missing.
  auto missing = BibleLibrary::create(dirs.builtin, dirs.bibles);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Bible database not found at " + dirs.builtin.string());
  // A directory.
  fs::create_directories(dirs.builtin);
  auto dir = BibleLibrary::create(dirs.builtin, dirs.bibles);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error(), "Bible database not found at " + dirs.builtin.string());
  // The directory must go before write_builtin can create a file at that path.
  fs::remove(dirs.builtin);

  // A good one, then broken under a running library.
  dirs.write_builtin(one_translation("eng_kjv", "King James Version", "KJV"));
  auto lib = dirs.open();
  // The scan creates the installed folder when it is absent, so later installs have a place to go.
  EXPECT_TRUE(fs::is_directory(dirs.bibles)) << "the scan creates the installed-Bibles folder";
  fixtures::BibleSpec no_table;
  no_table.has_translation_table = false;
  dirs.write_builtin(no_table);
  auto r = refresh_translations(lib);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no such table: Translation");
  // The list from the last successful scan is kept unchanged after the failure.
  EXPECT_EQ(ids_of(lib.translations()), std::vector<std::string>{"eng_kjv"});

  fixtures::BibleSpec null_id;
  null_id.translations = {{std::nullopt, "x", "x"}};
  dirs.write_builtin(null_id);
  r = refresh_translations(lib);
  ASSERT_FALSE(r);
  // The null id is rejected when the column is read, so only part of the message is checked.
  EXPECT_NE(r.error().find("Invalid column type Null at index: 0"), std::string::npos) << r.error();

  fixtures::write_text_file(dirs.builtin);
  r = refresh_translations(lib);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "file is not a database");
}

// Every id in the copied file was already taken from the built-in file, and the first record wins,
// so the copy adds nothing and every entry stays "builtin".
TEST(BibleScan, ABuiltinCopyInTheFolderAddsNothingAndTheBuiltinPathInsideIsSkipped) {
  LibraryDirs dirs;
  dirs.write_sample_builtin();
  fs::create_directories(dirs.bibles);
  fs::copy_file(dirs.builtin, dirs.installed("copy.db"));
  auto lib = dirs.open();
  EXPECT_EQ(ids_of(lib.translations()), (std::vector<std::string>{"eng_kjv", "eng_web"}));
  for (const auto& t : lib.translations()) EXPECT_EQ(t.source, "builtin");

  // The built-in database itself inside the folder is not listed twice.
  auto inside = BibleLibrary::create(dirs.installed("copy.db"), dirs.bibles);
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(ids_of(inside->translations()), (std::vector<std::string>{"eng_kjv", "eng_web"}));
}

// Each refresh rereads the folder and drops cached connections. Each query opens, or reuses, a
// connection to the winning file.
TEST(BibleScan, EveryRescanSeesNewFilesAndReopensConnections) {
  LibraryDirs dirs;
  dirs.write_sample_builtin();
  auto lib = dirs.open();
  // "extra" is not installed yet, so the lookup fails by id before any file is opened.
  auto unknown = get_books(lib, "extra");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown translation: extra");

  dirs.install("extra.db", one_translation("extra", "Extra", "EX"));
  ASSERT_TRUE(refresh_translations(lib));
  auto books = get_books(lib, "extra");
  ASSERT_TRUE(books) << books.error();
  // one_translation writes two book rows.
  EXPECT_EQ(books->size(), 2u);

  // Removed after the scan, before any query: the open fails, nothing cached.
  dirs.install("gone.db", one_translation("gone", "Gone", "GO"));
  ASSERT_TRUE(refresh_translations(lib));
  // The list still names gone.db, but no connection was opened during the scan. The first query
  // then tries to open the file and fails.
  fs::remove(dirs.installed("gone.db"));
  auto gone = get_books(lib, "gone");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Could not open " + dirs.installed("gone.db").string() + ": unable to open database file");
  // The open does not use a create flag, so the failed open leaves no empty file behind.
  EXPECT_FALSE(fs::exists(dirs.installed("gone.db"))) << "a read-only open never creates the file";

  // A connection is cached until the next rescan: replacing the file under an
  // open connection still reads the old file, and a rescan reads the new one.
  auto before = get_chapter(lib, "extra", "GEN", 1);
  ASSERT_TRUE(before);
  fs::remove(dirs.installed("extra.db"));
  fixtures::BibleSpec changed = one_translation("extra", "Extra", "EX");
  changed.verses[0].text = "Changed";
  dirs.install("extra.db", changed);
  // On POSIX the removed file stays readable through the cached handle, so the old text comes back
  // until a refresh closes that handle.
  EXPECT_EQ((*get_chapter(lib, "extra", "GEN", 1))[0].at("text"), "In the beginning (extra)");
  ASSERT_TRUE(refresh_translations(lib));
  EXPECT_EQ((*get_chapter(lib, "extra", "GEN", 1))[0].at("text"), "Changed");
}

// open_bible_db opens read-only with defensive mode on and trusted schema off. Writes are refused
// by SQLite itself.
TEST(BibleDb, ConnectionsAreReadOnlyDefensiveAndDistrustTheSchema) {
  LibraryDirs dirs;
  dirs.write_sample_builtin();
  auto db = open_bible_db(dirs.builtin);
  ASSERT_TRUE(db) << db.error();
  // sqlite3_exec fills msg with a string SQLite allocated, or leaves it null. That is why it is
  // read defensively and released with sqlite3_free.
  char* msg = nullptr;
  int rc = sqlite3_exec(db->handle(), "DELETE FROM ChapterVerse", nullptr, nullptr, &msg);
  EXPECT_NE(rc, SQLITE_OK);
  EXPECT_EQ(std::string(msg ? msg : ""), "attempt to write a readonly database");
  sqlite3_free(msg);
  int defensive = -1, trusted = -1;
  // Passing -1 as the new value only reads the current setting into the int, without changing it.
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_DEFENSIVE, -1, &defensive);
  sqlite3_db_config(db->handle(), SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted);
  EXPECT_EQ(defensive, 1);
  EXPECT_EQ(trusted, 0);
  EXPECT_EQ(sqlite3_busy_timeout(db->handle(), 5000), SQLITE_OK);

  auto missing = open_bible_db(dirs.tmp.path() / "none.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Could not open " + (dirs.tmp.path() / "none.db").string() + ": unable to open database file");
  EXPECT_FALSE(fs::exists(dirs.tmp.path() / "none.db"));
  // For a name with a non-UTF-8 byte, only the failure is checked, not its message.
  auto bad_name = open_bible_db(dirs.tmp.path() / "bad\xFF.db");
  EXPECT_FALSE(bad_name);
}

// A file is valid only if SQLite can open it and it holds a real table named Translation. A view
// of that name, a text file, an empty file or a missing path all fail, and the check never creates
// the missing file.
TEST(BibleDb, ValidityTest) {
  testutil::TempDir tmp;
  fixtures::write_sample_bible_db(tmp / "good.db");
  fixtures::write_text_file(tmp / "text.db");
  fixtures::write_empty_file(tmp / "empty.db");
  fixtures::BibleSpec no_table;
  no_table.has_translation_table = false;
  fixtures::write_bible_db(tmp / "notable.db", no_table);
  // A view named Translation is not a table.
  fixtures::BibleSpec view;
  view.has_translation_table = false;
  view.extra_sql = {"CREATE VIEW Translation AS SELECT 'x' AS id, 'X' AS englishName, 'X' AS shortName"};
  fixtures::write_bible_db(tmp / "view.db", view);

  EXPECT_TRUE(is_valid_bible_db(tmp / "good.db"));
  for (const char* name : {"text.db", "empty.db", "notable.db", "view.db", "missing.db"})
    EXPECT_FALSE(is_valid_bible_db(tmp / name)) << name;
  EXPECT_FALSE(fs::exists(tmp / "missing.db"));
}
