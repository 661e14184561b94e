// Reading Nave's Topical Bible (the SWORD module "Nave") into the records of
// the topical index text: topic name, first verse, last verse, votes.
//
// Topics. Every entry gives one topic (its name, lower-cased: "love"); each
// of its headings (the "→ OF MAN FOR GOD" lines) gives "<entry> <heading>"
// and each list item under a heading "<entry> <item>" ("forgiveness esau
// forgives jacob"). A citation counts for its item, its heading and its
// entry. Headings and items made only of filler ("General scriptures
// concerning", "See") give no topic of their own. Names are cut to 60
// characters at a word boundary.
//
// Votes. Nave's has no votes; they are derived from how the entry cites a
// passage, and are not anyone's votes:
//   votes(topic, passage) = sum over the citations of that exact passage in
//   the topic's part of the entry of max(10, round(100 / sqrt(n))),
//   n = the number of verses of the passage (KJV versification).
// So a verse cited on its own earns 100 per citation, a two-verse passage 71,
// a whole chapter of 36 verses 17, and a passage cited under several headings
// of an entry earns for each of them in the entry's own topic.
//
// Repairs. In the module every citation of a one-chapter book (Obadiah,
// Philemon, 2 and 3 John, Jude) points at verse 1, with the real verse
// numbers left outside the tag ("<ref osisRef="Jude.1.1">Jude 1</ref>:6,7");
// those numbers are read back. A ref whose text runs straight into letters
// ("Obadiah 1</ref>Ki 18:12", a mis-tagged 1 Kings reference) is dropped,
// as are books outside the 66 (Wisdom, the Prayer of Azariah) and verses
// the versification does not have.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sword {
class VersificationMgr;
}

namespace naves {

// A passage as verse codes BBCCCVVV (book 1-66, canon order).
struct Passage {
  std::uint32_t first = 0;
  std::uint32_t last = 0;  // 0 for a single verse
  std::uint32_t verses = 1;

  auto operator<=>(const Passage&) const = default;
};

struct Citation {
  std::string topic;
  Passage passage;
};

struct Stats {
  std::size_t refs = 0;            // osisRef citations read
  std::size_t repaired = 0;        // one-chapter book citations read back from the text
  std::size_t dropped_book = 0;    // outside the 66 books
  std::size_t dropped_verse = 0;   // chapter or verse the versification lacks, or mis-tagged
};

// The versification the verse codes and verse counts come from.
class Versification {
 public:
  Versification();  // KJV, from libsword
  // 1-66, or 0 for a book outside the canon.
  std::uint32_t book_number(std::string_view osis_name) const;
  std::uint32_t chapter_count(std::uint32_t book) const;
  std::uint32_t verse_count(std::uint32_t book, std::uint32_t chapter) const;  // 0 when none

 private:
  const void* system_;
};

// "ASS (DONKEY)" → "ass donkey"; "BEN-DEKAR (R. V.)" → "ben-dekar"; "2. OF SAUL"
// → "of saul". Lower-case ASCII words separated by single spaces; hyphens and
// apostrophes inside words stay.
std::string clean_name(std::string_view text);

// True when every word of a cleaned heading or item is filler.
bool is_filler(std::string_view cleaned);

// "<entry> <sub>", cut to at most 60 characters at a word boundary.
std::string topic_name(std::string_view entry, std::string_view sub);

// max(10, round(100 / sqrt(verses))).
std::uint32_t passage_votes(std::uint32_t verses);

// Every citation of one entry, once per topic it counts for, in text order.
std::vector<Citation> read_entry(std::string_view key, std::string_view xml,
                                 const Versification& kjv, Stats& stats);

// Topic name → passage → votes.
using TopicTable = std::map<std::string, std::map<Passage, std::uint32_t>>;

void add_citations(TopicTable& table, const std::vector<Citation>& citations);

// The index text: the attribution comment, then the records grouped by topic
// in ascending byte order of the names, each topic's records by votes
// (highest first), then first and last verse; CR LF line ends.
std::string format_index(const TopicTable& table);

}  // namespace naves
