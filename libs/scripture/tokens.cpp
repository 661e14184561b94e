/*
 * Turns text into tokens in two passes. First, prepare lower-cases the text and drops apostrophes,
 * and cut_pieces splits the code points into UTF-8 pieces at non-alphanumerics, at colons and at
 * letter/digit boundaries. Then tokenize classifies each piece, folding digit runs,
 * digit-plus-suffix ordinals, ordinal words and spelled-out number phrases into numeric tokens and
 * keeping everything else as words. The word tables are plain arrays scanned by find.
 */
#include "tokens.h"

#include "unicode.h"

#include <array>
#include <optional>
#include <utility>

namespace scripture {

namespace {

using namespace std::string_view_literals;
using Entry = std::pair<std::string_view, std::uint32_t>;

// Zero is absent, so "zero" stays a word and a unit never contributes 0.
constexpr std::array<Entry, 9> kUnits{{
    {"one"sv, 1}, {"two"sv, 2}, {"three"sv, 3}, {"four"sv, 4}, {"five"sv, 5},
    {"six"sv, 6}, {"seven"sv, 7}, {"eight"sv, 8}, {"nine"sv, 9},
}};
constexpr std::array<Entry, 10> kTeens{{
    {"ten"sv, 10}, {"eleven"sv, 11}, {"twelve"sv, 12}, {"thirteen"sv, 13}, {"fourteen"sv, 14},
    {"fifteen"sv, 15}, {"sixteen"sv, 16}, {"seventeen"sv, 17}, {"eighteen"sv, 18},
    {"nineteen"sv, 19},
}};
// "fourty" is a common misspelling of forty.
constexpr std::array<Entry, 9> kTens{{
    {"twenty"sv, 20}, {"thirty"sv, 30}, {"forty"sv, 40}, {"fourty"sv, 40}, {"fifty"sv, 50},
    {"sixty"sv, 60}, {"seventy"sv, 70}, {"eighty"sv, 80}, {"ninety"sv, 90},
}};
// Ends at twelfth, so "thirteenth" and higher ordinal words fall through to plain words.
constexpr std::array<Entry, 12> kOrdinals{{
    {"first"sv, 1}, {"second"sv, 2}, {"third"sv, 3}, {"fourth"sv, 4}, {"fifth"sv, 5},
    {"sixth"sv, 6}, {"seventh"sv, 7}, {"eighth"sv, 8}, {"ninth"sv, 9}, {"tenth"sv, 10},
    {"eleventh"sv, 11}, {"twelfth"sv, 12},
}};

// Linear scan returning the value of the first exact match, or nullopt.
template <std::size_t N>
std::optional<std::uint32_t> find(const std::array<Entry, N>& table, std::string_view piece) {
  for (const auto& [word, value] : table)
    if (word == piece) return value;
  return std::nullopt;
}

// ASCII digits only, fitting in 32 bits; stops reading at the first overflow
// so a digit run of any length costs at most eleven steps.
std::optional<std::uint32_t> parse_u32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  // A 64-bit accumulator: a value still at most 0xFFFFFFFF times 10 plus 9 cannot wrap, so the
  // overflow test after each digit is exact. Leading zeros are harmless, so "007" gives 7.
  std::uint64_t value = 0;
  for (char ch : digits) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(ch - '0');
    if (value > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(value);
}

// Checks only the letter pair, not whether it suits the digit, so "1th" and "2st" still become
// ordinals.
bool is_ordinal_suffix(char32_t a, char32_t b) {
  return (a == U's' && b == U't') || (a == U'n' && b == U'd') || (a == U'r' && b == U'd') ||
         (a == U't' && b == U'h');
}

// Lower-cased code points with both apostrophes removed.
std::u32string prepare(std::string_view text) {
  // Lowering runs on the UTF-8 text before decoding. The reserve uses the byte count, an upper
  // bound on the number of code points.
  const std::string lowered = unicode::to_lower(text);
  std::u32string out;
  out.reserve(lowered.size());
  std::size_t i = 0;
  while (i < lowered.size()) {
    const char32_t c = unicode::next_code_point(lowered, i);
    // Apostrophes are removed before cutting; otherwise they would count as separators and split
    // "it's" into "it" and "s".
    if (c == U'\'' || c == U'\u2019') continue;
    out.push_back(c);
  }
  return out;
}

std::vector<std::string> cut_pieces(const std::u32string& s) {
  std::vector<std::string> pieces;
  std::string current;
  // Read only when current is non-empty, so its starting value 0 never matters.
  char32_t prev = 0;  // last character of `current`
  auto flush = [&] {
    if (!current.empty()) pieces.push_back(std::move(current));
    current.clear();
  };
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    const char32_t c = s[i];
    // A colon ends the current piece and becomes its own ":" piece. Every other non-alphanumeric
    // only ends the piece and is dropped.
    if (c == U':') {
      flush();
      pieces.emplace_back(":");
      continue;
    }
    if (!unicode::is_alphanumeric(c)) {
      flush();
      continue;
    }
    if (!current.empty()) {
      if (unicode::is_alphabetic(prev) && unicode::is_ascii_digit(c)) {
        flush();  // "john3" gives "john" and "3"
      } else if (unicode::is_ascii_digit(prev) && unicode::is_alphabetic(c)) {
        // "3rd" stays whole when the suffix ends the word; "3rds" and "3john" split.
        const bool suffix = i + 1 < n && is_ordinal_suffix(c, s[i + 1]) &&
                            (i + 2 == n || !unicode::is_alphanumeric(s[i + 2]));
        if (suffix) {
          unicode::append_utf8(current, c);
          unicode::append_utf8(current, s[i + 1]);
          prev = s[i + 1];
          // Combined with the loop's own ++i, this skips the second suffix letter already
          // appended.
          ++i;
          continue;
        }
        flush();
      }
    }
    unicode::append_utf8(current, c);
    prev = c;
  }
  flush();
  return pieces;
}

}  // namespace

std::vector<Token> tokenize(std::string_view text) {
  const std::vector<std::string> pieces = cut_pieces(prepare(text));
  std::vector<Token> tokens;
  tokens.reserve(pieces.size());
  const std::size_t n = pieces.size();
  // Bounds-checked lookahead: past the end it is simply false.
  auto piece_is = [&](std::size_t k, std::string_view w) { return k < n && pieces[k] == w; };

  std::size_t i = 0;
  while (i < n) {
    const std::string& piece = pieces[i];
    if (piece == ":") {
      tokens.push_back(Token::colon());
      ++i;
      continue;
    }
    // A digit run too large for 32 bits fails here and ends up as a Word, as with "99999999999".
    if (auto v = parse_u32(piece)) {
      tokens.push_back(Token::number(*v));
      ++i;
      continue;
    }
    // The length must exceed 2 so at least one character precedes the suffix. A prefix that fails
    // parse_u32, as in "99999999999th", leaves the piece to the later checks.
    if (piece.size() > 2) {
      const std::string_view suffix = std::string_view(piece).substr(piece.size() - 2);
      if (suffix == "st" || suffix == "nd" || suffix == "rd" || suffix == "th") {
        if (auto v = parse_u32(std::string_view(piece).substr(0, piece.size() - 2))) {
          tokens.push_back(Token::ordinal(*v));
          ++i;
          continue;
        }
      }
    }
    if (auto v = find(kOrdinals, piece)) {
      tokens.push_back(Token::ordinal(*v));
      ++i;
      continue;
    }

    // Hundred phrase: "a hundred", "<unit> hundred" or "hundred", then an
    // optional "and" and a tens, teen or unit tail.
    std::optional<std::uint32_t> hundreds;
    std::size_t next = i;
    // "a" is consumed only before "hundred", so "a man" stays two words.
    if (piece == "a" && piece_is(i + 1, "hundred")) {
      hundreds = 100;
      next = i + 2;
    } else if (auto unit = find(kUnits, piece); unit && piece_is(i + 1, "hundred")) {
      hundreds = 100 * *unit;
      next = i + 2;
    } else if (piece == "hundred") {
      hundreds = 100;
      next = i + 1;
    }
    if (hundreds) {
      std::uint32_t value = *hundreds;
      std::size_t k = next;
      // The "and" is skipped only tentatively: next still points just past "hundred", so without a
      // tail the "and" is tokenised again as a word. For example, "one hundred and" gives 100 and
      // "and".
      if (piece_is(k, "and")) ++k;
      std::optional<std::uint32_t> tail;
      std::size_t tail_end = k;
      if (k < n) {
        // A tens word may take one following unit; teens and units stand alone. "two hundred
        // twenty one" gives 200 + 20 + 1 = 221. The largest phrase, nine hundred ninety nine, is
        // 999.
        if (auto tens = find(kTens, pieces[k])) {
          tail = *tens;
          tail_end = k + 1;
          if (tail_end < n) {
            if (auto unit = find(kUnits, pieces[tail_end])) {
              *tail += *unit;
              ++tail_end;
            }
          }
        } else if (auto teen = find(kTeens, pieces[k])) {
          tail = *teen;
          tail_end = k + 1;
        } else if (auto unit = find(kUnits, pieces[k])) {
          tail = *unit;
          tail_end = k + 1;
        }
      }
      if (tail) {
        value += *tail;
        next = tail_end;
      }
      // Without a tail a skipped "and" is not used and becomes a word.
      tokens.push_back(Token::number(value));
      i = next;
      continue;
    }

    // A tens word followed by a unit folds into one number, as in "twenty one" giving 21. "twenty
    // twenty" and "twenty first" leave the second piece to its own token.
    if (auto tens = find(kTens, piece)) {
      std::uint32_t value = *tens;
      ++i;
      if (i < n) {
        if (auto unit = find(kUnits, pieces[i])) {
          value += *unit;
          ++i;
        }
      }
      tokens.push_back(Token::number(value));
      continue;
    }
    if (auto teen = find(kTeens, piece)) {
      tokens.push_back(Token::number(*teen));
      ++i;
      continue;
    }
    if (auto unit = find(kUnits, piece)) {
      tokens.push_back(Token::number(*unit));
      ++i;
      continue;
    }
    tokens.push_back(Token::word(piece));
    ++i;
  }
  return tokens;
}

// A Kind value outside the enumerators falls past the switch and is named "Word".
std::string_view kind_name(Token::Kind kind) {
  switch (kind) {
    case Token::Kind::Word: return "Word";
    case Token::Kind::Number: return "Number";
    case Token::Kind::Ordinal: return "Ordinal";
    case Token::Kind::Colon: return "Colon";
  }
  return "Word";
}

}  // namespace scripture
