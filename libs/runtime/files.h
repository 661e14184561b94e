// Durable file writes shared by the settings store and the profiles: the
// whole text written and flushed to the device before the caller renames it
// into place, and the folder flushed after the rename.
#pragma once

#include "result.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace rt {

// The system's text for an errno value ("No such file or directory").
std::string errno_text(int err);

enum class WriteMode {
  Replace,    // create or truncate
  CreateNew,  // fail with "File exists" when something is there
};

// Writes `text` to `path` and fsyncs it. Never follows a FIFO into a wait:
// the file is opened non-blocking.
Status write_synced(const std::filesystem::path& path, std::string_view text, WriteMode mode = WriteMode::Replace);

// Makes a rename inside `dir` durable. Best effort: some file systems refuse
// fsync on a folder, and the rename itself has already happened.
void sync_folder(const std::filesystem::path& dir);

}  // namespace rt
