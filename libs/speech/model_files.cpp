/*
 * Walks a ggml model file field by field without loading it, to judge whether whisper.cpp can read
 * it. Reader tracks the file size and its own position so every read or skip is checked against
 * the bytes left, and integers are read little-endian byte by byte. whisper_file_looks_valid and
 * vad_file_looks_valid check their own headers, then pass the same Reader to tensors_complete,
 * which must consume the rest of the file exactly.
 */
#include "model_files.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>

#include "ggml.h"

namespace speech {
namespace {

constexpr std::uint32_t kGgmlMagic = 0x67676d6c;

class Reader {
 public:
  explicit Reader(const std::string& path) : f_(path, std::ios::binary) {
    if (!f_) return;
    f_.seekg(0, std::ios::end);
    size_ = static_cast<std::uint64_t>(f_.tellg());
    f_.seekg(0);
  }
  // An empty file counts as not open, so every later check starts with at least one byte.
  bool open() const { return static_cast<bool>(f_) && size_ > 0; }
  std::uint64_t left() const { return size_ - pos_; }

  std::optional<std::int32_t> i32() {
    if (left() < 4) return std::nullopt;
    unsigned char b[4];
    if (!f_.read(reinterpret_cast<char*>(b), 4)) return std::nullopt;
    pos_ += 4;
    // Bytes are assembled little-endian whatever the host order; memcpy then reinterprets the bits
    // as signed.
    std::uint32_t v = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
    std::int32_t out;
    std::memcpy(&out, &v, 4);
    return out;
  }
  std::optional<std::int32_t> i32_in(std::int64_t lo, std::int64_t hi) {
    auto v = i32();
    if (!v || *v < lo || *v > hi) return std::nullopt;
    return v;
  }
  bool skip(std::uint64_t n) {
    // Checking the bytes left first makes a declared length past the end fail here instead of
    // seeking beyond the file.
    if (left() < n) return false;
    pos_ += n;
    f_.seekg(static_cast<std::streamoff>(pos_));
    return static_cast<bool>(f_);
  }

 private:
  std::ifstream f_;
  std::uint64_t size_ = 0;
  std::uint64_t pos_ = 0;
};

// Every tensor header up to the end of the file, and its data inside it.
bool tensors_complete(Reader& r, int min_dims) {
  int count = 0;
  // The walk stops only at exactly the end of the file; a trailing fragment too short for a tensor
  // header fails on a read.
  while (r.left() > 0) {
    auto n_dims = r.i32_in(min_dims, 4);
    auto name_len = r.i32_in(1, 512);
    auto type = r.i32_in(0, GGML_TYPE_COUNT - 1);
    if (!n_dims || !name_len || !type) return false;
    const auto t = static_cast<ggml_type>(*type);
    const std::uint64_t type_size = ggml_type_size(t);
    const std::uint64_t block = static_cast<std::uint64_t>(ggml_blck_size(t));
    if (type_size == 0 || block == 0) return false;
    std::uint64_t elements = 1;
    for (int i = 0; i < *n_dims; ++i) {
      auto ne = r.i32_in(1, 1 << 30);
      if (!ne) return false;
      elements *= static_cast<std::uint64_t>(*ne);
      // The element count is checked against 2^34 after each dimension.
      if (elements > (std::uint64_t{1} << 34)) return false;
    }
    // Data size is elements / block * type_size, e.g. 4096 elements of a type with block 1 and
    // size 4 take 16384 bytes; a count that is not whole blocks is refused.
    if (elements % block != 0) return false;
    if (!r.skip(static_cast<std::uint64_t>(*name_len))) return false;
    if (!r.skip(elements / block * type_size)) return false;
    ++count;
  }
  // A file with no tensors is rejected.
  return count > 0;
}

}  // namespace

bool whisper_file_looks_valid(const std::string& path) {
  Reader r(path);
  if (!r.open()) return false;
  auto magic = r.i32();
  if (!magic || static_cast<std::uint32_t>(*magic) != kGgmlMagic) return false;

  // The special tokens of whisper.cpp sit at fixed ids up to 51,864.
  auto n_vocab = r.i32_in(51864, 60000);
  auto n_audio_ctx = r.i32_in(1, 1 << 16);
  auto n_audio_state = r.i32_in(1, 1 << 14);
  auto n_audio_head = r.i32_in(1, 1024);
  auto n_audio_layer = r.i32_in(1, 256);
  auto n_text_ctx = r.i32_in(2, 1 << 16);
  auto n_text_state = r.i32_in(1, 1 << 14);
  auto n_text_head = r.i32_in(1, 1024);
  auto n_text_layer = r.i32_in(1, 256);
  auto n_mels = r.i32_in(1, 1024);
  auto ftype = r.i32_in(0, 1 << 20);
  if (!n_vocab || !n_audio_ctx || !n_audio_state || !n_audio_head || !n_audio_layer || !n_text_ctx ||
      !n_text_state || !n_text_head || !n_text_layer || !n_mels || !ftype)
    return false;
  // Both state widths must match and each must divide evenly among its heads.
  if (*n_text_state != *n_audio_state || *n_audio_state % *n_audio_head != 0 ||
      *n_text_state % *n_text_head != 0)
    return false;

  auto filters_mel = r.i32_in(1, 1024);
  auto filters_fft = r.i32_in(1, 4096);
  if (!filters_mel || !filters_fft || *filters_mel != *n_mels) return false;
  // Skips the filter table of 4-byte values, e.g. 80 by 201 entries is 64320 bytes.
  if (!r.skip(std::uint64_t{4} * static_cast<std::uint64_t>(*filters_mel) * static_cast<std::uint64_t>(*filters_fft)))
    return false;

  // The vocabulary may list no more tokens than the header's n_vocab.
  auto vocab = r.i32_in(0, *n_vocab);
  if (!vocab) return false;
  for (std::int32_t i = 0; i < *vocab; ++i) {
    auto len = r.i32_in(0, 1024);
    if (!len || !r.skip(static_cast<std::uint64_t>(*len))) return false;
  }
  return tensors_complete(r, 1);
}

bool vad_file_looks_valid(const std::string& path) {
  Reader r(path);
  if (!r.open()) return false;
  auto magic = r.i32();
  if (!magic || static_cast<std::uint32_t>(*magic) != kGgmlMagic) return false;
  auto name_len = r.i32_in(1, 256);
  if (!name_len || !r.skip(static_cast<std::uint64_t>(*name_len))) return false;
  // Three version fields are read but any value is accepted.
  for (int i = 0; i < 3; ++i) {
    if (!r.i32()) return false;  // version
  }
  // The graph whisper.cpp builds assumes this layout; anything else is not a
  // 16 kHz Silero model.
  const std::int32_t expected[] = {512, 64, 4, 129, 128, 3, 128, 64, 3, 64, 64, 3, 64, 128, 3, 128, 128, 128, 1};
  for (std::int32_t want : expected) {
    auto v = r.i32();
    if (!v || *v != want) return false;
  }
  // 0 lets VAD tensors have no dimensions, which Whisper tensors may not.
  return tensors_complete(r, 0);
}

}  // namespace speech
