/*
 * Checks tokenize against tables of inputs and their expected renderings, grouped as digits with
 * ordinals and colons, number words, and case, apostrophes and separators. Each input is streamed
 * into its failure message, so a broken case names itself.
 */
#include "tokens.h"

#include <gtest/gtest.h>

#include <string>

namespace scripture {
namespace {

// Compact rendering: "w:john", "n:3", "o:1", ":".
std::string render(const std::vector<Token>& tokens) {
  std::string out;
  for (const Token& t : tokens) {
    // Tokens are joined by single spaces with no trailing one, so an empty token list renders as
    // the empty string, which the empty and punctuation-only cases expect.
    if (!out.empty()) out += ' ';
    switch (t.kind) {
      case Token::Kind::Word: out += "w:" + t.text; break;
      case Token::Kind::Number: out += "n:" + std::to_string(t.value); break;
      case Token::Kind::Ordinal: out += "o:" + std::to_string(t.value); break;
      case Token::Kind::Colon: out += ":"; break;
    }
  }
  return out;
}

struct Case {
  const char* text;
  const char* tokens;
};

TEST(Tokenize, NumbersOrdinalsAndColons) {
  // The digit cases sit on the 32-bit edge: 4294967295 is the largest value that fits and stays a
  // number, while 99999999999 overflows, so it and its "th" form remain words.
  const Case cases[] = {
      {"John 3:16", "w:john n:3 : n:16"},
      {"First Corinthians 13", "o:1 w:corinthians n:13"},
      {"1st John", "o:1 w:john"},
      {"1 John", "n:1 w:john"},
      {"john3", "w:john n:3"},
      {"3john", "n:3 w:john"},
      {"1,000", "n:1 n:0"},
      {"3-16", "n:3 n:16"},
      {"007", "n:7"},
      {"4294967295", "n:4294967295"},
      {"99999999999", "w:99999999999"},
      {"3rd", "o:3"},
      {"3rds", "n:3 w:rds"},
      {"4th,", "o:4"},
      {"1th 2st", "o:1 o:2"},
      {"12th", "o:12"},
      {"verse 2 and the 2nd", "w:verse n:2 w:and w:the o:2"},
      {"99999999999th", "w:99999999999th"},
      {"3:16:", "n:3 : n:16 :"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(tokenize(c.text)), c.tokens) << c.text;
}

TEST(Tokenize, NumberWords) {
  // Only one to nine, ten to nineteen, the tens and first to twelfth are known words, so
  // "thirteenth", "zero" and "thousand" stay words. A tens word joins only a following unit, never
  // another tens word or an ordinal.
  const Case cases[] = {
      {"Psalm one hundred and nineteen", "w:psalm n:119"},
      {"a hundred and fifty", "n:150"},
      {"one hundred and", "n:100 w:and"},
      {"hundred", "n:100"},
      {"two hundred twenty one", "n:221"},
      {"three hundred and seven", "n:307"},
      {"a hundred and twelve people", "n:112 w:people"},
      {"hundred and and", "n:100 w:and w:and"},
      {"a man", "w:a w:man"},
      {"twenty one", "n:21"},
      {"twenty first", "n:20 o:1"},
      {"twenty twenty", "n:20 n:20"},
      {"one two", "n:1 n:2"},
      {"fourty four", "n:44"},
      {"thirteenth", "w:thirteenth"},
      {"twelfth eleventh", "o:12 o:11"},
      {"zero thousand", "w:zero w:thousand"},
      {"John three sixteen", "w:john n:3 n:16"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(tokenize(c.text)), c.tokens) << c.text;
}

TEST(Tokenize, CaseApostrophesAndSeparators) {
  // The control byte \x01 and the byte \xFF are expected to split words the way spaces do, while
  // both apostrophe forms vanish inside a word.
  const Case cases[] = {
      {"It\u2019s", "w:its"},
      {"it's", "w:its"},
      {"JOHN", "w:john"},
      {"God\u2019s word", "w:gods w:word"},
      {"", ""},
      {"  ... !!", ""},
      {"\u00C9PHESIENS 2", "w:\u00E9phesiens n:2"},
      {"line\nbreak\ttab\x01" "ctl", "w:line w:break w:tab w:ctl"},
      {"bad\xFF" "byte", "w:bad w:byte"},
      {"\x1e" "Verily\x1f", "w:verily"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(tokenize(c.text)), c.tokens) << c.text;
}

}  // namespace
}  // namespace scripture
