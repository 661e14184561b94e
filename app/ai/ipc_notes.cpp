// The two AI note channels. Both always resolve: every failure is inside the
// reply object. summarize-session adds "missingEntries", the positions of the
// log entries its note leaves out, so the page can add them itself.
#include "ipc.h"
#include "lib.h"
#include "notes.h"
#include "scripture_cache.h"

namespace lumarion {
namespace {

ChannelReply summarize_session(const Call& call) {
  const Json& payload = call.payload();
  NoteRequestTexts texts = summarize_session_texts(payload);
  Json reply = run_llm_request(call.app, texts.system, texts.user, kNoteTokenLimit);

  const Json* entries = nullptr;
  if (payload.is_object()) {
    if (auto e = payload.find("entries"); e != payload.end()) entries = &*e;
  }
  static const Json kNoEntries = Json::array();
  if (!entries) entries = &kNoEntries;
  auto summary = reply.find("summary");
  if (summary == reply.end() || !summary->is_string() || !entries->is_array()) return reply;

  auto engine = scripture_engine(call.app);
  if (!engine) return reply;  // the note stands; only the coverage is unknown
  const std::vector<std::size_t> missing = scripture::find_missing_entries(
      **engine, reference_items_from_json(*entries), summary->get_ref<const std::string&>());
  reply["missingEntries"] = missing;
  return reply;
}

ChannelReply transform_compiled_note(const Call& call) {
  const Json& payload = call.payload();
  const scripture::NotesMode mode = mode_is_revise(json_str_field(payload, "mode")) ? scripture::NotesMode::Revise
                                                                                     : scripture::NotesMode::Summarise;
  const std::string system = scripture::notes_system_prompt(mode, json_str_field(payload, "instructions"));
  return run_llm_request(call.app, system, json_str_field(payload, "text"), kNoteTokenLimit);
}

}  // namespace

void register_notes_channels(ChannelTable& table) {
  table.add("summarize-session", summarize_session);
  table.add("transform-compiled-note", transform_compiled_note);
}

}  // namespace lumarion
