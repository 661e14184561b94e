// Helpers for the AI helper tests: a scripted fake helper behind a start
// script (the app starts its helper without arguments), its log, the process
// table, and language-model files laid out as the catalogue expects.
#pragma once

#include "models.h"
#include "test_util.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace llmtest {

inline std::string shell_quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// An executable script at dir/name that runs the fake helper with `args`.
inline std::filesystem::path fake_helper(const std::filesystem::path& dir, std::initializer_list<std::string> args,
                                         const std::string& name = "fake-helper.sh") {
  std::string script = "#!/bin/sh\nexec " + shell_quote(LUMARION_FAKE_LLM_HELPER);
  for (const std::string& a : args) script += " " + shell_quote(a);
  script += "\n";
  const std::filesystem::path path = dir / name;
  testutil::write_file(path, script);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The pids the fake helper logged at its starts, in order.
inline std::vector<pid_t> logged_pids(const std::filesystem::path& log) {
  std::vector<pid_t> pids;
  for (const std::string& line : read_lines(log))
    if (line.rfind("start ", 0) == 0) pids.push_back(static_cast<pid_t>(std::stol(line.substr(6))));
  return pids;
}

// The request lines the fake helper received, in order.
inline std::vector<std::string> logged_requests(const std::filesystem::path& log) {
  std::vector<std::string> out;
  for (const std::string& line : read_lines(log))
    if (line.rfind("recv ", 0) == 0) out.push_back(line.substr(5));
  return out;
}

// No entry in the process table: neither running nor a zombie left unreaped.
inline bool process_gone(pid_t pid) {
  return !std::filesystem::exists("/proc/" + std::to_string(pid));
}

inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Both part files of the language model with their exact sizes (sparse). The
// first part starts with the bytes of `first_part_model` when one is given
// (a GGUF file is read up to its own end; the zeros after it do no harm).
inline std::filesystem::path install_llm_model(const std::filesystem::path& dir,
                                               const std::optional<std::filesystem::path>& first_part_model = {}) {
  std::filesystem::create_directories(dir);
  const auto& parts = lumarion::model_catalog().llm.files;
  for (const auto& part : parts) {
    const std::filesystem::path path = dir / part.file_name;
    if (first_part_model && &part == &parts.front()) {
      std::filesystem::copy_file(*first_part_model, path, std::filesystem::copy_options::overwrite_existing);
    } else {
      testutil::write_file(path, "");
    }
    std::filesystem::resize_file(path, part.size);
  }
  return dir / parts.front().file_name;
}

}  // namespace llmtest
