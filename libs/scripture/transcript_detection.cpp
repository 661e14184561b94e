#include "transcript_detection.h"

#include "quote.h"
#include "reference.h"
#include "tokens.h"

#include <algorithm>
#include <array>
#include <optional>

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
  // A time before the last report belongs to a new listening run (its clock
  // starts again at 0): not a repeat.
  const float since = state.last_reported ? segment_time - state.last_reported->time : 0.0f;
  const bool suppressed = state.last_reported && state.last_reported->key == key && since >= 0.0f &&
                          since < kRepeatWindowSeconds;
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

namespace {

using namespace std::string_view_literals;

// Words a speaker puts before or after a command without changing it.
constexpr std::array kCourtesyWords{"please"sv, "okay"sv, "ok"sv, "now"sv, "so"sv, "and"sv, "then"sv,
                                    "alright"sv, "right"sv, "lets"sv, "thanks"sv};
// "let us", "can you", "shall we" ... before a request.
constexpr std::array kAskingWords{"let"sv, "can"sv, "could"sv, "would"sv, "will"sv, "shall"sv};
constexpr std::array kAskedWords{"us"sv, "you"sv, "we"sv};
// Verbs that lead a cue as a request to show it ("turn with me to chapter 5").
constexpr std::array kCueVerbs{"go"sv, "turn"sv, "read"sv, "show"sv, "open"sv, "display"sv, "jump"sv, "look"sv};
// What may stand between such a verb and the cue.
constexpr std::array kCueLinks{"with"sv, "me"sv, "us"sv, "back"sv, "over"sv, "to"sv, "at"sv};
constexpr std::array kRangeWords{"to"sv, "through"sv, "thru"sv, "and"sv};

template <std::size_t N>
bool word_of(const Token& token, const std::array<std::string_view, N>& list) {
  return token.is_word() && std::find(list.begin(), list.end(), token.text) != list.end();
}

struct CueParse {
  InBookCue cue;
  std::size_t next = 0;
};

// One cue starting at j: chapter N, chapter N verse M, chapter N:M,
// chapter N and verse M, verse M; each may end with a range (verses 3 to 5).
std::optional<CueParse> cue_at(std::span<const Token> t, std::size_t j) {
  const std::size_t n = t.size();
  if (j + 1 >= n || !t[j].is_word() || !t[j + 1].is_number()) return std::nullopt;
  CueParse out;
  if (is_chapter_word(t[j].text)) {
    const std::uint32_t chapter = t[j + 1].value;
    std::size_t k = j + 2;
    std::uint32_t verse = 1;
    if (k + 2 < n && t[k].is_word("and") && is_verse_marker(t[k + 1]) && t[k + 2].is_number()) {
      verse = t[k + 2].value;
      k += 3;
    } else if (k + 1 < n && (t[k].is_colon() || is_verse_marker(t[k])) && t[k + 1].is_number()) {
      verse = t[k + 1].value;
      k += 2;
    }
    out = {InBookCue{InBookCue::Chapter, chapter, verse}, k};
  } else if (is_verse_marker(t[j])) {
    out = {InBookCue{InBookCue::Verse, 0, t[j + 1].value}, j + 2};
  } else {
    return std::nullopt;
  }
  if (out.next + 1 < n && word_of(t[out.next], kRangeWords) && t[out.next + 1].is_number()) out.next += 2;
  return out;
}

}  // namespace

// A cue counts only when it is said as a request: the whole utterance
// ("chapter six verse four"), or led by a verb at its start ("turn with me to
// chapter five, where ..."). A chapter or verse named inside a statement
// ("we will pick this up in chapter seven next month") is no cue: it would
// move the projector in the middle of a sermon.
InBookCue parse_in_book_cue(std::string_view text) {
  const std::vector<Token> tokens = tokenize(text);
  const std::size_t n = tokens.size();
  std::size_t j = 0;
  while (j < n && word_of(tokens[j], kCourtesyWords)) ++j;
  if (j + 1 < n && word_of(tokens[j], kAskingWords) && word_of(tokens[j + 1], kAskedWords)) j += 2;
  // "Look, ..." opens many a sentence; only "look at" asks for a passage.
  const bool led = j < n && word_of(tokens[j], kCueVerbs) &&
                   (!tokens[j].is_word("look") || (j + 1 < n && tokens[j + 1].is_word("at")));
  if (led) {
    ++j;
    while (j < n && word_of(tokens[j], kCueLinks)) ++j;
  }
  std::optional<CueParse> found = cue_at(tokens, j);
  if (!found) return {};
  // Cues in a row: the last one wins ("chapter 5 then verse 12").
  while (found->next + 1 < n && (tokens[found->next].is_word("then") || tokens[found->next].is_word("and"))) {
    std::optional<CueParse> more = cue_at(tokens, found->next + 1);
    if (!more) break;
    found = more;
  }
  std::size_t k = found->next;
  while (k < n && (word_of(tokens[k], kCourtesyWords) || tokens[k].is_word("you") || tokens[k].is_word("thank"))) ++k;
  return led || k == n ? found->cue : InBookCue{};
}

}  // namespace scripture
