// Session notes written by the local language model, checked against their
// source before anyone sees them.
//
// run_llm_request: model installed? → one exchange with the AI helper under
// its FIFO lock → the note check (strip_quoted_verse_text) on the blocking
// pool with the exact user text as the source. Every failure comes back inside
// the reply object ({"ok": false, "error"}); it never throws or rejects.
#pragma once

#include "json.h"
#include "session_notes.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace lumarion {

using rt::Json;
class App;

inline constexpr std::uint32_t kNoteTokenLimit = 900;

// The notes prompt of summarize-session (16 lines, no final line feed) and
// the rule added when an existing note is updated.
extern const std::string_view kNotesPrompt;
extern const std::string_view kNotesUpdateRule;

// {"ok": true, "summary", "text", "provider": "local-llm"} or {"ok": false, "error"}.
Json run_llm_request(App& app, std::string_view system, std::string_view user, std::uint32_t limit);

// One notes item per element: "reference" and "text" (the strings present)
// joined by one space, and "query" when it is a string.
std::vector<scripture::NoteEntry> reference_items_from_json(const Json& entries);

// Exactly "revise" in any mix of ASCII letter case.
bool mode_is_revise(std::string_view mode);

// The texts of summarize-session for its payload: the system prompt and the
// compact user object ({"existingNote"?, "entries"}).
struct NoteRequestTexts {
  std::string system;
  std::string user;
};
NoteRequestTexts summarize_session_texts(const Json& payload);

}  // namespace lumarion
