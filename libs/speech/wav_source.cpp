/*
 * Parses RIFF/WAVE headers into a WavInfo and plays a file's samples as a capture stream.
 * probe_wav walks the chunks until a data chunk follows a fmt chunk. WavFileHost hands out one
 * WavDevice per path, and each device probes the file again on every config query and stream
 * build. WavStream opens the file in play(); a worker thread then reads fixed-size buffers from
 * data_offset, can pace them against a steady clock, converts them and calls the sink. The sink is
 * released when the data runs out or after the destructor has stopped and joined the thread.
 */
#include "wav_source.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

namespace speech {
namespace {

// Assembles the value in little-endian order whatever the host's byte order, so the bytes 0x34
// 0x12 give 0x1234.
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
// Each byte is widened to 32 bits before it is shifted, so a top byte of 0x80 or more never goes
// through a signed int shift.
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// These are the WAVE format tags. 1 is integer PCM and 3 is IEEE float; 0xFFFE is the extensible
// form, whose real tag sits at the start of its sub-format.
constexpr std::uint16_t kPcm = 1, kFloat = 3, kExtensible = 0xFFFE;
constexpr std::uint16_t kMaxChannels = 256;
constexpr std::uint32_t kMaxRate = 768000;

// Only whole-byte sizes are mapped. Any other tag or size yields a text naming the value: tag 1
// with 40 bits gives "unsupported PCM sample size of 40 bits".
rt::Result<SampleFormat> format_of(std::uint16_t tag, std::uint16_t bits) {
  if (tag == kPcm) {
    switch (bits) {
      case 8: return SampleFormat::U8;
      case 16: return SampleFormat::I16;
      case 24: return SampleFormat::I24;
      case 32: return SampleFormat::I32;
      case 64: return SampleFormat::I64;
      default: break;
    }
    return rt::err("unsupported PCM sample size of " + std::to_string(bits) + " bits");
  }
  if (tag == kFloat) {
    if (bits == 32) return SampleFormat::F32;
    if (bits == 64) return SampleFormat::F64;
    return rt::err("unsupported float sample size of " + std::to_string(bits) + " bits");
  }
  return rt::err("unsupported WAV encoding (format tag " + std::to_string(tag) + ")");
}

}  // namespace

// A channel count of 0 is counted as 1, so a default WavInfo gives 0 instead of dividing by zero.
// Integer division drops a trailing partial frame: 16-bit stereo with 1001 data bytes gives 4-byte
// frames and 250 frames.
std::uint64_t WavInfo::frames() const {
  const std::uint64_t frame = std::uint64_t{bits / 8u} * std::max<std::uint16_t>(channels, 1);
  return frame == 0 ? 0 : data_bytes / frame;
}

// For example, 480000 frames at 48000 Hz give 10.0 seconds.
double WavInfo::seconds() const { return sample_rate == 0 ? 0.0 : static_cast<double>(frames()) / sample_rate; }

rt::Result<WavInfo> probe_wav(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return rt::err("cannot open " + path + ": " + std::strerror(errno));
  // The file size bounds the chunk walk and clamps the data length to the bytes that are really
  // present.
  f.seekg(0, std::ios::end);
  const auto file_size = static_cast<std::uint64_t>(f.tellg());
  f.seekg(0);
  unsigned char riff[12];
  if (!f.read(reinterpret_cast<char*>(riff), 12) || std::memcmp(riff, "RIFF", 4) != 0 ||
      std::memcmp(riff + 8, "WAVE", 4) != 0)
    return rt::err("not a WAV file");

  WavInfo info;
  bool have_fmt = false;
  std::uint64_t pos = 12;
  // The loop needs room for a whole 8-byte chunk header. A chunk whose size runs past the end
  // pushes pos beyond file_size, and the walk stops.
  while (pos + 8 <= file_size) {
    unsigned char head[8];
    // Every chunk is reached by seeking, so it does not matter where the previous read left the
    // stream.
    f.seekg(static_cast<std::streamoff>(pos));
    if (!f.read(reinterpret_cast<char*>(head), 8)) break;
    const std::uint32_t size = le32(head + 4);
    const std::uint64_t body = pos + 8;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      if (size < 16) return rt::err("WAV format chunk is too short");
      // The buffer is zeroed and 40 bytes long, which covers the extensible layout. Longer chunks
      // are read only up to 40 bytes.
      unsigned char fmt[40] = {};
      const std::size_t n = std::min<std::size_t>(size, sizeof fmt);
      if (!f.read(reinterpret_cast<char*>(fmt), static_cast<std::streamsize>(n)))
        return rt::err("WAV format chunk is truncated");
      std::uint16_t tag = le16(fmt);
      info.channels = le16(fmt + 2);
      info.sample_rate = le32(fmt + 4);
      info.bits = le16(fmt + 14);
      if (tag == kExtensible) {
        // A chunk shorter than 40 bytes cannot hold the sub-format at offset 24.
        if (n < 40) return rt::err("WAV extensible format chunk is too short");
        tag = le16(fmt + 24);  // first two bytes of the sub-format GUID
      }
      // Limits well beyond any sound card keep a forged header from asking
      // for absurd buffers.
      if (info.channels == 0) return rt::err("WAV file has no channels");
      if (info.channels > kMaxChannels)
        return rt::err("WAV file has too many channels (" + std::to_string(info.channels) + ")");
      if (info.sample_rate == 0 || info.sample_rate > kMaxRate)
        return rt::err("WAV sample rate of " + std::to_string(info.sample_rate) + " Hz is out of range");
      // The reader works in whole-byte samples, so sizes such as 12 bits are refused here, before
      // format_of sees them.
      if (info.bits == 0 || info.bits % 8 != 0)
        return rt::err("unsupported sample size of " + std::to_string(info.bits) + " bits");
      auto format = format_of(tag, info.bits);
      if (!format.ok()) return rt::err(format.error());
      info.format = *format;
      have_fmt = true;
    } else if (std::memcmp(head, "data", 4) == 0) {
      // Without a format the sample layout of the data is unknown.
      if (!have_fmt) return rt::err("WAV data comes before its format");
      info.data_offset = body;
      // If 1000 bytes are announced but only 600 remain after the header, data_bytes becomes 600.
      const std::uint64_t available = file_size - body;
      // 0xFFFFFFFF marks a stream whose length was never written.
      info.data_bytes = size == 0xFFFFFFFFu ? available : std::min<std::uint64_t>(size, available);
      return info;
    }
    // Chunk bodies are padded to an even length: a body of size 7 takes 8 bytes. The sum is
    // computed in 64 bits, so a large size cannot wrap pos back.
    pos = body + size + (size & 1u);
  }
  return rt::err(have_fmt ? "WAV file has no data" : "WAV file has no format chunk");
}

namespace {

class WavStream : public AudioStream {
 public:
  WavStream(WavInfo info, std::string path, std::unique_ptr<CaptureSink> sink, WavFileHost::Options options)
      : info_(info), path_(std::move(path)), sink_(std::move(sink)), options_(options) {}

  // A second call while the worker runs succeeds and does nothing. The file is opened here, so an
  // unreadable path is reported by play().
  rt::Status play() override {
    if (thread_.joinable()) return rt::ok_status();
    file_.open(path_, std::ios::binary);
    if (!file_) return rt::err("cannot open " + path_);
    thread_ = std::thread([this] { run(); });
    return rt::ok_status();
  }

  // stop_ is set under m_ so that a worker between its predicate check and its sleep cannot miss
  // the notify. The join comes before the sink reset, so the worker never touches a released sink.
  ~WavStream() override {
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
    sink_.reset();
  }

 private:
  // The default buffer is a hundredth of the rate, at least 1 frame. At 44100 Hz this gives 441
  // frames, which is 1764 bytes for 16-bit stereo.
  void run() {
    const std::size_t sample_bytes = info_.bits / 8u;
    const std::size_t frame_bytes = sample_bytes * info_.channels;
    const std::size_t frames =
        options_.buffer_frames ? options_.buffer_frames : std::max<std::size_t>(1, info_.sample_rate / 100);
    std::vector<unsigned char> raw(frames * frame_bytes);
    file_.seekg(static_cast<std::streamoff>(info_.data_offset));
    std::uint64_t left = info_.data_bytes;
    std::uint64_t delivered = 0;
    const auto start = std::chrono::steady_clock::now();

    // The loop runs while at least one whole sample is left.
    while (left >= sample_bytes) {
      // The read is limited to the announced data, so chunks that follow it are never read as
      // samples.
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(raw.size(), left));
      file_.read(reinterpret_cast<char*>(raw.data()), static_cast<std::streamsize>(want));
      const auto got = static_cast<std::size_t>(file_.gcount());
      // Whole samples only; a frame cut short at the end of a truncated file
      // reaches the callback as it is.
      const std::size_t samples = got / sample_bytes;
      if (samples == 0) break;
      left -= want;
      // A partial frame is rounded up. For example, 5 samples in stereo count as 3 frames for
      // pacing.
      const std::uint64_t buffer_frames = (samples + info_.channels - 1) / info_.channels;
      // Each due time is measured from start over all frames delivered so far, so lateness on one
      // buffer does not build up. At 44100 Hz with 441 frames, buffers fall due at 10 ms, 20 ms
      // and so on.
      if (options_.realtime) {
        // A sound card hands over a buffer once it has been recorded.
        const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                     std::chrono::duration<double>(static_cast<double>(delivered + buffer_frames) /
                                                                   info_.sample_rate));
        std::unique_lock lock(m_);
        // wait_until returns the predicate's value, so true means a stop was requested and the
        // buffer is dropped. A timeout means the buffer is due.
        if (cv_.wait_until(lock, due, [&] { return stop_.load(); })) return;
      } else if (stop_.load()) {
        return;
      }
      feed(raw.data(), samples);
      delivered += buffer_frames;
      // A short read means the file ended early. What was read has been delivered, so the loop
      // ends.
      if (got < want) break;
    }
    // The end of the file ends the stream: the callback goes, and with it
    // the sending end of the channel.
    sink_.reset();
  }

  // The member vectors are reused, so once they reach buffer size they do not reallocate. Every
  // format other than I16 and I32 takes the default branch, which copies the bits of each 4-byte
  // word into a float.
  void feed(const unsigned char* p, std::size_t samples) {
    switch (info_.format) {
      case SampleFormat::I16: {
        i16_.resize(samples);
        // The cast keeps the bit pattern, so 0xFFFF becomes -1.
        for (std::size_t i = 0; i < samples; ++i) i16_[i] = static_cast<std::int16_t>(le16(p + 2 * i));
        sink_->on_input_i16(i16_);
        break;
      }
      case SampleFormat::I32: {
        i32_.resize(samples);
        for (std::size_t i = 0; i < samples; ++i) i32_[i] = static_cast<std::int32_t>(le32(p + 4 * i));
        sink_->on_input_i32(i32_);
        break;
      }
      default: {
        f32_.resize(samples);
        for (std::size_t i = 0; i < samples; ++i) {
          const std::uint32_t bits = le32(p + 4 * i);
          // memcpy moves the bits into the float without breaking aliasing rules.
          std::memcpy(&f32_[i], &bits, 4);
        }
        sink_->on_input_f32(f32_);
        break;
      }
    }
  }

  WavInfo info_;
  std::string path_;
  std::unique_ptr<CaptureSink> sink_;
  WavFileHost::Options options_;
  std::ifstream file_;
  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  // The non-realtime path reads stop_ without the lock, which is why it is atomic. m_ and cv_
  // serve only the paced wait.
  std::atomic<bool> stop_{false};
  std::vector<std::int16_t> i16_;
  std::vector<std::int32_t> i32_;
  std::vector<float> f32_;
};

// A device holds only the path and options, so changes to the file between queries are seen.
class WavDevice : public AudioDevice {
 public:
  WavDevice(std::string path, WavFileHost::Options options) : path_(std::move(path)), options_(options) {}

  rt::Result<std::string> name() const override { return path_; }

  rt::Result<InputConfig> default_input_config() const override {
    auto info = probe_wav(path_);
    if (!info.ok()) return rt::err(info.error());
    return InputConfig{info->sample_rate, info->channels, info->format};
  }

  rt::Result<std::unique_ptr<AudioStream>> build_input_stream(const InputConfig& config,
                                                              std::unique_ptr<CaptureSink> sink) override {
    auto info = probe_wav(path_);
    if (!info.ok()) return rt::err(info.error());
    // The config must match the file exactly, because the stream converts nothing.
    if (info->sample_rate != config.sample_rate || info->channels != config.channels ||
        info->format != config.format)
      return rt::err("the file does not have the requested configuration");
    return std::unique_ptr<AudioStream>(std::make_unique<WavStream>(*info, path_, std::move(sink), options_));
  }

 private:
  std::string path_;
  WavFileHost::Options options_;
};

}  // namespace

WavFileHost::WavFileHost(std::vector<std::string> paths, Options options)
    : paths_(std::move(paths)), options_(options) {}

// No file is opened here; a bad path shows only when a device probes it.
rt::Result<std::vector<std::unique_ptr<AudioDevice>>> WavFileHost::input_devices() {
  std::vector<std::unique_ptr<AudioDevice>> out;
  for (const auto& p : paths_) out.push_back(std::make_unique<WavDevice>(p, options_));
  return out;
}

std::unique_ptr<AudioDevice> WavFileHost::default_input_device() {
  if (paths_.empty()) return nullptr;
  return std::make_unique<WavDevice>(paths_.front(), options_);
}

}  // namespace speech
