// Topical index and topic lookup.
//
// The program carries a topical index text: topics (short lower-case
// phrases) with verses or verse ranges and a vote count for each. A lookup
// finds the topics that share words with the query and ranks their verses by
// votes, scaled per topic by how well its words and the query's words cover
// each other.
//
// Text format: UTF-8 lines ending in LF (one CR before it is dropped); a line
// starting with "#" is a comment; every other line is
//   topic name TAB first verse TAB [last verse] TAB votes
// with verse codes BBCCCVVV (book number of the canon from 1, chapter, verse)
// and decimal votes. Lines that do not fit are skipped.
#pragma once

#include "canon.h"
#include "result.h"
#include "topic.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace scripture {

struct TopicalEntry {
  std::uint8_t book_index = 0;  // book number - 1
  std::uint16_t chapter_number = 0;
  std::uint16_t verse_number = 0;
  std::uint16_t end = 0;  // last verse of a range in the same chapter; 0 for a single verse
  std::uint32_t votes = 0;

  std::optional<std::uint16_t> verse_end() const {
    return end ? std::optional<std::uint16_t>(end) : std::nullopt;
  }
};

struct Topic {
  std::vector<std::string> words;  // topic_words of the name
  std::vector<TopicalEntry> verse_entries;  // in text order
};

struct TopicalHit {
  std::string book_id;
  std::uint32_t chapter_number = 0;
  std::uint32_t verse_number = 0;
  std::optional<std::uint32_t> verse_end;  // from the entry that first reached the verse
  float score = 0;
};

class TopicalIndex {
 public:
  TopicalIndex() = default;

  // Never fails; only each book's id is used, in canon order.
  static TopicalIndex parse(std::string_view text, std::span<const CanonBook> books);

  const std::vector<std::string>& book_ids() const { return book_ids_; }
  // In the order each name first occurs in the text.
  const std::vector<Topic>& topics() const { return topics_; }
  // The topics whose words hold `word`, ascending; empty when none.
  std::span<const std::uint32_t> topics_with(std::string_view word) const;
  std::size_t word_count() const { return word_topics_.size(); }
  std::size_t entry_count() const;

  // Bytes held by the index (an estimate for the hash map).
  std::size_t memory_bytes() const;

 private:
  std::vector<std::string> book_ids_;
  std::vector<Topic> topics_;
  std::unordered_map<std::string, std::vector<std::uint32_t>> word_topics_;
};

// The words of a topic name or a query, sorted and without repeats: stop
// words dropped (compared lower-cased, before apostrophes go), the names
// lord, christ and jesus dropped when other words are present, each word
// through normalize_query_word.
std::vector<std::string> topic_words(std::string_view text);

// The verses of the topics matching `query`, best first, at most `limit`.
// Topics are visited in index order, so scores and range ends are the same
// on every run. Never fails.
std::vector<TopicalHit> topical_lookup(const TopicalIndex& index, std::string_view query, std::size_t limit);

// The topical index text assembled into the library at build time.
std::string_view embedded_topical_text();

// The two indexes of the verse search, shared read-only by every request.
struct SearchIndexes {
  std::shared_ptr<const TopicalIndex> topical;
  std::shared_ptr<const TopicIndex> topic;
};

// The translations the verse word index reads; the built-in database's second
// translation is eng_web.
inline constexpr std::string_view kSearchTranslations[] = {"eng_kjv", "eng_web"};

// The canon of eng_kjv, the verse word index over kSearchTranslations and the
// embedded topical index, from the database at `db_path`. Fails with the
// database's error text; no partial pair is returned.
rt::Result<SearchIndexes> build_search_indexes(const std::filesystem::path& db_path);

}  // namespace scripture
