// Quotation detection: recognises a text that reads out or closely paraphrases
// a verse without naming it ("for God so loved the world that he gave ...").
//
// The index keeps every verse of a few translations as numeric word ids (the
// normal forms of the word normaliser, so King James wording and spoken
// English meet), a weight per word (rare words weigh more) and, for every run
// of three consecutive words, the verses that contain it. A text's three-word
// runs pick at most 24 candidate verses; each is aligned with the text by a
// weighted longest common subsequence and kept when the aligned words weigh
// at least 16 and number at least five.
//
// The index is built once per scripture engine, and a process holds two
// engines, so it is stored flat: all verse texts in one buffer, all word ids
// in one array, and the three-word runs as sorted keys grouped by their first
// word with one shared array of row numbers.
#pragma once

#include "result.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace scripture {

// Word id of a text word that the index has never seen: it takes part in
// the alignment but matches nothing.
inline constexpr std::uint32_t kOutOfVocabulary = 0xFFFFFFFFu;

struct QuoteConstants {
  static constexpr float kWeightFloor = 0.1f;
  static constexpr std::size_t kPostingLimit = 60;
  static constexpr std::size_t kCandidateLimit = 24;
  static constexpr float kMinimumScore = 16.0f;
  static constexpr std::uint64_t kMinimumMatchedWords = 5;
};

// One verse of one translation; its text and words live in the index.
struct QuoteVerse {
  std::uint16_t translation = 0;  // index into translations()
  std::uint16_t book = 0;         // index into books()
  std::uint16_t chapter = 0;
  std::uint16_t verse = 0;
};

struct QuoteMatch {
  std::string translation_id;
  std::string book_id;
  std::uint32_t chapter = 0;
  std::uint32_t verse = 0;
  std::string text;  // as stored in the database
  std::uint64_t matched_words = 0;
  float coverage = 0;  // matched_words / verse word count (at least 1)
  float score = 0;     // total weight of the matched words
};

class QuoteIndex {
 public:
  QuoteIndex() = default;

  // Reads every verse of the given translations, in that order, from the
  // database at `db_path` (opened read-only). Fails as a whole with the
  // database's error text.
  static rt::Result<QuoteIndex> build(const std::filesystem::path& db_path,
                                      std::span<const std::string> translation_ids);

  const std::vector<std::string>& translations() const { return translations_; }
  const std::vector<std::string>& books() const { return books_; }

  std::size_t row_count() const { return rows_.size(); }
  const QuoteVerse& row(std::uint32_t row) const { return rows_[row]; }
  std::string_view text(std::uint32_t row) const;
  std::span<const std::uint32_t> words(std::uint32_t row) const;

  std::span<const float> weights() const { return weights_; }
  std::size_t vocabulary_size() const { return vocabulary_.size(); }
  // The id of a normal form, or kOutOfVocabulary.
  std::uint32_t word_id(const std::string& normal_form) const;

  std::size_t trigram_count() const { return pair_keys_.size(); }
  // The rows holding the run (a, b, c), ascending without repeats; empty when
  // no row holds it.
  std::span<const std::uint32_t> trigram_rows(std::uint32_t a, std::uint32_t b,
                                              std::uint32_t c) const;

  // Bytes held by the index's own arrays and maps (an estimate for the maps).
  std::size_t memory_bytes() const;

 private:
  std::vector<std::string> translations_;
  std::vector<std::string> books_;
  std::vector<QuoteVerse> rows_;
  std::string text_buffer_;                  // every row's text, in row order
  std::vector<std::uint32_t> text_offsets_;  // rows + 1 entries
  std::vector<std::uint32_t> word_ids_;      // every row's words, in row order
  std::vector<std::uint32_t> word_offsets_;  // rows + 1 entries
  std::vector<float> weights_;
  std::unordered_map<std::string, std::uint32_t> vocabulary_;
  // Three-word runs: those starting with word a are entries
  // [first_offsets_[a], first_offsets_[a + 1]) of pair_keys_, sorted by the
  // packed (b << 32 | c); entry e's rows are
  // [posting_offsets_[e], posting_offsets_[e + 1]) of postings_.
  std::vector<std::uint32_t> first_offsets_;
  std::vector<std::uint64_t> pair_keys_;
  std::vector<std::uint32_t> posting_offsets_;
  std::vector<std::uint32_t> postings_;
};

// The verses quoted in `text`, best score first, at most one per book,
// chapter and verse, at most 24. Never fails.
std::vector<QuoteMatch> detect_quotes(const QuoteIndex& index, std::string_view text);

// Aligns the text's word ids (kOutOfVocabulary for unknown words) with one
// row; the match, or nothing when it weighs less than 16 or matches fewer than
// five words.
std::optional<QuoteMatch> align_score(const QuoteIndex& index,
                                      std::span<const std::uint32_t> text_ids,
                                      std::uint32_t row);

}  // namespace scripture
