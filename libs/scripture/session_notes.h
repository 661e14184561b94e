// Session-notes checks: keep AI-written notes tied to the log they come from.
// A language model readily invents references, quotes verses from memory and
// cites verses nobody mentioned; these checks find such faults, repair a note
// by removing what its source does not back (or reject it), and list the log
// entries a summary leaves out. Pure functions over a read-only engine.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace scripture {

class ScriptureEngine;

struct NoteIssue {
  enum class Kind {
    ExtraReference,    // text: a reference key the source does not cite
    UnsupportedQuote,  // text: the quoted passage, without its quotation marks
    UncitedVerseText,  // text: the key of a verse whose wording a sentence reproduces
  };
  Kind kind = Kind::ExtraReference;
  std::string text;

  bool operator==(const NoteIssue&) const = default;
};

std::string_view issue_kind_name(NoteIssue::Kind kind);

struct NoteEntry {
  std::string text;  // reference label and entry text joined by one space
  std::optional<std::string> query;
};

enum class NotesMode { Revise, Summarise };

std::string notes_system_prompt(NotesMode mode, std::string_view revision_instructions);

// Issues in the order: extra references (key order), unsupported quotations,
// uncited verse text; runs of equal issues collapsed.
std::vector<NoteIssue> compare_note_citations(const ScriptureEngine& engine, std::string_view source,
                                              std::string_view note);

// The note to keep: unchanged when it has no issue, else repaired; nothing
// when it cannot be repaired (the caller keeps the operator's own notes).
std::optional<std::string> strip_quoted_verse_text(const ScriptureEngine& engine,
                                                   std::string_view source, std::string_view note);

// Positions (ascending) of the entries the summary does not cover.
std::vector<std::size_t> find_missing_entries(const ScriptureEngine& engine,
                                              const std::vector<NoteEntry>& entries,
                                              std::string_view summary);

// " w1 w2 ... " of the text's note words (two spaces for a text without
// words); a passage is contained in a text when its form is a substring of
// the text's form.
std::string normalized_note_form(std::string_view text);
std::size_t note_word_count(std::string_view text);

}  // namespace scripture
