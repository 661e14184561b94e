/*
 * Decodes, checks, repairs and lower-cases UTF-8 text and classifies code points, with ICU doing
 * the Unicode work. next_code_point is the one decoder: is_valid_utf8, sanitize_utf8 and
 * trim_white_space all walk a string through it, and it turns an ill-formed sequence into U+FFFD
 * while still moving forward. ASCII takes a fast path in each function and skips ICU. to_lower
 * goes through UTF-16 for ICU's case mapping, so it repairs the text first and splits very long
 * input into chunks that fit ICU's 32-bit lengths.
 */
#include "unicode.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <vector>

namespace scripture::unicode {

// Requires i < s.size(), or s.size() - i wraps. U8_NEXT always moves offset forward by at least
// one byte, so a caller's loop makes progress even on a stray continuation byte. ICU reports
// ill-formed input as a negative c: a lone 0xC3 at the end of the text gives c < 0 and offset 1,
// and the result is U+FFFD.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(s.data());
  // U8_NEXT works on int32 offsets; decode relative to `i` (a sequence is at
  // most four bytes) so texts of any size work.
  const int32_t length = static_cast<int32_t>(std::min<std::size_t>(s.size() - i, 4));
  const uint8_t* p = bytes + i;
  int32_t offset = 0;
  UChar32 c;
  U8_NEXT(p, offset, length, c);
  i += static_cast<std::size_t>(offset);
  return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

// The range picks the encoded length: below 0x80 one byte, below 0x800 two, below 0x10000 three,
// otherwise four. For example U+00E9 takes the second branch: 0xC0 | (0xE9 >> 6) = 0xC3 and 0x80 |
// (0xE9 & 0x3F) = 0xA9.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

// Because the decoder maps bad input to U+FFFD, a replacement result is the only sign of an error,
// and the byte compare separates a real U+FFFD from a repaired one. ASCII bytes are skipped
// without decoding. Empty input is valid.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    // Kept so the bytes the decoder consumed can be compared with the real encoding of U+FFFD.
    std::size_t before = i;
    char32_t c = next_code_point(s, i);
    // A genuine U+FFFD is three bytes EF BF BD; anything else that decoded to
    // it was ill-formed.
    if (c == kReplacement && s.substr(before, i - before) != "\xEF\xBF\xBD") return false;
  }
  return true;
}

// Valid text is copied unchanged. Otherwise each code point is re-encoded, so each maximal
// ill-formed subpart becomes the three bytes EF BF BD. A one-byte bad sequence grows to three
// bytes, which the extra 16 of the reserve allows for a few times.
std::string sanitize_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 16);
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    append_utf8(out, next_code_point(s, i));
  }
  return out;
}

// ASCII is classified by hand without calling ICU. Above ASCII, the Alphabetic property or a
// numeric general category decides, so U+00B2 (category No) counts as alphanumeric.
bool is_alphanumeric(char32_t c) {
  if (c < 0x80) {
    return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9');
  }
  const auto uc = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(uc, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(uc);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_white_space(char32_t c) {
  // 0x09 to 0x0D covers tab, line feed, vertical tab, form feed and carriage return.
  if (c < 0x80) return c == U' ' || (c >= 0x09 && c <= 0x0D);
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

namespace {

// Lets to_lower skip sanitizing and ICU for pure ASCII text.
bool is_ascii(std::string_view s) {
  for (char ch : s)
    if (static_cast<unsigned char>(ch) >= 0x80) return false;
  return true;
}

// UTF-16 lower-casing through ICU; the input must be valid UTF-8.
std::string icu_lower(std::string_view s) {
  // Preflight: a null destination with capacity 0 reports the UTF-16 length in u16_len and sets an
  // overflow status, which is why status is reset before the real conversion.
  UErrorCode status = U_ZERO_ERROR;
  int32_t u16_len = 0;
  u_strFromUTF8WithSub(nullptr, 0, &u16_len, s.data(), static_cast<int32_t>(s.size()), 0xFFFD,
                       nullptr, &status);
  status = U_ZERO_ERROR;
  // The extra unit leaves room for the terminator ICU writes when it fits.
  std::vector<UChar> u16(static_cast<std::size_t>(u16_len) + 1);
  u_strFromUTF8WithSub(u16.data(), static_cast<int32_t>(u16.size()), &u16_len, s.data(),
                       static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &status);
  // On any ICU failure the input comes back unchanged, not lowered.
  if (U_FAILURE(status)) return std::string(s);

  // Lower-casing can lengthen the text (U+0130 becomes two characters).
  std::vector<UChar> lowered(u16.size() * 3 + 4);
  status = U_ZERO_ERROR;
  // The empty locale string selects root rules, so no language-specific mappings apply. Three
  // times the length plus four is a first guess; on overflow ICU reports the exact length, the
  // buffer is resized to it and the call is made once more.
  int32_t lowered_len = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()),
                                     u16.data(), u16_len, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    lowered.resize(static_cast<std::size_t>(lowered_len) + 1);
    status = U_ZERO_ERROR;
    lowered_len = u_strToLower(lowered.data(), static_cast<int32_t>(lowered.size()), u16.data(),
                               u16_len, "", &status);
  }
  if (U_FAILURE(status)) return std::string(s);

  int32_t out_len = 0;
  status = U_ZERO_ERROR;
  // The same preflight as above, this time sizing the UTF-8 output.
  u_strToUTF8(nullptr, 0, &out_len, lowered.data(), lowered_len, &status);
  std::string out(static_cast<std::size_t>(out_len), '\0');
  status = U_ZERO_ERROR;
  // The capacity counts the string's own terminator slot. ICU's "not terminated" warning is
  // accepted as success.
  u_strToUTF8(out.data(), out_len + 1, &out_len, lowered.data(), lowered_len, &status);
  if (U_FAILURE(status) && status != U_STRING_NOT_TERMINATED_WARNING) return std::string(s);
  return out;
}

}  // namespace

// ASCII text is lowered byte by byte. Other text is repaired first, because icu_lower needs valid
// UTF-8, and goes to ICU in one piece when it is at most 1 MiB.
std::string to_lower(std::string_view s) {
  if (is_ascii(s)) {
    std::string out(s);
    for (char& ch : out)
      if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
  }
  const std::string clean = sanitize_utf8(s);
  // ICU measures strings in int32; split very long texts at a character
  // boundary after a line break or space so each chunk stays small. Casing
  // context never spans white space.
  constexpr std::size_t kChunk = 1 << 20;
  if (clean.size() <= kChunk) return icu_lower(clean);
  std::string out;
  out.reserve(clean.size());
  std::size_t start = 0;
  while (start < clean.size()) {
    std::size_t end = std::min(clean.size(), start + kChunk);
    if (end < clean.size()) {
      // find_last_of searches at positions up to end, and end = cut + 1 keeps the space in the
      // earlier chunk. With start 0 and a space at byte 1048570, the first chunk ends at 1048571.
      std::size_t cut = clean.find_last_of(" \t\r\n", end);
      if (cut != std::string::npos && cut > start) {
        end = cut + 1;
      } else {
        while (end > start && (static_cast<unsigned char>(clean[end]) & 0xC0) == 0x80) --end;
        if (end == start) end = std::min(clean.size(), start + kChunk);
      }
    }
    out += icu_lower(std::string_view(clean).substr(start, end - start));
    start = end;
  }
  return out;
}

// Each character is lowered on its own, with no context, so to_lower's final-sigma rule cannot
// apply here. The character goes through UTF-16 because u_strToLower works on strings. A value
// U16_APPEND cannot encode, or a mapping longer than eight units, is appended unchanged.
void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c));
    return;
  }
  UChar src[2];
  int32_t src_len = 0;
  UBool error = false;
  U16_APPEND(src, src_len, 2, static_cast<UChar32>(c), error);
  if (error) {
    append_utf8(out, c);
    return;
  }
  UChar dest[8];
  UErrorCode status = U_ZERO_ERROR;
  const int32_t n = u_strToLower(dest, 8, src, src_len, "", &status);
  if (U_FAILURE(status) || n > 8) {
    append_utf8(out, c);
    return;
  }
  for (int32_t k = 0; k < n;) {
    UChar32 cp;
    U16_NEXT(dest, k, n, cp);
    append_utf8(out, static_cast<char32_t>(cp));
  }
}

// Leading white space is skipped one code point at a time. Then end follows the byte just past the
// last code point that is not white space, so trailing space falls outside the view. Empty or
// all-white input gives an empty view. Multibyte spaces such as U+00A0 count as white space
// through is_white_space.
std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_white_space(next_code_point(s, next))) break;
    begin = next;
  }
  std::size_t end = begin;
  std::size_t i = begin;
  while (i < s.size()) {
    if (!is_white_space(next_code_point(s, i))) end = i;
  }
  return s.substr(begin, end - begin);
}

}  // namespace scripture::unicode
