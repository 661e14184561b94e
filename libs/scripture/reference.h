// Reference detection: finds spoken or written scripture references in text
// ("John three sixteen", "turn to Romans 8 verse 28", "Psalm twenty three").
//
// Speech recognition mishears, so the detector is tolerant (misheard names
// through the vocabulary's homophones and similar spelling, "to" for two,
// "for" for four, "316" for 3:16) and grades every find with a confidence
// class: a name that is also an everyday word (Mark, Job, Acts), a name found
// only by similar spelling, or a bare chapter lowers it unless cue words
// ("turn to", "chapter", "verse", a colon) back it up. Callers choose how
// strict to be. Every returned chapter and verse lies inside the canon.
#pragma once

#include "tokens.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace scripture {

class ScriptureEngine;

struct DetectedReference {
  std::string book_id;    // canon book id, e.g. "PSA"
  std::string book_name;  // common name as stored
  std::uint32_t chapter = 0;
  std::optional<std::uint32_t> verse;      // absent for a whole chapter
  std::optional<std::uint32_t> verse_end;  // only when greater than verse
  bool at_end = false;        // nothing follows the reference's numbers
  std::uint8_t confidence = 0;  // 0, 1 or 2
  bool inexact = false;       // the name was misheard (homophone or similar spelling)

  bool operator==(const DetectedReference&) const = default;
};

struct BookMatch {
  std::size_t book_index = 0;
  std::size_t next = 0;  // first token after the name
  bool inexact = false;
  bool ambiguous = false;  // a one-word name that is also an everyday word or a person's name
};

// Whole-word tests over Word tokens.
bool is_chapter_word(std::string_view word);
bool is_verse_marker(std::string_view word);
bool is_verse_marker(const Token& token);

// The book name starting at `position` (an ordinal 1 to 3 may lead it), or
// nothing.
std::optional<BookMatch> match_book_at(const ScriptureEngine& engine,
                                       std::span<const Token> tokens, std::size_t position);

// Every reference in the text, in text order, every confidence class.
std::vector<DetectedReference> detect_references(const ScriptureEngine& engine,
                                                 std::string_view text);

// "PSA 23:1"; "PSA 23" without a verse. Decimal, no leading zeros.
std::string reference_key(std::string_view book_id, std::uint32_t chapter,
                          std::optional<std::uint32_t> verse);

// The keys of the references with a verse (a range gives its first verse),
// sorted byte-wise, each once.
std::vector<std::string> references_in_text(const ScriptureEngine& engine, std::string_view text);

// Similarity of two texts over their code points, each from 0 to 1.
double jaro_winkler(std::u32string_view a, std::u32string_view b);
double normalized_levenshtein(std::u32string_view a, std::u32string_view b);

}  // namespace scripture
