// Turns one raw OSIS verse entry of a SWORD module into the plain verse text
// stored in bible.db: words of Jesus between U+001E and U+001F, everything
// else (Strong's tags, notes, titles, headings, pilcrows) gone.
#pragma once

#include <string>
#include <string_view>

namespace bibledb {

inline constexpr char kJesusStart = '\x1e';
inline constexpr char kJesusEnd = '\x1f';

// Plain text of one verse entry. Besides dropping markup it repairs what the
// Debian modules get wrong:
//  - stray USFM character codes (\nd, \+nd*) left in the OSIS are removed;
//  - a note sitting between two words without a space, or a closing quote of
//    Jesus' words glued to the next word, get a space;
//  - anything after the end of the book (a glossary appended to the last
//    verse) is cut off;
//  - two runs of Jesus' words split only by a removed note become one run.
// Runs of white space become one space; the result is trimmed.
std::string osis_to_text(std::string_view raw);

// Why a converted verse text is unfit to ship (empty text, markup, USFM codes,
// Strong's numbers, unbalanced or nested markers, control characters, double
// or edge spaces, invalid UTF-8), or an empty string when it is fine.
std::string text_problem(std::string_view text);

}  // namespace bibledb
