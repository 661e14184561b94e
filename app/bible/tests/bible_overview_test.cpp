// The Bibles overview and the deletion of installed Bibles.
#include "bible_test_support.h"

#include <cstdlib>

using namespace lumarion;
using bibletest::file_names;
using bibletest::ids_of;
using bibletest::LibraryDirs;
using bibletest::one_translation;

namespace {

// The built-ins here are listed already in the expected order, so the overview's builtin array can
// be compared element by element.
fixtures::BibleSpec builtin_three() {
  fixtures::BibleSpec spec;
  spec.translations = {{"eng_kjv", "King James Version", "KJV"},
                       {"eng_nkjv", "New King James Version", "NKJV"},
                       {"eng_web", "World English Bible", "WEB"}};
  return spec;
}

// Two one_translation specs are merged into one spec, so one file carries two translations with
// their books and verses.
fixtures::BibleSpec two_in_one() {
  fixtures::BibleSpec spec = one_translation("aaa", "Alpha", "A");
  auto b = one_translation("bbb", "Beta", "B");
  spec.translations.insert(spec.translations.end(), b.translations.begin(), b.translations.end());
  spec.books.insert(spec.books.end(), b.books.begin(), b.books.end());
  spec.verses.insert(spec.verses.end(), b.verses.begin(), b.verses.end());
  return spec;
}

}  // namespace

// The expected JSON fixes the key order: bundledDbPath, userBiblesDir, builtin, installed,
// userFiles, remoteCatalogUrl. In it only eng_nkjv carries a year, and the others carry null.
TEST(BiblesOverview, BuiltinOnly) {
  LibraryDirs dirs;
  dirs.write_builtin(builtin_three());
  auto lib = dirs.open();
  ::setenv("BIBLE_CATALOG_URL", "http://127.0.0.1:1/elsewhere", 1);
  auto o = bibles_overview(lib);
  ::unsetenv("BIBLE_CATALOG_URL");
  ASSERT_TRUE(o) << o.error();
  const std::string db = dirs.builtin.string();
  EXPECT_EQ(rt::to_compact(*o),
            R"({"bundledDbPath":")" + db + R"(","userBiblesDir":")" + dirs.bibles.string() +
                R"(","builtin":[)"
                R"({"id":"eng_kjv","englishName":"King James Version","shortName":"KJV","source":"builtin","dbPath":")" +
                db + R"(","year":null},)"
                R"({"id":"eng_nkjv","englishName":"New King James Version","shortName":"NKJV","source":"builtin","dbPath":")" +
                db + R"(","year":"1982"},)"
                R"({"id":"eng_web","englishName":"World English Bible","shortName":"WEB","source":"builtin","dbPath":")" +
                db + R"(","year":null}],"installed":[],"userFiles":[],"remoteCatalogUrl":")" +
                default_catalog_url() + R"("})");
  // The default catalog URL uses https and ends in the app's catalog path.
  EXPECT_NE(default_catalog_url().find("https://"), std::string::npos);
  EXPECT_NE(default_catalog_url().find("/apps/bible/bible_catalog"), std::string::npos);
}

// installed lists one entry per translation, each with its dbPath and fileName. userFiles lists
// one entry per file, with its translations nested inside.
TEST(BiblesOverview, OneFileWithTwoTranslationsAndAFileCopiedByHand) {
  LibraryDirs dirs;
  dirs.write_builtin(builtin_three());
  auto lib = dirs.open();
  // Copied in after the library opened: the overview rescans first.
  dirs.install("pair.db", two_in_one());
  dirs.install("solo.sqlite", one_translation("ccc", "Gamma", "C"));
  auto o = bibles_overview(lib);
  ASSERT_TRUE(o) << o.error();
  const std::string pair = dirs.installed("pair.db").string();
  // Three entries: aaa and bbb from pair.db, and ccc from solo.sqlite. They are sorted by English
  // name: Alpha, Beta, Gamma.
  ASSERT_EQ(o->at("installed").size(), 3u);
  EXPECT_EQ(rt::to_compact(o->at("installed")[0]),
            R"({"id":"aaa","englishName":"Alpha","shortName":"A","source":"installed","dbPath":")" + pair +
                R"(","fileName":"pair.db"})");
  EXPECT_EQ(o->at("installed")[1].at("dbPath"), pair);
  ASSERT_EQ(o->at("userFiles").size(), 2u);
  const Json& f = o->at("userFiles")[0];
  EXPECT_EQ(f.at("fileName"), "pair.db");
  EXPECT_EQ(f.at("path"), pair);
  ASSERT_EQ(f.at("translations").size(), 2u);
  // The nested translation entries carry dbPath but no fileName, because the file entry already
  // holds it.
  EXPECT_EQ(rt::to_compact(f.at("translations")[1]),
            R"({"id":"bbb","englishName":"Beta","shortName":"B","source":"installed","dbPath":")" + pair + R"("})");
  EXPECT_EQ(o->at("userFiles")[1].at("fileName"), "solo.sqlite");
}

// Deleting through either id removes the whole file. The answer lists every id that file held, and
// the library is rescanned afterwards.
TEST(BibleDeletion, DeletesTheWholeFileThroughEitherId) {
  for (const char* id : {"aaa", "bbb"}) {
    LibraryDirs dirs;
    dirs.write_builtin(builtin_three());
    dirs.install("pair.db", two_in_one());
    dirs.install("keep.db", one_translation("keep", "Keep", "K"));
    auto lib = dirs.open();
    // A connection open on the file does not stop the deletion: the rescan
    // closes every cached connection first.
    ASSERT_TRUE(get_books(lib, "aaa"));
    auto r = delete_installed_bible(lib, id);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(rt::to_compact(*r), R"({"ok":true,"fileName":"pair.db","deletedPath":")" +
                                      dirs.installed("pair.db").string() +
                                      R"(","removedTranslationIds":["aaa","bbb"]})");
    EXPECT_EQ(file_names(dirs.bibles), std::vector<std::string>{"keep.db"});
    // The rescan after deletion leaves only the built-ins and keep.
    EXPECT_EQ(ids_of(lib.translations()), (std::vector<std::string>{"eng_kjv", "eng_nkjv", "eng_web", "keep"}));
  }
}

// Ids are matched exactly and case-sensitively. Built-in ids are refused by source. An empty or
// path-like id is looked up as an id, so it never reaches the file system.
TEST(BibleDeletion, Refusals) {
  LibraryDirs dirs;
  dirs.write_builtin(builtin_three());
  dirs.install("keep.db", one_translation("keep", "Keep", "K"));
  auto lib = dirs.open();
  struct Case {
    std::string id, message;
  };
  const Case cases[] = {
      {"eng_kjv", "Only installed Bibles can be deleted."},
      {"eng_web", "Only installed Bibles can be deleted."},
      {"KEEP", "Unknown translation: KEEP"},
      {"", "Unknown translation: "},
      {"../keep", "Unknown translation: ../keep"},
  };
  for (const auto& c : cases) {
    auto r = delete_installed_bible(lib, c.id);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.message);
  }
  EXPECT_TRUE(fs::exists(dirs.builtin));
  EXPECT_EQ(file_names(dirs.bibles), std::vector<std::string>{"keep.db"});

  // A rescan failure comes first and deletes nothing.
  fs::remove(dirs.builtin);
  auto r = delete_installed_bible(lib, "keep");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Bible database not found at " + dirs.builtin.string());
  EXPECT_EQ(file_names(dirs.bibles), std::vector<std::string>{"keep.db"});
}

// file_in_folder resolves links and ".." on both sides. It then requires the file's parent to
// equal the folder, compared component by component, so a shared name prefix does not count.
TEST(BibleDeletion, ContainmentIsJudgedOnResolvedPathsComponentByComponent) {
  testutil::TempDir tmp;
  const fs::path folder = tmp / "LumarionBibles";
  fs::create_directories(folder);
  fs::create_directories(tmp / "LumarionBibles2");
  fs::create_directories(folder / "sub");
  fs::create_directory_symlink(folder, tmp / "link");
  struct Case {
    fs::path file;
    bool inside;
  };
  const Case cases[] = {
      {folder / "x.db", true},
      {tmp / "link" / "x.db", true},            // the same folder through a link
      {folder / "sub" / ".." / "x.db", true},   // resolves to the folder
      {tmp / "LumarionBibles2" / "x.db", false},  // same first letters, another folder
      {folder / "sub" / "x.db", false},         // below the folder, not in it
      {tmp / "x.db", false},
      {folder / ".." / "x.db", false},
      {"x.db", false},                          // no parent
      {folder / "..", false},
  };
  for (const auto& c : cases) EXPECT_EQ(file_in_folder(c.file, folder), c.inside) << c.file;

  // A library whose folder is named with a trailing slash or through a link
  // still deletes its files.
  LibraryDirs dirs;
  dirs.write_builtin(builtin_three());
  dirs.install("keep.db", one_translation("keep", "Keep", "K"));
  fs::create_directory_symlink(dirs.bibles, dirs.tmp.path() / "bibles-link");
  // The trailing slash and the link must both resolve to dirs.bibles, otherwise the containment
  // check would refuse to delete keep.db.
  auto lib = BibleLibrary::create(dirs.builtin, (dirs.tmp.path() / "bibles-link").string() + "/");
  ASSERT_TRUE(lib) << lib.error();
  auto r = delete_installed_bible(*lib, "keep");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(file_names(dirs.bibles).empty());
}
