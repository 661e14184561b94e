// Runs build/bin/lumarion-ipc as a child process over a list of requests, with
// its home and XDG folders under a test's own folder, and reads back every
// line it wrote (replies and events).
#pragma once

#include "json.h"

#include <filesystem>
#include <string>
#include <vector>

namespace ipc_test {

std::filesystem::path build_dir();  // LUMARION_BUILD_DIR, else the working folder

struct IpcRun {
  std::vector<rt::Json> lines;
  int status = -1;  // as waitpid reports it
  // The reply line of the request with this id, or nullptr.
  const rt::Json* line(int id) const;
  std::vector<rt::Json> events(const std::string& name) const;
};

// Gives up (kills the child and records a test failure) after 60 s.
// `options` go on the command line (--dialog-answer PATH, --monitor ...).
IpcRun run_ipc(const std::filesystem::path& home, const std::vector<rt::Json>& requests,
               const std::vector<std::string>& extra_env = {}, const std::vector<std::string>& options = {});

}  // namespace ipc_test
