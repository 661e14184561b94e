// Topical index: the word lists of names and queries, the parse of the index
// text, and the lookup's scoring, on small index texts.
#include "topical.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scripture {
namespace {

using Words = std::vector<std::string>;

std::vector<CanonBook> canon_of(std::vector<std::string> ids) {
  std::vector<CanonBook> books;
  for (std::string& id : ids) books.push_back({std::move(id), "", {}});
  return books;
}

// GEN EXO LEV NUM DEU: book numbers 1 to 5.
const std::vector<CanonBook>& small_canon() {
  static const std::vector<CanonBook> books = canon_of({"GEN", "EXO", "LEV", "NUM", "DEU"});
  return books;
}

std::string ref(const TopicalHit& h) {
  std::string out = h.book_id + " " + std::to_string(h.chapter_number) + ":" + std::to_string(h.verse_number);
  if (h.verse_end) out += "-" + std::to_string(*h.verse_end);
  return out;
}

std::vector<std::string> refs(const std::vector<TopicalHit>& hits) {
  std::vector<std::string> out;
  for (const TopicalHit& h : hits) out.push_back(ref(h));
  return out;
}

TEST(TopicWords, StopWordsNamesAndNormalForms) {
  struct Case {
    const char* text;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"what does the bible say", {}},
      {"What Does The BIBLE Say About", {}},
      {"!!! ... ---", {}},
      // Compared with the stop list before the apostrophe goes.
      {"God\u2019s love", {"gods", "love"}},
      {"gods love", {"love"}},
      {"God love", {"love"}},
      // Names go only when something else is left.
      {"jesus wept", {"wept"}},
      {"Jesus Christ", {"christ", "jesu"}},
      {"the LORD", {"lord"}},
      {"Lord\u2019s supper", {"lord", "supper"}},
      {"Lord's prayer jesus", {"lord", "prayer"}},
      // British spellings fold; repeats go; sorted by bytes.
      {"Honour neighbours", {"honor", "neighbor"}},
      {"love LOVE Love", {"love"}},
      {"loving loved", {"loved", "loving"}},  // too short to lose an ending
      {"walking in love", {"love", "walk"}},
      {"forgiveness of sinners", {"forgivenes", "sinner"}},
      {"bath-sheba", {"bath", "sheba"}},
      {"Saviour's", {"saviour"}},
  };
  for (const Case& c : cases) EXPECT_EQ(topic_words(c.text), c.words) << c.text;
}

TEST(TopicalParse, RecordsAndSkippedLines) {
  const std::string text =
      "# attribution\r\n"
      "love\t01001001\t\t100\r\n"
      "love\t01001002\t01001005\t50\r\n"           // a range within the chapter
      "love\t01001003\t01002001\t40\r\n"           // next chapter: single verse
      "love\t01001004\t01001004\t30\r\n"           // not after the first: single
      "love\t01001006\t02001009\t30\r\n"           // another book: single
      "love\t01001007\tx\t30\r\n"                  // unreadable last verse: single
      "love\t+01001008\t+01001009\t+20\textra\r\n"  // plus signs; a fifth field is ignored
      "love\t00999999\t\t10\r\n"                   // below 1,000,000
      "love\t06001001\t\t10\r\n"                   // book 6 of a five-book canon
      "love\t01001001\t\t-5\r\n"                   // votes not a number
      "love\t01001001\t\t4294967296\r\n"           // votes beyond 32 bits
      "love\t 01001001\t\t10\r\n"                  // a space is not a digit
      "love\t01001001\t\r\n"                       // three fields
      "#love\t01001001\t\t10\r\n"                  // comment anywhere
      "\r\n"
      "faith hope\t05034012\t\t7\n"                // LF alone ends a line too
      "love\t02003004\t\t1\r\n"                    // love again, after another topic
      "the\t01001001\t\t5";                        // no line end at the end
  const TopicalIndex index = TopicalIndex::parse(text, small_canon());
  EXPECT_EQ(index.book_ids(), (Words{"GEN", "EXO", "LEV", "NUM", "DEU"}));
  ASSERT_EQ(index.topics().size(), 3u);

  const Topic& love = index.topics()[0];
  EXPECT_EQ(love.words, (Words{"love"}));
  struct Expected {
    int book, chapter, verse, end, votes;
  };
  const Expected expected[] = {{0, 1, 1, 0, 100}, {0, 1, 2, 5, 50}, {0, 1, 3, 0, 40}, {0, 1, 4, 0, 30},
                               {0, 1, 6, 0, 30},  {0, 1, 7, 0, 30}, {0, 1, 8, 9, 20}, {1, 3, 4, 0, 1}};
  ASSERT_EQ(love.verse_entries.size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const TopicalEntry& e = love.verse_entries[i];
    EXPECT_EQ(e.book_index, expected[i].book) << i;
    EXPECT_EQ(e.chapter_number, expected[i].chapter) << i;
    EXPECT_EQ(e.verse_number, expected[i].verse) << i;
    EXPECT_EQ(e.verse_end().value_or(0), expected[i].end) << i;
    EXPECT_EQ(e.votes, static_cast<std::uint32_t>(expected[i].votes)) << i;
  }
  EXPECT_EQ(index.topics()[1].words, (Words{"faith", "hope"}));
  EXPECT_EQ(index.topics()[1].verse_entries.size(), 1u);
  // A name of stop words only has no words and is found by no query.
  EXPECT_TRUE(index.topics()[2].words.empty());
  EXPECT_EQ(index.topics_with("love").size(), 1u);
  EXPECT_EQ(index.topics_with("hope")[0], 1u);
  EXPECT_TRUE(index.topics_with("the").empty());
  EXPECT_EQ(index.entry_count(), 10u);
}

TEST(TopicalParse, EmptyAndHostileTexts) {
  EXPECT_TRUE(TopicalIndex::parse("", small_canon()).topics().empty());
  EXPECT_TRUE(TopicalIndex::parse("\n\n\r\n\t\t\t\n", small_canon()).topics().empty());
  EXPECT_TRUE(TopicalIndex::parse("love\t01001001\t\t10\r\n", {}).topics().empty());
  const std::string binary("\0\xFF\t01001001\t\t10\n", 16);
  EXPECT_EQ(TopicalIndex::parse(binary, small_canon()).topics().size(), 1u);
}

TEST(TopicalLookup, ScoringExamples) {
  // GEN 1:1 .. in the small canon.
  const std::string text =
      "love\t01001001\t\t100\n"
      "love\t01001002\t\t50\n"
      "faith hope\t02001001\t\t10\n"
      "faith\t03001001\t\t20\n"
      "faith\t03001002\t03001004\t20\n"  // same score as 3:1, later in the canon
      "hope love joy\t04001001\t\t8\n"
      "hope love joy\t01001002\t01001009\t4\n"
      "love\t01001002\t\t50\n"           // listed twice in one topic
      "peace\t05001001\t05001003\t1\n"
      "peace\t05001001\t05001009\t1\n";
  const TopicalIndex index = TopicalIndex::parse(text, small_canon());

  struct Case {
    const char* query;
    std::vector<std::string> refs;
    std::vector<float> scores;
  };
  const Case cases[] = {
      // Topic "love": 100 and 50 (+50) votes, M = 100. "hope love joy" (W = 3)
      // takes part too, since all of the query's words are among its words:
      // factor 1/3, M = 8.
      {"love", {"GEN 1:2", "GEN 1:1", "NUM 1:1"}, {1.0f + 4 * (1.0f / 3) / 8, 1.0f, 1.0f / 3}},
      // Two query words: a topic sharing one takes part (1/2 >= 0.5).
      {"faith charity", {"LEV 1:1", "LEV 1:2-4", "EXO 1:1"}, {0.5f, 0.5f, 0.25f}},
      // Three query words: "faith" (W = 1) takes part as its only word is
      // among them; "faith hope" shares one of its two and one of three: out.
      {"faith grace mercy", {"LEV 1:1", "LEV 1:2-4"}, {1.0f / 3, 1.0f / 3}},
      // The range end comes from the first entry to reach the verse.
      {"peace", {"DEU 1:1-3"}, {2.0f}},
      {"what does the bible say", {}, {}},
      {"", {}, {}},
      {"unknown", {}, {}},
  };
  for (const Case& c : cases) {
    auto hits = topical_lookup(index, c.query, 20);
    EXPECT_EQ(refs(hits), c.refs) << c.query;
    for (std::size_t i = 0; i < hits.size() && i < c.scores.size(); ++i)
      EXPECT_FLOAT_EQ(hits[i].score, c.scores[i]) << c.query << " #" << i;
  }
  EXPECT_TRUE(topical_lookup(index, "love", 0).empty());
  EXPECT_EQ(refs(topical_lookup(index, "love", 1)), (std::vector<std::string>{"GEN 1:2"}));
}

TEST(TopicalLookup, SingleTopicExampleAndCanonTieBreak) {
  const std::string text =
      "love\t01001001\t\t100\n"
      "love\t01001002\t\t50\n"
      "mercy\t05001001\t\t10\n"
      "mercy\t01002001\t\t10\n"
      "mercy\t02001001\t\t10\n"
      "mercy\t01001009\t\t10\n";
  const TopicalIndex index = TopicalIndex::parse(text, small_canon());
  auto love = topical_lookup(index, "Love", 20);
  ASSERT_EQ(refs(love), (std::vector<std::string>{"GEN 1:1", "GEN 1:2"}));
  EXPECT_EQ(love[0].score, 1.0f);
  EXPECT_EQ(love[1].score, 0.5f);
  // Equal scores: book, chapter, verse of the canon, not text order.
  EXPECT_EQ(refs(topical_lookup(index, "mercy", 20)),
            (std::vector<std::string>{"GEN 1:9", "GEN 2:1", "EXO 1:1", "DEU 1:1"}));
}

}  // namespace
}  // namespace scripture
