// Books, chapters, single verses and the LIKE search, on real fixture files.
#include "bible_test_support.h"

using namespace lumarion;
using bibletest::LibraryDirs;
using bibletest::one_translation;

namespace {

// One translation whose texts exercise the search: LIKE wildcards, a literal
// backslash, ASCII and non-ASCII case, and a run of hits for the limit.
fixtures::BibleSpec search_bible() {
  // The book order column, not the id, sets canon order. Verses are stored in a scrambled order,
  // and one verse has no book row.
  fixtures::BibleSpec spec;
  spec.translations = {{"eng_kjv", "King James Version", "KJV"}};
  // Book order is not id order: ZEP comes first.
  spec.books = {{"ZEP", "eng_kjv", "Zephaniah", 1, 3},
                {"AAA", "eng_kjv", std::nullopt, 2, 60},
                {"GEN", "eng_kjv", "Genesis", 3, 50}};
  spec.verses = {
      {"eng_kjv", "GEN", 1, 1, "It was 50% of the harvest"},
      {"eng_kjv", "GEN", 1, 2, "It was 500 of them"},
      {"eng_kjv", "GEN", 1, 3, "axb"},
      {"eng_kjv", "GEN", 1, 4, "a_b"},
      {"eng_kjv", "GEN", 1, 5, "a back\\slash here"},
      {"eng_kjv", "GEN", 1, 6, "a backslash here"},
      {"eng_kjv", "GEN", 1, 7, "Love one another"},
      {"eng_kjv", "GEN", 1, 8, "the caf\xC3\xA9 of old"},
      {"eng_kjv", "GEN", 2, 1, "Second chapter"},
      // Stored out of order: the chapter answers in verse order.
      {"eng_kjv", "GEN", 3, 2, "verse two"},
      {"eng_kjv", "GEN", 3, 1, "verse one"},
      {"eng_kjv", "ZEP", 3, 17, "he will rejoice over thee with joy; he will rest in his love"},
      // A verse whose book row is missing.
      {"eng_kjv", "XXX", 1, 1, "orphan love"},
  };
  // Sixty chapters of AAA each hold one "grace" verse, which is more than the default limit of 50.
  for (int ch = 1; ch <= 60; ++ch) spec.verses.push_back({"eng_kjv", "AAA", ch, 1, "grace number " + std::to_string(ch)});
  return spec;
}

// Each test gets a fresh temporary built-in file with search_bible and a library opened on it.
class BibleQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    dirs.write_builtin(search_bible());
    // The library is held in an optional because it can only be built once the file has been
    // written here.
    lib.emplace(dirs.open());
  }
  // refs formats each hit as "BOOK chapter:verse", for example "GEN 1:7".
  std::vector<std::string> refs(const std::vector<Json>& hits) {
    std::vector<std::string> out;
    for (const auto& h : hits)
      out.push_back(h.at("bookId").get<std::string>() + " " + std::to_string(h.at("chapterNumber").get<int>()) +
                    ":" + std::to_string(h.at("verse").get<int>()));
    return out;
  }
  // A failed search is reported as a test failure and then treated as no hits, so the comparison
  // that follows still runs.
  std::vector<std::string> search(const std::string& q, std::uint32_t limit = 50) {
    auto r = search_verses(*lib, "eng_kjv", q, limit);
    EXPECT_TRUE(r) << r.error();
    return r ? refs(*r) : std::vector<std::string>{};
  }
  LibraryDirs dirs;
  std::optional<BibleLibrary> lib;
};

}  // namespace

// The books come back sorted by their order column: ZEP (1), AAA (2), GEN (3). A null commonName
// stays null in the JSON.
TEST_F(BibleQuery, BooksInCanonOrderWithNullNames) {
  auto books = get_books(*lib, "eng_kjv");
  ASSERT_TRUE(books) << books.error();
  EXPECT_EQ(rt::to_compact(*books),
            R"([{"id":"ZEP","commonName":"Zephaniah","order":1,"numberOfChapters":3},)"
            R"({"id":"AAA","commonName":null,"order":2,"numberOfChapters":60},)"
            R"({"id":"GEN","commonName":"Genesis","order":3,"numberOfChapters":50}])");
  auto unknown = get_books(*lib, "");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown translation: ");
}

// The chapter is answered in verse order even though verse 2 was stored first. The keys come in
// the order verse, text, bookName, bookId, chapterNumber.
TEST_F(BibleQuery, ChapterShapeOrderAndEmptyAnswers) {
  auto ch = get_chapter(*lib, "eng_kjv", "GEN", 3);
  ASSERT_TRUE(ch) << ch.error();
  EXPECT_EQ(rt::to_compact(*ch),
            R"([{"verse":1,"text":"verse one","bookName":"Genesis","bookId":"GEN","chapterNumber":3},)"
            R"({"verse":2,"text":"verse two","bookName":"Genesis","bookId":"GEN","chapterNumber":3}])");
  auto null_name = get_chapter(*lib, "eng_kjv", "AAA", 2);
  ASSERT_TRUE(null_name);
  EXPECT_TRUE((*null_name)[0].at("bookName").is_null());

  // Chapter zero or below, a book id in the wrong case, a chapter with no verses, an unknown book
  // and an empty book all answer an empty array. Only an unknown translation is an error.
  for (auto [book, chapter] : std::vector<std::pair<std::string, std::int64_t>>{
           {"GEN", 0}, {"GEN", -1}, {"gen", 1}, {"GEN", 99}, {"XXX", 1}, {"", 1}}) {
    auto r = get_chapter(*lib, "eng_kjv", book, chapter);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, Json::array()) << book << " " << chapter;
  }
  auto unknown = get_chapter(*lib, "eng_xyz", "GEN", 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown translation: eng_xyz");
}

TEST_F(BibleQuery, SingleVerse) {
  auto v = get_verse_text(*lib, "eng_kjv", "GEN", 1, 7);
  ASSERT_TRUE(v) << v.error();
  ASSERT_TRUE(v->has_value());
  EXPECT_EQ(rt::to_compact(**v),
            R"({"bookId":"GEN","chapterNumber":1,"verse":7,"text":"Love one another","bookName":"Genesis"})");
  auto none = get_verse_text(*lib, "eng_kjv", "GEN", 1, 99);
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());
  // The verse row exists, but the query joins Book, so with no book row nothing is returned.
  auto orphan = get_verse_text(*lib, "eng_kjv", "XXX", 1, 1);
  ASSERT_TRUE(orphan);
  EXPECT_FALSE(orphan->has_value()) << "a verse without its book row is absent";
  auto unknown = get_verse_text(*lib, "nope", "GEN", 1, 1);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown translation: nope");
}

// escape_like puts a backslash before %, _ and backslash, and trims surrounding whitespace,
// including the ideographic and no-break spaces. "50%" thus matches only "50% of" and not "500",
// and a lone "_" matches only a literal underscore.
TEST_F(BibleQuery, SearchEscapesWildcardsAndBackslash) {
  EXPECT_EQ(search("50%"), std::vector<std::string>{"GEN 1:1"});
  EXPECT_EQ(search("a_b"), std::vector<std::string>{"GEN 1:4"});
  EXPECT_EQ(search("back\\slash"), std::vector<std::string>{"GEN 1:5"});
  EXPECT_EQ(search("\\"), std::vector<std::string>{"GEN 1:5"});
  EXPECT_EQ(search("%"), std::vector<std::string>{"GEN 1:1"});
  EXPECT_EQ(search("_"), std::vector<std::string>{"GEN 1:4"});

  const std::vector<std::pair<std::string, std::string>> escapes = {
      {"50%", "50\\%"}, {"a_b", "a\\_b"}, {"a\\b", "a\\\\b"}, {"  love \t", "love"},
      {"\xE3\x80\x80love\xC2\xA0", "love"},  // ideographic space, no-break space
      {"plain", "plain"},
  };
  for (const auto& [in, out] : escapes) EXPECT_EQ(escape_like(in), out) << in;
}

// LIKE folds case only for ASCII letters, so a non-ASCII sequence in a different case finds
// nothing.
TEST_F(BibleQuery, SearchCaseTrimOrderAndLimit) {
  // ASCII letters match either case; others only themselves.
  EXPECT_EQ(search("LOVE ONE"), std::vector<std::string>{"GEN 1:7"});
  EXPECT_EQ(search("CAF\xC3\xA9"), std::vector<std::string>{"GEN 1:8"});
  EXPECT_TRUE(search("CAF\xC3\x89").empty());
  // Trimmed; hits in book order (ZEP before GEN), never the orphan verse.
  EXPECT_EQ(search("  love  "), (std::vector<std::string>{"ZEP 3:17", "GEN 1:7"}));

  // With the default limit of 50, the hits stop at AAA 50:1, in chapter order.
  auto hits = search("grace");
  ASSERT_EQ(hits.size(), 50u);
  EXPECT_EQ(hits.front(), "AAA 1:1");
  EXPECT_EQ(hits.back(), "AAA 50:1");
  EXPECT_EQ(search("grace", 3), (std::vector<std::string>{"AAA 1:1", "AAA 2:1", "AAA 3:1"}));

  // With a limit of 1, the single hit is the first in book order, ZEP 3:17. The key order of a
  // search hit differs from that of a chapter entry.
  auto r = search_verses(*lib, "eng_kjv", "love", 1);
  ASSERT_TRUE(r);
  EXPECT_EQ(rt::to_compact((*r)[0]),
            R"({"bookId":"ZEP","chapterNumber":3,"verse":17,)"
            R"("text":"he will rejoice over thee with joy; he will rest in his love","bookName":"Zephaniah"})");
}

// A blank query, after trimming, answers empty before the translation is looked up. A non-blank
// query for the same unknown id fails.
TEST_F(BibleQuery, BlankSearchTouchesNoDatabase) {
  // Even an unknown translation answers empty for a blank query.
  for (const char* q : {"", "   ", "\t\n"}) {
    auto r = search_verses(*lib, "not_listed", q, 50);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->empty());
  }
  auto unknown = search_verses(*lib, "not_listed", "love", 50);
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), "Unknown translation: not_listed");
}

// Column types are checked on read, and a wrong type fails the whole query, naming the column
// index and name. The Book table is required for a file to be listed at all.
TEST(BibleQueryErrors, BadColumnTypesAndMissingTablesFailWholeQueries) {
  LibraryDirs dirs;
  dirs.write_builtin(one_translation("eng_kjv", "King James Version", "KJV"));
  fixtures::BibleSpec null_text = one_translation("nulltext", "Null text", "NT");
  null_text.verses.push_back({"nulltext", "GEN", 1, 2, std::nullopt});
  dirs.install("nulltext.db", null_text);
  fixtures::BibleSpec text_order = one_translation("textorder", "Text order", "TO");
  text_order.extra_sql = {"UPDATE Book SET \"order\" = 'first' WHERE id = 'GEN'"};
  dirs.install("textorder.db", text_order);
  fixtures::BibleSpec no_books = one_translation("nobooks", "No books", "NB");
  no_books.books.clear();
  no_books.has_book_table = false;
  dirs.install("nobooks.db", no_books);
  auto lib = dirs.open();

  auto chapter = get_chapter(lib, "nulltext", "GEN", 1);
  ASSERT_FALSE(chapter);
  EXPECT_EQ(chapter.error(), "Invalid column type Null at index: 1, name: text");
  auto books = get_books(lib, "textorder");
  ASSERT_FALSE(books);
  EXPECT_EQ(books.error(), "Invalid column type Text at index: 2, name: order");
  // A file without a Book table is no Bible: not listed at all.
  auto missing = get_chapter(lib, "nobooks", "GEN", 1);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Unknown translation: nobooks");
  // A failure changes nothing: the next good query works.
  auto good = get_chapter(lib, "eng_kjv", "GEN", 1);
  ASSERT_TRUE(good) << good.error();
  EXPECT_EQ(good->size(), 1u);
}

namespace {

// Many translations in one built-in file, plus installed ones.
class AcrossTranslations : public ::testing::Test {
 protected:
  // Love-verse counts: eng_web 3, eng_kjv 1 plus the orphan, t01 to t13 2 each, nolove 0. The
  // installed "inst" has no love verse.
  void SetUp() override {
    fixtures::BibleSpec spec;
    // eng_kjv: 1 love verse; eng_web: 3; t01..t13: 2 each (one file).
    auto add = [&](const std::string& id, const std::string& name, int loves) {
      spec.translations.push_back({id, name, id});
      spec.books.push_back({"GEN", id, "Genesis", 1, 50});
      spec.verses.push_back({id, "GEN", 1, 1, "In the beginning"});
      for (int v = 0; v < loves; ++v) spec.verses.push_back({id, "GEN", 2, v + 1, "love " + id});
    };
    add("eng_kjv", "King James Version", 1);
    add("eng_web", "World English Bible", 3);
    for (int i = 1; i <= 13; ++i) {
      char id[8];
      // "t%02d" gives t01 to t13, which fits the 8-byte buffer.
      std::snprintf(id, sizeof id, "t%02d", i);
      add(id, std::string("Translation ") + id, 2);
    }
    add("nolove", "A translation without love", 0);
    // A verse without a book row is counted but never sampled.
    spec.verses.push_back({"eng_kjv", "ZZZ", 1, 1, "orphan love"});
    dirs.write_builtin(spec);
    dirs.install("inst.db", one_translation("inst", "Installed", "IN"));
    lib.emplace(dirs.open());
  }
  Json run(const std::string& q, const std::string& current, std::uint64_t max) {
    auto r = search_across_translations(*lib, q, current, max);
    EXPECT_TRUE(r) << r.error();
    return r ? *r : Json();
  }
  std::vector<std::string> ids(const Json& items) {
    std::vector<std::string> out;
    for (const auto& i : items) out.push_back(i.at("translationId").get<std::string>());
    return out;
  }
  LibraryDirs dirs;
  std::optional<BibleLibrary> lib;
};

}  // namespace

// Traced: t01 is the current translation and is skipped. eng_web leads with 3. Ties at 2 keep
// translation order: eng_kjv is pinned first, then "Translation t02" onwards by name. The cut at 6
// ends the list at t05.
TEST_F(AcrossTranslations, SortedByCountTiesInTranslationOrderCurrentAndMissesLeftOut) {
  Json items = run("LOVE", "t01", 6);
  EXPECT_EQ(ids(items), (std::vector<std::string>{"eng_web", "eng_kjv", "t02", "t03", "t04", "t05"}));
  // Each item carries the translation's names, its count and a sample, which is the first hit in
  // book order. shortName equals the id because add() sets it that way.
  EXPECT_EQ(rt::to_compact(items[0]),
            R"({"translationId":"eng_web","englishName":"World English Bible","shortName":"eng_web","count":3,)"
            R"("sample":{"bookId":"GEN","chapterNumber":2,"verse":1,"text":"love eng_web","bookName":"Genesis"}})");
  // The count does not join Book: the orphan verse counts.
  EXPECT_EQ(items[1].at("count"), 2);
}

// The maximum is clamped: 0 becomes 1 and 100 becomes 12. Fifteen translations have hits, so 12 is
// always reached.
TEST_F(AcrossTranslations, MaximumIsClampedToOneToTwelve) {
  const std::vector<std::pair<std::uint64_t, size_t>> cases = {{0, 1}, {1, 1}, {6, 6}, {11, 11}, {12, 12}, {100, 12}};
  for (auto [max, want] : cases) EXPECT_EQ(run("love", "", max).size(), want) << max;
  // With no current id every translation that has a hit is visited.
  auto all = ids(run("love", "", 12));
  EXPECT_EQ(all.front(), "eng_web");
  EXPECT_EQ(std::count(all.begin(), all.end(), "nolove"), 0);
}

// A blank query or a query with no hits anywhere answers an empty array. One translation that
// fails fails the whole call.
TEST_F(AcrossTranslations, BlankQueryIsEmptyAndAFailingTranslationFailsAll) {
  EXPECT_EQ(run("  ", "", 6), Json::array());
  EXPECT_EQ(run("no such words anywhere", "", 6), Json::array());

  // A verse whose chapter number is a text matches the search but cannot be read.
  fixtures::BibleSpec broken = one_translation("broken", "Broken", "BR");
  // The text chapter number still matches LIKE, so the verse is counted. Reading it as the sample
  // then fails with a type error on chapterNumber.
  broken.extra_sql = {"INSERT INTO ChapterVerse VALUES ('broken', 'GEN', 'one', 2, 'love')"};
  dirs.install("broken.db", broken);
  ASSERT_TRUE(refresh_translations(*lib));
  auto r = search_across_translations(*lib, "love", "", 6);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Invalid column type Text at index: 1, name: chapterNumber");
}
