// The settings store: config.json laid over the built-in defaults.
//
// The store has no lock of its own. It lives in Shared behind the settings
// lock, and every caller holds that lock for one whole operation. A change
// hands a copy of the whole document to the store's writer thread and
// returns; the writer writes the latest document it holds (temporary file,
// fsync, rename, folder fsync) outside the lock, so the disk never sits on
// a caller's road. Documents reach the file whole and in the order of the
// changes (one that is overtaken by a newer one before its turn is skipped).
// A caller that answers only once its change is on disk waits for
// `saved()` after letting go of the lock.
#pragma once

#include "json.h"
#include "result.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace lumarion {

using rt::Json;

// The built-in defaults document (top-level keys "styles" then "state").
std::string_view builtin_defaults_text();

// The style merge: one level deep inside the six style sections, every other
// key replaced whole; nothing is ever removed.
Json merge_json(const Json& base, const Json& patch);

class SettingsWriter;

// One queued save: wait() returns once a document at least as new as it is
// on disk (ok) or its write failed (the save's error).
class SaveTicket {
 public:
  SaveTicket() = default;  // nothing to wait for: ok
  SaveTicket(std::shared_ptr<SettingsWriter> writer, std::uint64_t generation)
      : writer_(std::move(writer)), generation_(generation) {}
  rt::Status wait() const;

 private:
  std::shared_ptr<SettingsWriter> writer_;
  std::uint64_t generation_ = 0;
};

class Store {
 public:
  // Reads config.json, else the legacy file, else starts empty. Never fails.
  // A config.json that exists but cannot be read as a settings object is
  // moved aside to config.json.broken-<UTC time> and reported on standard
  // error, so the next save cannot overwrite what the user had.
  static Store load(const std::filesystem::path& settings_path,
                    const std::optional<std::filesystem::path>& legacy_path);

  // Writes the stored document to config.json through config.json.tmp, flushed
  // to disk before the rename, and waits for it. A failure is written to
  // standard error and answered as "Could not save settings to <path>:
  // <reason>"; the in-memory document is kept and the next save writes it.
  rt::Status save();
  // The latest change's save, to wait for outside the settings lock.
  SaveTicket saved() const { return last_save_; }

  // The stored top-level value, defaults not consulted.
  std::optional<Json> get(std::string_view key) const;
  // showTranslationShortNameInReference when it is a JSON boolean, else false.
  bool state_get() const;

  // The changing operations first refuse a value that would sit deeper in the
  // document than the settings file's nesting limit (the file could not be
  // read back at the next start); nothing changes then. Otherwise the change
  // is made in memory and handed to the writer; a caller that answers for it
  // waits for saved() outside the lock, and a failed save is the answer.

  // Null removes the key; any other value replaces in place or appends.
  rt::Status set(std::string_view key, Json value);
  rt::Status remove(std::string_view key);
  // Each member in order: null removes, anything else sets. One save.
  rt::Status merge_state(const Json& partial);

  // The defaults' styles with the stored styles merged over them.
  Json styles() const;
  // Merges the partial into the current styles, stores the whole result under
  // "styles" (queuing its save) and returns it.
  rt::Result<Json> set_styles(const Json& partial);

  // The application state as the pages see it (changes nothing).
  Json app_state() const;

  const std::filesystem::path& path() const { return path_; }
  const Json& stored() const { return stored_; }
  const Json& defaults() const { return defaults_; }

 private:
  Store(std::filesystem::path path, Json stored, Json defaults);
  // Hands the document to the writer.
  void queue_save();

  std::filesystem::path path_;
  std::shared_ptr<SettingsWriter> writer_;  // its thread ends after the last write
  SaveTicket last_save_;
  Json stored_;    // always an object
  Json defaults_;  // always an object with "styles" and "state"
};

// The text written to config.json for a document: two-space indentation, one
// member or element per line, "key": value, {} and [] when empty, no final
// line feed, non-ASCII characters unescaped.
std::string settings_file_text(const Json& document);

// Where a broken settings file is moved at load: "<name>.broken-<YYYYMMDDTHHMMSSZ>",
// with "-2", "-3", ... added when that name is taken.
std::filesystem::path broken_settings_path(const std::filesystem::path& settings_path);

}  // namespace lumarion
