// Words, clean-up and stitching of transcripts (declared in engine.h).
#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "engine.h"

namespace speech {
namespace {

// Calls f(code point, byte offset, byte length) for each character of valid
// UTF-8; an invalid sequence comes as U+FFFD.
template <typename F>
void for_each_char(std::string_view s, F&& f) {
  // The ICU macros index with int32 values. U8_NEXT_OR_FFFD advances i past either one character
  // or the invalid bytes it consumed, so the byte length passed to f always covers exactly what
  // was read.
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto n = static_cast<std::int32_t>(s.size());
  std::int32_t i = 0;
  while (i < n) {
    const std::int32_t start = i;
    UChar32 c;
    U8_NEXT_OR_FFFD(p, i, n, c);
    f(c, static_cast<std::size_t>(start), static_cast<std::size_t>(i - start));
  }
}

// Encodes c as one to four bytes. If U8_APPEND reports an error, nothing is appended.
void append_utf8(std::string& out, UChar32 c) {
  char buf[U8_MAX_LENGTH];
  std::int32_t len = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<std::uint8_t*>(buf), len, U8_MAX_LENGTH, c, error);
  if (!error) out.append(buf, static_cast<std::size_t>(len));
}

// Uses the Unicode White_Space property, so U+00A0, U+3000 and U+2028 count as white space, but
// U+200B does not.
bool is_white_space(UChar32 c) { return u_isUWhiteSpace(c); }

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for_each_char(bytes, [&](UChar32 c, std::size_t off, std::size_t len) {
    // A valid character is copied as it was; U+FFFD stands for what was not.
    if (c == 0xFFFD && !(len == 3 && bytes.substr(off, 3) == "\xEF\xBF\xBD"))
      append_utf8(out, 0xFFFD);
    else
      out.append(bytes.substr(off, len));
  });
  return out;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  // Holds the byte offset of the current word's first character, or npos between words.
  std::size_t start = std::string_view::npos;
  for_each_char(text, [&](UChar32 c, std::size_t off, std::size_t) {
    if (is_white_space(c)) {
      if (start != std::string_view::npos) words.emplace_back(text.substr(start, off - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = off;
    }
  });
  // The last word has no white space after it, so it is closed here.
  if (start != std::string_view::npos) words.emplace_back(text.substr(start));
  return words;
}

std::string join_words(std::span<const std::string> words) {
  std::string out;
  for (const auto& w : words) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string trim_white_space(std::string_view text) {
  // If every character is white space, or the text is empty, first is never below end, and an
  // empty string is returned.
  std::size_t first = text.size();
  std::size_t end = 0;
  for_each_char(text, [&](UChar32 c, std::size_t off, std::size_t len) {
    if (is_white_space(c)) return;
    first = std::min(first, off);
    end = off + len;
  });
  if (first >= end) return {};
  return std::string(text.substr(first, end - first));
}

std::string clean_transcript(std::string_view text) {
  std::string kept;
  // One depth counter serves both bracket kinds, so "[a (b] c)" drops everything. A closing
  // bracket at depth 0 leaves the depth at 0, and no bracket character is ever kept.
  int depth = 0;
  for_each_char(text, [&](UChar32 c, std::size_t off, std::size_t len) {
    if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      depth = std::max(0, depth - 1);
    } else if (depth == 0) {
      kept.append(text.substr(off, len));
    }
  });
  // Re-splitting and joining turns the white space left behind into single spaces; for example, "a
  // ) b" keeps "a  b", which becomes "a b".
  return join_words(split_words(kept));
}

std::string normalize_token(std::string_view word) {
  std::string out;
  for_each_char(word, [&](UChar32 c, std::size_t, std::size_t) {
    // For ASCII, only letters, lowered, and digits are kept, so punctuation and apostrophes
    // vanish. Non-ASCII characters are kept only if they are alphabetic or belong to a number
    // category.
    if (c < 0x80) {
      if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) out += static_cast<char>(c);
      else if (c >= 'A' && c <= 'Z') out += static_cast<char>(c - 'A' + 'a');
      return;
    }
    const auto type = u_charType(c);
    const bool number = type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    if (!number && !u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return;
    // Full lower-case mapping of the character on its own (it may give
    // several characters, as U+0130 does).
    UChar src[2];
    std::int32_t src_len = 0;
    UBool error = false;  // cannot fail: two units of room
    U16_APPEND(src, src_len, 2, c, error);
    (void)error;
    UChar dst[8];
    UErrorCode status = U_ZERO_ERROR;
    // This uses the root locale. If the lowering fails, the character is appended unchanged.
    const std::int32_t n = u_strToLower(dst, 8, src, src_len, "", &status);
    if (U_FAILURE(status)) {
      append_utf8(out, c);
      return;
    }
    // The UTF-16 result may hold several characters; each is converted back to UTF-8 in turn.
    for (std::int32_t i = 0; i < n;) {
      UChar32 lc;
      U16_NEXT(dst, i, n, lc);
      append_utf8(out, lc);
    }
  });
  return out;
}

bool words_equal(std::span<const std::string> a, std::span<const std::string> b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Two lists are equal when each pair matches after normalisation; for example, "God," matches
    // "god" and "IS!" matches "is".
    if (normalize_token(a[i]) != normalize_token(b[i])) return false;
  }
  return true;
}

std::string stitch_transcript(std::string_view previous, std::string_view next) {
  const auto p = split_words(previous);
  const auto q = split_words(next);
  const std::size_t longest = std::min({p.size(), q.size(), kStitchLimit});
  // Trying k from the largest value down means the longest overlap wins; for example, "one two
  // two" then "two two three" matches at k = 2 and gives "three". When either side is empty,
  // longest is 0 and the loop does not run.
  for (std::size_t k = longest; k >= 1; --k) {
    const std::span<const std::string> tail(p.data() + (p.size() - k), k);
    const std::span<const std::string> head(q.data(), k);
    if (words_equal(tail, head)) return join_words(std::span<const std::string>(q).subspan(k));
  }
  // Without an overlap, next comes back with its original spacing, while a stitched result is
  // re-joined with single spaces.
  return std::string(next);
}

}  // namespace speech
