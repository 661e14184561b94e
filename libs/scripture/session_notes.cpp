/*
 * Checks generated session notes against the source notes they came from, and builds the system
 * prompt that asks for such notes. A SourceCheck works out the source's reference keys and word
 * form once. Each note it compares is then tested three ways: references the source lacks, quoted
 * passages the source lacks, and sentences that match verse text without the source citing that
 * verse. strip_quoted_verse_text removes unsupported quotations, drops lines with any other issue
 * and tidies dangling introductions. find_missing_entries works the other way, listing entries
 * whose references or query a summary leaves out.
 */
#include "session_notes.h"

#include "normalize.h"
#include "quote.h"
#include "reference.h"
#include "scripture_engine.h"
#include "unicode.h"

#include <algorithm>
#include <array>

namespace scripture {

namespace {

using namespace std::string_view_literals;

// notes_system_prompt chooses one opening by NotesMode and then adds each of kRules on its own
// line.
constexpr std::string_view kSummariseOpening =
    "You summarise compiled session notes for a live Bible presentation operator. Produce a "
    "shorter version with the same facts; every scripture reference must remain.";
constexpr std::string_view kReviseOpening =
    "You revise compiled session notes for a live Bible presentation operator. Improve clarity, "
    "flow and organisation while keeping every scripture reference and every fact.";
constexpr std::array kRules{
    "Refer to verses by reference only, and never write out the words of a verse unless the "
    "notes already quote them."sv,
    "Never add a reference, name or detail that is not in the notes."sv,
    "Output only the new note text, in plain text with no markdown symbols."sv,
};

// Introductions left dangling once a quotation is removed
// ("John 3:16, which says").
constexpr std::array kDanglingEndings{", which states"sv, " which states"sv, ", which says"sv,
                                      " which says"sv,    " states"sv,       " says"sv,
                                      " reads"sv};

// Quoted passages with fewer words than this are never checked against the source.
constexpr std::size_t kMinimumQuotedWords = 4;
// A sentence counts as verse text only when its best quote match covers at least this many words.
constexpr std::uint64_t kUncitedVerseWords = 8;

// Calls f(piece) for each run of word characters, in order.
template <typename F>
void for_each_note_word(std::string_view text, F&& f) {
  // `at` holds the byte offset before each decode, so a word ends where the first non-word code
  // point starts.
  std::size_t i = 0;
  std::size_t start = 0;
  bool in_word = false;
  while (i < text.size()) {
    const std::size_t at = i;
    const char32_t c = unicode::next_code_point(text, i);
    if (is_word_char(c)) {
      if (!in_word) start = at;
      in_word = true;
    } else if (in_word) {
      f(text.substr(start, at - start));
      in_word = false;
    }
  }
  // A word that runs to the end of the text has no closing character, so it is emitted here.
  if (in_word) f(text.substr(start));
}

// This requires sorted keys, which references_in_text provides.
bool contains(const std::vector<std::string>& sorted_keys, const std::string& key) {
  return std::binary_search(sorted_keys.begin(), sorted_keys.end(), key);
}

// Passages between double quotation marks: " or U+201C opens; ", U+201C or
// U+201D closes. A passage still open at the end is dropped.
std::vector<std::string_view> quoted_passages(std::string_view note) {
  // The passage starts after the opening mark and ends before the closing one, so `say "love one
  // another" now` yields `love one another`. U+201C both opens and closes a passage.
  std::vector<std::string_view> passages;
  bool inside = false;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < note.size()) {
    const std::size_t at = i;
    const char32_t c = unicode::next_code_point(note, i);
    if (!inside) {
      if (c == U'"' || c == U'\u201C') {
        inside = true;
        start = i;
      }
    } else if (c == U'"' || c == U'\u201C' || c == U'\u201D') {
      passages.push_back(note.substr(start, at - start));
      inside = false;
    }
  }
  return passages;
}

// Lines as split at line feeds, a carriage return before a line feed dropped;
// a final line feed makes no empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // For example, "a\r\n\nb\n" gives "a", "" and "b", and empty text gives no lines.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t feed = text.find('\n', start);
    if (feed == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    std::string_view line = text.substr(start, feed - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = feed + 1;
  }
  return lines;
}

template <typename Lines>
std::string join_lines(const Lines& lines) {
  // Newlines go only between lines, so an empty list joins to an empty string.
  std::string out;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    if (k) out += '\n';
    out += lines[k];
  }
  return out;
}

void trim_end_white_space(std::string& s) {
  // `end` records the byte offset just past the last code point that is not white space, so text
  // that is all white space shrinks to nothing.
  std::size_t end = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (!unicode::is_white_space(unicode::next_code_point(s, i))) end = i;
  }
  s.resize(end);
}

void trim_end_chars(std::string& s, std::string_view chars) {
  while (!s.empty() && chars.find(s.back()) != std::string_view::npos) s.pop_back();
}

bool has_suffix(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// For example, "John 3:16, which says:" loses the colon, then ", which says", and becomes "John
// 3:16".
std::string clean_line(std::string_view line) {
  std::string s(line);
  trim_end_white_space(s);
  trim_end_chars(s, ",-:");
  trim_end_white_space(s);
  // The endings are tried once each, in array order, against the string as shortened so far, so
  // the longer forms have to come first.
  for (std::string_view ending : kDanglingEndings) {
    if (has_suffix(s, ending)) {
      s.resize(s.size() - ending.size());
      trim_end_chars(s, ":,");
      trim_end_white_space(s);
    }
  }
  return s;
}

// Every occurrence of `pattern`, scanning the original text once from the left.
std::string remove_all(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t from = 0;
  while (true) {
    const std::size_t hit = text.find(pattern, from);
    if (hit == std::string_view::npos) break;
    out.append(text.substr(from, hit - from));
    from = hit + pattern.size();
  }
  out.append(text.substr(from));
  return out;
}

bool has_non_white_space(std::string_view s) { return !unicode::trim_white_space(s).empty(); }

// The comparison with the source's references and normal form worked out once.
class SourceCheck {
 public:
  // The engine is held by reference and has to outlive the check. The source's keys and form are
  // computed once, so repeated compare calls cost only the note's side.
  SourceCheck(const ScriptureEngine& engine, std::string_view source)
      : engine_(engine), keys_(references_in_text(engine, source)),
        form_(normalized_note_form(source)) {}

  std::vector<NoteIssue> compare(std::string_view note) const {
    std::vector<NoteIssue> issues;
    for (std::string& key : references_in_text(engine_, note))
      if (!contains(keys_, key)) issues.push_back({NoteIssue::Kind::ExtraReference, std::move(key)});

    // The forms are padded with spaces and joined by single spaces, so a passage matches only
    // whole words of the source in the same order.
    for (std::string_view passage : quoted_passages(note)) {
      if (note_word_count(passage) < kMinimumQuotedWords) continue;
      if (form_.find(normalized_note_form(passage)) != std::string::npos) continue;
      issues.push_back({NoteIssue::Kind::UnsupportedQuote, std::string(passage)});
    }

    // The note is cut at . ! ? ; and line feeds, and only the best quote match of each piece is
    // considered. The piece after the last cut is checked before the loop stops.
    std::size_t start = 0;
    while (true) {
      const std::size_t cut = note.find_first_of(".!?;\n", start);
      const std::string_view sentence =
          note.substr(start, cut == std::string_view::npos ? std::string_view::npos : cut - start);
      const std::vector<QuoteMatch> quotes = detect_quotes(engine_.quotes, sentence);
      if (!quotes.empty() && quotes.front().matched_words >= kUncitedVerseWords) {
        const QuoteMatch& best = quotes.front();
        std::string key = reference_key(best.book_id, best.chapter, best.verse);
        if (!contains(keys_, key)) issues.push_back({NoteIssue::Kind::UncitedVerseText, std::move(key)});
      }
      if (cut == std::string_view::npos) break;
      start = cut + 1;
    }

    // Only equal issues that sit next to each other are merged.
    issues.erase(std::unique(issues.begin(), issues.end()), issues.end());
    return issues;
  }

 private:
  const ScriptureEngine& engine_;
  std::vector<std::string> keys_;
  std::string form_;
};

}  // namespace

std::string_view issue_kind_name(NoteIssue::Kind kind) {
  switch (kind) {
    case NoteIssue::Kind::ExtraReference: return "ExtraReference";
    case NoteIssue::Kind::UnsupportedQuote: return "UnsupportedQuote";
    case NoteIssue::Kind::UncitedVerseText: return "UncitedVerseText";
  }
  // Reached only for a value outside the listed enumerators.
  return "ExtraReference";
}

std::string normalized_note_form(std::string_view text) {
  // An empty text gives two spaces and no words.
  std::string form = " ";
  bool first = true;
  for_each_note_word(text, [&](std::string_view word) {
    if (!first) form += ' ';
    form += normalize_word(word);
    first = false;
  });
  form += ' ';
  return form;
}

std::size_t note_word_count(std::string_view text) {
  std::size_t count = 0;
  for_each_note_word(text, [&](std::string_view) { ++count; });
  return count;
}

std::string notes_system_prompt(NotesMode mode, std::string_view revision_instructions) {
  std::string prompt(mode == NotesMode::Summarise ? kSummariseOpening : kReviseOpening);
  for (std::string_view rule : kRules) {
    prompt += '\n';
    prompt += rule;
  }
  // Revision instructions are trimmed and added only in Revise mode, and only when something is
  // left after trimming.
  const std::string_view instructions = unicode::trim_white_space(revision_instructions);
  if (mode == NotesMode::Revise && !instructions.empty()) {
    prompt += "\nFollow these revision instructions: ";
    prompt += instructions;
  }
  return prompt;
}

std::vector<NoteIssue> compare_note_citations(const ScriptureEngine& engine, std::string_view source,
                                              std::string_view note) {
  return SourceCheck(engine, source).compare(note);
}

std::optional<std::string> strip_quoted_verse_text(const ScriptureEngine& engine,
                                                   std::string_view source, std::string_view note) {
  const SourceCheck check(engine, source);
  const std::vector<NoteIssue> issues = check.compare(note);
  // A note with no issues comes back unchanged.
  if (issues.empty()) return std::string(note);

  std::string repaired(note);
  // Only the straight pair and the curly pair around each unsupported passage are removed. Any
  // unsupported quotation still left is caught by the final compare.
  for (const NoteIssue& issue : issues) {
    if (issue.kind != NoteIssue::Kind::UnsupportedQuote) continue;
    repaired = remove_all(repaired, "\"" + issue.text + "\"");
    repaired = remove_all(repaired, "\u201C" + issue.text + "\u201D");
  }

  std::vector<std::string_view> kept;
  // Each remaining line is checked on its own. A line is kept when it has no issues, or only
  // quotation issues, so lines with an extra reference or uncited verse text are dropped.
  for (std::string_view line : lines_of(repaired)) {
    const std::vector<NoteIssue> line_issues = check.compare(line);
    const bool only_quotes = std::all_of(line_issues.begin(), line_issues.end(), [](const NoteIssue& i) {
      return i.kind == NoteIssue::Kind::UnsupportedQuote;
    });
    if (only_quotes) kept.push_back(line);
  }
  const std::string joined = join_lines(kept);

  std::vector<std::string> cleaned;
  // Removing quotations can leave introductions hanging, such as "John 3:16, which says", so each
  // kept line is tidied.
  for (std::string_view line : lines_of(joined)) cleaned.push_back(clean_line(line));
  std::string result = join_lines(cleaned);

  // When the result still fails the check or is blank, no repair is returned.
  if (!check.compare(result).empty() || !has_non_white_space(result)) return std::nullopt;
  return result;
}

std::vector<std::size_t> find_missing_entries(const ScriptureEngine& engine,
                                              const std::vector<NoteEntry>& entries,
                                              std::string_view summary) {
  // The summary is worked out once, both as reference keys and in lower case, for all entries.
  const std::vector<std::string> summary_keys = references_in_text(engine, summary);
  const std::string lowered = unicode::to_lower(summary);
  std::vector<std::size_t> missing;
  for (std::size_t position = 0; position < entries.size(); ++position) {
    const NoteEntry& entry = entries[position];
    const std::vector<std::string> keys = references_in_text(engine, entry.text);
    bool is_missing = false;
    // An entry with references is missing when any of its keys is absent from the summary. Without
    // references, its trimmed query is searched as a lower-case substring of the summary. An entry
    // with a blank query or no query is never reported.
    if (!keys.empty()) {
      is_missing = std::any_of(keys.begin(), keys.end(),
                               [&](const std::string& key) { return !contains(summary_keys, key); });
    } else if (entry.query) {
      const std::string_view query = unicode::trim_white_space(*entry.query);
      if (!query.empty()) is_missing = lowered.find(unicode::to_lower(query)) == std::string::npos;
    }
    if (is_missing) missing.push_back(position);
  }
  return missing;
}

}  // namespace scripture
