#include "transcript_detection.h"

#include "quote.h"
#include "reference.h"
#include "tokens.h"

namespace scripture {

namespace {

std::string chapter_key(std::string_view book_id, std::uint32_t chapter) {
  return reference_key(book_id, chapter, std::nullopt);
}

Detection reference_detection(const DetectedReference& ref) {
  return Detection{ref.book_id, ref.chapter, ref.verse, ref.verse_end, Detection::Source::Reference};
}

Detection quote_detection(const QuoteMatch& match) {
  return Detection{match.book_id, match.chapter, match.verse, std::nullopt, Detection::Source::Quote};
}

void clear_utterance(LiveDetectionState& state) {
  state.recent.clear();
  state.recent_keys.clear();
  state.recent_chapters.clear();
}

}  // namespace

bool final_quote_accepted(const QuoteMatch& match, std::size_t position) {
  return (position == 0 && (match.matched_words > 7 || match.coverage >= 0.7f)) ||
         (match.matched_words >= 7 && match.coverage >= 0.6f);
}

bool interim_quote_accepted(std::span<const QuoteMatch> matches) {
  if (matches.empty()) return false;
  const QuoteMatch& best = matches.front();
  const bool strong = best.matched_words > 7 || best.coverage >= 0.7f;
  const bool clear = matches.size() == 1 || best.score >= 1.2f * matches[1].score;
  return strong && clear;
}

void merge_detection(LiveDetectionState& state, const Detection& detection, float segment_time,
                     std::vector<Detection>& out) {
  std::string key = detection_key(detection);
  if (state.recent_keys.contains(key)) return;
  // A negative difference (the clock restarts with every listening run)
  // counts as inside the window.
  const bool suppressed = state.last_reported && state.last_reported->key == key &&
                          segment_time - state.last_reported->time < kRepeatWindowSeconds;
  state.last_reported = LastReported{key, segment_time};
  state.recent.push_back(detection);
  state.recent_keys.insert(std::move(key));
  state.recent_chapters.insert(chapter_key(detection.book_id, detection.chapter));
  if (!suppressed) out.push_back(detection);
}

std::vector<Detection> detect_in_final_segment(LiveDetectionState& state, std::string_view text,
                                               float segment_time) {
  std::vector<Detection> out;
  std::vector<DetectedReference> refs = detect_references(state.engine, text);
  std::erase_if(refs, [](const DetectedReference& r) { return r.confidence == 0; });

  for (const DetectedReference& ref : refs)
    if (ref.verse) merge_detection(state, reference_detection(ref), segment_time, out);
  for (const DetectedReference& ref : refs) {
    if (ref.verse) continue;
    if (state.recent_chapters.contains(chapter_key(ref.book_id, ref.chapter))) continue;
    merge_detection(state, reference_detection(ref), segment_time, out);
  }

  const std::vector<QuoteMatch> quotes = detect_quotes(state.engine.quotes, text);
  for (std::size_t i = 0; i < quotes.size(); ++i)
    if (final_quote_accepted(quotes[i], i)) merge_detection(state, quote_detection(quotes[i]), segment_time, out);

  state.interim_counts.clear();
  clear_utterance(state);
  return out;
}

std::vector<Detection> detect_in_interim_segment(LiveDetectionState& state, std::string_view text,
                                                 float segment_time) {
  std::vector<Detection> out;
  std::unordered_map<std::string, std::uint32_t> counts;
  auto count_of = [&](const std::string& key) -> std::uint32_t {
    const auto it = state.interim_counts.find(key);
    const std::uint32_t count = it == state.interim_counts.end() ? 1 : it->second + 1;
    counts[key] = count;
    return count;
  };

  for (const DetectedReference& ref : detect_references(state.engine, text)) {
    if (ref.confidence == 0 || !ref.verse) continue;
    const Detection detection = reference_detection(ref);
    const std::uint32_t count = count_of(detection_key(detection));
    if ((ref.confidence == 2 && !ref.at_end) || count >= 2)
      merge_detection(state, detection, segment_time, out);
  }

  const std::vector<QuoteMatch> quotes = detect_quotes(state.engine.quotes, text);
  if (interim_quote_accepted(quotes)) {
    const Detection detection = quote_detection(quotes.front());
    if (count_of(detection_key(detection)) >= 2) merge_detection(state, detection, segment_time, out);
  }

  state.interim_counts = std::move(counts);
  return out;
}

InBookCue parse_in_book_cue(std::string_view text) {
  const std::vector<Token> tokens = tokenize(text);
  const std::size_t n = tokens.size();
  InBookCue cue;
  std::size_t j = 0;
  while (j < n) {
    const Token& token = tokens[j];
    if (!token.is_word()) {
      ++j;
      continue;
    }
    if (is_chapter_word(token.text) && j + 1 < n && tokens[j + 1].is_number()) {
      const std::uint32_t chapter = tokens[j + 1].value;
      std::size_t k = j + 2;
      if (k < n && (tokens[k].is_colon() || is_verse_marker(tokens[k]))) ++k;
      const std::uint32_t verse = k < n && tokens[k].is_number() ? tokens[k].value : 1;
      cue = InBookCue{InBookCue::Chapter, chapter, verse};
      j = k + 1;
    } else if (is_verse_marker(token.text) && j + 1 < n && tokens[j + 1].is_number()) {
      cue = InBookCue{InBookCue::Verse, 0, tokens[j + 1].value};
      j += 2;
    } else {
      ++j;
    }
  }
  return cue;
}

}  // namespace scripture
