// Outside text of any shape: empty, megabytes long, ill-formed UTF-8, control
// characters, digit runs of any length. Every function must return (the
// ctest time-out catches a hang) with the result its rules define.
#include "canon.h"
#include "normalize.h"
#include "terms.h"
#include "tokens.h"
#include "unicode.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace scripture {
namespace {

// Feeds the library's text functions several kinds of input and checks each result against its
// rule: empty input, megabyte-long repeats, digit runs up to a megabyte, seeded random byte mixes
// and short ill-formed sequences. The rewrite rules are parsed once from the embedded terms text
// and shared by all tests. repeat and noise build the large inputs by appending whole pieces until
// a byte target is reached.
constexpr std::size_t kMegabyte = 1 << 20;

// Parsed on first use and kept for the run. A parse failure throws, so every test needing the
// rules fails instead of running with none.
const std::vector<RewriteRule>& shipped_rules() {
  static const std::vector<RewriteRule> rules = [] {
    auto terms = parse_terms(embedded_terms_text());
    if (!terms) throw std::runtime_error(terms.error());
    return terms->rules;
  }();
  return rules;
}

// Appends whole copies of piece until at least bytes are reached, so the result can overshoot by
// up to piece.size() - 1 bytes; the reservation covers that overshoot.
std::string repeat(std::string_view piece, std::size_t bytes) {
  std::string out;
  out.reserve(bytes + piece.size());
  while (out.size() < bytes) out += piece;
  return out;
}

// Random bytes biased towards the characters the rules look at.
std::string noise(std::size_t bytes, unsigned seed) {
  static constexpr std::string_view kPieces[] = {
      "jon ", "psalm ", "first ", "3", ":", "16", "\xFF", "\xC3", "\xE2\x80\x99", "'", "\x01",
      "\x1e", "\x1f", "\n", "\u00C9", "hundred ", "and ", "twenty ", "\xF0\x9F\x99\x8F", " "};
  // A fixed seed makes each noise text identical on every run, so a failure can be reproduced from
  // its seed.
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, std::size(kPieces) - 1);
  std::string out;
  out.reserve(bytes + 8);
  while (out.size() < bytes) out += kPieces[pick(rng)];
  return out;
}

TEST(Robustness, EmptyText) {
  EXPECT_TRUE(tokenize("").empty());
  EXPECT_TRUE(text_words("").empty());
  EXPECT_EQ(normalize_word(""), "");
  EXPECT_EQ(normalize_query_word(""), "");
  EXPECT_EQ(apply_rules(shipped_rules(), ""), "");
  EXPECT_EQ(normalize_book_name("").name, "");
}

TEST(Robustness, DigitRunsOfAnyLength) {
  const std::string digits(kMegabyte, '9');
  const auto tokens = tokenize(digits);
  // A run this long stays one token, and it must be a word token carrying the digits as its text
  // rather than a number.
  ASSERT_EQ(tokens.size(), 1u);
  EXPECT_TRUE(tokens[0].is_word(digits));
  const auto ordinal = tokenize(digits + "th");
  ASSERT_EQ(ordinal.size(), 1u);
  EXPECT_TRUE(ordinal[0].is_word());
  EXPECT_EQ(normalize_word(digits), digits);
  EXPECT_FALSE(normalize_book_name(digits + " John").ordinal);
  // Leading zeros do not make the value large: a megabyte of zeros followed by 7 is still the
  // number 7, unlike the run of nines above.
  const auto zeros = tokenize(std::string(kMegabyte, '0') + "7");
  ASSERT_EQ(zeros.size(), 1u);
  EXPECT_EQ(zeros[0], Token::number(7));
}

TEST(Robustness, MegabyteTexts) {
  const std::string refs = repeat("jon 3 16 ", kMegabyte);
  const std::string rewritten = apply_rules(shipped_rules(), refs);
  // "jon 3 16 " is 9 bytes and "john 3 16 " is 10. 1048576 / 9 rounds up to 116509 pieces (1048581
  // bytes), so the rewrite must be 1165090 bytes, the same 116509 pieces with jon replaced.
  EXPECT_EQ(rewritten, repeat("john 3 16 ", refs.size() / 9 * 10));
  const auto tokens = tokenize(refs);
  // Three tokens per piece, 349527 in all; text_words keeps the numbers as words too, so it gives
  // the same count.
  EXPECT_EQ(tokens.size(), refs.size() / 9 * 3);
  EXPECT_EQ(text_words(refs).size(), refs.size() / 9 * 3);

  const std::string words = repeat("Thou walkest ", kMegabyte);
  // "Thou walkest " is 13 bytes and two words: 80660 pieces, so 161320 words.
  EXPECT_EQ(text_words(words).size(), words.size() / 13 * 2);
  EXPECT_EQ(unicode::to_lower(repeat("\u00C9\u00C9 ", kMegabyte)), repeat("\u00E9\u00E9 ", kMegabyte));
  // One megabyte with no white space at all still lower-cases whole.
  EXPECT_EQ(unicode::to_lower(repeat("\u00C9", 3 * kMegabyte)), repeat("\u00E9", 3 * kMegabyte));
}

TEST(Robustness, IllFormedUtf8AndControlCharacters) {
  for (unsigned seed = 1; seed <= 4; ++seed) {
    // Four seeded texts of a quarter megabyte each; every output must be valid UTF-8, and no word
    // may be empty.
    const std::string text = noise(kMegabyte / 4, seed);
    const std::string rewritten = apply_rules(shipped_rules(), text);
    EXPECT_TRUE(unicode::is_valid_utf8(rewritten));
    for (const Token& token : tokenize(text)) {
      if (token.is_word()) {
        ASSERT_FALSE(token.text.empty());
        ASSERT_TRUE(unicode::is_valid_utf8(token.text));
      }
    }
    for (const std::string& word : text_words(text)) {
      ASSERT_FALSE(word.empty());
      ASSERT_TRUE(unicode::is_valid_utf8(word));
    }
    EXPECT_TRUE(unicode::is_valid_utf8(normalize_word(text)));
    EXPECT_TRUE(unicode::is_valid_utf8(normalize_query_word(text)));
    EXPECT_TRUE(unicode::is_valid_utf8(normalize_book_name(text).name));
  }
  // Truncated and overlong sequences, surrogates and lone continuation bytes.
  for (std::string_view bad : {"\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80", "\xE2\x80",
                               "\xF0\x9F\x99"}) {
    const std::string text = "jon" + std::string(bad) + " 3";
    EXPECT_TRUE(unicode::is_valid_utf8(apply_rules(shipped_rules(), text))) << text;
    // Ill-formed bytes glued to the word must not add a third token.
    EXPECT_EQ(tokenize(text).size(), 2u) << text;
  }
  // Checks the validator itself: the complete three-byte sequence passes, and the same sequence
  // cut to two bytes fails.
  EXPECT_TRUE(unicode::is_valid_utf8("\xEF\xBF\xBD"));
  EXPECT_FALSE(unicode::is_valid_utf8("\xEF\xBF"));
  // The literal is split so that 3 is not read as part of the NUL escape. The explicit length of 6
  // keeps the NUL, which the NUL-terminated constructor would drop, and the NUL must separate the
  // word from the number.
  EXPECT_EQ(tokenize(std::string("john\0" "3", 6)).size(), 2u);
}

}  // namespace
}  // namespace scripture
