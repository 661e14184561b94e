// The settings store: config.json laid over the built-in defaults.
//
// The store has no lock of its own. It lives in Shared behind the settings
// lock, and every caller holds that lock for one whole operation, file write
// included, so saves never overlap and the file receives complete documents
// in the order of the changes.
#pragma once

#include "json.h"

#include <filesystem>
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

class Store {
 public:
  // Reads config.json, else the legacy file, else starts empty. Never fails:
  // a missing, unreadable or broken file counts as no file.
  static Store load(const std::filesystem::path& settings_path,
                    const std::optional<std::filesystem::path>& legacy_path);

  // Writes the stored document to config.json through config.json.tmp, flushed
  // to disk before the rename. A failure is written to standard error and the
  // in-memory document is kept; the next save tries again. Returns whether the
  // file now holds the document (callers outside tests ignore it).
  bool save();

  // The stored top-level value, defaults not consulted.
  std::optional<Json> get(std::string_view key) const;
  // showTranslationShortNameInReference when it is a JSON boolean, else false.
  bool state_get() const;

  // Null removes the key; any other value replaces in place or appends. Saves.
  void set(std::string_view key, Json value);
  void remove(std::string_view key);
  // Each member in order: null removes, anything else sets. Saves once.
  void merge_state(const Json& partial);

  // The defaults' styles with the stored styles merged over them.
  Json styles() const;
  // Merges the partial into the current styles, stores the whole result under
  // "styles" (saving) and returns it.
  Json set_styles(const Json& partial);

  // The application state as the pages see it (changes nothing).
  Json app_state() const;

  const std::filesystem::path& path() const { return path_; }
  const Json& stored() const { return stored_; }
  const Json& defaults() const { return defaults_; }

 private:
  Store(std::filesystem::path path, Json stored, Json defaults)
      : path_(std::move(path)), stored_(std::move(stored)), defaults_(std::move(defaults)) {}

  std::filesystem::path path_;
  Json stored_;    // always an object
  Json defaults_;  // always an object with "styles" and "state"
};

// The text written to config.json for a document: two-space indentation, one
// member or element per line, "key": value, {} and [] when empty, no final
// line feed, non-ASCII characters unescaped.
std::string settings_file_text(const Json& document);

}  // namespace lumarion
