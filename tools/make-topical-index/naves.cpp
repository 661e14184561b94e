/*
 * Turns the raw OSIS markup of one Nave entry into citations, then sums them into votes and
 * formats the index text. read_entry walks the markup tag by tag. Text between tags builds heading
 * and item names, which clean_name and topic_name turn into topics. Each ref carrying an osisRef
 * becomes a Passage, either through read_osis_ref or, for one-chapter books, from the verse
 * numbers written after the tag. Versification wraps libsword's KJV system, which supplies book
 * numbers and the chapter and verse counts used to check refs and count verses. add_citations adds
 * passage_votes into a TopicTable, format_index writes it sorted, and the Stats counters record
 * how each ref was read or dropped.
 */
#include "naves.h"

#include <versificationmgr.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace naves {

namespace {

using System = sword::VersificationMgr::System;

// The header holds the versification system as const void*; this casts it back to the libsword
// System the constructor fetched.
const System& system_of(const void* p) { return *static_cast<const System*>(p); }

// ASCII only, so the bytes of a multibyte UTF-8 character are never letters or digits.
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Packs a reference into one decimal number, e.g. Luke 23:34 gives 42*1000000 + 23*1000 + 34 =
// 42023034. Written with %08u this reads as BBCCCVVV.
std::uint32_t code(std::uint32_t book, std::uint32_t chapter, std::uint32_t verse) {
  return book * 1'000'000 + chapter * 1'000 + verse;
}

// Splits on the space character only: runs of spaces give no empty words, and tabs are not
// separators. The views point into s, so s must outlive the result.
std::vector<std::string_view> split_words(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && s[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] != ' ') ++i;
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// Character data with the module's few entities decoded; anything outside
// ASCII (the arrows, curly quotes) becomes a space.
void append_text(std::string& out, std::string_view raw) {
  // An entity is recognised only when a ';' lies within 8 bytes of the '&'. Only &amp; and &apos;
  // are decoded, and any other entity (e.g. &#8220;) becomes one space. A '&' with no near ';' is
  // copied as is.
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '&') {
      const std::size_t semi = raw.find(';', i);
      if (semi != std::string_view::npos && semi - i <= 8) {
        const std::string_view entity = raw.substr(i, semi - i + 1);
        if (entity == "&amp;") out.push_back('&');
        else if (entity == "&apos;") out.push_back('\'');
        else out.push_back(' ');
        i = semi;
        continue;
      }
    }
    // Each non-ASCII byte becomes its own space, so a three-byte arrow gives three spaces, which
    // clean_name later collapses.
    out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : ' ');
  }
}

// Returns the text between the quotes after name="; a missing attribute and an unterminated value
// both give the empty string, the same as an empty value.
std::string attribute(std::string_view tag, std::string_view name) {
  const std::string key = std::string(name) + "=\"";
  const std::size_t at = tag.find(key);
  if (at == std::string_view::npos) return {};
  const std::size_t start = at + key.size();
  const std::size_t end = tag.find('"', start);
  if (end == std::string_view::npos) return {};
  return std::string(tag.substr(start, end - start));
}

// Always yields at least one part, and adjacent separators yield empty parts: "Gen.1.1" gives
// {"Gen","1","1"}, and "Gen..1" gives an empty middle part that parse_number rejects.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) break;
    start = at + 1;
  }
  return parts;
}

// Accepts 1 to 4 digits with no sign or spaces, so a parsed value is at most 9999.
bool parse_number(std::string_view s, std::uint32_t& value) {
  if (s.empty() || s.size() > 4) return false;
  value = 0;
  for (char c : s) {
    if (!is_digit(c)) return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
  }
  return true;
}

struct OsisPoint {
  std::uint32_t book = 0;
  std::uint32_t chapter = 0;
  // A chapter-only ref leaves the verse at 0.
  std::uint32_t verse = 0;  // 0: the whole chapter
};

enum class PointResult { Ok, OutsideCanon, Bad };

// The book is looked up first, so an unknown book is reported as OutsideCanon even when the rest
// is malformed, e.g. "Wis.1.1". Chapter and verse are then checked against the KJV counts:
// "Gen.50.27" is Bad because Genesis 50 has 26 verses, and "Gen.51" is Bad because the book has no
// chapter 51.
PointResult parse_point(std::string_view text, const Versification& kjv, OsisPoint& point) {
  const auto parts = split(text, '.');
  if (parts.size() < 2 || parts.size() > 3) return PointResult::Bad;
  point.book = kjv.book_number(parts[0]);
  if (point.book == 0) return PointResult::OutsideCanon;
  if (!parse_number(parts[1], point.chapter)) return PointResult::Bad;
  // Reset so a two-part ref reads as a whole chapter even if the point held an earlier verse.
  point.verse = 0;
  if (parts.size() == 3 && !parse_number(parts[2], point.verse)) return PointResult::Bad;
  if (point.chapter < 1 || point.chapter > kjv.chapter_count(point.book)) return PointResult::Bad;
  if (parts.size() == 3 &&
      (point.verse < 1 || point.verse > kjv.verse_count(point.book, point.chapter)))
    return PointResult::Bad;
  return PointResult::Ok;
}

// Verses from (book, c1, v1) to (book, c2, v2) inclusive.
std::uint32_t count_verses(const Versification& kjv, std::uint32_t book, std::uint32_t c1,
                           std::uint32_t v1, std::uint32_t c2, std::uint32_t v2) {
  // Within one chapter the count is v2 - v1 + 1. Across chapters it is the rest of the first
  // chapter, plus every middle chapter, plus v2. For example, Gen 1:30 to 2:2 is (31 - 30 + 1) + 2
  // = 4. The caller must pass a start that does not lie after the end.
  if (c1 == c2) return v2 - v1 + 1;
  std::uint32_t n = kjv.verse_count(book, c1) - v1 + 1;
  for (std::uint32_t c = c1 + 1; c < c2; ++c) n += kjv.verse_count(book, c);
  return n + v2;
}

Passage make_passage(const Versification& kjv, std::uint32_t book, std::uint32_t c1,
                     std::uint32_t v1, std::uint32_t c2, std::uint32_t v2) {
  Passage p;
  p.first = code(book, c1, v1);
  // last stays 0 for a single verse, which format_index writes as an empty column.
  if (c2 != c1 || v2 != v1) p.last = code(book, c2, v2);
  p.verses = count_verses(kjv, book, c1, v1, c2, v2);
  return p;
}

// The passages of one osisRef: "B.C.V", "B.C" (a whole chapter) or
// "B.C.V-B.C.V" within one book. Empty when it cannot be read.
enum class RefResult { Ok, OutsideCanon, Bad };

// With no dash, substr(0, npos) parses the whole ref. "Gen.33" becomes 1033001 to 1033020 (20
// verses).
RefResult read_osis_ref(std::string_view ref, const Versification& kjv, Passage& out) {
  const std::size_t dash = ref.find('-');
  OsisPoint a;
  const PointResult ra = parse_point(ref.substr(0, dash), kjv, a);
  if (ra == PointResult::OutsideCanon) return RefResult::OutsideCanon;
  if (ra != PointResult::Ok) return RefResult::Bad;
  if (dash == std::string_view::npos) {
    if (a.verse == 0) {
      out = make_passage(kjv, a.book, a.chapter, 1, a.chapter, kjv.verse_count(a.book, a.chapter));
    } else {
      out = make_passage(kjv, a.book, a.chapter, a.verse, a.chapter, a.verse);
    }
    return RefResult::Ok;
  }
  OsisPoint b;
  const PointResult rb = parse_point(ref.substr(dash + 1), kjv, b);
  if (rb == PointResult::OutsideCanon) return RefResult::OutsideCanon;
  if (rb != PointResult::Ok || b.book != a.book) return RefResult::Bad;
  // An open-ended start begins at verse 1 and an open-ended end runs to that chapter's last verse,
  // so "Gen.1-Gen.2" covers both chapters whole.
  if (a.verse == 0) a.verse = 1;
  if (b.verse == 0) b.verse = kjv.verse_count(b.book, b.chapter);
  // Backwards ranges such as "Gen.2.5-Gen.2.3" are rejected here; count_verses relies on this.
  if (b.chapter < a.chapter || (b.chapter == a.chapter && b.verse < a.verse)) return RefResult::Bad;
  out = make_passage(kjv, a.book, a.chapter, a.verse, b.chapter, b.verse);
  return RefResult::Ok;
}

// The verse list after a one-chapter book's ref: ":6", ":9,10", ":8-13",
// ":14,15" (spaces allowed). Each item is (first, last).
bool read_trailing_verses(std::string_view rest,
                          std::vector<std::pair<std::uint32_t, std::uint32_t>>& out) {
  // The list must start with ':' directly after </ref>. It returns false only when no number at
  // all can be read; otherwise it keeps every item parsed before the first thing it cannot read.
  if (rest.empty() || rest[0] != ':') return false;
  std::size_t i = 1;
  auto skip_spaces = [&] {
    while (i < rest.size() && rest[i] == ' ') ++i;
  };
  auto number = [&](std::uint32_t& v) {
    skip_spaces();
    const std::size_t start = i;
    while (i < rest.size() && is_digit(rest[i]) && i - start < 4) ++i;
    return i > start && parse_number(rest.substr(start, i - start), v);
  };
  while (true) {
    std::uint32_t first = 0;
    // A comma followed by something other than a number ends the list, but the items already read
    // are kept: ":6, x" yields (6, 6).
    if (!number(first)) return !out.empty();
    std::uint32_t last = first;
    // A '-' with no number after it is not consumed, and the item stays a single verse.
    const std::size_t save = i;
    skip_spaces();
    if (i < rest.size() && rest[i] == '-') {
      ++i;
      if (!number(last)) {
        i = save;
        last = first;
      }
    } else {
      i = save;
    }
    // max turns a reversed pair into a single verse: "10-8" gives (10, 10). ":8 - 10" gives (8,
    // 10).
    out.emplace_back(first, std::max(first, last));
    const std::size_t before_comma = i;
    skip_spaces();
    if (i < rest.size() && rest[i] == ',') {
      ++i;
      continue;
    }
    i = before_comma;
    return true;
  }
}

// The OSIS names of the books whose citations are read from the text after the tag.
constexpr std::array<std::string_view, 5> kOneChapterBooks{"Obad", "Phlm", "2John", "3John", "Jude"};

bool is_one_chapter_book(std::string_view osis_book) {
  return std::find(kOneChapterBooks.begin(), kOneChapterBooks.end(), osis_book) != kOneChapterBooks.end();
}

// Words that name no subject: a heading or item made only of these gets no
// topic of its own ("General scriptures concerning", "See", "Instances of").
constexpr std::array<std::string_view, 28> kFiller{
    "a",         "also",       "an",        "and",      "as",       "by",    "concerning",
    "for",       "general",    "however",   "in",       "instances", "miscellaneous", "miscellany",
    "minor",     "of",         "on",        "other",    "scripture", "scriptures", "see",
    "sub",       "sub-topics", "the",       "to",       "topics",    "which", "with"};

}  // namespace

// If libsword has no KJV system, system_ is null and every lookup returns 0, so book_number("Rev")
// reports it.
Versification::Versification()
    : system_(sword::VersificationMgr::getSystemVersificationMgr()->getVersificationSystem("KJV")) {}

std::uint32_t Versification::book_number(std::string_view osis_name) const {
  if (!system_) return 0;
  const int n = system_of(system_).getBookNumberByOSISName(std::string(osis_name).c_str());
  // Any number outside 1 to 66 maps to 0, which parse_point reports as OutsideCanon.
  return n >= 1 && n <= 66 ? static_cast<std::uint32_t>(n) : 0;
}

std::uint32_t Versification::chapter_count(std::uint32_t book) const {
  if (!system_ || book < 1 || book > 66) return 0;
  // libsword indexes books from 0, while book numbers here start at 1.
  const auto* b = system_of(system_).getBook(static_cast<int>(book) - 1);
  return b ? static_cast<std::uint32_t>(b->getChapterMax()) : 0;
}

std::uint32_t Versification::verse_count(std::uint32_t book, std::uint32_t chapter) const {
  // chapter_count returns 0 for a null system, a book out of range or a missing book, so this
  // check makes the lookup below safe to dereference.
  if (chapter < 1 || chapter > chapter_count(book)) return 0;
  const auto* b = system_of(system_).getBook(static_cast<int>(book) - 1);
  const int n = b->getVerseMax(static_cast<int>(chapter));
  return n > 0 ? static_cast<std::uint32_t>(n) : 0;
}

std::string clean_name(std::string_view text) {
  std::string s;
  append_text(s, text);
  // Revision markers "(R. V.)", "(A. V.)", "(A.V.)" name no subject.
  for (std::size_t i = 0; i + 3 < s.size(); ++i) {
    // OR-ing with 0x20 lower-cases an ASCII letter. In "BEN-DEKAR (R. V.)" the R follows '(' and
    // is followed by '.', and after optional spaces comes "V.". Everything from R through the last
    // '.' is blanked, and the parentheses later act as separators.
    const char a = static_cast<char>(s[i] | 0x20);
    if ((a == 'r' || a == 'a') && (i == 0 || !is_alpha(s[i - 1])) && s[i + 1] == '.') {
      std::size_t j = i + 2;
      while (j < s.size() && s[j] == ' ') ++j;
      if (j + 1 < s.size() && (s[j] | 0x20) == 'v' && s[j + 1] == '.') {
        for (std::size_t k = i; k <= j + 1; ++k) s[k] = ' ';
      }
    }
  }
  // "Abraham' s servant": the module's apostrophes stand apart from the s.
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    // The s must be followed by the end or a non-letter, so "Abraham' s servant" is joined but "'
    // said" is not.
    if (s[i] == '\'' && s[i + 1] == ' ' && (s[i + 2] == 's' || s[i + 2] == 'S') &&
        (i + 3 == s.size() || !is_alpha(s[i + 3]))) {
      s.erase(i + 1, 1);
    }
  }
  std::string out;
  std::string word;
  // Strips leading and trailing hyphens and apostrophes before appending, so "- 'quoted' -"
  // becomes "quoted".
  auto flush = [&] {
    // Hyphens and apostrophes only inside a word.
    while (!word.empty() && (word.back() == '-' || word.back() == '\'')) word.pop_back();
    std::size_t lead = 0;
    while (lead < word.size() && (word[lead] == '-' || word[lead] == '\'')) ++lead;
    word.erase(0, lead);
    if (!word.empty()) {
      if (!out.empty()) out.push_back(' ');
      out += word;
    }
    word.clear();
  };
  // Every other byte ends a word: spaces, punctuation, parentheses and the spaces left by
  // non-ASCII bytes. This turns "GOUT (?)" into "gout".
  for (char c : s) {
    if (is_alpha(c) || is_digit(c) || c == '-' || c == '\'') {
      word.push_back(static_cast<char>(is_alpha(c) ? (c | 0x20) : c));
    } else {
      flush();
    }
  }
  flush();
  // The module writes "0F" for "OF" once.
  std::vector<std::string_view> words = split_words(out);
  std::string result;
  std::size_t first = 0;
  // A leading number ("2. OF SAUL", "11. A Levite") is the heading's place in a list.
  if (!words.empty() && std::all_of(words[0].begin(), words[0].end(), is_digit) && words.size() > 1)
    first = 1;
  for (std::size_t i = first; i < words.size(); ++i) {
    if (!result.empty()) result.push_back(' ');
    // The replacement applies to every word, not only the first.
    result += words[i] == "0f" ? std::string_view("of") : words[i];
  }
  return result;
}

// An empty name counts as filler because no word fails the check. The words must already be
// cleaned (lower case), since the comparison is exact.
bool is_filler(std::string_view cleaned) {
  for (std::string_view word : split_words(cleaned)) {
    if (std::find(kFiller.begin(), kFiller.end(), word) == kFiller.end()) return false;
  }
  return true;
}

std::string topic_name(std::string_view entry, std::string_view sub) {
  std::string name(entry);
  if (!sub.empty()) {
    if (!name.empty()) name.push_back(' ');
    name += sub;
  }
  // Longer names are cut at the last space at or before index 60, or hard at 60 when there is
  // none. Trailing spaces and hyphens are then removed, so the result never exceeds 60 characters.
  if (name.size() <= 60) return name;
  std::size_t cut = name.rfind(' ', 60);
  if (cut == std::string::npos || cut == 0) cut = 60;
  name.resize(cut);
  while (!name.empty() && (name.back() == ' ' || name.back() == '-')) name.pop_back();
  return name;
}

std::uint32_t passage_votes(std::uint32_t verses) {
  // A verse count of 0 is treated as 1. Two verses give 100/1.414 = 70.7, which rounds to 71. The
  // 176 verses of Psalm 119 give 7.5, rounded to 8 and raised to 10.
  const double v = std::round(100.0 / std::sqrt(static_cast<double>(std::max<std::uint32_t>(verses, 1))));
  return std::max<std::uint32_t>(10, static_cast<std::uint32_t>(v));
}

std::vector<Citation> read_entry(std::string_view key, std::string_view xml,
                                 const Versification& kjv, Stats& stats) {
  std::vector<Citation> out;
  const std::string entry = clean_name(key);
  // An entry key that cleans to nothing yields no citations at all.
  if (entry.empty()) return out;

  // Open scopes: the heading since the last <lb/>, the item being read.
  std::string heading_text, item_text;
  // in_heading lasts from one <lb/> to the next. heading_open stays true only until the name is
  // closed by <list>, <item> or the heading's first citation.
  bool in_heading = false, heading_open = false;  // open: still reading its name
  bool in_item = false, item_open = false;
  std::string heading_topic, item_topic;

  // The heading's topic is computed once, when its name closes. An empty or filler name leaves the
  // topic empty, so its citations count only for the entry.
  auto close_heading_name = [&] {
    if (heading_open) {
      heading_open = false;
      const std::string cleaned = clean_name(heading_text);
      heading_topic = cleaned.empty() || is_filler(cleaned) ? std::string() : topic_name(entry, cleaned);
    }
  };
  auto close_item_name = [&] {
    if (item_open) {
      item_open = false;
      const std::string cleaned = clean_name(item_text);
      item_topic = cleaned.empty() || is_filler(cleaned) ? std::string() : topic_name(entry, cleaned);
    }
  };
  // Closing the names at the first citation means text after that ref, such as ",5-7", never joins
  // the name. A passage is added to the heading or item topic only when that topic differs from
  // the ones already used, so one citation never counts twice for the same topic.
  auto emit = [&](const Passage& p) {
    if (in_heading) close_heading_name();
    if (in_item) close_item_name();
    out.push_back({entry, p});
    if (in_heading && !heading_topic.empty() && heading_topic != entry)
      out.push_back({heading_topic, p});
    if (in_item && !item_topic.empty() && item_topic != entry && item_topic != heading_topic)
      out.push_back({item_topic, p});
  };

  std::size_t i = 0;
  while (i < xml.size()) {
    // Text goes to the open item's name, or else to the open heading's name when no item is
    // active. Text after a name has closed is dropped.
    if (xml[i] != '<') {
      const std::size_t next = std::min(xml.find('<', i), xml.size());
      const std::string_view text = xml.substr(i, next - i);
      if (in_item && item_open) item_text += text;
      else if (!in_item && in_heading && heading_open) heading_text += text;
      i = next;
      continue;
    }
    const std::size_t close = xml.find('>', i);
    // An unterminated tag ends the scan, and the citations found so far are still returned.
    if (close == std::string_view::npos) break;
    const std::string_view tag = xml.substr(i + 1, close - i - 1);
    i = close + 1;
    // "lb/" and "lb" both give "lb". For a closing tag the name is everything after the '/'.
    std::string_view name = tag.substr(0, tag.find_first_of(" /"));
    if (tag.starts_with("/")) name = tag.substr(1);

    // A new heading resets the heading topic and ends any item, so later citations no longer count
    // for the previous heading or item.
    if (name == "lb" && !tag.starts_with("/")) {
      in_heading = true;
      heading_open = true;
      heading_text.clear();
      heading_topic.clear();
      in_item = false;
    } else if (tag == "list") {
      close_heading_name();
    } else if (tag == "item") {
      close_heading_name();
      in_item = true;
      item_open = true;
      item_text.clear();
      item_topic.clear();
    } else if (tag == "/item") {
      in_item = false;
      item_open = false;
    } else if (name == "ref" && !tag.starts_with("/")) {
      // The ref's content is skipped as a whole. A ref with no </ref> ends the scan.
      const std::size_t end = xml.find("</ref>", i);
      if (end == std::string_view::npos) break;
      const std::string_view inner = xml.substr(i, end - i);
      i = end + 6;
      const std::string osis = attribute(tag, "osisRef");
      // In "See <ref target=...>ENEMY</ref>" the ref text becomes part of the item name "see
      // enemy".
      if (osis.empty()) {
        // A cross-reference to another topic: its text is part of a name.
        if (in_item && item_open) item_text += inner;
        else if (!in_item && in_heading && heading_open) heading_text += inner;
        continue;
      }
      // Counted before any drop, so refs equals the Ok refs plus the dropped ones.
      ++stats.refs;
      const std::string_view rest = xml.substr(i);
      const std::string_view osis_book = std::string_view(osis).substr(0, osis.find('.'));
      if (is_one_chapter_book(osis_book)) {
        // Letters right after </ref> mark a mis-tagged reference such as "Obadiah 1</ref>Ki
        // 18:12", which is counted as an unreadable verse.
        if (!rest.empty() && is_alpha(rest[0])) {
          ++stats.dropped_verse;
          continue;
        }
        std::vector<std::pair<std::uint32_t, std::uint32_t>> verses;
        const std::uint32_t book = kjv.book_number(osis_book);
        // Each listed range is checked against chapter 1 on its own, and bad ranges are dropped
        // one by one. repaired counts refs with at least one usable range, not verses. "Jude
        // 1</ref>:6,7" gives 65001006 and 65001007.
        if (book != 0 && read_trailing_verses(rest, verses)) {
          bool any = false;
          for (auto [first, last] : verses) {
            const std::uint32_t max = kjv.verse_count(book, 1);
            if (first < 1 || last > max) {
              ++stats.dropped_verse;
              continue;
            }
            emit(make_passage(kjv, book, 1, first, 1, last));
            any = true;
          }
          // If the list was read but every range was out of range, the ref yields nothing and does
          // not fall back to the whole book.
          if (any) ++stats.repaired;
          continue;
        }
        // "2Jo 1" alone names the whole book.
        if (book != 0) {
          emit(make_passage(kjv, book, 1, 1, 1, kjv.verse_count(book, 1)));
          continue;
        }
      }
      Passage p;
      // Each remaining ref raises at most one drop counter.
      switch (read_osis_ref(osis, kjv, p)) {
        case RefResult::Ok:
          emit(p);
          break;
        case RefResult::OutsideCanon:
          ++stats.dropped_book;
          break;
        case RefResult::Bad:
          ++stats.dropped_verse;
          break;
      }
    }
  }
  return out;
}

void add_citations(TopicTable& table, const std::vector<Citation>& citations) {
  // The first sight of a topic or passage creates an entry starting at 0, and votes then add
  // across citations and entries. Matt 6:6 cited twice in PRAYER totals 200 for "prayer".
  for (const Citation& c : citations) table[c.topic][c.passage] += passage_votes(c.passage.verses);
}

// std::map already gives the topics in ascending byte order. Each topic's rows are sorted by
// votes, highest first, then by the defaulted Passage order (first, last, verses).
std::string format_index(const TopicTable& table) {
  std::string out =
      "# Topics and verses from Nave's Topical Bible (Orville J. Nave, public domain; SWORD module "
      "Nave). The vote counts are derived from how the work cites each passage "
      "(max(10, round(100 / sqrt(verses))) per citation), not from anyone's votes.\r\n";
  struct Row {
    Passage passage;
    std::uint32_t votes;
  };
  std::vector<Row> rows;
  // Two codes of at most 10 digits, the votes, three tabs and CR LF fit well within 64 bytes.
  char buffer[64];
  for (const auto& [topic, passages] : table) {
    rows.clear();
    for (const auto& [passage, votes] : passages) rows.push_back({passage, votes});
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
      if (a.votes != b.votes) return a.votes > b.votes;
      return a.passage < b.passage;
    });
    for (const Row& row : rows) {
      out += topic;
      // A zero last marks a single verse, whose last-verse column is left empty between two tabs.
      if (row.passage.last) {
        std::snprintf(buffer, sizeof buffer, "\t%08u\t%08u\t%u\r\n", row.passage.first, row.passage.last,
                      row.votes);
      } else {
        // %08u zero-pads the code, so Gen 33:1 is written as 01033001.
        std::snprintf(buffer, sizeof buffer, "\t%08u\t\t%u\r\n", row.passage.first, row.votes);
      }
      out += buffer;
    }
  }
  return out;
}

}  // namespace naves
