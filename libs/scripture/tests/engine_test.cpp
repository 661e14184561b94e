// Engine assembly: what a build holds, what it tolerates (missing books, a
// missing second translation) and how it fails (all or nothing, with the
// database's error, never creating a file).
#include "engine_support.h"
#include "reference.h"
#include "scripture_engine.h"

#include <gtest/gtest.h>

#include "bible_fixture.h"

#include <filesystem>

namespace scripture {
namespace {

namespace fs = std::filesystem;

// Each test gets its own temporary directory, and TearDown removes it, so database files never
// carry over from one test to the next.
class EngineBuild : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fixtures::make_temp_dir("engine-test"); }
  void TearDown() override { fs::remove_all(dir_); }

  // Always writes to the same bible.db, so a second build in one test replaces the first file.
  rt::Result<ScriptureEngine> build(const fixtures::BibleSpec& spec) {
    fixtures::write_bible_db(dir_ / "bible.db", spec);
    return build_scripture_engine(dir_ / "bible.db");
  }

  fs::path dir_;
};

TEST_F(EngineBuild, SampleBibleHoldsEveryPart) {
  auto engine = build(fixtures::sample_bible());
  ASSERT_TRUE(engine) << engine.error();
  ASSERT_EQ(engine->books.size(), 3u);
  EXPECT_EQ(engine->books[2].id, "JHN");
  EXPECT_EQ(engine->book_names.size(), 3u);
  EXPECT_EQ(engine->spelling_names.size(), 3u);
  EXPECT_FALSE(engine->rules.empty());
  EXPECT_FALSE(engine->homophones.empty());
  EXPECT_TRUE(engine->name_lookup.contains("psalm"));  // alias of PSA
  // Both translations are counted: dropping the eng_web verses below leaves 7 rows, so 14 is 7 per
  // translation.
  EXPECT_EQ(engine->quotes.row_count(), 14u);
  EXPECT_EQ(engine->quotes.translations(), (std::vector<std::string>{"eng_kjv", "eng_web"}));

  const auto refs = detect_references(*engine, "Genesis one three");
  ASSERT_EQ(refs.size(), 1u);
  EXPECT_EQ(reference_key(refs[0].book_id, refs[0].chapter, refs[0].verse), "GEN 1:3");
  // The canon counts the chapters a book has rows for: this John has two.
  EXPECT_TRUE(detect_references(*engine, "John three sixteen").empty());
  // Romans is not in this canon.
  EXPECT_TRUE(detect_references(*engine, "Romans 8:28").empty());
  const auto quotes = detect_quotes(engine->quotes, "for God so loved the world that he gave his only son");
  ASSERT_FALSE(quotes.empty());
  EXPECT_EQ(quotes[0].book_id, "JHN");
}

TEST_F(EngineBuild, NoBooksGivesAnEngineThatDetectsNothing) {
  fixtures::BibleSpec spec = fixtures::sample_bible();
  // Removing the eng_kjv book rows leaves the canon with no books, yet the build still succeeds.
  std::erase_if(spec.books, [](const fixtures::BookRow& b) { return b.translationId == "eng_kjv"; });
  auto engine = build(spec);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_TRUE(engine->books.empty());
  EXPECT_TRUE(engine->book_names.empty());
  EXPECT_TRUE(engine->name_lookup.empty());
  EXPECT_TRUE(detect_references(*engine, "John 3:16, Psalm 23, Genesys 1 1").empty());
}

TEST_F(EngineBuild, WithoutTheSecondTranslation) {
  fixtures::BibleSpec spec = fixtures::sample_bible();
  std::erase_if(spec.verses, [](const fixtures::VerseRow& v) { return v.translationId == "eng_web"; });
  auto engine = build(spec);
  ASSERT_TRUE(engine) << engine.error();
  EXPECT_EQ(engine->quotes.row_count(), 7u);
  // The list keeps two translations even though no eng_web verse rows remain.
  EXPECT_EQ(engine->quotes.translations().size(), 2u);
}

TEST_F(EngineBuild, FailsWholeWithTheDatabaseError) {
  // Opening a missing file must fail and must not create it.
  auto missing = build_scripture_engine(dir_ / "nothing.db");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "unable to open database file");
  EXPECT_FALSE(fs::exists(dir_ / "nothing.db"));

  fixtures::BibleSpec no_verses = fixtures::sample_bible();
  // Without the ChapterVerse table the canon load fails, and the whole build returns that error.
  no_verses.has_verse_table = false;
  no_verses.verses.clear();
  auto canon_fails = build(no_verses);
  ASSERT_FALSE(canon_fails);
  EXPECT_EQ(canon_fails.error(), "no such table: ChapterVerse");

  // The canon reads only numbers of ChapterVerse; the quote index reads the
  // text and fails on it.
  fixtures::BibleSpec null_text = fixtures::sample_bible();
  // A null verse text passes the canon, which reads only numbers, but fails the quote index on the
  // text column.
  null_text.verses[3].text = std::nullopt;
  auto quotes_fail = build(null_text);
  ASSERT_FALSE(quotes_fail);
  EXPECT_EQ(quotes_fail.error(), "Invalid column type Null at index: 3, name: text");

  // A plain text file is rejected by the database library before any table is read.
  fixtures::write_text_file(dir_ / "text.db");
  auto not_db = build_scripture_engine(dir_ / "text.db");
  ASSERT_FALSE(not_db);
  EXPECT_EQ(not_db.error(), "file is not a database");
}

// Two builds share no buffers: their weight arrays sit at different addresses, while counts and
// the best quote score match.
TEST(EngineBuiltIn, TwoBuildsAreIndependentAndEqual) {
  auto a = build_scripture_engine(testing::builtin_db());
  auto b = build_scripture_engine(testing::builtin_db());
  ASSERT_TRUE(a) << a.error();
  ASSERT_TRUE(b) << b.error();
  // The built-in database holds all 66 books.
  EXPECT_EQ(a->books.size(), 66u);
  EXPECT_EQ(a->quotes.row_count(), b->quotes.row_count());
  EXPECT_EQ(a->quotes.trigram_count(), b->quotes.trigram_count());
  EXPECT_NE(a->quotes.weights().data(), b->quotes.weights().data());
  EXPECT_EQ(detect_quotes(a->quotes, "the Lord is my shepherd I shall not want").front().score,
            detect_quotes(b->quotes, "the Lord is my shepherd I shall not want").front().score);
}

}  // namespace
}  // namespace scripture
