// The Bible library: the built-in and installed Bible databases (SQLite,
// tables Translation, Book and ChapterVerse), their translations in display
// order, the read queries the pages use, the reference label, the Bibles
// overview and deletion, and the online catalogue with the Bible download.
//
// Locking: `Shared` keeps one `BibleLibrary` behind one `std::mutex`. Every
// function here that takes a `BibleLibrary&` expects the caller to hold that
// lock for the whole call. The two network operations (`fetch_remote_catalog`,
// `download_bible`) take the mutex themselves, only around library work and
// never across a network wait, a file write or an event.
//
// Every database connection is read-only, uses extended result codes, waits up
// to 5 s on a locked database, and runs in SQLite's defensive mode with
// `trusted_schema` off: installed files come from the network. For the same
// reason a file counts as a Bible only when Translation, Book and ChapterVerse
// are ordinary tables with the columns the queries read, and every query runs
// under `QueryLimits`, so a hostile or broken file fails a call with an error
// instead of holding the library lock.
#pragma once

#include "json.h"
#include "result.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace shell {
class Shell;
}

namespace lumarion {

using rt::Json;
namespace fs = std::filesystem;

inline constexpr std::string_view kSourceBuiltin = "builtin";
inline constexpr std::string_view kSourceInstalled = "installed";

// The bound of one query on a Bible database.
struct QueryLimits {
  std::chrono::milliseconds time{3000};
  std::uint64_t rows = 200000;  // a whole Bible has about 31,000 verses
};

// One translation found in one database file.
struct TranslationRecord {
  std::string id;
  std::string englishName;  // the id when the column is NULL
  std::string shortName;    // the id when the column is NULL
  fs::path db_path;         // the file that holds it, as listed
  std::string source;       // "builtin" or "installed"
};

// One read-only connection with its statement cache (statements are compiled
// once per connection and reused until the connection closes).
class BibleDb {
 public:
  BibleDb() = default;
  explicit BibleDb(sqlite3* db) : db_(db) {}
  ~BibleDb();
  BibleDb(BibleDb&& other) noexcept;
  BibleDb& operator=(BibleDb&& other) noexcept;
  BibleDb(const BibleDb&) = delete;
  BibleDb& operator=(const BibleDb&) = delete;

  sqlite3* handle() const { return db_; }
  // A cached prepared statement, reset and with its bindings cleared.
  rt::Result<sqlite3_stmt*> prepare_cached(const std::string& sql);

 private:
  void close();
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> cache_;
};

class BibleLibrary {
 public:
  // Builds the library and runs a first rescan; its error ends start-up.
  static rt::Result<BibleLibrary> create(fs::path builtin_db_path, fs::path bibles_dir);

  BibleLibrary(BibleLibrary&&) noexcept = default;
  BibleLibrary& operator=(BibleLibrary&&) noexcept = default;

  const fs::path& builtin_db_path() const { return builtin_db_path_; }
  const fs::path& bibles_dir() const { return bibles_dir_; }
  const std::vector<TranslationRecord>& translations() const { return translations_; }
  const QueryLimits& query_limits() const { return limits_; }
  void set_query_limits(QueryLimits limits) { limits_ = limits; }

 private:
  BibleLibrary(fs::path builtin, fs::path dir)
      : builtin_db_path_(std::move(builtin)), bibles_dir_(std::move(dir)) {}

  fs::path builtin_db_path_;
  fs::path bibles_dir_;
  std::vector<TranslationRecord> translations_;
  QueryLimits limits_;
  // Keyed by the database path as listed; emptied at the start of every rescan.
  std::map<fs::path, std::unique_ptr<BibleDb>> connections_;

  friend rt::Result<Json> refresh_translations(BibleLibrary& library);
  friend rt::Result<BibleDb*> connection_for(BibleLibrary& library, std::string_view translation_id);
};

// ---- Library and translation scan ----

// Rescans the built-in database and the installed-Bibles folder; answers the
// translation objects in translation order (a JSON array).
rt::Result<Json> refresh_translations(BibleLibrary& library);
// Fails on a NULL or empty id and on an id or name longer than 1000 bytes.
rt::Result<std::vector<TranslationRecord>> list_db_translations(const fs::path& path,
                                                                std::string_view source);
// The file name ends in .db, .sqlite or .sqlite3 (ASCII case-insensitive).
bool is_bible_db_file(const fs::path& path);
// The file opens read-only as a database whose Translation, Book and
// ChapterVerse are ordinary tables with the columns the queries read; the
// error says what is missing.
rt::Status check_bible_db(const fs::path& path);
bool is_valid_bible_db(const fs::path& path);
rt::Result<BibleDb> open_bible_db(const fs::path& path);
rt::Result<BibleDb*> connection_for(BibleLibrary& library, std::string_view translation_id);
bool translation_order(const TranslationRecord& a, const TranslationRecord& b);
// {id, englishName, shortName, source}
Json translation_to_json(const TranslationRecord& record);

// ---- Verse queries and search ----

rt::Result<Json> get_books(BibleLibrary& library, std::string_view translation_id);
rt::Result<Json> get_chapter(BibleLibrary& library, std::string_view translation_id,
                             std::string_view book_id, std::int64_t chapter);
// Nothing when the verse does not exist.
rt::Result<std::optional<Json>> get_verse_text(BibleLibrary& library, std::string_view translation_id,
                                               std::string_view book_id, std::uint32_t chapter,
                                               std::uint32_t verse);
rt::Result<std::vector<Json>> search_verses(BibleLibrary& library, std::string_view translation_id,
                                            std::string_view query, std::uint32_t limit);
rt::Result<Json> search_across_translations(BibleLibrary& library, std::string_view query,
                                            std::string_view current_translation_id,
                                            std::uint64_t max_results);
// Trims Unicode white space and puts a backslash before %, _ and backslash.
std::string escape_like(std::string_view query);

// ---- Verse reference label ----

// "<bookName> <chapter>:<verse>", optionally followed by " (<shortName>)".
std::string format_reference_label(const Json& payload, bool show_short_name);
// The text of a payload value for the label; `value` is null when the key is absent.
std::string json_value_text(const Json* value);

// ---- Bibles overview and deletion ----

Json translation_entry_to_json(const TranslationRecord& record, const Json& extra_keys = Json::object());
Json builtin_entry(const TranslationRecord& record);
Json installed_entry(const TranslationRecord& record);
Json bible_file_to_json(const BibleLibrary& library, const fs::path& path);
rt::Result<Json> bibles_overview(BibleLibrary& library);
rt::Result<Json> delete_installed_bible(BibleLibrary& library, std::string_view translation_id);
// The file sits directly in the folder: its parent folder and the folder,
// both resolved, are the same path component by component.
bool file_in_folder(const fs::path& file, const fs::path& folder);
// Opens the folder with the system's default handler; {ok: true, path}.
rt::Result<Json> open_bibles_folder(shell::Shell& shell, const fs::path& bibles_dir);

// ---- Online catalogue and Bible download ----

// The maker's catalogue address (a build setting), reported by the overview.
std::string default_catalog_url();
// BIBLE_CATALOG_URL when set and valid UTF-8 (unchanged), else the default.
std::string catalog_url();
// The bounds of one transfer: a body cap well above any real file of its
// kind, a stall time-out (no byte for that long ends it) and a connection
// time-out.
struct TransferLimits {
  std::uint64_t max_bytes;
  std::chrono::milliseconds stall{30000};
  std::chrono::milliseconds connect{30000};
  // A rate floor: a host that trickles a byte now and then resets the stall
  // time-out with each one, but not this.
  std::uint64_t floor_bytes = 16 * 1024;
  std::chrono::milliseconds floor_window{30000};
};
// A whole Bible database is 5 to 30 MB.
inline constexpr TransferLimits kBibleDownloadLimits{std::uint64_t{256} << 20};
inline constexpr TransferLimits kCatalogLimits{std::uint64_t{16} << 20};

// Never fails: failures come back as the failure reply. `abort` (the
// program's end) stops the request.
Json fetch_remote_catalog(std::mutex& library_lock, BibleLibrary& library,
                          const TransferLimits& limits = kCatalogLimits, const std::atomic<bool>* abort = nullptr);
Json build_remote_catalog_reply(const BibleLibrary& library, const std::string& url, const Json& document);
void mark_catalog_item_installed(Json& item, const std::vector<TranslationRecord>& translations,
                                 const std::vector<std::string>& installed_names);
Json catalog_failure_reply(const std::string& url, const std::string& message);

// Delivers one `bible-download-progress` payload to every window.
using ProgressSink = std::function<void(const Json& payload)>;
void emit_bible_download_progress(const ProgressSink& sink, const Json& translation_id,
                                  const std::optional<std::string>& file_name, std::uint64_t received,
                                  std::uint64_t total, std::optional<std::uint64_t> percent,
                                  std::string_view status);
// Streams the file to "<name>.db.download" within the limits, checks that it
// is a Bible the library can use (valid tables, at least one translation the
// library does not list from another file, each with readable books) and
// moves it into the folder; {ok, fileName, path, translationId} or an error
// text. A file that is not usable is removed, and one already installed
// under the same name stays as it was. `abort` (the program's end) stops the
// transfer; the temporary file is removed.
rt::Result<Json> download_bible(const Json& request, std::mutex& library_lock, BibleLibrary& library,
                                const ProgressSink& sink, const TransferLimits& limits = kBibleDownloadLimits,
                                const std::atomic<bool>* abort = nullptr);
// The temporary file of a download into `destination`: its extension replaced
// by "db.download", the stem shortened (and made unique by a hash of the
// whole name) when the name would pass the file-name limit.
fs::path download_temp_path(const fs::path& destination);
fs::path installed_bible_path(const BibleLibrary& library, std::string_view requested_name);

// One step of reading a folder: an entry's name, a failed read, or the end.
struct FolderRead {
  enum class Kind { Entry, Failed, End } kind = Kind::End;
  std::string name;
};
// The folder's direct entries as full paths, in reading order ("." and ".."
// left out). An entry that cannot be read is skipped and the listing goes
// on; a reader stuck on failures ends the listing after 64 in a row.
std::vector<fs::path> collect_folder_entries(const fs::path& dir, const std::function<FolderRead()>& next);
// The same over the folder itself; a folder that cannot be opened has none.
std::vector<fs::path> list_folder_entries(const fs::path& dir);
std::string sanitize_file_name(std::string_view text);

}  // namespace lumarion
