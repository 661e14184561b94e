// The contents test of a speech model file before whisper sees it: whisper
// aborts the process on some damaged files (a bad ftype is a GGML_ASSERT, a
// bad tensor header writes past its arrays), and no abort can be caught. So
// each file's SHA-256 is compared with the catalogue once, the result kept
// under its size and modification time, and the header fields whisper's
// loader trusts are walked without reading the tensor data.
#include "download.h"
#include "models.h"

#include "ggml.h"

#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>

namespace lumarion {

namespace fs = std::filesystem;

namespace {

struct CheckEntry {
  std::uintmax_t size = 0;
  fs::file_time_type mtime;
  std::string expected;  // the digest it was checked against
  std::optional<std::string> problem;
};

std::mutex g_checks_mutex;
std::map<fs::path, CheckEntry> g_checks;

class Reader {
 public:
  Reader(const fs::path& path, std::uintmax_t size) : in_(path, std::ios::binary), size_(size) {}
  bool open() const { return static_cast<bool>(in_); }
  std::uintmax_t left() const { return size_ - at_; }
  bool i32(std::int32_t& v) { return bytes(&v, sizeof v); }
  bool skip(std::uintmax_t n) {
    if (n > left()) return false;
    at_ += n;
    in_.seekg(static_cast<std::streamoff>(at_));
    return static_cast<bool>(in_);
  }

 private:
  bool bytes(void* out, std::size_t n) {
    if (n > left()) return false;
    in_.read(static_cast<char*>(out), static_cast<std::streamsize>(n));
    at_ += n;
    return static_cast<bool>(in_);
  }
  std::ifstream in_;
  std::uintmax_t size_;
  std::uintmax_t at_ = 0;
};

bool known_ftype(std::int32_t ftype) {
  const std::int32_t f = ftype % 1000;  // the thousands are the quantisation version
  return ftype >= 0 && (f <= GGML_FTYPE_MOSTLY_Q4_1 || (f >= GGML_FTYPE_MOSTLY_Q8_0 && f <= GGML_FTYPE_MOSTLY_Q1_0));
}

// What whisper's loader reads before it trusts a number: the magic, the
// hyper-parameters with the weight type, the mel filters, the vocabulary and
// every tensor header, each tensor's data inside the file.
std::optional<std::string> whisper_header_problem(const fs::path& path, std::uintmax_t size) {
  Reader r(path, size);
  if (!r.open()) return "cannot be read";
  std::int32_t magic = 0;
  if (!r.i32(magic) || static_cast<std::uint32_t>(magic) != GGML_FILE_MAGIC) return "not a Whisper model file";
  std::int32_t hp[11];
  for (auto& v : hp)
    if (!r.i32(v)) return "its header is cut short";
  for (int i = 0; i < 10; ++i)
    if (hp[i] <= 0) return "its header holds an impossible size";
  if (hp[2] != hp[6]) return "its audio and text widths differ";
  if (!known_ftype(hp[10])) return "its weight type " + std::to_string(hp[10]) + " is unknown";
  std::int32_t n_mel = 0, n_fft = 0;
  if (!r.i32(n_mel) || !r.i32(n_fft) || n_mel < 0 || n_fft < 0) return "its mel filters are damaged";
  if (!r.skip(std::uintmax_t(n_mel) * std::uintmax_t(n_fft) * sizeof(float))) return "its mel filters are cut short";
  std::int32_t n_vocab = 0;
  if (!r.i32(n_vocab) || n_vocab < 0) return "its vocabulary is damaged";
  for (std::int32_t i = 0; i < n_vocab; ++i) {
    std::int32_t len = 0;
    if (!r.i32(len) || !r.skip(static_cast<std::uint32_t>(len))) return "its vocabulary is cut short";
  }
  for (int tensor = 0; r.left() > 0; ++tensor) {
    std::int32_t n_dims = 0, length = 0, ttype = 0;
    const std::string which = "tensor " + std::to_string(tensor);
    if (!r.i32(n_dims) || !r.i32(length) || !r.i32(ttype)) return which + " is cut short";
    if (n_dims < 1 || n_dims > 4) return which + " has " + std::to_string(n_dims) + " dimensions";
    if (ttype < 0 || ttype >= GGML_TYPE_COUNT || ggml_blck_size(ggml_type(ttype)) <= 0 ||
        ggml_type_size(ggml_type(ttype)) == 0)
      return which + " has an unknown type";
    std::int64_t elements = 1;
    for (int i = 0; i < n_dims; ++i) {
      std::int32_t ne = 0;
      if (!r.i32(ne)) return which + " is cut short";
      if (ne <= 0) return which + " has an impossible shape";
      elements *= ne;
      if (elements > INT32_MAX) return which + " has an impossible shape";
    }
    if (length <= 0 || !r.skip(static_cast<std::uint32_t>(length))) return which + " has a damaged name";
    const std::uintmax_t data = std::uintmax_t(elements) * ggml_type_size(ggml_type(ttype)) /
                                static_cast<std::uintmax_t>(ggml_blck_size(ggml_type(ttype)));
    if (!r.skip(data)) return which + " is cut short";
  }
  return std::nullopt;
}

std::optional<std::string> check_contents(const fs::path& path, const ModelFile& file, std::uintmax_t size) {
  if (!file.sha256.empty()) {
    auto digest = download::sha256_file(path);
    if (!digest) return "cannot be read (" + digest.error() + ")";
    if (*digest != file.sha256) return std::string("its contents differ from the published file");
  }
  if (file.kind == ModelFile::Kind::Whisper) return whisper_header_problem(path, size);
  return std::nullopt;
}

}  // namespace

std::optional<std::string> model_file_problem(const fs::path& path, const ModelFile& file) {
  if (file.kind == ModelFile::Kind::Unchecked) return std::nullopt;
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return "cannot be read (" + ec.message() + ")";
  const auto mtime = fs::last_write_time(path, ec);
  if (ec) return "cannot be read (" + ec.message() + ")";
  {
    std::lock_guard lock(g_checks_mutex);
    auto it = g_checks.find(path);
    if (it != g_checks.end() && it->second.size == size && it->second.mtime == mtime &&
        it->second.expected == file.sha256)
      return it->second.problem;
  }
  // Hashed outside the lock: a large file takes a second or two.
  CheckEntry entry{size, mtime, file.sha256, check_contents(path, file, size)};
  std::lock_guard lock(g_checks_mutex);
  g_checks[path] = entry;
  return entry.problem;
}

void forget_model_check(const fs::path& path) {
  std::lock_guard lock(g_checks_mutex);
  g_checks.erase(path);
}

}  // namespace lumarion
