// Style profiles: named snapshots of the styles and a few state values, one
// JSON file each in the profiles folder (<Documents>/LumarionBibleProfiles),
// listed by the index profiles.json, plus the assets folder of copied
// background images. Summaries, export and import sit on top.
//
// Folder layout:
//   profiles.json         ["Sunday AM", "Youth"]  (order of first save)
//   Sunday AM.json        the profile as the page sent it, stamped
//   assets/<ms>_<name>    copied background images
//   .tmp-*                a write in progress (swept at start-up)
//
// Safety rules the operations keep:
// - Every file is written to a temporary file in the same folder, flushed
//   with fsync and renamed over its name, so a crash leaves the old file or
//   the new one. A new profile's file is in place before the index names
//   it, and a deleted one leaves the index before its file goes, so every
//   name in the index has a file at every moment.
// - Every operation holds one lock for its whole run: a mutex of the
//   process and flock on the folder (so two app instances do not interleave
//   either).
// - File names come only from sanitize_profile_file_name, which keeps ASCII
//   letters, digits, space, '-' and '_' and turns everything else into '_',
//   so no name reaches outside the folder. The name that would land on
//   profiles.json is refused, and a name whose file already holds another
//   indexed profile (A/B and A_B; case on a case-blind disk) is refused
//   rather than overwrite it.
// - Files read from outside (imports, images) must be regular files; JSON
//   is parsed with the nesting limit. A refused import changes nothing.
// - An import or a stored profile over 1 MiB is refused by the size of the
//   opened file, before it is read; imports are read before the lock.
#pragma once

#include "json.h"
#include "result.h"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace lumarion {

using rt::Json;

// Creates <folder>/assets with its parents (a failure is ignored) and removes
// temporary files an interrupted write left behind. Returns the folder.
std::filesystem::path prepare_profiles_folder(const std::filesystem::path& folder);

// ---- names and files ----

// ASCII letters, digits, ' ', '-', '_' kept; every other character (a UTF-8
// sequence, or one byte of an ill-formed one) becomes one '_'.
std::string sanitize_profile_file_name(std::string_view name);
// <folder>/<sanitised name>.json
std::filesystem::path profile_file_path(const std::filesystem::path& folder, std::string_view name);
// "2024-03-05T07:08:09.000Z": UTC, whole seconds; before 1970 gives the epoch.
std::string profile_timestamp(std::chrono::system_clock::time_point now);

// ---- the index ----

// The index text: "[]" or one name per line indented by two spaces, no final
// line feed.
std::string profile_index_text(const std::vector<std::string>& names);
// Tolerant: a missing, unreadable, non-JSON or non-array file is empty; only
// strings that are not blank are kept, untrimmed.
std::vector<std::string> read_profile_index(const std::filesystem::path& folder);
rt::Status write_profile_index(const std::filesystem::path& folder, const std::vector<std::string>& names);

// ---- profiles ----

// The indexed names whose files exist; drops the others from the index.
std::vector<std::string> list_profiles(const std::filesystem::path& folder);
// The stored value of the trimmed name. "Profile name is required",
// "Profile not found: <name>" (the index pruned first), or the JSON reader's
// message.
rt::Result<Json> load_profile(const std::filesystem::path& folder, std::string_view name);
// Stamps createdAt (kept from the page or the stored file), updatedAt and
// savedAt, adds a new trimmed name to the index and writes the file.
// Answers {"ok": true, "profile": stored copy}.
rt::Result<Json> save_profile(const std::filesystem::path& folder, const Json& profile);
// The exact name: its file removed and every equal index entry dropped.
rt::Status delete_profile(const std::filesystem::path& folder, std::string_view name);
// Copies a regular file to <folder>/assets/<ms since 1970>_<file name>.
rt::Result<std::filesystem::path> copy_profile_image(const std::filesystem::path& folder, const std::string& source);

// ---- summaries, export, import ----

// The card of one stored profile (index name used when "name" is no string),
// with the index name last as "indexName", the name the store answers to.
Json profile_summary(std::string_view index_name, const Json& profile);
// One summary per listed profile that loads, in index order.
std::vector<Json> list_profile_summaries(const std::filesystem::path& folder);
// sanitize_profile_file_name(name) + ".json", name untrimmed.
std::string export_file_name(std::string_view name);
// Writes the stored profile, two-space indented, to `destination`.
rt::Status export_profile(const std::filesystem::path& folder, std::string_view name,
                          const std::filesystem::path& destination);
// Reads one JSON value from `source` and saves it (an object without a usable
// name takes the file's stem). Answers {"ok": true, "profile": the imported
// value with its name, without the save's stamps}.
rt::Result<Json> import_profile(const std::filesystem::path& folder, const std::filesystem::path& source);

}  // namespace lumarion
