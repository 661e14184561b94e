// Verse word index and keyword search.
//
// One document per verse: the same book, chapter and verse in several
// translations is one verse of the index, indexed with the words of each of
// them. A search ranks verses with Okapi BM25 (k1 = 1.2, b = 0.5) over the
// normal forms of the word normaliser, skips words found in more than 8% of
// the verses, and multiplies the score of a verse that matches m query words
// by (m - 1) * 0.5 + 1.
//
// Each word holds at most one posting per verse: a verse met again (in the
// second translation, or a repeated row) keeps the larger of the two counts.
// So a word's document frequency counts verses, not verse texts, and a word
// used by both translations of a verse counts as one match, not two.
#pragma once

#include "result.h"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace scripture {

struct TopicVerse {
  std::uint16_t book_index = 0;  // into TopicIndex::book_ids()
  std::uint16_t chapter_number = 0;
  std::uint16_t verse_number = 0;
  // Indexed words of the verse's text, every occurrence counted; the larger
  // count where the verse is in several translations.
  std::uint16_t length = 0;
};

struct TopicPosting {
  std::uint32_t verse_index = 0;
  std::uint16_t frequency = 0;  // occurrences in one translation's text
};

struct TopicHit {
  std::string book_id;
  std::uint32_t chapter_number = 0;
  std::uint32_t verse_number = 0;
  float score = 0;
};

class TopicIndex {
 public:
  TopicIndex() = default;

  // Every verse of the given translations, read in that order from the
  // database at `db_path` (opened read-only: a missing file is an error and
  // is never created). Fails as a whole with the database's error text.
  static rt::Result<TopicIndex> build(const std::filesystem::path& db_path,
                                      std::span<const std::string> translation_ids);

  // Book ids in the order the build first met them.
  const std::vector<std::string>& book_ids() const { return book_ids_; }
  // Verses in the order the build first met them; a verse index is a position.
  const std::vector<TopicVerse>& verses() const { return verses_; }
  // The postings of a normal form, ascending by verse index; empty when absent.
  std::span<const TopicPosting> postings(std::string_view word) const;
  std::size_t word_count() const { return postings_.size(); }
  float average_length() const { return average_length_; }

  // Bytes held by the index (an estimate for the hash map).
  std::size_t memory_bytes() const;

 private:
  friend struct TopicIndexBuilder;
  std::vector<std::string> book_ids_;
  std::vector<TopicVerse> verses_;
  std::unordered_map<std::string, std::vector<TopicPosting>> postings_;
  float average_length_ = 0;
};

// The verses for `query` (weight 1.0 per word) and `secondary_terms` (0.5 per
// word; a word already met counts once, at its first weight), best first, at
// most `limit`. Never fails: no usable word gives an empty list.
std::vector<TopicHit> topic_search(const TopicIndex& index, std::string_view query,
                                   std::span<const std::string> secondary_terms, std::size_t limit);

}  // namespace scripture
