// Transcript detection: which verses to announce for each transcript segment
// of a live session, and in-book cues ("chapter five", "verse twelve").
//
// Interim segments are re-transcribed about once a second while the speaker
// is still talking, so a growing text must not announce a reference before it
// is complete: an interim reference is announced at once only when it is
// confident and something was said after its numbers, otherwise once two
// interim segments in a row held it; an interim quotation always needs two.
// The final segment announces whatever passes its thresholds and clears the
// memory of the utterance. One key is not announced again within 30 seconds
// of segment time unless another detection came in between.
//
// Per segment the speech worker calls detect_in_final_segment or
// detect_in_interim_segment, then detect_references on the same text, then,
// for a final text without any reference, parse_in_book_cue.
#pragma once

#include "scripture_engine.h"

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace scripture {

inline constexpr float kRepeatWindowSeconds = 30.0f;

std::vector<Detection> detect_in_final_segment(LiveDetectionState& state, std::string_view text,
                                               float segment_time);
std::vector<Detection> detect_in_interim_segment(LiveDetectionState& state, std::string_view text,
                                                 float segment_time);

// The step every detection passes: dropped when `recent` already holds its
// key; otherwise remembered, and appended to `out` unless it repeats the last
// reported key less than 30 s after it.
void merge_detection(LiveDetectionState& state, const Detection& detection, float segment_time,
                     std::vector<Detection>& out);

// The quotation thresholds: in a final segment, a match at `position` of the
// result (0 for the best); in an interim segment, the best match of the list,
// which must also stand clear of the runner-up.
bool final_quote_accepted(const QuoteMatch& match, std::size_t position);
bool interim_quote_accepted(std::span<const QuoteMatch> matches);

struct InBookCue {
  enum Kind : std::uint8_t { Verse = 0, Chapter = 1, None = 2 };
  std::uint8_t kind = None;
  std::uint32_t chapter = 0;  // chapter cue only
  std::uint32_t verse = 0;    // chapter and verse cues; 1 when a chapter cue names no verse

  bool operator==(const InBookCue&) const = default;
};

// The chapter or verse cue of a text said as a request: the whole utterance,
// or led by a verb ("turn with me to chapter five"); of cues in a row the
// last. None for a cue inside a statement. No vocabulary, no book names.
InBookCue parse_in_book_cue(std::string_view text);

}  // namespace scripture
