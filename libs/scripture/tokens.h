// Tokeniser: turns a transcript or a note into the tokens that the reference
// detector and the in-book cue parser scan. Speech recognition writes numbers
// both as digits and as words, so number words, compound numbers and ordinals
// fold into numeric tokens; every other word stays text; the colon of "3:16"
// is a token of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace scripture {

struct Token {
  enum class Kind { Word, Number, Ordinal, Colon };

  Kind kind = Kind::Colon;
  std::string text;         // Word: lower case, apostrophes removed
  std::uint32_t value = 0;  // Number and Ordinal

  static Token word(std::string text) { return {Kind::Word, std::move(text), 0}; }
  static Token number(std::uint32_t v) { return {Kind::Number, {}, v}; }
  static Token ordinal(std::uint32_t v) { return {Kind::Ordinal, {}, v}; }
  static Token colon() { return {Kind::Colon, {}, 0}; }

  bool is_word() const { return kind == Kind::Word; }
  bool is_word(std::string_view w) const { return kind == Kind::Word && text == w; }
  bool is_number() const { return kind == Kind::Number; }
  bool is_ordinal() const { return kind == Kind::Ordinal; }
  bool is_colon() const { return kind == Kind::Colon; }

  bool operator==(const Token&) const = default;
};

// The tokens of any text, in text order. Never fails: a text without letters
// or digits gives an empty list.
std::vector<Token> tokenize(std::string_view text);

std::string_view kind_name(Token::Kind kind);

}  // namespace scripture
