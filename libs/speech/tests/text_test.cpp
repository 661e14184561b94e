#include <gtest/gtest.h>

#include "engine.h"

namespace speech {
namespace {

TEST(TranscriptText, CleanDropsBracketedTextAndRespaces) {
  const std::pair<std::string, std::string> rows[] = {
      {"[BLANK_AUDIO]", ""},
      {"(music) Turn to John 3 [applause]", "Turn to John 3"},
      {"a ) b", "a b"},
      {"  a   b  ", "a b"},
      {"[a (b] c)", ""},           // one depth for both kinds
      {"[a (b] c) d", "d"},
      {"x ((y) z) w", "x w"},
      {"]] a", "a"},               // the depth never goes below zero
      {"tab\there\nand\u00A0there", "tab here and there"},
      {"", ""},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(clean_transcript(in), out) << in;
}

TEST(TranscriptText, StitchDropsTheLongestRepeatedStart) {
  struct Row {
    std::string previous, next, expected;
  };
  const Row rows[] = {
      {"and the Word was God", "the Word was God in the beginning", "in the beginning"},
      {"and the Word was God", "The word, was God.", ""},
      {"a b c", "x y", "x y"},
      {"a b c", "c  d", "d"},
      {"", "x  y", "x  y"},           // no overlap: the text as it came
      {"a b", "", ""},
      {"a b c", "x  y", "x  y"},
      {"one two two", "two two three", "three"},  // the longest overlap wins
      {"hello ...", "!!! x", "x"},    // punctuation-only words are equal
      // Only the last 12 words are compared: a 13-word repeat is not found.
      {"w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13", "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 end",
       "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 w13 end"},
      {"x w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12", "w1 w2 w3 w4 w5 w6 w7 w8 w9 w10 w11 w12 end", "end"},
  };
  for (const auto& r : rows) EXPECT_EQ(stitch_transcript(r.previous, r.next), r.expected) << r.previous << " | " << r.next;
}

TEST(TranscriptText, NormalizeKeepsLettersAndNumbersInLowerCase) {
  const std::pair<std::string, std::string> rows[] = {
      {"God,", "god"},
      {"3:16", "316"},
      {"...", ""},
      {"\u00C9COLE", "\u00E9cole"},
      {"\u0130stanbul", "i\u0307stanbul"},  // full mapping: two characters
      {"\u03A3\u039F\u03A6\u0399\u0391", "\u03C3\u03BF\u03C6\u03B9\u03B1"},
      {"\u00BD\u2163", "\u00BD\u2173"},     // other and letter numbers count
      {"don't", "dont"},
      {"\u201CLord\u201D", "lord"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(normalize_token(in), out) << in;
  const std::vector<std::string> a = {"God,", "is"}, b = {"god", "IS!"}, c = {"god"};
  EXPECT_TRUE(words_equal(a, b));
  EXPECT_FALSE(words_equal(a, c));
}

TEST(TranscriptText, WordsSplitAtUnicodeWhiteSpace) {
  EXPECT_EQ(split_words(" a\u3000b\u2028c\u00A0 d\t"), (std::vector<std::string>{"a", "b", "c", "d"}));
  EXPECT_EQ(split_words("a\u200Bb"), (std::vector<std::string>{"a\u200Bb"}));  // zero width space is not white space
  EXPECT_TRUE(split_words(" \n ").empty());
  EXPECT_EQ(trim_white_space("\u00A0 Hello world. \n"), "Hello world.");
}

TEST(TranscriptText, InvalidUtf8BecomesReplacementCharacters) {
  const std::pair<std::string, std::string> rows[] = {
      {"ok", "ok"},
      {"\xE2\x80", "\xEF\xBF\xBD"},                 // a cut-off sequence is one replacement
      {"a\xFF" "b", "a\xEF\xBF\xBD" "b"},
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},    // overlong: each byte
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
      {"\xF0\x9F\x99\x8F", "\xF0\x9F\x99\x8F"},
  };
  for (const auto& [in, out] : rows) EXPECT_EQ(decode_utf8_lossy(in), out);
}

}  // namespace
}  // namespace speech
