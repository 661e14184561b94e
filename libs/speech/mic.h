// Microphone capture: picks an input device, opens it in its own default
// format, and on the capture thread mixes every buffer to mono, resamples it
// to 16 kHz and hands it to the consumer over an unbounded channel that never
// blocks the capture thread.
//
// The audio backend sits behind `AudioHost`/`AudioDevice`/`AudioStream`:
// `system_audio_host()` is PortAudio, `WavFileHost` (wav_source.h) plays WAV
// files through the very same callbacks.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "resample.h"
#include "result.h"

namespace speech {

// Every sample format an audio library may report; only I16, I32 and F32 are
// captured.
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U24, U32, U64, F32, F64, DsdU8, DsdU16, DsdU32 };

// The short name of a format ("I16", "F32", "DsdU8", ...).
std::string_view format_name(SampleFormat format);

// A device's default input configuration.
struct InputConfig {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
};

// ---- the audio channel ------------------------------------------------------

namespace detail {
struct AudioChannelState {
  std::mutex m;
  std::condition_variable cv;
  std::deque<std::vector<float>> queue;
  bool sender_alive = true;
  bool receiver_alive = true;
};
}  // namespace detail

// The sending end; the channel closes when it is dropped (or closed).
class AudioSender {
 public:
  AudioSender() = default;
  explicit AudioSender(std::shared_ptr<detail::AudioChannelState> s) : s_(std::move(s)) {}
  AudioSender(AudioSender&&) noexcept = default;
  AudioSender& operator=(AudioSender&& other) noexcept;
  AudioSender(const AudioSender&) = delete;
  AudioSender& operator=(const AudioSender&) = delete;
  ~AudioSender() { close(); }

  // Queues one chunk without waiting; false when the receiver is gone.
  bool send(std::vector<float> chunk);
  void close();

 private:
  std::shared_ptr<detail::AudioChannelState> s_;
};

// The receiving end, owned by the consumer (the speech worker).
class AudioReceiver {
 public:
  enum class Recv { Data, Timeout, Closed };

  AudioReceiver() = default;
  explicit AudioReceiver(std::shared_ptr<detail::AudioChannelState> s) : s_(std::move(s)) {}
  AudioReceiver(AudioReceiver&&) noexcept = default;
  AudioReceiver& operator=(AudioReceiver&& other) noexcept;
  AudioReceiver(const AudioReceiver&) = delete;
  AudioReceiver& operator=(const AudioReceiver&) = delete;
  ~AudioReceiver();

  // Waits at most `timeout` for a chunk; once one is there, appends it and
  // every further chunk already queued to `out`. Closed only when the sender
  // is gone and nothing is left.
  Recv recv_all(std::chrono::milliseconds timeout, std::vector<float>& out);
  // One chunk if one is queued.
  std::optional<std::vector<float>> try_recv();

 private:
  std::shared_ptr<detail::AudioChannelState> s_;
};

struct AudioChannel {
  AudioSender sender;
  AudioReceiver receiver;
};
AudioChannel audio_channel();

// ---- the data callback ------------------------------------------------------

// Mixes an interleaved buffer to mono: each frame of `width` samples (the last
// one may be shorter) is scaled, summed in order from -0.0f and divided by
// `width`.
std::vector<float> mix_to_mono(std::span<const std::int16_t> interleaved, std::size_t width);
std::vector<float> mix_to_mono(std::span<const std::int32_t> interleaved, std::size_t width);
std::vector<float> mix_to_mono(std::span<const float> interleaved, std::size_t width);

// The data callback of one input stream: owns the sending end, the resampler
// and the frame width, and is called on the capture thread, one call at a
// time, with each interleaved buffer the device delivers.
class CaptureSink {
 public:
  CaptureSink(AudioSender sender, std::uint32_t sample_rate, std::uint16_t channels);

  void on_input_i16(std::span<const std::int16_t> buffer);
  void on_input_i32(std::span<const std::int32_t> buffer);
  void on_input_f32(std::span<const float> buffer);

  // The error callback: "Microphone error: <detail>" on standard error;
  // capture goes on as far as the library goes on.
  static void on_error(std::string_view detail);

  // Drops the sending end early (the library ended the stream by itself).
  void close() { sender_.close(); }

 private:
  void deliver(std::vector<float> mono);
  AudioSender sender_;
  Resampler resampler_;
  std::size_t width_;
};

// ---- the audio backend ------------------------------------------------------

// A running input stream. Dropping it stops capture and releases the data
// callback with its sending end, which closes the channel. A stream may also
// end by itself (a file source at its end) and then releases the callback.
class AudioStream {
 public:
  virtual ~AudioStream() = default;
  virtual rt::Status play() = 0;
};

class AudioDevice {
 public:
  virtual ~AudioDevice() = default;
  virtual rt::Result<std::string> name() const = 0;
  virtual rt::Result<InputConfig> default_input_config() const = 0;
  // Builds a stream that feeds `sink` with buffers in `config.format` (one of
  // I16, I32, F32), the configuration's rate and channel count, and the
  // library's default buffer size.
  virtual rt::Result<std::unique_ptr<AudioStream>> build_input_stream(const InputConfig& config,
                                                                      std::unique_ptr<CaptureSink> sink) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // Input devices in the library's order; an error when they cannot be listed.
  virtual rt::Result<std::vector<std::unique_ptr<AudioDevice>>> input_devices() = 0;
  // The default input device, or none.
  virtual std::unique_ptr<AudioDevice> default_input_device() = 0;
};

// PortAudio. Safe to use from several threads.
AudioHost& system_audio_host();

// ---- the microphone ---------------------------------------------------------

struct Microphone {
  // Declared first so that it is dropped last, after capture has stopped.
  AudioReceiver receiver;
  std::unique_ptr<AudioStream> stream;

  // Opens the input device named `device` (exact match), or the default input
  // device when no name or the empty name is given or no device matches, and
  // starts capturing.
  static rt::Result<Microphone> open(const std::optional<std::string>& device);
  static rt::Result<Microphone> open(AudioHost& host, const std::optional<std::string>& device);
};

// Names of the input devices in the library's order; devices whose name
// cannot be read are left out; empty when the devices cannot be listed.
std::vector<std::string> list_input_devices();
std::vector<std::string> list_input_devices(AudioHost& host);

}  // namespace speech
