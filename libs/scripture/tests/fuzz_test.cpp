// Bounded random-input test of the detectors. Texts are built from the
// pieces the detectors react to (book names, number words, digit runs, cue and
// unit words, colons, quotation marks, ill-formed UTF-8, control and
// non-Latin characters) and from real verses with words dropped or inserted.
// Every call must return, and every result must keep the detectors' promises.
// Runs for LUMARION_FUZZ_SECONDS (default 20) with a seed per round, printed
// on failure so a case can be replayed with LUMARION_FUZZ_SEED.
#include "engine_support.h"
#include "quote.h"
#include "reference.h"
#include "session_notes.h"
#include "tokens.h"
#include "transcript_detection.h"
#include "unicode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace scripture {
namespace {

// Every piece is a string_view. The NUL piece is built with an explicit length of 1, because a
// string_view made from the literal alone would stop at the NUL and be empty.
constexpr std::string_view kPieces[] = {
    "john", "John", "jon", "1", "2", "3", "first", "second", "third", "fourth", "psalm", "Psalms",
    "genesys", "Genisis", "exudus", "jude", "song", "of", "songs", "mark", "job", "acts", "kings",
    "corinthians", "revelation", "obadiah", "romans", "chapter", "ch", "verse", "vs", "v", "verses",
    "to", "too", "for", "and", "through", "thru", "until", "with", "from", "at", "as", "turn",
    "read", "see", "open", "book", "gospel", "people", "years", "oclock", "o'clock", "times",
    "one", "two", "three", "four", "five", "eleven", "nineteen", "twenty", "thirty", "ninety",
    "hundred", "a", "and", "16", "316", "1011", "119", "150", "0", "00", "007", "4294967295",
    "4294967296", "99999999999999999999", "3rd", "1st", "22nd", "th", ":", "::", "-", ",", ".", ";",
    "!", "?", "\n", "\r\n", "\t", "\"", "\u201C", "\u201D", "'", "\u2019", "\xFF", "\xC3",
    "\xE2\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x01", "\x1e", "\x1f", std::string_view("\0", 1),
    "\u00C9sa\u00EFe", "\u0130", "\u03A3\u039F\u03A3", "\u4E2D\u6587", "\u0661\u0662", "\U0001F64F",
    "god", "so", "loved", "the", "world", "that", "he", "gave", "his", "only", "begotten", "son",
    "which", "says", "states", "reads",
};

// Builds one text from rng. The shape is drawn from 0..9: 0 edits a sampled verse, 1 gives raw
// bytes, 2 gives a long run of pieces, and the other seven values give a short run. verses must
// not be empty, since the draw uses verses.size() - 1.
std::string random_text(std::mt19937& rng, const std::vector<std::string>& verses) {
  std::uniform_int_distribution<int> shape(0, 9);
  std::uniform_int_distribution<std::size_t> piece(0, std::size(kPieces) - 1);
  std::string text;
  switch (shape(rng)) {
    case 0: {  // a real verse with words dropped, doubled or replaced
      const std::string& verse = verses[std::uniform_int_distribution<std::size_t>(0, verses.size() - 1)(rng)];
      std::size_t start = 0;
      // Walks the space-separated words. For "a b", start goes 0, then 2, then 4 (past size 3), so
      // both words are seen and the loop ends. A trailing space yields one empty word at start ==
      // size.
      while (start <= verse.size()) {
        std::size_t end = verse.find(' ', start);
        if (end == std::string::npos) end = verse.size();
        const std::string word = verse.substr(start, end - start);
        // Draws from 0..7: a word is dropped 1 time in 8, doubled 1 in 8, replaced by a random
        // piece 1 in 8, and kept 5 in 8.
        switch (std::uniform_int_distribution<int>(0, 7)(rng)) {
          case 0: break;
          case 1: text += word + " " + word + " "; break;
          case 2: text += std::string(kPieces[piece(rng)]) + " "; break;
          default: text += word + " "; break;
        }
        start = end + 1;
      }
      return text;
    }
    case 1: {  // raw random bytes
      const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 300)(rng);
      // rng() yields 32 bits and the char cast keeps only the low byte, so any byte value, NUL
      // included, can appear.
      for (std::size_t k = 0; k < n; ++k) text.push_back(static_cast<char>(rng()));
      return text;
    }
    case 2: {  // long: tens of kilobytes of pieces
      // Each piece is followed by a space, so even 2000 one-byte pieces make at least 4000 bytes.
      const std::size_t n = std::uniform_int_distribution<std::size_t>(2000, 12000)(rng);
      for (std::size_t k = 0; k < n; ++k) {
        text += kPieces[piece(rng)];
        text += ' ';
      }
      return text;
    }
    default: {  // short runs of pieces, separators chosen at random
      const std::size_t n = std::uniform_int_distribution<std::size_t>(0, 40)(rng);
      // The space is listed three times to weight it. The empty separator glues neighbouring
      // pieces into one word, for example "john" and "316" into "john316".
      static constexpr std::string_view kSeparators[] = {" ", " ", " ", "", ", ", ":", "-", "  "};
      for (std::size_t k = 0; k < n; ++k) {
        text += kPieces[piece(rng)];
        text += kSeparators[std::uniform_int_distribution<std::size_t>(0, std::size(kSeparators) - 1)(rng)];
      }
      return text;
    }
  }
}

// Checks every detected reference against the canon: a known book with its common name, a chapter
// in 1..chapter count, and a verse in 1..that chapter's last verse. verse_end must come with a
// verse and exceed it. Confidence is at most 2.
void check_references(const ScriptureEngine& engine, const std::string& text) {
  for (const DetectedReference& r : detect_references(engine, text)) {
    const auto book = std::find_if(engine.books.books.begin(), engine.books.books.end(),
                                   [&](const CanonBook& b) { return b.id == r.book_id; });
    ASSERT_NE(book, engine.books.books.end());
    ASSERT_EQ(r.book_name, book->common_name);
    ASSERT_GE(r.chapter, 1u);
    // last_verses holds one entry per chapter, so its size is the chapter count, and the check
    // makes index r.chapter - 1 valid below.
    ASSERT_LE(r.chapter, book->last_verses.size());
    if (r.verse) {
      ASSERT_GE(*r.verse, 1u);
      ASSERT_LE(*r.verse, book->last_verses[r.chapter - 1]);
    }
    if (r.verse_end) {
      ASSERT_TRUE(r.verse);
      // verse_end is compared only with the start verse, not with the chapter's last verse.
      ASSERT_GT(*r.verse_end, *r.verse);
    }
    ASSERT_LE(r.confidence, 2);
  }
  const auto keys = references_in_text(engine, text);
  // A sorted list with no equal neighbours holds each key once.
  ASSERT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  ASSERT_TRUE(std::adjacent_find(keys.begin(), keys.end()) == keys.end());
}

// Word tokens must be non-empty and valid UTF-8 even when the input holds ill-formed bytes.
void check_tokens(const std::string& text) {
  for (const Token& token : tokenize(text)) {
    if (token.is_word()) {
      ASSERT_FALSE(token.text.empty());
      ASSERT_TRUE(unicode::is_valid_utf8(token.text));
    }
  }
}

void check_quotes(const ScriptureEngine& engine, const std::string& text) {
  const auto quotes = detect_quotes(engine.quotes, text);
  ASSERT_LE(quotes.size(), 24u);
  for (std::size_t k = 0; k < quotes.size(); ++k) {
    ASSERT_GE(quotes[k].score, 16.0f);
    ASSERT_GE(quotes[k].matched_words, 5u);
    ASSERT_GT(quotes[k].coverage, 0.0f);
    ASSERT_LE(quotes[k].coverage, 1.0f);
    if (k) {
      ASSERT_GE(quotes[k - 1].score, quotes[k].score);
    }
  }
}

// Takes rows 0, 211, 422 and so on, giving ceil(rows / 211) verses. The static is filled on the
// first call only, so later calls return the same verses whatever engine they pass.
const std::vector<std::string>& sample_verses(const ScriptureEngine& engine) {
  static const std::vector<std::string> verses = [&] {
    std::vector<std::string> out;
    for (std::uint32_t row = 0; row < engine.quotes.row_count(); row += 211)
      out.emplace_back(engine.quotes.text(row));
    return out;
  }();
  return verses;
}

TEST(Fuzz, DetectorsSurviveRandomText) {
  const ScriptureEngine& engine = testing::full_engine();
  const auto& verses = sample_verses(engine);
  ASSERT_FALSE(verses.empty());
  LiveDetectionState live(testing::names_only_engine(testing::builtin_db()));

  double seconds = 20;
  // atof returns 0 for a non-number, and the max raises that to 0.1 s.
  if (const char* s = std::getenv("LUMARION_FUZZ_SECONDS")) seconds = std::max(0.1, std::atof(s));
  unsigned first_seed = 1;
  if (const char* s = std::getenv("LUMARION_FUZZ_SEED")) first_seed = static_cast<unsigned>(std::atol(s));

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  std::size_t rounds = 0, bytes = 0;
  // Seeds run first_seed, first_seed + 1, and so on. Each round's texts depend only on its own
  // seed, so LUMARION_FUZZ_SEED replays a printed round as the first one.
  for (unsigned seed = first_seed; std::chrono::steady_clock::now() < deadline; ++seed) {
    std::mt19937 rng(seed);
    const std::string text = random_text(rng, verses);
    // other is drawn second from the same rng, so replaying a seed rebuilds both texts.
    const std::string other = random_text(rng, verses);
    SCOPED_TRACE("LUMARION_FUZZ_SEED=" + std::to_string(seed));
    check_tokens(text);
    check_references(engine, text);
    check_quotes(engine, text);
    const InBookCue cue = parse_in_book_cue(text);
    ASSERT_LE(cue.kind, 2);
    // t ranges over 0..96. The interim detector runs when seed % 3 is non-zero, two rounds in
    // three; the final detector runs the third.
    const float t = static_cast<float>(seed % 97);
    (void)(seed % 3 ? detect_in_interim_segment(live, text, t) : detect_in_final_segment(live, text, t));
    // The pairwise calls run only when both texts are under 4096 bytes, which keeps most long
    // shape-2 texts out.
    if (text.size() < 4096 && other.size() < 4096) {
      (void)compare_note_citations(engine, other, text);
      (void)strip_quoted_verse_text(engine, other, text);
      (void)find_missing_entries(engine, {{other, text}}, text);
    }
    // An ASSERT in a helper returns only from that helper, so a fatal failure must be checked here
    // to stop the loop.
    if (HasFatalFailure()) return;
    ++rounds;
    bytes += text.size();
  }
  // Prints the configured duration, not the measured one.
  std::printf("fuzz: %zu rounds, %zu bytes of text in %.0f s\n", rounds, bytes, seconds);
  EXPECT_GT(rounds, 0u);
}

// Shapes that would be quadratic or worse if a detector were careless: one
// word of a megabyte before a number (the similar-spelling fallback), a
// megabyte of references, of quotation marks, of a repeated verse, of digits.
TEST(Fuzz, MegabyteTexts) {
  const ScriptureEngine& engine = testing::full_engine();
  constexpr std::size_t kMegabyte = 1 << 20;
  // Appends whole copies until the size reaches bytes, so out can overshoot by up to one piece
  // less one byte.
  auto repeat = [](std::string_view piece, std::size_t bytes) {
    std::string out;
    while (out.size() < bytes) out += piece;
    return out;
  };
  const std::string long_word = std::string(kMegabyte, 'g') + " 1 1";
  EXPECT_TRUE(detect_references(engine, long_word).empty());
  // The copies have no separator, so this is one word of about a megabyte before the numbers.
  EXPECT_TRUE(detect_references(engine, repeat("genesys", kMegabyte) + " 1 1").empty());

  constexpr std::string_view kSaid = "turn to Romans 8 28 and John 316, then Psalm one nineteen seven. ";
  const std::string references = repeat(kSaid, kMegabyte);
  const auto refs = detect_references(engine, references);
  // out holds only whole copies of kSaid, so dividing its size by kSaid.size() counts the copies
  // exactly. Each copy says three references.
  EXPECT_EQ(refs.size(), references.size() / kSaid.size() * 3);
  LiveDetectionState live(testing::names_only_engine(testing::builtin_db()));
  // The live detector is expected to return three results for the whole megabyte, not three per
  // copy.
  EXPECT_EQ(detect_in_final_segment(live, references, 0).size(), 3u);

  const std::string verse = repeat("For God so loved the world, that he gave his only begotten Son. ", kMegabyte);
  const auto quotes = detect_quotes(engine.quotes, verse);
  ASSERT_FALSE(quotes.empty());
  EXPECT_EQ(quotes[0].book_id, "JHN");

  // This is kMegabyte / 4 bytes of the same quoted phrase repeated.
  const std::string quoted = repeat("\"one two three four\" ", kMegabyte / 4);
  EXPECT_EQ(compare_note_citations(engine, "", quoted).size(), 1u);  // equal issues collapse
  EXPECT_FALSE(strip_quoted_verse_text(engine, "", quoted));

  // This is one digit run of a megabyte after the name.
  EXPECT_TRUE(detect_references(engine, "John " + std::string(kMegabyte, '7')).empty());
  // After many repeated cues, the last chapter 5 verse 2 is the expected result.
  EXPECT_EQ(parse_in_book_cue("chapter 5 verse 1" + repeat(" then chapter 5 verse 2", kMegabyte)),
            (InBookCue{InBookCue::Chapter, 5, 2}));
  EXPECT_EQ(parse_in_book_cue(repeat("chapter 5 verse 2 ", kMegabyte)), InBookCue{});
}

}  // namespace
}  // namespace scripture
