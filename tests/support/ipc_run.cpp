/*
 * Runs the IPC executable from the build folder as a child process. The requests go one compact
 * JSON object per line into a file in the home folder, which becomes the child's stdin, and its
 * stdout goes to a replies file. The child gets only the environment built here: HOME and XDG
 * folders under the given home, a fixed PATH and extra_env. After the child exits, or is killed at
 * 60 s, each reply line that parses is collected into IpcRun, which line() and events() search.
 */
#include "ipc_run.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace fs = std::filesystem;
using rt::Json;

namespace ipc_test {

fs::path build_dir() {
  // getenv returns null when the variable is unset, which selects the working folder.
  const char* b = std::getenv("LUMARION_BUILD_DIR");
  return b ? fs::path(b) : fs::current_path();
}

// Linear scan returning the first line whose id equals the given one; lines without an id are
// skipped.
const Json* IpcRun::line(int id) const {
  for (const auto& l : lines)
    if (l.contains("id") && l["id"] == id) return &l;
  return nullptr;
}

std::vector<Json> IpcRun::events(const std::string& name) const {
  std::vector<Json> out;
  for (const auto& l : lines)
    if (l.contains("event") && l["event"] == name) out.push_back(l);
  return out;
}

IpcRun run_ipc(const fs::path& home, const std::vector<Json>& requests, const std::vector<std::string>& extra_env,
               const std::vector<std::string>& options) {
  const fs::path in = home / "requests.jsonl", out = home / "replies.jsonl";
  {
    std::ofstream f(in);
    for (const auto& r : requests) f << rt::to_compact(r) << "\n";
  }
  std::vector<std::string> env = {"HOME=" + home.string(), "XDG_CONFIG_HOME=" + (home / "config").string(),
                                  "XDG_DATA_HOME=" + (home / "data").string(), "PATH=/usr/bin:/bin"};
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> envp;
  // The char* entries point into env, exe and args, so those strings must outlive the spawn call.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string exe = (build_dir() / "bin" / "lumarion-ipc").string();
  // Copied because argv needs mutable char* and options is const.
  std::vector<std::string> args = options;
  std::vector<char*> argv = {exe.data()};
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = 0;
  IpcRun run;
  // posix_spawn returns its error code instead of setting errno, hence strerror(rc).
  const int rc = posix_spawn(&pid, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    ADD_FAILURE() << "cannot start " << exe << ": " << std::strerror(rc);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  int status = 0;
  // WNOHANG returns 0 while the child runs, so polling every 20 ms lets the deadline be checked;
  // after a kill, the blocking waitpid reaps the child.
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      ADD_FAILURE() << "lumarion-ipc did not finish in 60 s";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  run.status = status;
  std::ifstream f(out);
  std::string text;
  while (std::getline(f, text)) {
    // Lines that do not parse are dropped, so a partly written last line is ignored.
    auto parsed = rt::parse_limited(text);
    if (parsed.value) run.lines.push_back(*parsed.value);
  }
  return run;
}

}  // namespace ipc_test
