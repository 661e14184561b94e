// The Bible channels: translations, books, chapters, search, the Bibles
// overview and deletion, the folder opener, the online catalogue and the
// download. Each branch takes the Bible library's lock only around library
// work; the catalogue and the download wait for the network without it.
#include "bible.h"
#include "ipc.h"
#include "lib.h"
#include "shared.h"
#include "sync.h"

namespace lumarion {
namespace {

// Tests shorten the time-outs with the time scale.
TransferLimits scaled(TransferLimits limits) {
  // Only stall, connect and floor_window go through rt::scaled; every other field of the copy is
  // returned as it came in.
  limits.stall = rt::scaled(limits.stall);
  limits.connect = rt::scaled(limits.connect);
  limits.floor_window = rt::scaled(limits.floor_window);
  return limits;
}

// A non-negative JSON integer, else 6.
std::uint64_t max_results_of(const Json& payload) {
  constexpr std::uint64_t kDefault = 6;
  if (!payload.is_object()) return kDefault;
  auto it = payload.find("maxResults");
  if (it == payload.end()) return kDefault;
  // An unsigned value is returned as it is. A signed integer is checked first, because a negative
  // one such as -1 would wrap to a huge count when cast.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    auto v = it->get<std::int64_t>();
    return v >= 0 ? static_cast<std::uint64_t>(v) : kDefault;
  }
  // Fractions such as 2.5, strings such as "4", booleans and null all get the default here.
  return kDefault;
}

// Serves both get-translations and refresh-bibles. Each call runs refresh_translations under the
// library lock, so both channels give the same list, and a file added to the folder shows up on
// either.
ChannelReply translations_reply(const Call& call) {
  auto library = call.shared.bible_library->lock();
  return refresh_translations(*library);
}

}  // namespace

// Most handlers read their arguments by position from call.args. The cross-translation search and
// the download read the object from call.payload() instead.
void register_bible_channels(ChannelTable& table) {
  table.add("get-translations", translations_reply);
  table.add("refresh-bibles", translations_reply);

  table.add("get-books", [](const Call& call) -> ChannelReply {
    auto library = call.shared.bible_library->lock();
    return get_books(*library, arg_string(call.args, 0));
  });

  table.add("get-chapter", [](const Call& call) -> ChannelReply {
    auto library = call.shared.bible_library->lock();
    const std::string translation = arg_string(call.args, 0);
    const std::string book = arg_string(call.args, 1);
    // A missing or non-numeric third argument makes arg_int fail, and its text is returned
    // unchanged, e.g. "Expected a number, got null".
    auto chapter = arg_int(call.arg(2));
    if (!chapter) return rt::err(chapter.error());
    return get_chapter(*library, translation, book, *chapter);
  });

  table.add("search-verses", [](const Call& call) -> ChannelReply {
    auto library = call.shared.bible_library->lock();
    // The result count is fixed at 50 for this channel; the caller cannot change it.
    auto hits = search_verses(*library, arg_string(call.args, 0), arg_string(call.args, 1), 50);
    if (!hits) return rt::err(hits.error());
    Json out = Json::array();
    for (auto& h : *hits) out.push_back(std::move(h));
    return out;
  });

  table.add("search-verses-across-translations", [](const Call& call) -> ChannelReply {
    const Json& payload = call.payload();
    // The payload is parsed before the lock is taken, so the lock covers only the search.
    const std::uint64_t max_results = max_results_of(payload);
    auto library = call.shared.bible_library->lock();
    return search_across_translations(*library, json_string_field(payload, "query"),
                                      json_string_field(payload, "currentTranslationId"), max_results);
  });

  table.add("get-bibles-overview", [](const Call& call) -> ChannelReply {
    auto library = call.shared.bible_library->lock();
    return bibles_overview(*library);
  });

  table.add("delete-installed-bible", [](const Call& call) -> ChannelReply {
    auto library = call.shared.bible_library->lock();
    return delete_installed_bible(*library, arg_string(call.args, 0));
  });

  table.add("open-bibles-folder", [](const Call& call) -> ChannelReply {
    // The path is copied out inside the inner block, so the lock is released before the shell
    // opens the folder.
    fs::path folder;
    {
      auto library = call.shared.bible_library->lock();
      folder = library->bibles_dir();
    }
    return open_bibles_folder(call.app.shell(), folder);
  });

  table.add("get-remote-bible-catalog", [](const Call& call) -> ChannelReply {
    auto& guarded = *call.shared.bible_library;
    // unguarded() gives the library without locking it, and the mutex goes with it, so
    // fetch_remote_catalog decides when to lock. The stop flag of the App is passed as a pointer
    // along with the test-scaled limits.
    return fetch_remote_catalog(guarded.mutex(), guarded.unguarded(), scaled(kCatalogLimits),
                                &call.app.stopping());
  });

  table.add("download-bible", [](const Call& call) -> ChannelReply {
    auto& guarded = *call.shared.bible_library;
    shell::Shell& shell = call.app.shell();
    // The progress callback captures the shell by reference and broadcasts every event under
    // "bible-download-progress" with emit_all. The test further down checks that every window gets
    // the same sequence.
    return download_bible(call.payload(), guarded.mutex(), guarded.unguarded(),
                          [&shell](const Json& payload) { shell.emit_all("bible-download-progress", payload); },
                          scaled(kBibleDownloadLimits), &call.app.stopping());
  });
}

}  // namespace lumarion
