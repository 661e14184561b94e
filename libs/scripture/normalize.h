// Word normaliser: one comparison form for verse words, transcript words and
// query words, so that the archaic King James wording and present-day spoken
// English meet ("Thou walkest" and "you walk" both become "you walk").
//
// A normal form holds only lower-case letters and digits and may be empty.
// At most one ending is stripped and no dictionary is used: both sides of a
// comparison go through the same rules, so forms only need to agree with each
// other, not to be real words. All functions are total, keep no state and may
// be called from any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace scripture {

// The normal form of one word; the input may hold any characters.
std::string normalize_word(std::string_view word);

// The normal forms of the words of a text (maximal runs of letters, digits
// and apostrophes), in text order, repeats kept, empty forms dropped.
std::vector<std::string> text_words(std::string_view text);

// A query word of the topical lookup: British spellings folded first.
std::string normalize_query_word(std::string_view word);

// A letter or digit in the Unicode sense, or one of the apostrophes U+0027
// and U+2019: the characters a text's words are made of.
bool is_word_char(char32_t c);

}  // namespace scripture
