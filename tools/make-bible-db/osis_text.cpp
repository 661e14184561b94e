/*
 * Converts one raw OSIS verse entry into plain verse text, and separately checks such text for
 * leftovers. osis_to_text walks the markup one tag at a time. Text between tags goes through
 * append_text and is kept only outside note, title and speaker elements. A q element with
 * who="Jesus" becomes a pair of marker bytes. The at_boundary flag marks spots where a removed
 * note or a closing marker may have glued two words, and the next chunk then gets a space when the
 * characters on either side look like word or punctuation edges. tidy_spaces then normalises the
 * result; text_problem is independent and returns the first reason the text is unfit, or an empty
 * string.
 */
#include "osis_text.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace bibledb {
namespace {

// Decodes the code point that ends at `end` (exclusive); 0 when there is none.
char32_t codepoint_before(std::string_view s, std::size_t end) {
  if (end == 0) return 0;
  // Step back over UTF-8 continuation bytes (10xxxxxx) to reach the lead byte of the last
  // sequence.
  std::size_t start = end - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  auto b0 = static_cast<unsigned char>(s[start]);
  std::size_t len = end - start;
  if (b0 < 0x80) return b0;
  char32_t cp = 0;
  // The lead byte must agree with the sequence length, otherwise U+FFFD; e.g. "é" as C3 A9 with
  // end 2 gives start 0, len 2, cp 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  if (b0 >= 0xF0 && len == 4) cp = b0 & 0x07;
  else if (b0 >= 0xE0 && len == 3) cp = b0 & 0x0F;
  else if (b0 >= 0xC0 && len == 2) cp = b0 & 0x1F;
  else return 0xFFFD;
  for (std::size_t i = start + 1; i < end; ++i) cp = (cp << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
  return cp;
}

char32_t first_codepoint(std::string_view s) {
  if (s.empty()) return 0;
  auto b0 = static_cast<unsigned char>(s[0]);
  // Sequence length taken from the lead byte alone; a stray continuation byte in front counts as a
  // 2-byte lead.
  std::size_t len = b0 < 0x80 ? 1 : b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
  // A sequence cut short by the end of the string yields U+FFFD rather than reading past it.
  if (len > s.size()) return 0xFFFD;
  return codepoint_before(s, len);
}

// ASCII letters and digits, plus everything from U+00C0 up except the General Punctuation block,
// so curly quotes U+201C to U+2019 are not word characters.
bool is_wordish(char32_t c) {
  if (c < 0x80) return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  // Letters with diacritics and other scripts; not the punctuation block.
  return c >= 0xC0 && !(c >= 0x2000 && c <= 0x206F);
}
// Characters that may end a word run; add_text puts a space after these when a word or an opening
// character follows a boundary.
bool is_closing(char32_t c) {
  return c == '.' || c == ',' || c == ';' || c == ':' || c == '!' || c == '?' || c == ')' ||
         c == ']' || c == '"' || c == '\'' || c == U'\u201D' || c == U'\u2019';
}
bool is_opening(char32_t c) { return c == '(' || c == '[' || c == U'\u201C' || c == U'\u2018'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_marker(char c) { return c == kJesusStart || c == kJesusEnd; }

struct Tag {
  std::string_view name;
  bool closing = false;
  bool self_closing = false;
  std::string_view attrs;

  // Matches the key only at the start of attrs or after white space and only when followed by =
  // and a quote, so "who" does not match inside "xwho"; e.g. ` type="book"` with key "type" gives
  // "book". An unterminated value gives nullopt.
  std::optional<std::string_view> attr(std::string_view key) const {
    std::size_t pos = 0;
    while ((pos = attrs.find(key, pos)) != std::string_view::npos) {
      bool starts = pos == 0 || is_space(attrs[pos - 1]);
      std::size_t eq = pos + key.size();
      if (starts && eq + 1 < attrs.size() && attrs[eq] == '=' && (attrs[eq + 1] == '"' || attrs[eq + 1] == '\'')) {
        char quote = attrs[eq + 1];
        std::size_t close = attrs.find(quote, eq + 2);
        if (close == std::string_view::npos) return std::nullopt;
        return attrs.substr(eq + 2, close - eq - 2);
      }
      // Resume after this occurrence so a later, properly placed key is still found.
      pos = eq;
    }
    return std::nullopt;
  }
};

// The trailing slash is stripped before the leading one; name runs to the first white space, and
// attrs keeps that leading space, which attr relies on.
Tag parse_tag(std::string_view inner) {  // text between '<' and '>'
  Tag t;
  if (!inner.empty() && inner.back() == '/') {
    t.self_closing = true;
    inner.remove_suffix(1);
  }
  if (!inner.empty() && inner.front() == '/') {
    t.closing = true;
    inner.remove_prefix(1);
  }
  std::size_t n = 0;
  while (n < inner.size() && !is_space(inner[n])) ++n;
  t.name = inner.substr(0, n);
  t.attrs = inner.substr(n);
  return t;
}

// Elements whose content is not verse text.
bool is_dropped_element(std::string_view name) {
  return name == "note" || name == "title" || name == "speaker";
}

// Text between tags: entities decoded, pilcrows and USFM character codes
// (\nd, \nd*, \+nd*) removed. The KJV module carries some of these codes in
// place of divineName tags; the tags themselves carry no text.
void append_text(std::string_view in, std::string& out) {
  // A backslash followed by an optional '+' and lowercase letters or digits is a USFM code; one
  // trailing '*' or space is eaten too, so "\+nd*" and "\nd " both vanish. A backslash without
  // such a name is copied.
  for (std::size_t i = 0; i < in.size();) {
    char c = in[i];
    if (c == '\\') {
      std::size_t j = i + 1;
      if (j < in.size() && in[j] == '+') ++j;
      std::size_t name_start = j;
      while (j < in.size() && ((in[j] >= 'a' && in[j] <= 'z') || (in[j] >= '0' && in[j] <= '9'))) ++j;
      if (j > name_start) {
        if (j < in.size() && (in[j] == '*' || in[j] == ' ')) ++j;
        i = j;
        continue;
      }
    } else if (c == '&') {
      std::size_t semi = in.find(';', i);
      // Only the five named entities within 8 bytes of the '&' are decoded; any other '&' is
      // copied unchanged.
      if (semi != std::string_view::npos && semi - i <= 8) {
        std::string_view ent = in.substr(i + 1, semi - i - 1);
        const char* rep = ent == "amp" ? "&" : ent == "lt" ? "<" : ent == "gt" ? ">" : ent == "quot" ? "\"" : ent == "apos" ? "'" : nullptr;
        if (rep) {
          out += rep;
          i = semi + 1;
          continue;
        }
      }
    } else if (in.substr(i, 2) == "\xC2\xB6") {  // pilcrow
      i += 2;
      continue;
    }
    out += c;
    ++i;
  }
}

// Last character of the output that is not a marker.
char32_t last_visible(const std::string& out) {
  std::size_t end = out.size();
  while (end > 0 && is_marker(out[end - 1])) --end;
  return codepoint_before(out, end);
}

void replace_all(std::string& s, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = s.find(from, pos)) != std::string::npos;) {
    s.replace(pos, from.size(), to);
    // Advancing past the inserted text keeps the loop from rescanning it, so one pass can leave
    // new matches; tidy_spaces loops until nothing changes.
    pos += to.size();
  }
}

// One space between words, none at the ends, markers hugging their words.
std::string tidy_spaces(const std::string& in) {
  std::string s;
  s.reserve(in.size());
  // Each run of white space becomes one space, and leading white space is dropped.
  for (char c : in) {
    if (is_space(c)) {
      if (!s.empty() && s.back() != ' ') s += ' ';
    } else {
      s += c;
    }
  }
  // Repeat until stable: a start marker followed by a space moves the space in front, a space
  // before an end marker moves behind it, and an empty marker pair is removed, e.g. "said\x1e
  // Allow\x1f Then" becomes "said \x1eAllow\x1f Then".
  for (;;) {
    std::string before = s;
    replace_all(s, std::string{kJesusStart} + " ", std::string{" "} + kJesusStart);
    replace_all(s, std::string{" "} + kJesusEnd, std::string{kJesusEnd} + " ");
    replace_all(s, std::string{kJesusStart, kJesusEnd}, "");
    replace_all(s, "  ", " ");
    if (s == before) break;
  }
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  return s.substr(b, e - b);
}

}  // namespace

std::string osis_to_text(std::string_view raw) {
  std::string out;
  // Counts nesting, so text resumes only when the outermost dropped element closes.
  int dropped_depth = 0;    // inside note, title or speaker
  std::vector<bool> quotes;  // open <q> elements: true for words of Jesus
  bool at_boundary = false;  // a note was removed or Jesus' words just closed

  auto add_text = [&](std::string_view chunk) {
    std::string text;
    append_text(chunk, text);
    if (text.empty()) return;
    // Only when the new chunk does not start with white space; e.g. out "In the beginning," and
    // chunk "God..." after a removed note give prev ',' and next 'G', so a space is added.
    if (at_boundary && !is_space(text.front())) {
      char32_t prev = last_visible(out);
      char32_t next = first_codepoint(text);
      if ((is_wordish(prev) || is_closing(prev)) && (is_wordish(next) || is_opening(next))) out += ' ';
    }
    at_boundary = false;
    out += text;
  };

  std::size_t i = 0;
  while (i < raw.size()) {
    if (raw[i] != '<') {
      std::size_t next = raw.find('<', i);
      if (next == std::string_view::npos) next = raw.size();
      if (dropped_depth == 0) add_text(raw.substr(i, next - i));
      i = next;
      continue;
    }
    std::size_t close = raw.find('>', i);
    // An unterminated tag is copied as is so that text_problem reports "markup left".
    if (close == std::string_view::npos) {  // broken markup: keep it visible to the checks
      if (dropped_depth == 0) out += raw.substr(i);
      break;
    }
    Tag tag = parse_tag(raw.substr(i + 1, close - i - 1));
    i = close + 1;

    if (is_dropped_element(tag.name)) {
      // A self-closing dropped element neither changes the depth nor marks a boundary.
      if (tag.self_closing) continue;
      if (tag.closing) {
        // A stray closing tag at depth 0 is ignored; only leaving the outermost element sets the
        // boundary.
        if (dropped_depth > 0 && --dropped_depth == 0) at_boundary = true;
      } else {
        ++dropped_depth;
      }
      continue;
    }
    // Tags inside dropped content are ignored, so a q inside a note never touches the quote stack.
    if (dropped_depth > 0) continue;

    // The closing book milestone ends the entry; anything after it, such as an appended glossary,
    // is discarded.
    if (tag.name == "div" && tag.attr("eID") && tag.attr("type") == "book") break;  // end of the book
    if (tag.name == "div" && tag.attr("type") == "glossary") break;

    // Self-closing q milestones are ignored; only paired q elements produce markers.
    if (tag.name == "q" && !tag.self_closing) {
      if (!tag.closing) {
        bool jesus = tag.attr("who") == "Jesus";
        quotes.push_back(jesus);
        if (jesus) {
          // An end marker is the last byte only when nothing but dropped content came after the
          // previous run, so removing it merges the two runs.
          if (!out.empty() && out.back() == kJesusEnd) {
            out.pop_back();  // the same speech resumes after a removed note
          } else {
            out += kJesusStart;
          }
        }
      } else if (!quotes.empty()) {
        bool jesus = quotes.back();
        quotes.pop_back();
        if (jesus) {
          out += kJesusEnd;
          at_boundary = true;
        }
      }
    }
    // Every other tag (w, transChange, divineName, seg, l, lg, div, ...) only
    // wraps or separates text that is already spaced.
  }
  return tidy_spaces(out);
}

std::string text_problem(std::string_view text) {
  if (text.empty()) return "empty text";
  // Checks run in this order and the first failure is returned.
  if (text.front() == ' ' || text.back() == ' ') return "space at an end";
  if (text.find("  ") != std::string_view::npos) return "double space";
  if (text.find_first_of("<>") != std::string_view::npos) return "markup left";
  if (text.find('\\') != std::string_view::npos) return "USFM code left";
  if (text.find("lemma=") != std::string_view::npos) return "Strong's tag left";
  // Strong's numbers: H or G and digits, alone or after "strong:".
  for (std::size_t i = 0; i + 1 < text.size(); ++i) {
    bool after_break = i == 0 || text[i - 1] == ' ' || text[i - 1] == '(' || text[i - 1] == '[' || text[i - 1] == ':';
    if ((text[i] == 'H' || text[i] == 'G') && text[i + 1] >= '0' && text[i + 1] <= '9' && after_break)
      return "Strong's number left";
  }
  // Markers may not nest, so one flag is enough to track an open run.
  bool open = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == static_cast<unsigned char>(kJesusStart)) {
      if (open) return "nested words-of-Jesus marker";
      open = true;
    } else if (c == static_cast<unsigned char>(kJesusEnd)) {
      if (!open) return "unopened words-of-Jesus marker";
      open = false;
    } else if (c < 0x20 || c == 0x7F) {
      return "control character";
    } else if (c >= 0x80) {
      // A lone continuation byte gives length 0 and any lead byte above 0xF4 is rejected; the
      // continuation bytes are then checked one by one.
      std::size_t len = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
      if (len == 0 || c > 0xF4 || i + len > text.size()) return "invalid UTF-8";
      for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return "invalid UTF-8";
      // The pilcrow is multi-byte, so it is checked here on its lead position.
      if (text.substr(i, 2) == "\xC2\xB6") return "pilcrow left";
      // Skip the continuation bytes just validated.
      i += len - 1;
    }
  }
  if (open) return "unclosed words-of-Jesus marker";
  return "";
}

}  // namespace bibledb
