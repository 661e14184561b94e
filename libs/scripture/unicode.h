// UTF-8 and Unicode character helpers shared by the scripture modules.
// Every function accepts arbitrary bytes: an ill-formed UTF-8 sequence reads
// as U+FFFD (one replacement per maximal ill-formed subpart), so callers never
// have to validate their input first.
#pragma once

#include <string>
#include <string_view>

namespace scripture::unicode {

inline constexpr char32_t kReplacement = 0xFFFD;

// Decodes the code point at byte offset `i` and advances `i` past it
// (at least one byte). Requires i < s.size().
char32_t next_code_point(std::string_view s, std::size_t& i);

void append_utf8(std::string& out, char32_t c);

bool is_valid_utf8(std::string_view s);

// The text with every ill-formed sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view s);

// Alphabetic property, or general category Nd, Nl or No.
bool is_alphanumeric(char32_t c);
// Alphabetic property.
bool is_alphabetic(char32_t c);
// White_Space property.
bool is_white_space(char32_t c);

inline bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }

// Full Unicode lower-casing of a whole string (root locale; context-dependent
// mappings such as a final sigma apply).
std::string to_lower(std::string_view s);

// Appends the full lower-case mapping of one character, without context.
void append_lower(std::string& out, char32_t c);

// `s` without leading and trailing white space.
std::string_view trim_white_space(std::string_view s);

}  // namespace scripture::unicode
