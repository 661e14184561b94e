/*
 * Finds scripture references such as "john three sixteen" or "romans 8:28" in spoken or written
 * text. detect_references lower-cases the text, rewrites it with the engine's rules and tokenizes
 * it, then at each token tries match_book_at: an optional ordinal 1 to 3 and a book name, found
 * first through the engine's name lookup and otherwise by similar spelling when numbers or a
 * chapter or verse word follow. collect_numbers then gathers up to four numbers with their
 * markers, resolve turns them into a chapter and verse that the book really has, and confidence
 * grades the result from 0 to 2. references_in_text reduces the references that have a verse to
 * sorted, distinct keys.
 */
#include "reference.h"

#include "scripture_engine.h"
#include "unicode.h"

#include <algorithm>
#include <array>

namespace scripture {

namespace {

using namespace std::string_view_literals;

constexpr std::array kChapterWords{"ch"sv, "chap"sv, "chapter"sv, "chapters"sv};
constexpr std::array kVerseMarkers{"v"sv, "vs"sv, "vers"sv, "verse"sv, "verses"sv, "versus"sv};
constexpr std::array kRangeWords{"to"sv, "and"sv, "thru"sv, "until"sv, "through"sv};
constexpr std::array kConnectorWords{"with"sv, "from"sv, "as"sv, "at"sv};
// A word just before the book name that backs up the reading and raises its confidence.
constexpr std::array kCueWords{"of"sv,      "to"sv,     "go"sv,     "see"sv,
                               "book"sv,    "turn"sv,   "open"sv,   "read"sv,
                               "gospel"sv,  "letter"sv, "reading"sv, "epistle"sv};
// A book name made of one of these words alone counts as ambiguous, and without other support it
// gets lower confidence.
constexpr std::array kAmbiguousNames{
    "job"sv,    "acts"sv,   "amos"sv,   "ezra"sv,    "joel"sv,    "john"sv,   "jude"sv,
    "luke"sv,   "mark"sv,   "ruth"sv,   "hosea"sv,   "james"sv,   "jonah"sv,  "kings"sv,
    "micah"sv,  "nahum"sv,  "peter"sv,  "titus"sv,   "daniel"sv,  "esther"sv, "joshua"sv,
    "judges"sv, "samuel"sv, "matthew"sv, "numbers"sv, "timothy"sv, "jeremiah"sv};
// A number followed by one of these is a quantity ("John 3 people").
constexpr std::array kUnitWords{
    "year"sv,     "years"sv,   "day"sv,      "days"sv,     "week"sv,     "weeks"sv,
    "month"sv,    "months"sv,  "hour"sv,     "hours"sv,    "minute"sv,   "minutes"sv,
    "men"sv,      "women"sv,   "people"sv,   "children"sv, "sons"sv,     "daughters"sv,
    "brothers"sv, "times"sv,   "dollars"sv,  "cents"sv,    "percent"sv,  "oclock"sv,
    "pm"sv,       "am"sv,      "disciples"sv, "apostles"sv, "books"sv,   "chapters"sv,
    "verses"sv,   "things"sv,  "ways"sv,     "keys"sv,     "points"sv,   "of"sv};
// Changing either list breaks the build until the count is updated as well.
static_assert(kAmbiguousNames.size() == 27);
static_assert(kUnitWords.size() == 36);

template <std::size_t N>
bool in_list(const std::array<std::string_view, N>& list, std::string_view word) {
  // A linear scan for an exact match.
  return std::find(list.begin(), list.end(), word) != list.end();
}

bool word_in(const Token& token, auto const& list) {
  // Tokens that are not words never match.
  return token.is_word() && in_list(list, token.text);
}

// Decoded to code points, so the fuzzy measures count characters rather than UTF-8 bytes.
std::u32string code_points(std::string_view text) {
  std::u32string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) out.push_back(unicode::next_code_point(text, i));
  return out;
}

// A spelling is accepted when Jaro-Winkler reaches 0.86 or the normalized edit similarity is above
// 0.82.
constexpr double kJaroWinklerThreshold = 0.86;
constexpr double kLevenshteinThreshold = 0.82;

// Whether a pair of lengths can reach either threshold at all: the Jaro
// similarity is at most (s/la + s/lb + 1) / 3 with s the shorter length, the
// prefix bonus adds at most 0.4 of the rest, and the edit distance is at least
// the length difference. Skipping hopeless pairs keeps a long word cheap.
bool can_qualify(std::size_t la, std::size_t lb) {
  if (la == 0 || lb == 0) return false;
  const double shorter = static_cast<double>(std::min(la, lb));
  const double longer = static_cast<double>(std::max(la, lb));
  const double jaro_max = (shorter / static_cast<double>(la) + shorter / static_cast<double>(lb) + 1.0) / 3.0;
  const double jw_max = jaro_max > 0.7 ? jaro_max + 0.4 * (1.0 - jaro_max) : jaro_max;
  const double nl_max = shorter / longer;
  constexpr double kMargin = 1e-9;
  return jw_max + kMargin >= kJaroWinklerThreshold || nl_max + kMargin >= kLevenshteinThreshold;
}

struct Collected {
  std::array<std::uint32_t, 4> numbers{};
  std::size_t count = 0;
  std::size_t end = 0;  // E: the position after the last number read
  bool chapter_word = false;
  bool verse_marker = false;
  bool colon = false;
  std::optional<std::size_t> range_start;  // R: numbers held when the range word came
};

// Reads from `from` until a token fits none of the patterns or four numbers are held. A colon
// counts only after a number; chapter words count only before any number; verse markers, range
// words and connectors count only when a number follows. A later range word overwrites
// range_start.
Collected collect_numbers(std::span<const Token> tokens, std::size_t from) {
  Collected c;
  c.end = from;
  const std::size_t n = tokens.size();
  for (std::size_t p = from; p < n && c.count < 4; ++p) {
    const Token& token = tokens[p];
    const bool number_follows = p + 1 < n && tokens[p + 1].is_number();
    if (token.is_number()) {
      c.numbers[c.count++] = token.value;
      c.end = p + 1;
      continue;
    }
    if (token.is_ordinal()) break;
    if (token.is_colon()) {
      if (c.count == 0) break;
      c.colon = true;
      continue;
    }
    const std::string& w = token.text;
    // Taken only before any number and only when a number follows, so "john to" alone is no
    // reference.
    if ((w == "to" || w == "too") && c.count == 0 && number_follows) {
      c.numbers[c.count++] = 2;  // "two" heard as "to"
      c.end = p + 1;
      continue;
    }
    if (c.count == 0 && in_list(kChapterWords, w)) {
      c.chapter_word = true;
      continue;
    }
    if (in_list(kVerseMarkers, w)) {
      if (!number_follows) break;
      c.verse_marker = true;
      continue;
    }
    // "chapter ninety one and verse eleven": the "and" joins the chapter to
    // its verse, it starts no range.
    if (c.count == 1 && w == "and" && p + 2 < n && is_verse_marker(tokens[p + 1]) && tokens[p + 2].is_number())
      continue;
    // Example: "3 16 to 18" sets range_start to 2, the index of 18.
    if (c.count > 0 && number_follows && in_list(kRangeWords, w)) {
      c.range_start = c.count;
      continue;
    }
    // A connector between the first and second number is skipped, as in "3 at 16".
    if (c.count == 1 && number_follows && in_list(kConnectorWords, w)) continue;
    break;
  }
  return c;
}

struct ChapterVerse {
  std::uint32_t chapter = 0;
  std::optional<std::uint32_t> verse;
  std::optional<std::uint32_t> verse_end;
};

// Chapter and verse from the collected numbers, or nothing.
std::optional<ChapterVerse> resolve(const CanonBook& book, const Collected& c) {
  const std::size_t k = c.count;
  const auto& nums = c.numbers;
  const std::uint64_t chapters = book.last_verses.size();
  // Chapters outside the book give 0, which no verse number fits.
  auto last = [&](std::uint64_t chapter) -> std::uint64_t {
    return chapter >= 1 && chapter <= chapters ? book.last_verses[chapter - 1] : 0;
  };
  // A verse end only when the number after the range word is larger than the start: in "16 to 18"
  // the end is 18, while "16 to 12" has none.
  auto end_of = [&](std::uint32_t verse) -> std::optional<std::uint32_t> {
    if (c.range_start && *c.range_start < k && nums[*c.range_start] > verse) return nums[*c.range_start];
    return std::nullopt;
  };

  if (chapters == 1) {
    std::uint32_t verse;
    // In a one-chapter book a leading 1 is taken as the chapter ("jude 1 5" is verse 5); otherwise
    // the first number is the verse, unless a chapter word asked for a chapter.
    if (k >= 2 && nums[0] == 1) {
      verse = nums[1];
    } else {
      if (c.chapter_word) return std::nullopt;
      verse = nums[0];
    }
    if (verse == 0 || verse > last(1)) return std::nullopt;
    return ChapterVerse{1, verse, end_of(verse)};
  }

  if (k >= 3 && nums[0] == 1 && book.id == "PSA") {
    const std::uint64_t chapter = std::uint64_t{nums[1]} + 100;
    if (chapter <= chapters && nums[2] != 0 && nums[2] <= last(chapter))
      return ChapterVerse{static_cast<std::uint32_t>(chapter), nums[2], std::nullopt};
  }

  if (k >= 2 && nums[0] != 0 && nums[0] <= chapters && nums[1] != 0 && nums[1] <= last(nums[0])) {
    std::optional<std::uint32_t> verse_end;
    // range_start 1 means the range word came straight after the chapter, so no verse range is
    // formed.
    if (c.range_start != std::size_t{1}) verse_end = end_of(nums[1]);
    return ChapterVerse{nums[0], nums[1], verse_end};
  }

  // Any later numbers are ignored here.
  if (nums[0] >= 1 && nums[0] <= chapters) return ChapterVerse{nums[0], std::nullopt, std::nullopt};

  // "316" for 3:16: the first split that names a real verse.
  const std::string digits = std::to_string(nums[0]);
  for (std::size_t split = 1; split < digits.size(); ++split) {
    const std::uint64_t chapter = std::stoull(digits.substr(0, split));
    const std::uint64_t verse = std::stoull(digits.substr(split));
    if (chapter >= 1 && chapter <= chapters && verse >= 1 && verse <= last(chapter))
      return ChapterVerse{static_cast<std::uint32_t>(chapter), static_cast<std::uint32_t>(verse),
                          std::nullopt};
  }
  return std::nullopt;
}

// Example: "john 3 16" with no cue or colon is an exact but ambiguous name with a verse and two
// numbers, so 2; "john 3" gives 0, and "turn to john 3" gives 1 thanks to the cue.
std::uint8_t confidence(const Collected& c, bool has_verse, const BookMatch& match, bool cue) {
  if (c.chapter_word || c.verse_marker) {
    if (has_verse) return 2;
    return match.inexact ? 0 : 1;
  }
  const bool backed = cue || c.colon;
  if (has_verse) {
    if (match.inexact) return backed ? 2 : 1;
    if (backed || !match.ambiguous) return 2;
    return c.count >= 2 ? 2 : 1;
  }
  if (match.inexact) return 0;
  return backed || !match.ambiguous ? 1 : 0;
}

}  // namespace

bool is_chapter_word(std::string_view word) { return in_list(kChapterWords, word); }
bool is_verse_marker(std::string_view word) { return in_list(kVerseMarkers, word); }
bool is_verse_marker(const Token& token) { return token.is_word() && is_verse_marker(token.text); }

// Each character of a may match the first unused equal character of b within max length / 2 - 1
// places; half the matched characters out of order count as transpositions; up to four leading
// equal characters add a bonus, only when Jaro is above 0.7. Example: "ab" and "ba" have a window
// of 0, find no match and score 0.
double jaro_winkler(std::u32string_view a, std::u32string_view b) {
  const std::size_t la = a.size();
  const std::size_t lb = b.size();
  if (la == 0 && lb == 0) return 1.0;
  if (la == 0 || lb == 0) return 0.0;
  const std::size_t half = std::max(la, lb) / 2;
  const std::size_t window = half > 0 ? half - 1 : 0;

  std::vector<bool> a_matched(la, false), b_matched(lb, false);
  std::size_t m = 0;
  for (std::size_t i = 0; i < la; ++i) {
    const std::size_t lo = i > window ? i - window : 0;
    const std::size_t hi = std::min(lb, i + window + 1);
    for (std::size_t j = lo; j < hi; ++j) {
      if (!b_matched[j] && a[i] == b[j]) {
        a_matched[i] = b_matched[j] = true;
        ++m;
        break;
      }
    }
  }
  if (m == 0) return 0.0;
  std::size_t out_of_order = 0;
  for (std::size_t i = 0, j = 0; i < la; ++i) {
    if (!a_matched[i]) continue;
    while (!b_matched[j]) ++j;
    if (a[i] != b[j]) ++out_of_order;
    ++j;
  }
  const std::size_t t = out_of_order / 2;
  const double md = static_cast<double>(m);
  const double jaro =
      (md / static_cast<double>(la) + md / static_cast<double>(lb) + (md - static_cast<double>(t)) / md) / 3.0;
  if (jaro <= 0.7) return jaro;
  std::size_t prefix = 0;
  while (prefix < 4 && prefix < la && prefix < lb && a[prefix] == b[prefix]) ++prefix;
  return jaro + 0.1 * static_cast<double>(prefix) * (1.0 - jaro);
}

// One minus the edit distance over the longer length. Example: "jona" against "jonah" is 1 - 1/5 =
// 0.8, just under the 0.82 threshold; an empty string against a non-empty one gives 0.
double normalized_levenshtein(std::u32string_view a, std::u32string_view b) {
  if (a.empty() && b.empty()) return 1.0;
  std::vector<std::size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) prev[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    cur[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t substitute = prev[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, substitute});
    }
    std::swap(prev, cur);
  }
  const double distance = static_cast<double>(prev[b.size()]);
  return 1.0 - distance / static_cast<double>(std::max(a.size(), b.size()));
}

std::optional<BookMatch> match_book_at(const ScriptureEngine& engine,
                                       std::span<const Token> tokens, std::size_t position) {
  // A colon cannot begin a reference.
  if (position >= tokens.size() || tokens[position].is_colon()) return std::nullopt;
  std::size_t at = position;
  std::optional<std::uint32_t> ordinal;
  if (tokens[at].is_number() || tokens[at].is_ordinal()) {
    const std::uint32_t value = tokens[at].value;
    // A leading number or ordinal is taken as the book's ordinal only when it is 1 to 3 and a
    // token follows; otherwise nothing matches at this position.
    if (value < 1 || value > 3 || at + 1 >= tokens.size()) return std::nullopt;
    ordinal = value;
    ++at;
  }
  if (!tokens[at].is_word()) return std::nullopt;

  if (const NameCandidate* candidate =
          first_fitting_candidate(engine.name_lookup, tokens, at, ordinal)) {
    // A homophone candidate counts as inexact, and the name counts as ambiguous only when it is
    // one listed word.
    return BookMatch{candidate->book_index, at + candidate->words.size(),
                     candidate->from_homophone,
                     candidate->words.size() == 1 && in_list(kAmbiguousNames, candidate->words[0])};
  }

  // Similar spelling, only where numbers or a chapter or verse word follow.
  const std::string& word = tokens[at].text;
  // Spelling matches are tried only for words of at least five bytes that have a following token.
  if (word.size() < 5 || at + 1 >= tokens.size()) return std::nullopt;
  const Token& follower = tokens[at + 1];
  if (!follower.is_number() && !word_in(follower, kChapterWords) && !is_verse_marker(follower))
    return std::nullopt;

  const std::u32string spoken = code_points(word);
  std::optional<std::size_t> best;
  double best_score = 0;
  for (std::size_t e = 0; e < engine.book_names.size(); ++e) {
    const BookNameEntry& entry = engine.book_names[e];
    // Names with a different ordinal, or of more than one word, are skipped; spelling_names is
    // read at the same index e as book_names.
    if (entry.ordinal != ordinal || entry.name.find(' ') != std::string::npos) continue;
    const std::u32string_view name = engine.spelling_names[e];
    if (!can_qualify(spoken.size(), name.size())) continue;
    const double jw = jaro_winkler(spoken, name);
    const double nl = normalized_levenshtein(spoken, name);
    if (jw < kJaroWinklerThreshold && !(nl > kLevenshteinThreshold)) continue;
    const double score = std::max(jw, nl);
    // A strict comparison, so on equal scores the earliest entry stays.
    if (!best || score > best_score) {
      best = e;
      best_score = score;
    }
  }
  if (!best) return std::nullopt;
  // A spelling match consumes one word and is always inexact, never ambiguous.
  return BookMatch{engine.book_names[*best].book_index, at + 1, true, false};
}

std::vector<DetectedReference> detect_references(const ScriptureEngine& engine,
                                                 std::string_view text) {
  const std::string rewritten = apply_rules(engine.rules, unicode::to_lower(text));
  const std::vector<Token> tokens = tokenize(rewritten);
  const std::size_t n = tokens.size();

  std::vector<DetectedReference> found;
  std::size_t i = 0;
  while (i < n) {
    const auto match = match_book_at(engine, tokens, i);
    if (!match) {
      ++i;
      continue;
    }
    Collected c = collect_numbers(tokens, match->next);

    // "four" heard as "for" at the end of the text or before another book.
    if (c.count == 1 && !c.verse_marker && c.end < n && tokens[c.end].is_word("for") &&
        (c.end + 1 == n || match_book_at(engine, tokens, c.end + 1))) {
      c.numbers[c.count++] = 4;
      ++c.end;
    }

    // No numbers, or numbers followed by a unit word with no chapter or verse word, as in "john 3
    // people", are no reference; scanning moves on by one token.
    if (c.count == 0 || (c.end < n && word_in(tokens[c.end], kUnitWords) && !c.chapter_word &&
                         !c.verse_marker)) {
      ++i;
      continue;
    }

    const CanonBook& book = engine.books[match->book_index];
    const auto place = resolve(book, c);
    if (!place) {
      ++i;
      continue;
    }
    // The cue is the token just before where the match began, ordinal included.
    const bool cue = i > 0 && word_in(tokens[i - 1], kCueWords);
    DetectedReference ref;
    ref.book_id = book.id;
    ref.book_name = book.common_name;
    ref.chapter = place->chapter;
    ref.verse = place->verse;
    ref.verse_end = place->verse_end;
    // True when the numbers run to the end of the text.
    ref.at_end = c.end >= n;
    ref.confidence = confidence(c, place->verse.has_value(), *match, cue);
    ref.inexact = match->inexact;
    found.push_back(std::move(ref));
    // A reference of confidence 1 or more consumes its numbers; one of confidence 0 resumes just
    // after the book name, so its numbers can still start another reference.
    i = found.back().confidence >= 1 ? c.end : match->next;
  }
  return found;
}

// Example: "PSA", 23 and 1 give "PSA 23:1"; with no verse, "PSA 23".
std::string reference_key(std::string_view book_id, std::uint32_t chapter,
                          std::optional<std::uint32_t> verse) {
  std::string key(book_id);
  key += ' ';
  key += std::to_string(chapter);
  if (verse) {
    key += ':';
    key += std::to_string(*verse);
  }
  return key;
}

// References without a verse are dropped and confidence is not checked, so references of
// confidence 0 still yield keys; the keys are sorted and repeats removed.
std::vector<std::string> references_in_text(const ScriptureEngine& engine, std::string_view text) {
  std::vector<std::string> keys;
  for (const DetectedReference& ref : detect_references(engine, text))
    if (ref.verse) keys.push_back(reference_key(ref.book_id, ref.chapter, ref.verse));
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

}  // namespace scripture
