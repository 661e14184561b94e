// Verse word index: building from real SQLite files and the keyword search's
// scoring rules, on small fixture databases.
#include "topic.h"

#include "bible_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace scripture {
namespace {

namespace fs = std::filesystem;

// Writes small SQLite Bible files through the fixture helpers, builds the verse word index from
// them and checks its postings, lengths and keyword scores against hand-worked BM25 figures.
// spec_with pads every database with filler verses so the verse count and average length are
// known. Each TopicIndexTest test writes into its own temporary directory, which is removed
// afterwards. refs and score_of turn hits into reference strings for comparison, and the error
// cases check that the database's own error text is passed on unchanged.
fixtures::VerseRow row(const char* translation, const char* book, int chapter, int verse, const char* text) {
  return {translation, book, chapter, verse, text};
}

// `rows`, plus enough filler verses that a word in two verses stays under
// the 8% cut (filler words are all distinct from the test words).
fixtures::BibleSpec spec_with(std::vector<fixtures::VerseRow> rows, int filler = 40) {
  fixtures::BibleSpec spec;
  // Two translations, so the build's merge of the same verse across them can be tested.
  spec.translations = {{"eng_kjv", "King James Version", "KJV"}, {"eng_web", "World English Bible", "WEB"}};
  spec.verses = std::move(rows);
  for (int i = 1; i <= filler; ++i)
    spec.verses.push_back(row("eng_kjv", "REV", 22, i, "filler text here"));
  return spec;
}

class TopicIndexTest : public ::testing::Test {
 protected:
  void SetUp() override { dir_ = fixtures::make_temp_dir("topic-index"); }
  void TearDown() override { fs::remove_all(dir_); }

  TopicIndex build(const fixtures::BibleSpec& spec,
                   std::vector<std::string> translations = {"eng_kjv", "eng_web"}) {
    const fs::path path = dir_ / "bible.db";
    fixtures::write_bible_db(path, spec);
    // A failed build records a test failure and yields an empty default index, so the caller's
    // checks fail instead of crashing.
    auto index = TopicIndex::build(path, translations);
    EXPECT_TRUE(index) << index.error();
    return index ? std::move(*index) : TopicIndex();
  }

  fs::path dir_;
};

std::vector<std::string> refs(const std::vector<TopicHit>& hits) {
  std::vector<std::string> out;
  for (const TopicHit& h : hits)
    out.push_back(h.book_id + " " + std::to_string(h.chapter_number) + ":" + std::to_string(h.verse_number));
  return out;
}

float score_of(const std::vector<TopicHit>& hits, const std::string& ref) {
  for (const TopicHit& h : hits)
    if (h.book_id + " " + std::to_string(h.chapter_number) + ":" + std::to_string(h.verse_number) == ref)
      return h.score;
  // A missing reference fails the test and scores 0, so later comparisons also show the miss.
  ADD_FAILURE() << ref << " not among the hits";
  return 0;
}

const std::vector<std::string> kNone;

TEST_F(TopicIndexTest, OneVerseAcrossTranslationsHoldsOnePostingPerWord) {
  TopicIndex index = build(spec_with({
      row("eng_kjv", "JHN", 11, 35, "Jesus wept."),
      row("eng_web", "JHN", 11, 35, "Jesus wept, wept bitterly and wept."),
      row("eng_web", "ROM", 14, 24, "Now to him who is able"),  // second translation only
  }));
  // JHN 11:35 counts once across both translations, plus ROM 14:24 and 40 filler verses: 1 + 1 +
  // 40 = 42.
  ASSERT_EQ(index.verses().size(), 42u);
  const TopicVerse& jhn = index.verses()[0];
  EXPECT_EQ(index.book_ids()[jhn.book_index], "JHN");
  // The second text, "Jesus wept, wept bitterly and wept.", has 6 words.
  EXPECT_EQ(jhn.length, 6);  // the larger count of the two texts
  auto wept = index.postings("wept");
  ASSERT_EQ(wept.size(), 1u);
  EXPECT_EQ(wept[0].verse_index, 0u);
  EXPECT_EQ(wept[0].frequency, 3);  // the larger count
  EXPECT_EQ(index.postings("jesu").size(), 1u);
  // A verse only in the second translation comes after every verse of the first.
  const TopicVerse& rom = index.verses().back();
  EXPECT_EQ(index.book_ids()[rom.book_index], "ROM");
  EXPECT_EQ(rom.length, 6);
  // (6 + 6 + 120) / 42 = 132 / 42, about 3.14 words.
  EXPECT_FLOAT_EQ(index.average_length(), (6.0f + 6.0f + 40 * 3.0f) / 42.0f);
}

TEST_F(TopicIndexTest, VerseMetAgainAfterOthersStillHoldsOnePosting) {
  // The repeated row is not the last one to touch the word's list.
  TopicIndex index = build(spec_with({
      row("eng_kjv", "GEN", 1, 1, "light light"),
      row("eng_kjv", "GEN", 1, 2, "light"),
      row("eng_kjv", "GEN", 1, 1, "light light light"),
  }));
  auto light = index.postings("light");
  // GEN 1:1 keeps one posting with the larger count, 3 over 2, even though GEN 1:2 touched the
  // list in between.
  ASSERT_EQ(light.size(), 2u);
  EXPECT_EQ(light[0].verse_index, 0u);
  EXPECT_EQ(light[0].frequency, 3);
  EXPECT_EQ(light[1].verse_index, 1u);
}

TEST_F(TopicIndexTest, ScoreIsBm25WithTheMatchBonus) {
  TopicIndex index = build(spec_with({
      row("eng_kjv", "GEN", 1, 1, "alpha beta gamma"),
      row("eng_kjv", "GEN", 1, 2, "alpha alpha delta delta delta delta"),
  }));
  // One word: idf * f * 2.2 / ((L / A * 0.5 + 0.5) * 1.2 + f), worked out in double.
  const double n_verses = 42, n = 2, average = (3 + 6 + 40 * 3) / 42.0;
  // ln((40.5 / 2.5) + 1) = ln 17.2, about 2.845.
  const double idf = std::log((n_verses - n + 0.5) / (n + 0.5) + 1);
  auto bm25 = [&](double f, double length) { return idf * f * 2.2 / ((length / average * 0.5 + 0.5) * 1.2 + f); };
  auto hits = topic_search(index, "Alpha", kNone, 10);
  // GEN 1:2 ranks first with f = 2 and L = 6, scoring about 3.32. GEN 1:1 has f = 1 and L = 3,
  // scoring about 2.86.
  ASSERT_EQ(refs(hits), (std::vector<std::string>{"GEN 1:2", "GEN 1:1"}));
  EXPECT_NEAR(hits[0].score, bm25(2, 6), 1e-5);
  EXPECT_NEAR(hits[1].score, bm25(1, 3), 1e-5);

  // Three matched words: the summed score times 2.0; one match: unchanged.
  const float a = score_of(topic_search(index, "alpha", kNone, 10), "GEN 1:1");
  const float b = score_of(topic_search(index, "beta", kNone, 10), "GEN 1:1");
  const float c = score_of(topic_search(index, "gamma", kNone, 10), "GEN 1:1");
  EXPECT_FLOAT_EQ(score_of(topic_search(index, "alpha beta gamma", kNone, 10), "GEN 1:1"), (a + b + c) * 2.0f);
  // Two matched words multiply the sum by 1.5.
  EXPECT_FLOAT_EQ(score_of(topic_search(index, "alpha beta", kNone, 10), "GEN 1:1"), (a + b) * 1.5f);
}

TEST_F(TopicIndexTest, RepeatedAndSecondaryWordsCountOnce) {
  TopicIndex index = build(spec_with({
      row("eng_kjv", "GEN", 1, 1, "alpha beta"),
      row("eng_kjv", "GEN", 1, 2, "alpha gamma"),
  }));
  const float alpha = score_of(topic_search(index, "alpha", kNone, 10), "GEN 1:1");
  const std::vector<std::string> secondary_alpha{"alpha"};
  const std::vector<std::string> secondary_beta{"Beta!"};
  struct Case {
    const char* query;
    const std::vector<std::string>* secondary;
    float expected;
  };
  const Case cases[] = {
      {"alpha alpha ALPHA", &kNone, alpha},       // a repeated word counts once
      {"alpha", &secondary_alpha, alpha},         // the query's weight 1.0 wins
      {"", &secondary_alpha, alpha * 0.5f},       // a secondary word alone weighs 0.5
  };
  for (const Case& c : cases) {
    auto hits = topic_search(index, c.query, *c.secondary, 10);
    EXPECT_FLOAT_EQ(score_of(hits, "GEN 1:1"), c.expected) << c.query;
  }
  // A secondary word adds its half weight and counts as a match.
  const float beta = score_of(topic_search(index, "beta", kNone, 10), "GEN 1:1");
  // Two matches, so the sum of alpha and half of beta is multiplied by 1.5. "Beta!" reaches the
  // same word after normalising.
  EXPECT_FLOAT_EQ(score_of(topic_search(index, "alpha", secondary_beta, 10), "GEN 1:1"),
                  (alpha + beta * 0.5f) * 1.5f);
}

TEST_F(TopicIndexTest, WordsInMoreThanEightPercentOfVersesAreSkipped) {
  // 4 of 42 verses (9.5%) hold "common"; "rare" is in one.
  TopicIndex index = build(spec_with({
      row("eng_kjv", "GEN", 1, 1, "common rare"),
      row("eng_kjv", "GEN", 1, 2, "common"),
      row("eng_kjv", "GEN", 1, 3, "common"),
      row("eng_kjv", "GEN", 1, 4, "common"),
  }, 38));
  // A word over the cut finds nothing alone.
  EXPECT_TRUE(topic_search(index, "common", kNone, 10).empty());
  const float rare = score_of(topic_search(index, "rare", kNone, 10), "GEN 1:1");
  // "common" neither adds to the score nor counts as a match, in the query
  // or again as a secondary term.
  const std::vector<std::string> secondary{"common"};
  auto hits = topic_search(index, "common rare common", secondary, 10);
  ASSERT_EQ(refs(hits), (std::vector<std::string>{"GEN 1:1"}));
  // Only rare matched, so there is no bonus and the score equals rare's alone.
  EXPECT_FLOAT_EQ(hits[0].score, rare);
}

TEST_F(TopicIndexTest, EqualScoresKeepTheOrderTheBuildMetTheVerses) {
  // GEN 1:2 is met first (first translation), GEN 1:1 only in the second.
  TopicIndex index = build(spec_with({
      row("eng_web", "GEN", 1, 1, "alpha omega"),
      row("eng_kjv", "GEN", 1, 2, "alpha omega"),
      row("eng_kjv", "EXO", 1, 1, "alpha omega"),
  }));
  auto hits = topic_search(index, "alpha", kNone, 10);
  // Identical text and length give equal scores, so order follows the build: both eng_kjv rows
  // first, then the verse only eng_web has.
  EXPECT_EQ(refs(hits), (std::vector<std::string>{"GEN 1:2", "EXO 1:1", "GEN 1:1"}));
  EXPECT_EQ(hits[0].score, hits[2].score);
}

TEST_F(TopicIndexTest, LimitsAndQueriesWithoutWords) {
  TopicIndex index = build(spec_with({
      row("eng_kjv", "GEN", 1, 1, "the LORD's hand"),
      row("eng_kjv", "GEN", 1, 2, "walketh humbly"),
  }));
  // A limit of 0 gives no hits even for a word that matches.
  EXPECT_TRUE(topic_search(index, "lord", kNone, 0).empty());
  EXPECT_TRUE(topic_search(index, "", kNone, 20).empty());
  EXPECT_TRUE(topic_search(index, " ,.;!? \xE2\x80\x94 ", kNone, 20).empty());
  EXPECT_TRUE(topic_search(index, "\xFF\xFE", kNone, 20).empty());
  EXPECT_TRUE(topic_search(index, "unknownword", kNone, 20).empty());
  // A limit of 1 truncates two matching verses to one.
  EXPECT_EQ(topic_search(index, "lord walk", kNone, 1).size(), 1u);
  EXPECT_EQ(topic_search(index, "lord walk", kNone, 20).size(), 2u);
  // Apostrophes stay inside the run and the normaliser removes them on both sides.
  EXPECT_EQ(refs(topic_search(index, "Lord\xE2\x80\x99s", kNone, 20)), (std::vector<std::string>{"GEN 1:1"}));
  // "walks" and "walketh" normalise to the same word, and "he" appears in no verse.
  EXPECT_EQ(refs(topic_search(index, "he walks", kNone, 20)), (std::vector<std::string>{"GEN 1:2"}));

  // A default index holds no verses and must answer empty.
  TopicIndex empty;
  EXPECT_TRUE(topic_search(empty, "lord", kNone, 20).empty());
}

TEST_F(TopicIndexTest, BuildFailuresPassTheDatabaseErrorOn) {
  struct Case {
    const char* name;
    std::function<void(fixtures::BibleSpec&)> shape;
    const char* error;
  };
  const Case cases[] = {
      {"no verse table", [](fixtures::BibleSpec& s) { s.has_verse_table = false; s.verses.clear(); },
       "no such table: ChapterVerse"},
      {"null chapter", [](fixtures::BibleSpec& s) {
         s.extra_sql = {"UPDATE ChapterVerse SET chapterNumber = NULL WHERE rowid = 2"}; },
       "Invalid column type Null at index: 1, name: chapterNumber"},
      {"chapter too large", [](fixtures::BibleSpec& s) { s.verses[0].chapterNumber = 65536; },
       "Integer 65536 out of range at index: 1, name: chapterNumber"},
      {"negative verse", [](fixtures::BibleSpec& s) { s.verses[0].number = -1; },
       "Integer -1 out of range at index: 2, name: number"},
      {"null text", [](fixtures::BibleSpec& s) { s.verses[0].text = std::nullopt; },
       "Invalid column type Null at index: 3, name: text"},
      {"null book", [](fixtures::BibleSpec& s) { s.verses[0].bookId = std::nullopt; },
       "Invalid column type Null at index: 0, name: bookId"},
      {"text in a number column", [](fixtures::BibleSpec& s) {
         s.extra_sql = {"UPDATE ChapterVerse SET number = 'x' WHERE rowid = 1"}; },
       "Invalid column type Text at index: 2, name: number"},
  };
  for (const Case& c : cases) {
    // Two filler verses keep each broken database small.
    fixtures::BibleSpec spec = spec_with({row("eng_kjv", "GEN", 1, 1, "alpha")}, 2);
    c.shape(spec);
    const fs::path path = dir_ / "broken.db";
    fixtures::write_bible_db(path, spec);
    const std::vector<std::string> translations{"eng_kjv"};
    auto index = TopicIndex::build(path, translations);
    ASSERT_FALSE(index) << c.name;
    EXPECT_EQ(index.error(), c.error) << c.name;
  }

  // A missing file is an error and is not created.
  const fs::path missing = dir_ / "missing.db";
  const std::vector<std::string> translations{"eng_kjv"};
  auto index = TopicIndex::build(missing, translations);
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error(), "unable to open database file");
  // Opening must not create the missing file.
  EXPECT_FALSE(fs::exists(missing));

  // Not a database at all.
  fixtures::write_text_file(dir_ / "text.db");
  index = TopicIndex::build(dir_ / "text.db", translations);
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error(), "file is not a database");
}

TEST_F(TopicIndexTest, UnknownTranslationGivesAnEmptyIndex) {
  TopicIndex index = build(spec_with({row("eng_kjv", "GEN", 1, 1, "alpha")}, 0), {"eng_nkjv"});
  EXPECT_TRUE(index.verses().empty());
  // With no verses the average length is 0.
  EXPECT_EQ(index.average_length(), 0.0f);
  EXPECT_TRUE(topic_search(index, "alpha", kNone, 20).empty());
}

}  // namespace
}  // namespace scripture
