/*
 * Tests for the canon: normalising book names, the built-in aliases, the name lookup built from a
 * canon and a homophone map, and Canon::load on unusable paths and on missing, broken and
 * well-formed databases. The fixture tests are compiled only with LUMARION_HAVE_FIXTURES; each
 * writes small SQLite files into its own temporary directory. The BuiltinCanon tests load the
 * generated bible.db once per suite and skip when the file is absent.
 */
#include "canon.h"

#include "terms.h"
#include "tokens.h"

#include <gtest/gtest.h>

#ifdef LUMARION_HAVE_FIXTURES
#include "bible_fixture.h"
#endif

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <numeric>

namespace scripture {
namespace {

namespace fs = std::filesystem;

// The cases fix these rules. Digits and then one space become the ordinal, with an optional '+'
// but not '-'. The number must fit 32 bits: 4294967295 does, and one more leaves the text whole. A
// leading space or digits followed by a letter also leave the text whole. The rest is lowercased,
// non-ASCII letters included.
TEST(NormalizeBookName, LeadingNumberBecomesTheOrdinal) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> ordinal;
    const char* normal;
  };
  const Case cases[] = {
      {"1 Samuel", 1, "samuel"},
      {"Song of Solomon", std::nullopt, "song of solomon"},
      {"+2 Kings", 2, "kings"},
      {"-1 Kings", std::nullopt, "-1 kings"},
      {"+ Kings", std::nullopt, "+ kings"},
      {"3 ", 3, ""},
      {"1  John", 1, " john"},  // only the first space goes
      {" 1 John", std::nullopt, " 1 john"},
      {"4294967295 X", 4294967295u, "x"},
      {"4294967296 X", std::nullopt, "4294967296 x"},
      {"1a John", std::nullopt, "1a john"},
      {"John", std::nullopt, "john"},
      {"\u00C9sa\u00EFe", std::nullopt, "\u00E9sa\u00EFe"},
      {"", std::nullopt, ""},
  };
  // The case text is streamed with each check so that a failure names its input.
  for (const Case& c : cases) {
    NormalizedBookName n = normalize_book_name(c.name);
    EXPECT_EQ(n.ordinal, c.ordinal) << c.name;
    EXPECT_EQ(n.name, c.normal) << c.name;
  }
}

// Lookup is by exact, case-sensitive id. Lists are compared in order, so the order of the aliases
// is part of what is tested.
TEST(BuiltinBookAliases, EightBooksByExactId) {
  using Names = std::vector<std::string_view>;
  auto aliases = [](std::string_view id) {
    auto span = builtin_book_aliases(id);
    return Names(span.begin(), span.end());
  };
  EXPECT_EQ(aliases("SNG"),
            (Names{"song of solomon", "song of songs", "songs of solomon", "song", "canticles"}));
  EXPECT_EQ(aliases("PSA"), (Names{"psalm", "psalms"}));
  EXPECT_EQ(aliases("REV"), (Names{"revelations", "revelation"}));
  EXPECT_EQ(aliases("PHP"), (Names{"philippians"}));
  EXPECT_TRUE(aliases("psa").empty());
  EXPECT_TRUE(aliases("PSAX").empty());
  EXPECT_TRUE(aliases("GEN").empty());
}

TEST(AddBookName, FilesUnderTheFirstWord) {
  NameLookup lookup;
  // Tabs and no-break spaces separate words just as spaces do; the name is filed under its first
  // word.
  add_book_name(lookup, "  song \t of\u00A0songs ", 3, std::nullopt, false);
  add_book_name(lookup, " \t ", 4, std::nullopt, false);
  add_book_name(lookup, "", 5, std::nullopt, false);
  // A blank or empty name files nothing, so only one key exists.
  ASSERT_EQ(lookup.size(), 1u);
  ASSERT_EQ(lookup["song"].size(), 1u);
  EXPECT_EQ(lookup["song"][0].words, (std::vector<std::string>{"song", "of", "songs"}));
  EXPECT_EQ(lookup["song"][0].book_index, 3u);
}

// Books get indices 0 to 7 in this order, each with one chapter of ten verses; "7 " is a name that
// is only a number and a space.
Canon small_canon() {
  Canon canon;
  for (auto [id, name] : {std::pair{"PSA", "Psalms"}, {"SNG", "Song of Solomon"}, {"JHN", "John"},
                          {"1JN", "1 John"}, {"2JN", "2 John"}, {"3JN", "3 John"},
                          {"EXO", "Exodus"}, {"ODD", "7 "}})
    canon.books.push_back({id, name, {10}});
  return canon;
}

std::vector<Token> words(std::initializer_list<const char*> list) {
  std::vector<Token> out;
  for (const char* w : list) out.push_back(Token::word(w));
  return out;
}

// Indices follow small_canon: 1JN is index 3, SNG is index 1 and ODD is index 7.
TEST(BuildBookNames, NamesAliasesAndHomophonesInOrder) {
  const Canon canon = small_canon();
  const std::map<std::string, std::string> homophones = {
      {"psalm", "psalms"}, {"jon", "john"}, {"exudus", "exodus"}, {"nothing", "nowhere"},
      {"cantic", "canticles"}};
  // "nothing" maps to a word that names no book, so it must add no key.
  const BookNames names = build_book_names(canon, homophones);

  ASSERT_EQ(names.book_names.size(), canon.size());
  EXPECT_EQ(names.book_names[3].name, "john");
  EXPECT_EQ(names.book_names[3].ordinal, 1u);
  // A name that is a number and a space: an entry with an empty name, no lookup key.
  EXPECT_EQ(names.book_names[7].name, "");
  EXPECT_EQ(names.book_names[7].ordinal, 7u);
  EXPECT_EQ(names.name_lookup.count(""), 0u);

  // "psalm": the alias before the homophone.
  const auto& psalm = names.name_lookup.at("psalm");
  ASSERT_EQ(psalm.size(), 2u);
  EXPECT_FALSE(psalm[0].from_homophone);
  EXPECT_TRUE(psalm[1].from_homophone);

  // "song": three-word names before the one-word alias.
  const auto& song = names.name_lookup.at("song");
  // Under "song" are the common name "song of solomon", the aliases "song of solomon" and "song of
  // songs", and then the alias "song". The common name and its equal alias are both filed.
  ASSERT_EQ(song.size(), 4u);
  EXPECT_EQ(song[0].words.size(), 3u);
  EXPECT_EQ(song[2].words, (std::vector<std::string>{"song", "of", "songs"}));
  EXPECT_EQ(song.back().words.size(), 1u);

  // "john" names four books; the homophone "jon" is filed for each.
  const auto& jon = names.name_lookup.at("jon");
  // "jon" is filed once for each book named "john": JHN without an ordinal comes first, and 3JN
  // with ordinal 3 comes last.
  ASSERT_EQ(jon.size(), 4u);
  EXPECT_EQ(jon[0].ordinal, std::nullopt);
  EXPECT_EQ(jon[3].ordinal, 3u);
  // A homophone whose correct word is only a built-in alias still attaches.
  EXPECT_EQ(names.name_lookup.at("cantic").at(0).book_index, 1u);
  EXPECT_EQ(names.name_lookup.count("nothing"), 0u);

  // The matcher's rule: words equal one for one, ordinals agree.
  const auto john = words({"john", "three"});
  // With no ordinal, only the book without one fits; ordinal 1 picks 1JN, and ordinal 4 fits none.
  const NameCandidate* plain = first_fitting_candidate(names.name_lookup, john, 0, std::nullopt);
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(canon[plain->book_index].id, "JHN");
  const NameCandidate* first = first_fitting_candidate(names.name_lookup, john, 0, 1u);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(canon[first->book_index].id, "1JN");
  EXPECT_EQ(first_fitting_candidate(names.name_lookup, john, 0, 4u), nullptr);
  const auto sos = words({"song", "of", "songs"});
  EXPECT_EQ(first_fitting_candidate(names.name_lookup, sos, 0, std::nullopt)->words.size(), 3u);
  const auto song_of = words({"song", "of"});
  // "song of" lacks the third word of every long name, so only the one-word alias fits.
  EXPECT_EQ(first_fitting_candidate(names.name_lookup, song_of, 0, std::nullopt)->words.size(), 1u);
  const std::vector<Token> number{Token::number(3)};
  // A number token is not a word, so no key matches; a start past the last token also finds
  // nothing.
  EXPECT_EQ(first_fitting_candidate(names.name_lookup, number, 0, std::nullopt), nullptr);
  EXPECT_EQ(first_fitting_candidate(names.name_lookup, john, 2, std::nullopt), nullptr);
}

TEST(BuildBookNames, EmptyCanonGivesEmptyTables) {
  // Homophones alone add nothing when no book carries their target word.
  const BookNames names = build_book_names(Canon{}, {{"psalm", "psalms"}});
  EXPECT_TRUE(names.book_names.empty());
  EXPECT_TRUE(names.name_lookup.empty());
}

TEST(CanonLoad, PathThatCannotNameAFile) {
  // An embedded nul and a byte that is not UTF-8 must each be refused with its own message before
  // any open.
  auto nul = Canon::load(fs::path(std::string("bible\0.db", 9)), "eng_kjv");
  ASSERT_FALSE(nul);
  EXPECT_NE(nul.error().find("nul byte"), std::string::npos) << nul.error();
  auto bad = Canon::load(fs::path("/tmp/bible\xFF.db"), "eng_kjv");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("Invalid path"), std::string::npos) << bad.error();
}

#ifdef LUMARION_HAVE_FIXTURES

class CanonFixture : public ::testing::Test {
 protected:
  // Each test gets a fresh directory. Removal uses an error_code overload so that teardown never
  // throws.
  void SetUp() override { dir_ = fixtures::make_temp_dir("scripture-canon"); }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }

  fs::path write(const fixtures::BibleSpec& spec, const char* name = "bible.db") {
    fs::path path = dir_ / name;
    fixtures::write_bible_db(path, spec);
    return path;
  }

  static fixtures::BibleSpec one_book() {
    fixtures::BibleSpec spec;
    spec.translations = {{"eng_kjv", "King James Version", "KJV"}};
    spec.books = {{"JUD", "eng_kjv", "Jude", 65, 1}};
    spec.verses = {{"eng_kjv", "JUD", 1, 1, "Jude, the servant"},
                   {"eng_kjv", "JUD", 1, 2, "Mercy unto you"}};
    return spec;
  }

  fs::path dir_;
};

TEST_F(CanonFixture, MissingFileFailsAndIsNotCreated) {
  const fs::path path = dir_ / "bible.db";
  // The load must not create the file; a second load therefore finds nothing, not an empty
  // database.
  auto canon = Canon::load(path, "eng_kjv");
  ASSERT_FALSE(canon);
  EXPECT_EQ(canon.error(), "unable to open database file");
  EXPECT_FALSE(fs::exists(path));
  // And the next attempt fails the same way instead of finding an empty file.
  auto again = Canon::load(path, "eng_kjv");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "unable to open database file");
}

TEST_F(CanonFixture, BrokenFilesFailWithTheDatabaseError) {
  struct Case {
    const char* what;
    std::function<fs::path()> make;
    const char* error;
  };
  // The makers run inside the loop, each writing its file just before that case loads it.
  auto text_file = [&] {
    fixtures::write_text_file(dir_ / "text.db");
    return dir_ / "text.db";
  };
  auto empty_file = [&] {
    fixtures::write_empty_file(dir_ / "empty.db");
    return dir_ / "empty.db";
  };
  // Returns a maker that applies `change` to a fresh copy of one_book and writes it. `change` is
  // captured by value, and the rest by reference to this test's scope.
  auto spec_with = [&](auto change) {
    return [&, change] {
      fixtures::BibleSpec spec = one_book();
      change(spec);
      return write(spec);
    };
  };
  const Case cases[] = {
      {"text named .db", text_file, "file is not a database"},
      {"empty file", empty_file, "no such table: Book"},
      {"no Book table", spec_with([](auto& s) { s.has_book_table = false, s.books.clear(); }),
       "no such table: Book"},
      {"no ChapterVerse table",
       spec_with([](auto& s) { s.has_verse_table = false, s.verses.clear(); }),
       "no such table: ChapterVerse"},
      {"Book without commonName",
       spec_with([](auto& s) {
         s.has_book_table = false, s.books.clear();
         s.extra_sql = {"CREATE TABLE Book (id TEXT, translationId TEXT, \"order\" INTEGER)",
                        "INSERT INTO Book VALUES ('JUD', 'eng_kjv', 65)"};
       }),
       "no such column: commonName"},
      {"NULL id", spec_with([](auto& s) { s.books[0].id = std::nullopt; }),
       "Invalid column type Null at index: 0, name: id"},
      {"NULL commonName", spec_with([](auto& s) { s.books[0].commonName = std::nullopt; }),
       "Invalid column type Null at index: 1, name: commonName"},
      {"blob commonName",
       spec_with([](auto& s) { s.extra_sql = {"UPDATE Book SET commonName = x'4a'"}; }),
       "Invalid column type Blob at index: 1, name: commonName"},
      {"ill-formed UTF-8 commonName",
       spec_with([](auto& s) { s.extra_sql = {"UPDATE Book SET commonName = CAST(x'4aff' AS TEXT)"}; }),
       "Invalid UTF-8 text at index: 1, name: commonName"},
      {"blob id",
       spec_with([](auto& s) {
         s.verses.clear();
         s.extra_sql = {"UPDATE Book SET id = x'4a5544'"};
       }),
       "Invalid column type Blob at index: 0, name: id"},
      {"verse above 65535", spec_with([](auto& s) { s.verses[1].number = 65536; }),
       "Integer 65536 out of range at index: 1"},
      {"negative verse",
       spec_with([](auto& s) {
         s.verses[0].number = -3;
         s.verses.pop_back();
       }),
       "Integer -3 out of range at index: 1"},
      {"real verse number",
       spec_with([](auto& s) { s.extra_sql = {"UPDATE ChapterVerse SET number = 2.5"}; }),
       "Invalid column type Real at index: 1"},
      {"NULL verse numbers",
       spec_with([](auto& s) { s.extra_sql = {"UPDATE ChapterVerse SET number = NULL"}; }),
       "Invalid column type Null at index: 1"},
  };
  for (const Case& c : cases) {
    const fs::path path = c.make();
    auto canon = Canon::load(path, "eng_kjv");
    ASSERT_FALSE(canon) << c.what;
    // Checks only for a substring, because SQLite and the column readers may add more context.
    EXPECT_NE(canon.error().find(c.error), std::string::npos) << c.what << ": " << canon.error();
  }
}

// The spec lists JHN first, but the load must return GEN, JHN, XYZ. The eng_web rows must be
// ignored: Genesis 1 stays at 31, not 40.
TEST_F(CanonFixture, ReadsBooksInOrderWithLastVerses) {
  fixtures::BibleSpec spec;
  spec.books = {{"JHN", "eng_kjv", "John", 43, 21},
                {"GEN", "eng_kjv", "Genesis", 1, 50},
                {"XYZ", "eng_kjv", "Empty", 50, 0},
                {"GEN", "eng_web", "Genesis (WEB)", 1, 50}};
  spec.verses = {{"eng_kjv", "GEN", 1, 1, "a"}, {"eng_kjv", "GEN", 1, 31, "b"},
                 {"eng_kjv", "GEN", 2, 25, "c"},
                 // chapter 3 is missing: chapter 4 moves down to entry 3
                 {"eng_kjv", "GEN", 4, 26, "d"},
                 {"eng_kjv", "JHN", 1, 51, "e"},
                 {"eng_web", "GEN", 1, 40, "f"}};
  const fs::path path = write(spec);
  auto canon = Canon::load(path, "eng_kjv");
  ASSERT_TRUE(canon) << canon.error();
  ASSERT_EQ(canon->size(), 3u);
  EXPECT_EQ((*canon)[0].id, "GEN");
  EXPECT_EQ((*canon)[0].common_name, "Genesis");
  EXPECT_EQ((*canon)[0].last_verses, (std::vector<std::uint16_t>{31, 25, 26}));
  EXPECT_EQ((*canon)[1].id, "JHN");
  EXPECT_EQ((*canon)[1].last_verses, (std::vector<std::uint16_t>{51}));
  EXPECT_EQ((*canon)[2].id, "XYZ");
  // A book with no verse rows is kept, with an empty chapter list.
  EXPECT_TRUE((*canon)[2].last_verses.empty());

  auto other = Canon::load(path, "eng_nkjv");
  ASSERT_TRUE(other) << other.error();
  // An unknown translation gives an empty canon, not an error.
  EXPECT_TRUE(other->empty());
  // A translation id is bound as text, never spliced into the statement.
  auto hostile = Canon::load(path, "eng_kjv' OR '1'='1");
  ASSERT_TRUE(hostile) << hostile.error();
  EXPECT_TRUE(hostile->empty());
}

TEST_F(CanonFixture, OpensWithoutWriting) {
  const fs::path path = write(one_book());
  // With the file read-only for everyone, the load still succeeds, so opening it needs no write
  // access.
  fs::permissions(path, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  auto canon = Canon::load(path, "eng_kjv");
  ASSERT_TRUE(canon) << canon.error();
  EXPECT_EQ(canon->books.at(0).last_verses, (std::vector<std::uint16_t>{2}));
}

#endif  // LUMARION_HAVE_FIXTURES

// The generated built-in database, where real verse counts matter.
fs::path builtin_db() {
  // LUMARION_BUILD_DIR if set; otherwise "build" relative to the working directory.
  const char* build = std::getenv("LUMARION_BUILD_DIR");
  return fs::path(build ? build : "build") / "bin" / "resources" / "bible.db";
}

class BuiltinCanon : public ::testing::Test {
 protected:
  // The database is loaded once for the whole suite. If the load fails, the assertion leaves
  // canon_ null and every test then skips.
  static void SetUpTestSuite() {
    if (!fs::exists(builtin_db())) return;
    auto loaded = Canon::load(builtin_db(), "eng_kjv");
    ASSERT_TRUE(loaded) << loaded.error();
    canon_ = new Canon(std::move(*loaded));
  }
  static void TearDownTestSuite() {
    delete canon_;
    canon_ = nullptr;
  }
  void SetUp() override {
    if (canon_ == nullptr) GTEST_SKIP() << "built-in database not generated: " << builtin_db();
  }
  static const CanonBook& book(std::string_view id) {
    for (const CanonBook& b : canon_->books)
      if (b.id == id) return b;
    // An unknown id throws, which fails the calling test.
    throw std::runtime_error("no book " + std::string(id));
  }
  static Canon* canon_;
};
Canon* BuiltinCanon::canon_ = nullptr;

// Canon indices are 0-based: PSA at 18 is the 19th book, and last_verses[118] is Psalm 119.
TEST_F(BuiltinCanon, SixtySixBooksWithTheirChaptersAndVerses) {
  ASSERT_EQ(canon_->size(), 66u);
  EXPECT_EQ((*canon_)[0].id, "GEN");
  EXPECT_EQ((*canon_)[18].id, "PSA");
  EXPECT_EQ((*canon_)[42].id, "JHN");
  EXPECT_EQ((*canon_)[65].id, "REV");
  EXPECT_EQ(book("JHN").last_verses.size(), 21u);
  EXPECT_EQ(book("JHN").last_verses[2], 36);
  EXPECT_EQ(book("JUD").last_verses, (std::vector<std::uint16_t>{25}));
  EXPECT_EQ(book("PSA").last_verses.size(), 150u);
  EXPECT_EQ(book("PSA").last_verses[118], 176);
  EXPECT_EQ(book("GEN").last_verses.size(), 50u);
  EXPECT_EQ(book("GEN").last_verses[0], 31);
  // KJV numbers every verse without gaps, so the last verses add up to the total.
  std::size_t total = 0;
  for (const CanonBook& b : canon_->books)
    total = std::accumulate(b.last_verses.begin(), b.last_verses.end(), total);
  EXPECT_EQ(total, 31102u);
}

// Runs the lookup over the library's own vocabulary and the real canon; from_homophone shows
// whether a match came through the homophone map.
TEST_F(BuiltinCanon, NameLookupOverTheShippedVocabulary) {
  auto terms = parse_terms(embedded_terms_text());
  ASSERT_TRUE(terms) << terms.error();
  const BookNames names = build_book_names(*canon_, terms->homophones);
  ASSERT_EQ(names.book_names.size(), 66u);

  struct Case {
    const char* text;
    const char* id;  // nullptr: no book
    bool from_homophone;
  };
  const Case cases[] = {
      {"genesis", "GEN", false},       {"1 john", "1JN", false},
      {"first john", "1JN", false},    {"3rd john", "3JN", false},
      {"john", "JHN", false},          {"song of songs", "SNG", false},
      {"song of solomon", "SNG", false}, {"canticles", "SNG", false},
      {"song", "SNG", false},          {"psalm", "PSA", false},
      {"psalms", "PSA", false},        {"revelations", "REV", false},
      {"exudus", "EXO", true},         {"efficient", "EPH", true},
      {"jon", "JHN", true},            {"2 jon", "2JN", true},
      {"2 corinthian", "2CO", true},   {"palms", "PSA", true},
      {"4 john", nullptr, false},      {"1 genesis", nullptr, false},
      {"samuel", nullptr, false},      {"1 samuel", "1SA", false},
      {"hebrews", "HEB", false},       {"philemon", "PHM", false},
  };
  for (const Case& c : cases) {
    const std::vector<Token> tokens = tokenize(c.text);
    std::size_t position = 0;
    std::optional<std::uint32_t> ordinal;
    // A leading number or ordinal word becomes the ordinal only when more tokens follow, and
    // matching then starts at the second token.
    if (tokens.size() > 1 && (tokens[0].is_number() || tokens[0].is_ordinal())) {
      ordinal = tokens[0].value;
      position = 1;
    }
    const NameCandidate* found =
        first_fitting_candidate(names.name_lookup, tokens, position, ordinal);
    if (c.id == nullptr) {
      EXPECT_EQ(found, nullptr) << c.text;
      continue;
    }
    ASSERT_NE(found, nullptr) << c.text;
    EXPECT_EQ((*canon_)[found->book_index].id, c.id) << c.text;
    EXPECT_EQ(found->from_homophone, c.from_homophone) << c.text;
  }
}

}  // namespace
}  // namespace scripture
