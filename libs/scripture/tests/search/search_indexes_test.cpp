// The search index pair over the built-in database and the embedded topical
// index generated from Nave's Topical Bible.
#include "topical.h"

#include "bible_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace scripture {
namespace {

namespace fs = std::filesystem;

// Builds the topical index and the word index once from the built-in database, then checks them
// against the embedded topical text and the eng_kjv canon: record counts, verse ranges, common
// topics, known verses and bad queries. The shared fixture keeps both indexes and the canon on the
// heap for the whole suite; SetUpTestSuite creates them and TearDownTestSuite deletes them. The
// last test instead builds from fixture databases in a temporary directory and does not need the
// built-in file.
fs::path builtin_db() {
  const char* build = std::getenv("LUMARION_BUILD_DIR");
  return fs::path(build ? build : "build") / "bin" / "resources" / "bible.db";
}

// Built once for the whole suite: it reads both translations.
class BuiltinSearchIndexes : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto built = build_search_indexes(builtin_db());
    ASSERT_TRUE(built) << built.error();
    // Moved onto the heap so every test of the fixture reads the same built indexes.
    indexes_ = new SearchIndexes(std::move(*built));
    auto canon = Canon::load(builtin_db(), "eng_kjv");
    ASSERT_TRUE(canon) << canon.error();
    canon_ = new Canon(std::move(*canon));
  }
  static void TearDownTestSuite() {
    delete indexes_;
    delete canon_;
  }
  static SearchIndexes* indexes_;
  static Canon* canon_;
};
SearchIndexes* BuiltinSearchIndexes::indexes_ = nullptr;
Canon* BuiltinSearchIndexes::canon_ = nullptr;

TEST_F(BuiltinSearchIndexes, EmbeddedTextIsWellFormedAndEveryRecordParses) {
  const std::string_view text = embedded_topical_text();
  ASSERT_GT(text.size(), 1'000'000u);
  ASSERT_EQ(text.front(), '#');
  ASSERT_TRUE(text.ends_with("\r\n"));
  // Every line but the comment is a record the parser keeps.
  std::size_t lines = 0, comments = 0;
  // Walks the text line by line. Each line must be non-empty and end in CR LF, and the count feeds
  // the entry total checked below.
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t end = text.find('\n', pos);
    ASSERT_NE(end, std::string_view::npos);
    ASSERT_GT(end, pos);
    ASSERT_EQ(text[end - 1], '\r') << "line at byte " << pos;
    if (text[pos] == '#') ++comments;
    ++lines;
    pos = end + 1;
  }
  EXPECT_EQ(comments, 1u);
  const TopicalIndex& topical = *indexes_->topical;
  // Each line except the one comment line must become exactly one entry.
  EXPECT_EQ(topical.entry_count(), lines - comments);
  EXPECT_GT(topical.topics().size(), 5000u);
  EXPECT_EQ(topical.book_ids().size(), 66u);
}

TEST_F(BuiltinSearchIndexes, EveryTopicalVerseExistsInTheKingJamesCanon) {
  const TopicalIndex& topical = *indexes_->topical;
  std::size_t entries = 0;
  for (const Topic& topic : topical.topics()) {
    for (const TopicalEntry& e : topic.verse_entries) {
      ++entries;
      // Each entry must point at a real verse: book inside the canon, chapter within the book's
      // chapter count, and verse within that chapter's last verse.
      ASSERT_LT(e.book_index, canon_->size());
      const CanonBook& book = (*canon_)[e.book_index];
      ASSERT_GE(e.chapter_number, 1);
      ASSERT_LE(e.chapter_number, book.last_verses.size()) << book.id;
      const auto last = book.last_verses[e.chapter_number - 1];
      ASSERT_GE(e.verse_number, 1) << book.id << " " << e.chapter_number;
      ASSERT_LE(e.verse_number, last) << book.id << " " << e.chapter_number;
      // A range end must lie after its start and inside the same chapter.
      if (e.verse_end()) {
        ASSERT_GT(*e.verse_end(), e.verse_number);
        ASSERT_LE(*e.verse_end(), last);
      }
      ASSERT_GE(e.votes, 10u);
    }
  }
  EXPECT_GT(entries, 100'000u);
}

TEST_F(BuiltinSearchIndexes, CommonTopicsAreThere) {
  const TopicalIndex& topical = *indexes_->topical;
  for (const char* word : {"love", "faith", "prayer", "forgiveness", "grace", "hope", "peace", "salvation",
                           "repentance", "baptism", "joy", "marriage", "death", "sin", "heaven",
                           "resurrection", "patience", "humility", "money", "children"}) {
    // Each topic word must normalise to a single word so it can be looked up directly.
    const std::vector<std::string> words = topic_words(word);
    ASSERT_EQ(words.size(), 1u) << word;
    // A topic named by the word alone, with verses.
    bool alone = false;
    for (std::uint32_t t : topical.topics_with(words[0])) {
      const Topic& topic = topical.topics()[t];
      // Only a topic whose whole word list equals that word counts, and it needs at least one
      // verse.
      if (topic.words == words && !topic.verse_entries.empty()) alone = true;
    }
    EXPECT_TRUE(alone) << word;
    EXPECT_EQ(topical_lookup(topical, word, 20).size(), 20u) << word;
  }
  // The module has no entry of their own for these, but headings and items name them.
  for (const char* word : {"fear", "healing", "anxiety", "worry"})
    EXPECT_FALSE(topical_lookup(topical, word, 20).empty()) << word;
}

TEST_F(BuiltinSearchIndexes, KnownVersesAreFound) {
  struct Case {
    const char* query;
    std::string ref;  // among the first 20
    bool topical;     // from the topical index, else the word index
  };
  const Case cases[] = {
      {"forgiveness of sins", "", true},
      {"Jesus wept", "JHN 11:35", false},
      {"God so loved the world", "JHN 3:16", false},
      {"the Lord is my shepherd", "PSA 23:1", false},
      {"love is patient and kind", "1CO 13:4", false},
      {"lord's prayer", "MAT 6:9", true},
      {"pray without ceasing", "1TH 5:17", true},
  };
  for (const Case& c : cases) {
    std::vector<std::string> found;
    // Topical cases go to the topical index; the others go to the word index with no secondary
    // words.
    if (c.topical) {
      for (const TopicalHit& h : topical_lookup(*indexes_->topical, c.query, 20))
        found.push_back(h.book_id + " " + std::to_string(h.chapter_number) + ":" + std::to_string(h.verse_number));
    } else {
      for (const TopicHit& h : topic_search(*indexes_->topic, c.query, {}, 20))
        found.push_back(h.book_id + " " + std::to_string(h.chapter_number) + ":" + std::to_string(h.verse_number));
    }
    EXPECT_FALSE(found.empty()) << c.query;
    // An empty ref only asks that some hit was found.
    if (!c.ref.empty()) {
      EXPECT_NE(std::find(found.begin(), found.end(), c.ref), found.end()) << c.query;
    }
  }
}

TEST_F(BuiltinSearchIndexes, WordIndexHoldsEachVerseOnce) {
  const TopicIndex& topic = *indexes_->topic;
  // KJV's 31,102 verses and the few the WEB numbers on its own (Romans
  // 14:24-26, 3 John 15).
  EXPECT_GE(topic.verses().size(), 31'102u);
  EXPECT_LE(topic.verses().size(), 31'110u);
  // A set keyed on book, chapter and verse; an equal size means no verse was stored twice.
  std::set<std::tuple<std::uint16_t, std::uint16_t, std::uint16_t>> keys;
  for (const TopicVerse& v : topic.verses()) keys.insert({v.book_index, v.chapter_number, v.verse_number});
  EXPECT_EQ(keys.size(), topic.verses().size());
  EXPECT_EQ(topic.book_ids().size(), 66u);
  // Average verse length in words, bounded on both sides.
  EXPECT_GT(topic.average_length(), 20.0f);
  EXPECT_LT(topic.average_length(), 40.0f);
}

TEST_F(BuiltinSearchIndexes, BadQueriesAreEmptyOrBoundedAndDoNotThrow) {
  std::string huge;
  while (huge.size() < 1'000'000) huge += "love mercy the walketh \xE2\x80\x99 grace ";
  std::string punctuation(1'000'000, '!');
  struct Case {
    std::string query;
    bool empty;
  };
  const Case cases[] = {
      {"", true},
      {"   \t\n  ", true},
      {"what does the bible say", true},
      {"?!., ;:--", true},
      {punctuation, true},
      {std::string("\xFF\xFE\xC0\x80", 4), true},
      {huge, false},
  };
  for (const Case& c : cases) {
    const auto topical = topical_lookup(*indexes_->topical, c.query, 20);
    const auto words = topic_search(*indexes_->topic, c.query, {}, 20);
    if (c.empty) {
      EXPECT_TRUE(topical.empty()) << c.query.substr(0, 40);
      // The word index has no stop list: only words without letters or
      // digits find nothing there.
      if (c.query != "what does the bible say") {
        EXPECT_TRUE(words.empty()) << c.query.substr(0, 40);
      }
    } else {
      EXPECT_EQ(topical.size(), 20u);
      EXPECT_EQ(words.size(), 20u);
    }
  }
}

TEST(BuildSearchIndexes, FailsWithTheDatabaseError) {
  const fs::path dir = fixtures::make_temp_dir("search-indexes");
  const fs::path missing = dir / "bible.db";
  auto built = build_search_indexes(missing);
  ASSERT_FALSE(built);
  // SQLite's own open error is passed through, and the missing file must not be created.
  EXPECT_EQ(built.error(), "unable to open database file");
  EXPECT_FALSE(fs::exists(missing));

  // A canon but no verses table: the word index build fails.
  fixtures::BibleSpec spec = fixtures::sample_bible();
  spec.has_verse_table = false;
  spec.verses.clear();
  fixtures::write_bible_db(dir / "no-verses.db", spec);
  built = build_search_indexes(dir / "no-verses.db");
  ASSERT_FALSE(built);
  // The failure must name the missing table.
  EXPECT_NE(built.error().find("ChapterVerse"), std::string::npos) << built.error();

  // The sample Bible: both indexes, the topical one over its three books only.
  fixtures::write_sample_bible_db(dir / "sample.db");
  built = build_search_indexes(dir / "sample.db");
  ASSERT_TRUE(built) << built.error();
  // Seven verses in the word index, and the topical index covers only the sample's three books.
  EXPECT_EQ(built->topic->verses().size(), 7u);
  EXPECT_EQ(built->topical->book_ids().size(), 3u);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace scripture
