// The `ipc` command: one call per page request, each run as its own task,
// routed by exact channel name to the handler its subsystem registered.
//
// A subsystem serves its channels from its own file:
//
//   void register_bible_channels(ChannelTable& table) {
//     table.add("get-books", [](const Call& call) -> ChannelReply {
//       std::string id = arg_string(call.args, 0);
//       auto library = call.shared.bible_library->lock();
//       return get_books(*library, id);
//     });
//   }
//
// and adds one line calling its register function in build_channel_table()
// (ipc.cpp). Names nobody registered answer the two stub replies or
// "This feature is not available in this build yet (<channel>).".
//
// Handlers run on a worker thread of the task pool and may wait there (for a
// dialog, the network, the blocking pool). They take a part's lock only for
// the work on that part (see shared.h).
#pragma once

#include "json.h"
#include "result.h"
#include "shell.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace lumarion {

using rt::Json;
class App;
struct Shared;

// One call as its handler sees it.
struct Call {
  App& app;
  Shared& shared;
  const std::string& window;   // label of the calling window; owns its dialogs
  const std::string& channel;
  const Json& args;            // always an array

  // args[i], or null past the end.
  const Json& arg(std::size_t i) const;
  // The payload of a channel that takes one value: args[0] or null.
  const Json& payload() const { return arg(0); }
};

// A value resolves the page's promise; an error text rejects it.
using ChannelReply = rt::Result<Json>;
using ChannelHandler = std::function<ChannelReply(const Call&)>;

class ChannelTable {
 public:
  // A name registered twice is a fault of the program and ends it.
  void add(std::string name, ChannelHandler handler);
  // Exact, case-sensitive match of the whole name.
  const ChannelHandler* find(std::string_view name) const;
  std::vector<std::string> names() const;  // sorted

 private:
  std::unordered_map<std::string, ChannelHandler> handlers_;
};

// Every served channel, built once on first use.
const ChannelTable& channel_table();

// Registration of each subsystem's channels.
void register_app_channels(ChannelTable& table);  // ipc_app.cpp
void register_output_channels(ChannelTable& table);  // ipc_output.cpp
void register_ndi_channels(ChannelTable& table);  // ipc_ndi.cpp
void register_bible_channels(ChannelTable& table);  // ipc_bible.cpp
void register_startup_channels(ChannelTable& table);  // ipc_startup.cpp
void register_ai_search_channels(ChannelTable& table);  // ipc_ai_search.cpp
void register_hub_channels(ChannelTable& table);  // ipc_hub.cpp
void register_models_channels(ChannelTable& table);  // ipc_models.cpp
void register_speech_channels(ChannelTable& table);  // ipc_speech.cpp
void register_profile_channels(ChannelTable& table);  // ipc_profiles.cpp
void register_notes_channels(ChannelTable& table);  // ipc_notes.cpp

// Routes one call and runs its branch to the end in the calling thread.
ChannelReply dispatch(App& app, const std::string& window, Shared& shared, const std::string& channel,
                      const Json& args, const ChannelTable& table = channel_table());

// The command layer: checks that the payload carries a text "channel" and an
// array "args", runs dispatch and settles the call exactly once. A branch
// that throws rejects only its own call.
void ipc(App& app, const shell::Invoke& invoke, const ChannelTable& table = channel_table());

// ---- argument readers ----

// args[i] as text: missing or null → "", a string → its text, anything else
// → its compact JSON text.
std::string arg_string(const Json& args, std::size_t i);
// A signed 64-bit integer, or "Expected a number, got <compact JSON>".
rt::Result<std::int64_t> arg_int(const Json& value);
// The string member `key` of an object; "" for a non-object, a missing key or
// a value that is not a string.
std::string_view json_str_field(const Json& value, std::string_view key);
std::string json_string_field(const Json& value, std::string_view key);
std::optional<std::string> opt_str_to_string(std::optional<std::string_view> text);
// A dialog's pick as a local path: nothing when dismissed, a path unchanged,
// a file: URL as its local path, anything else (another scheme, a file URL
// with a remote host) as nothing.
std::optional<std::string> dialog_path(const std::optional<std::string>& picked);

enum class FileDialog { Open, Save };
// Shows a native file dialog owned by the calling window and waits for the
// operator: the chosen local path (through dialog_path), or nothing.
std::optional<std::string> ask_file_path(const Call& call, FileDialog kind, shell::DialogOptions options);

// ---- reply shapes ----

// The fixed replies of request-microphone-access and get-portal-status.
std::optional<Json> stub_reply(std::string_view channel);
// {"success": false, "error": message}
Json failure_reply(std::string_view message);
// "This feature is not available in this build yet (<channel>)."
std::string unserved_message(std::string_view channel);

}  // namespace lumarion
