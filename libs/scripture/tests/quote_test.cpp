// Quote index and quotation detection: the index's contents on small
// databases written for each rule (weights, three-word runs, the posting and
// candidate limits, one result per verse), its failures, and real quotations
// against the built-in database.
#include "engine_support.h"
#include "normalize.h"
#include "quote.h"

#include <gtest/gtest.h>

#include "bible_fixture.h"

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

namespace scripture {
namespace {

namespace fs = std::filesystem;

const std::vector<std::string> kBoth = {"eng_kjv", "eng_web"};

fixtures::VerseRow verse(const char* translation, const char* book, int chapter, int number,
                         std::string text) {
  return {translation, book, chapter, number, std::move(text)};
}

// Rows with one word each, different in every row: they raise the row count
// (and so the weight of rare words) without sharing any word or run.
void add_filler(fixtures::BibleSpec& spec, int count) {
  for (int k = 0; k < count; ++k)
    spec.verses.push_back(verse("eng_kjv", "JOB", 1 + k / 100, 1 + k % 100, "filler" + std::to_string(k)));
}

QuoteIndex build_index(const fixtures::BibleSpec& spec,
                       const std::vector<std::string>& translations = kBoth) {
  const fs::path dir = fixtures::make_temp_dir("quote-test");
  fixtures::write_bible_db(dir / "bible.db", spec);
  auto index = QuoteIndex::build(dir / "bible.db", translations);
  fs::remove_all(dir);
  if (!index) throw std::runtime_error(index.error());
  return std::move(*index);
}

std::uint32_t id(const QuoteIndex& index, std::string_view word) {
  return index.word_id(normalize_word(word));
}

TEST(QuoteIndexBuild, RowsVocabularyWeightsAndRuns) {
  fixtures::BibleSpec spec;
  spec.verses = {
      verse("eng_web", "PSA", 23, 1, "The LORD is my shepherd"),
      verse("eng_kjv", "GEN", 1, 1, "In the beginning God"),
      verse("eng_kjv", "PSA", 23, 1, "\x1eThe LORD is my shepherd; I shall not want.\x1f"),
      verse("eng_kjv", "PSA", 23, 2, "... --- ..."),
      verse("eng_kjv", "PSA", 23, 3, "the lord the lord the lord"),
  };
  const QuoteIndex index = build_index(spec, {"eng_kjv", "eng_nkjv", "eng_web"});

  EXPECT_EQ(index.translations(), (std::vector<std::string>{"eng_kjv", "eng_nkjv", "eng_web"}));
  EXPECT_EQ(index.books(), (std::vector<std::string>{"GEN", "PSA"}));
  ASSERT_EQ(index.row_count(), 5u);
  // Translation by translation, then database order; texts as stored.
  EXPECT_EQ(index.row(0).book, 0);
  EXPECT_EQ(index.row(1).verse, 1);
  EXPECT_EQ(index.text(1), "\x1eThe LORD is my shepherd; I shall not want.\x1f");
  EXPECT_EQ(index.row(4).translation, 2);  // eng_nkjv has no rows but keeps its place
  EXPECT_EQ(index.row(4).chapter, 23);
  EXPECT_TRUE(index.words(2).empty());     // a verse without words stays a row

  // Ids are dense in order of first appearance.
  EXPECT_EQ(id(index, "in"), 0u);
  EXPECT_EQ(id(index, "the"), 1u);
  EXPECT_EQ(id(index, "beginning"), 2u);
  EXPECT_EQ(id(index, "God"), 3u);
  EXPECT_EQ(id(index, "Shepherd"), 7u);
  EXPECT_EQ(id(index, "nothing"), kOutOfVocabulary);
  EXPECT_EQ(index.vocabulary_size(), 12u);
  EXPECT_EQ(std::vector<std::uint32_t>(index.words(3).begin(), index.words(3).end()),
            (std::vector<std::uint32_t>{1, 4, 1, 4, 1, 4}));

  // weight = max(ln(rows / document frequency), 0.1); "the" is in 4 of 5 rows
  // (once per row however often it occurs), "lord" in 3, "god" in 1.
  const auto w = index.weights();
  EXPECT_FLOAT_EQ(w[id(index, "the")], std::max(std::log(5.0f / 4.0f), 0.1f));
  EXPECT_FLOAT_EQ(w[id(index, "the")], 0.22314355f);
  EXPECT_FLOAT_EQ(w[id(index, "lord")], std::log(5.0f / 3.0f));
  EXPECT_FLOAT_EQ(w[id(index, "god")], std::log(5.0f));

  // Runs list their rows ascending, a row once however often the run recurs.
  using Rows = std::vector<std::uint32_t>;
  auto rows = [&](const char* a, const char* b, const char* c) {
    const auto span = index.trigram_rows(id(index, a), id(index, b), id(index, c));
    return Rows(span.begin(), span.end());
  };
  EXPECT_EQ(rows("the", "lord", "is"), (Rows{1, 4}));
  EXPECT_EQ(rows("the", "lord", "the"), (Rows{3}));
  EXPECT_EQ(rows("lord", "the", "lord"), (Rows{3}));
  EXPECT_EQ(rows("in", "the", "beginning"), (Rows{0}));
  EXPECT_EQ(rows("the", "beginning", "lord"), Rows{});
  EXPECT_EQ(index.trigram_rows(kOutOfVocabulary, 0, 0).size(), 0u);
}

TEST(QuoteIndexBuild, FailsWithTheDatabaseError) {
  const fs::path dir = fixtures::make_temp_dir("quote-fail");
  auto build = [&](const fixtures::BibleSpec& spec) {
    fixtures::write_bible_db(dir / "b.db", spec);
    auto index = QuoteIndex::build(dir / "b.db", kBoth);
    return index ? std::string("ok") : index.error();
  };
  fixtures::BibleSpec good;
  good.verses = {verse("eng_kjv", "GEN", 1, 1, "In the beginning")};

  fixtures::BibleSpec no_table = good;
  no_table.has_verse_table = false;
  no_table.verses.clear();
  EXPECT_EQ(build(no_table), "no such table: ChapterVerse");

  fixtures::BibleSpec null_text = good;
  null_text.verses[0].text = std::nullopt;
  EXPECT_EQ(build(null_text), "Invalid column type Null at index: 3, name: text");

  fixtures::BibleSpec null_book = good;
  null_book.verses[0].bookId = std::nullopt;
  EXPECT_EQ(build(null_book), "Invalid column type Null at index: 0, name: bookId");

  fixtures::BibleSpec big_chapter = good;
  big_chapter.verses[0].chapterNumber = 65536;
  EXPECT_EQ(build(big_chapter), "Integer 65536 out of range at index: 1, name: chapterNumber");

  fixtures::BibleSpec negative = good;
  negative.verses[0].number = -1;
  EXPECT_EQ(build(negative), "Integer -1 out of range at index: 2, name: number");

  fixtures::BibleSpec text_number = good;
  text_number.extra_sql = {"UPDATE ChapterVerse SET number = 'one'"};
  EXPECT_EQ(build(text_number), "Invalid column type Text at index: 2, name: number");

  fixtures::BibleSpec bad_utf8 = good;
  bad_utf8.verses[0].text = std::string("In the \xFF beginning");
  EXPECT_EQ(build(bad_utf8), "Invalid UTF-8 text at index: 3, name: text");

  fixtures::BibleSpec limits = good;
  limits.verses[0].chapterNumber = 65535;
  limits.verses[0].number = 0;
  EXPECT_EQ(build(limits), "ok");

  // A missing file is an error and is not created.
  auto missing = QuoteIndex::build(dir / "missing.db", kBoth);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "unable to open database file");
  EXPECT_FALSE(fs::exists(dir / "missing.db"));
  fs::remove_all(dir);
}

TEST(DetectQuotes, ScoreThresholdsAndShortVerses) {
  // Five words found in one row each weigh ln(rows) apiece: 5 ln 25 = 16.09
  // passes the minimum score of 16, 5 ln 24 = 15.89 does not.
  auto index_with_rows = [](int rows) {
    fixtures::BibleSpec spec;
    spec.verses = {verse("eng_kjv", "GEN", 1, 1, "alpha bravo charlie delta echo"),
                   verse("eng_kjv", "GEN", 1, 2, "kilo lima mike november")};
    add_filler(spec, rows - 2);
    return build_index(spec);
  };
  const QuoteIndex passing = index_with_rows(25);
  const auto found = detect_quotes(passing, "and then alpha bravo charlie delta echo he said");
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].book_id, "GEN");
  EXPECT_EQ(found[0].verse, 1u);
  EXPECT_EQ(found[0].matched_words, 5u);
  EXPECT_FLOAT_EQ(found[0].coverage, 1.0f);
  EXPECT_FLOAT_EQ(found[0].score, 5 * std::log(25.0f));
  EXPECT_EQ(found[0].translation_id, "eng_kjv");
  EXPECT_EQ(found[0].text, "alpha bravo charlie delta echo");

  EXPECT_TRUE(detect_quotes(index_with_rows(24), "alpha bravo charlie delta echo").empty());

  // Four matched words never suffice, however rare.
  const QuoteIndex large = index_with_rows(2000);
  EXPECT_TRUE(detect_quotes(large, "kilo lima mike november").empty());
  // Fewer than three words give no runs at all.
  EXPECT_TRUE(detect_quotes(large, "alpha bravo").empty());
  EXPECT_TRUE(detect_quotes(large, "").empty());
  EXPECT_TRUE(detect_quotes(QuoteIndex{}, "alpha bravo charlie delta echo").empty());
}

TEST(DetectQuotes, OutOfVocabularyWordsBreakRunsNotTheAlignment) {
  fixtures::BibleSpec spec;
  spec.verses = {verse("eng_kjv", "GEN", 1, 1, "alpha bravo charlie delta echo foxtrot")};
  add_filler(spec, 99);
  const QuoteIndex index = build_index(spec);

  const auto one_gap = detect_quotes(index, "alpha umm bravo charlie delta echo foxtrot");
  ASSERT_EQ(one_gap.size(), 1u);
  EXPECT_EQ(one_gap[0].matched_words, 6u);  // alpha still aligns
  // Every run broken: no candidate, so nothing, though the words would align.
  EXPECT_TRUE(detect_quotes(index, "alpha umm bravo umm charlie umm delta umm echo umm foxtrot").empty());

  // Words said twice match once per verse position; words said out of order
  // align only in order.
  const std::vector<std::uint32_t> ids = {index.word_id("alpha"), index.word_id("alpha"),
                                          index.word_id("bravo"), index.word_id("charlie"),
                                          index.word_id("delta"), index.word_id("echo")};
  const auto twice = align_score(index, ids, 0);
  ASSERT_TRUE(twice);
  EXPECT_EQ(twice->matched_words, 5u);
  EXPECT_FLOAT_EQ(twice->coverage, 5.0f / 6.0f);
  const std::vector<std::uint32_t> reversed(ids.rbegin(), ids.rend());
  EXPECT_FALSE(align_score(index, reversed, 0));
  EXPECT_FALSE(align_score(index, {}, 0));
}

TEST(DetectQuotes, PostingLimitAndCandidateLimit) {
  // The same seven words in `copies` rows: each of their runs lists `copies`
  // rows. Up to 60 the rows are candidates, and only the first 24 (equal
  // hits, lowest row numbers) are aligned; past 60 the runs are ignored.
  auto index_with_copies = [](int copies) {
    fixtures::BibleSpec spec;
    for (int k = 0; k < copies; ++k)
      spec.verses.push_back(verse("eng_kjv", "PSA", 1 + k, 1, "one two three four five six seven"));
    add_filler(spec, 3400);
    return build_index(spec);
  };
  const QuoteIndex sixty = index_with_copies(60);
  const auto found = detect_quotes(sixty, "one two three four five six seven");
  ASSERT_EQ(found.size(), 24u);
  for (std::size_t k = 0; k < found.size(); ++k) EXPECT_EQ(found[k].chapter, k + 1);

  EXPECT_TRUE(detect_quotes(index_with_copies(61), "one two three four five six seven").empty());
}

TEST(DetectQuotes, OneResultPerVerseTheHigherScoreWins) {
  fixtures::BibleSpec spec;
  spec.verses = {
      verse("eng_kjv", "GEN", 1, 1, "In the beginning God created the heaven and the earth."),
      verse("eng_web", "GEN", 1, 1, "In the beginning, God created the heavens and the land."),
      verse("eng_kjv", "GEN", 1, 2, "And the earth was without form, and void"),
  };
  add_filler(spec, 300);
  const QuoteIndex index = build_index(spec);

  const auto kjv = detect_quotes(index, "in the beginning god created the heaven and the earth");
  ASSERT_GE(kjv.size(), 1u);
  EXPECT_EQ(kjv[0].translation_id, "eng_kjv");
  EXPECT_EQ(kjv[0].verse, 1u);
  for (std::size_t k = 1; k < kjv.size(); ++k) EXPECT_NE(kjv[k].verse, 1u);

  const auto web = detect_quotes(index, "in the beginning god created the heavens and the land");
  ASSERT_GE(web.size(), 1u);
  EXPECT_EQ(web[0].translation_id, "eng_web");
  EXPECT_EQ(web[0].text, "In the beginning, God created the heavens and the land.");

  // Both equally good: the earlier row (eng_kjv) stays.
  const auto tie = detect_quotes(index, "in the beginning god created the heaven and the");
  ASSERT_GE(tie.size(), 1u);
  EXPECT_EQ(tie[0].translation_id, "eng_kjv");
  EXPECT_EQ(std::count_if(tie.begin(), tie.end(), [](const QuoteMatch& m) { return m.verse == 1; }), 1);
}

TEST(DetectQuotes, RealVersesOfTheBuiltInTranslations) {
  const QuoteIndex& index = testing::full_engine().quotes;
  EXPECT_EQ(index.translations(), (std::vector<std::string>{"eng_kjv", "eng_web"}));
  EXPECT_EQ(index.row_count(), 31102u + 31098u);

  // Spoken present-day English meets the King James wording.
  const auto spoken = detect_quotes(index, "for God so loved the world that he gave his only son");
  ASSERT_FALSE(spoken.empty());
  EXPECT_EQ(spoken[0].book_id, "JHN");
  EXPECT_EQ(spoken[0].chapter, 3u);
  EXPECT_EQ(spoken[0].verse, 16u);

  const auto shepherd = detect_quotes(index, "the Lord is my shepherd I shall not want");
  ASSERT_FALSE(shepherd.empty());
  EXPECT_EQ(shepherd[0].book_id, "PSA");
  EXPECT_EQ(shepherd[0].chapter, 23u);
  EXPECT_EQ(shepherd[0].verse, 1u);

  // A verse read in full: every word matched, the score is the sum of its
  // words' weights; the same inside a longer transcript.
  const std::string john =
      "For God so loved the world, that he gave his only begotten Son, that whosoever believeth "
      "in him should not perish, but have everlasting life.";
  const auto full = detect_quotes(index, john);
  ASSERT_FALSE(full.empty());
  EXPECT_EQ(full[0].translation_id, "eng_kjv");
  std::uint32_t row = 0;
  while (row < index.row_count() &&
         !(index.books()[index.row(row).book] == "JHN" && index.row(row).chapter == 3 &&
           index.row(row).verse == 16 && index.row(row).translation == 0))
    ++row;
  ASSERT_LT(row, index.row_count());
  float sum = 0;
  for (std::uint32_t w : index.words(row)) sum += index.weights()[w];
  EXPECT_EQ(full[0].matched_words, index.words(row).size());
  EXPECT_FLOAT_EQ(full[0].coverage, 1.0f);
  EXPECT_EQ(full[0].score, sum);
  const auto inside = detect_quotes(index, "and so this morning I want to read " + john +
                                               " and that is the heart of the gospel");
  ASSERT_FALSE(inside.empty());
  EXPECT_EQ(inside[0].matched_words, full[0].matched_words);
  EXPECT_EQ(inside[0].score, full[0].score);

  // Ordering and limits hold on every text.
  for (const auto& list : {spoken, shepherd, full, inside}) {
    EXPECT_LE(list.size(), 24u);
    for (std::size_t k = 0; k < list.size(); ++k) {
      EXPECT_GE(list[k].score, 16.0f);
      EXPECT_GE(list[k].matched_words, 5u);
      EXPECT_GT(list[k].coverage, 0.0f);
      EXPECT_LE(list[k].coverage, 1.0f);
      if (k) {
        EXPECT_GE(list[k - 1].score, list[k].score);
      }
    }
  }
  EXPECT_TRUE(detect_quotes(index, "good morning everyone").empty());
}

}  // namespace
}  // namespace scripture
