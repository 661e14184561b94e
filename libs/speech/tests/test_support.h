// Shared helpers of the speech tests: temporary folders, audio made at test
// time with espeak-ng and sox, the generated models, and draining a
// microphone's channel.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mic.h"
#include "wav_source.h"

namespace speech::test {

inline std::filesystem::path build_dir() {
  const char* b = std::getenv("LUMARION_BUILD_DIR");
  return b ? std::filesystem::path(b) : std::filesystem::current_path();
}
inline std::filesystem::path source_dir() {
  const char* s = std::getenv("LUMARION_SOURCE_DIR");
  return s ? std::filesystem::path(s) : std::filesystem::path(LUMARION_TEST_SOURCE_DIR);
}
inline std::string whisper_model() { return (build_dir() / "test-models" / "ggml-tiny-test.bin").string(); }
inline std::string vad_model() { return (build_dir() / "test-models" / "ggml-silero.bin").string(); }

// The sentence the generated Whisper model gives for any audio.
inline const std::string kFixedText =
    "Please turn with me to John chapter three verse sixteen for our reading today.";

class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "speech-test-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command line built from our own fixed arguments.
inline void sh(const std::string& command) {
  const int rc = std::system((command + " >/dev/null 2>&1").c_str());
  if (rc != 0) throw std::runtime_error("command failed: " + command);
}

inline void speak(const std::string& text, const std::string& out_wav) {
  sh("espeak-ng -w '" + out_wav + "' '" + text + "'");
}

inline double wav_seconds(const std::string& path) {
  FILE* p = popen(("soxi -D '" + path + "'").c_str(), "r");
  if (!p) throw std::runtime_error("soxi failed");
  char buf[64] = {};
  const bool read = std::fgets(buf, sizeof buf, p) != nullptr;
  pclose(p);
  if (!read) throw std::runtime_error("soxi gave nothing for " + path);
  return std::stod(buf);
}

inline std::vector<char> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), {}};
}

inline void write_bytes(const std::string& path, const char* data, std::size_t n) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(data, static_cast<std::streamsize>(n));
}

// Everything a microphone delivers until its channel closes (bounded).
inline std::vector<float> drain(Microphone& mic, std::chrono::seconds limit = std::chrono::seconds(60)) {
  std::vector<float> out;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (mic.receiver.recv_all(std::chrono::milliseconds(100), out) == AudioReceiver::Recv::Closed) return out;
  }
  ADD_FAILURE() << "the channel did not close";
  return out;
}

// 16 kHz mono audio of a file, read through the capture path.
inline std::vector<float> capture_file(const std::string& wav) {
  WavFileHost host({wav});
  auto mic = Microphone::open(host, std::nullopt);
  if (!mic.ok()) {
    ADD_FAILURE() << mic.error();
    return {};
  }
  return drain(*mic);
}

}  // namespace speech::test
