/*
 * Produces session notes from the local model and builds the texts for that request.
 * run_llm_request resolves the installed model, holds the slot lock only while llm_exchange talks
 * to the helper, then runs strip_quoted_verse_text on the blocking pool against the exact user
 * text, turning each failure into an error object. summarize_session_texts assembles the system
 * prompt and compact user JSON, adding kNotesUpdateRule only for a non-blank existing note.
 * reference_items_from_json and mode_is_revise read other parts of a payload.
 */
#include "notes.h"

#include "lib.h"
#include "llm_helper.h"
#include "models.h"
#include "scripture_cache.h"
#include "shared.h"
#include "unicode.h"

#include <exception>
#include <optional>

namespace lumarion {

// This text ends without a line feed, so summarize_session_texts adds one itself before appending
// kNotesUpdateRule.
const std::string_view kNotesPrompt =
    "You compile professional session notes for a live Bible presentation operator.\n"
    "Given chronological voice-activity log entries from a Bible projection app, write clear session notes in "
    "plain English.\n"
    "Use these sections when they have content, and leave out empty ones:\n"
    "Scriptures referenced\n"
    "Topics and searches\n"
    "Commentary and key points\n"
    "Other notes\n"
    "Rules:\n"
    "- List every scripture reference exactly as it appears in the log.\n"
    "- Refer to verses by reference only. Never write out the words of a verse, except words quoted in the log "
    "itself.\n"
    "- Never add a reference, name or detail that is not in the log.\n"
    "- Write commentary only from answer or commentary entries in the log. Do not describe what happened in the "
    "session or guess at it.\n"
    "- List each reference once, under Scriptures referenced, with the book name capitalised.\n"
    "- Leave out a section that has nothing in it, rather than writing None under it.\n"
    "- Professional, neutral, dignified tone suitable for church service notes.\n"
    "- Plain text only. Use blank lines between sections. Put each section title on its own line with no markdown "
    "symbols.";

// Appended only when a trimmed, non-empty existingNote is present, which is also the only case
// where the user object carries that note.
const std::string_view kNotesUpdateRule =
    "The input has the existing notes and only the log entries that are new since they were written. Return the "
    "complete updated notes: keep everything already in them, add the new entries in the right sections, and never "
    "list the same reference twice.";

namespace {

// Every error path in run_llm_request returns this shape, so a caller checks "ok" instead of
// catching anything.
Json failure(std::string message) { return Json{{"ok", false}, {"error", std::move(message)}}; }

}  // namespace

Json run_llm_request(App& app, std::string_view system, std::string_view user, std::uint32_t limit) {
  Shared& shared = *app.shared();
  const auto model = llm_model_path(shared.llm_models_dir, model_catalog().llm);
  // Returns before the slot is locked, so no helper is started when no model path comes back.
  if (!model) return failure("AI notes are optional. Download the model in Settings to turn them on.");

  // Starts as an empty error only so the value lives outside the lock's scope; the call inside
  // that scope always replaces it.
  rt::Result<std::string> content = rt::err("");
  {
    // The lock covers the exchange alone. The verse check below runs after release, so the next
    // queued request can reach the helper meanwhile.
    auto slot = shared.llm_slot.lock();
    // Passing app.stopping() lets shutdown end a waiting exchange instead of holding this thread
    // until the reply time-out.
    content = llm_exchange(*slot, *model, system, user, limit, &app.stopping());
  }
  if (!content) return failure(content.error());

  auto engine = scripture_engine(app);
  if (!engine) return failure(engine.error());

  std::optional<std::string> checked;
  try {
    // The task captures owned copies of the engine, the user text (a string_view here) and the
    // note, so it does not point into this frame. An exception from the task or the pool that
    // reaches get() becomes an error reply.
    checked = app.blocking()
                  .submit([engine = *engine, source = std::string(user), note = std::move(content.value())] {
                    return scripture::strip_quoted_verse_text(*engine, source, note);
                  })
                  .get();
  } catch (const std::exception& e) {
    return failure(e.what());
  }
  // An empty result counts as a note the check rejected.
  if (!checked) return failure("The AI note did not match what was said, so your plain notes were kept.");
  return Json{{"ok", true}, {"summary", *checked}, {"text", *checked}, {"provider", "local-llm"}};
}

// A non-array gives no items. Each element gives exactly one item, even a non-object, whose text
// is then empty. Example: {"reference":"John 3:16","text":"For God"} gives "John 3:16 For God",
// while {"text":"x"} gives "x" with no leading space.
std::vector<scripture::NoteEntry> reference_items_from_json(const Json& entries) {
  std::vector<scripture::NoteEntry> items;
  if (!entries.is_array()) return items;
  items.reserve(entries.size());
  for (const Json& entry : entries) {
    scripture::NoteEntry item;
    if (entry.is_object()) {
      for (const char* key : {"reference", "text"}) {
        auto it = entry.find(key);
        if (it == entry.end() || !it->is_string()) continue;
        if (!item.text.empty()) item.text += ' ';
        item.text += it->get_ref<const std::string&>();
      }
      if (auto q = entry.find("query"); q != entry.end() && q->is_string()) item.query = q->get<std::string>();
    }
    items.push_back(std::move(item));
  }
  return items;
}

// Lowers only ASCII A–Z by hand, so the result does not depend on the locale. "ReViSe" matches;
// "revise " fails on length before any character is compared.
bool mode_is_revise(std::string_view mode) {
  constexpr std::string_view kRevise = "revise";
  if (mode.size() != kRevise.size()) return false;
  for (std::size_t i = 0; i < mode.size(); ++i) {
    char c = mode[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kRevise[i]) return false;
  }
  return true;
}

// A missing or non-object payload still yields {"entries":[]}. Entries are copied whatever their
// JSON type. The note is trimmed first, so white space alone counts as no note: no existingNote
// key and no update rule.
NoteRequestTexts summarize_session_texts(const Json& payload) {
  Json entries = Json::array();
  std::string note;
  if (payload.is_object()) {
    if (auto e = payload.find("entries"); e != payload.end()) entries = *e;
    if (auto n = payload.find("existingNote"); n != payload.end() && n->is_string())
      note = std::string(scripture::unicode::trim_white_space(n->get_ref<const std::string&>()));
  }
  Json user = Json::object();
  if (!note.empty()) user["existingNote"] = note;
  user["entries"] = std::move(entries);
  NoteRequestTexts texts{std::string(kNotesPrompt), rt::to_compact(user)};
  if (!note.empty()) {
    texts.system += '\n';
    texts.system += kNotesUpdateRule;
  }
  return texts;
}

}  // namespace lumarion
