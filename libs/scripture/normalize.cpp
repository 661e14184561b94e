#include "normalize.h"

#include "unicode.h"

#include <array>
#include <utility>

namespace scripture {

namespace {

using namespace std::string_view_literals;

// Whole-word replacements of archaic forms, looked up after the character fold.
constexpr std::array<std::pair<std::string_view, std::string_view>, 15> kArchaic{{
    {"ye"sv, "you"sv},
    {"thou"sv, "you"sv},
    {"thee"sv, "you"sv},
    {"thy"sv, "your"sv},
    {"thine"sv, "your"sv},
    {"art"sv, "are"sv},
    {"hath"sv, "has"sv},
    {"doth"sv, "does"sv},
    {"unto"sv, "to"sv},
    {"wilt"sv, "will"sv},
    {"shalt"sv, "will"sv},
    {"says"sv, "say"sv},
    {"said"sv, "say"sv},
    {"saith"sv, "say"sv},
    {"whosoever"sv, "whoever"sv},
}};

// Query words only; the plural "neighbours" folds to the singular.
constexpr std::array<std::pair<std::string_view, std::string_view>, 7> kBritish{{
    {"honour"sv, "honor"sv},
    {"favour"sv, "favor"sv},
    {"labour"sv, "labor"sv},
    {"saviour"sv, "savior"sv},
    {"neighbour"sv, "neighbor"sv},
    {"neighbours"sv, "neighbor"sv},
    {"behaviour"sv, "behavior"sv},
}};

const std::string_view* archaic_form(std::string_view folded) {
  // Only lengths 2, 3, 4, 5 and 9 occur in the table.
  switch (folded.size()) {
    case 2: case 3: case 4: case 5: case 9:
      break;
    default:
      return nullptr;
  }
  for (const auto& [from, to] : kArchaic)
    if (from == folded) return &to;
  return nullptr;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// Letters and digits only, each replaced by its full lower-case mapping.
std::string fold(std::string_view word) {
  std::string out;
  out.reserve(word.size());
  std::size_t i = 0;
  while (i < word.size()) {
    const auto b = static_cast<unsigned char>(word[i]);
    if (b < 0x80) {
      ++i;
      if (b >= 'A' && b <= 'Z')
        out.push_back(static_cast<char>(b - 'A' + 'a'));
      else if ((b >= 'a' && b <= 'z') || (b >= '0' && b <= '9'))
        out.push_back(static_cast<char>(b));
      continue;
    }
    const char32_t c = unicode::next_code_point(word, i);
    if (unicode::is_alphanumeric(c)) unicode::append_lower(out, c);
  }
  return out;
}

}  // namespace

bool is_word_char(char32_t c) {
  return c == U'\'' || c == U'\u2019' || unicode::is_alphanumeric(c);
}

std::string normalize_word(std::string_view word) {
  std::string folded = fold(word);
  if (const std::string_view* replacement = archaic_form(folded)) return std::string(*replacement);
  if (folded.size() < 3) return folded;

  // The first rule that applies strips its ending; at most one goes, and at
  // least four bytes must remain before it.
  static constexpr std::array<std::string_view, 5> kEndings{"eth"sv, "est"sv, "ing"sv, "ed"sv, "s"sv};
  for (std::string_view ending : kEndings) {
    if (ends_with(folded, ending) && folded.size() - ending.size() >= 4) {
      folded.resize(folded.size() - ending.size());
      return folded;
    }
  }
  return folded;
}

std::vector<std::string> text_words(std::string_view text) {
  std::vector<std::string> words;
  std::size_t i = 0;
  std::size_t piece_start = 0;
  bool in_piece = false;
  auto flush = [&](std::size_t end) {
    if (!in_piece) return;
    std::string form = normalize_word(text.substr(piece_start, end - piece_start));
    if (!form.empty()) words.push_back(std::move(form));
    in_piece = false;
  };
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = unicode::next_code_point(text, i);
    // An ill-formed byte reads as U+FFFD, which is no word character.
    if (is_word_char(c)) {
      if (!in_piece) {
        piece_start = at;
        in_piece = true;
      }
    } else {
      flush(at);
    }
  }
  flush(text.size());
  return words;
}

std::string normalize_query_word(std::string_view word) {
  std::string lowered = unicode::to_lower(word);
  std::string stripped;
  stripped.reserve(lowered.size());
  // U+0027 first, then U+2019 (E2 80 99); removing either cannot create the other.
  for (std::size_t i = 0; i < lowered.size(); ++i) {
    if (lowered[i] == '\'') continue;
    if (lowered.compare(i, 3, "\xE2\x80\x99") == 0) {
      i += 2;
      continue;
    }
    stripped.push_back(lowered[i]);
  }
  for (const auto& [from, to] : kBritish)
    if (stripped == from) return normalize_word(to);
  return normalize_word(stripped);
}

}  // namespace scripture
