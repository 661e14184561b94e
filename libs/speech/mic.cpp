/*
 * Carries microphone audio from a capture callback to a consumer thread. audio_channel creates one
 * shared AudioChannelState held by an AudioSender and an AudioReceiver; its mutex guards a queue
 * of float chunks and two liveness flags, and its condition variable wakes a waiting receiver.
 * CaptureSink mixes each interleaved device buffer to mono, passes it through its Resampler and
 * sends the result. Microphone::open picks a device through an AudioHost, checks its default
 * configuration, puts a new channel's sender inside a CaptureSink given to the stream, starts the
 * stream, and keeps the receiver with it.
 */
#include "mic.h"

#include <cstdio>
#include <utility>

namespace speech {

std::string_view format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::I8: return "I8";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
    case SampleFormat::I64: return "I64";
    case SampleFormat::U8: return "U8";
    case SampleFormat::U16: return "U16";
    case SampleFormat::U24: return "U24";
    case SampleFormat::U32: return "U32";
    case SampleFormat::U64: return "U64";
    case SampleFormat::F32: return "F32";
    case SampleFormat::F64: return "F64";
    case SampleFormat::DsdU8: return "DsdU8";
    case SampleFormat::DsdU16: return "DsdU16";
    case SampleFormat::DsdU32: return "DsdU32";
  }
  // Reached only for a value outside the named enumerators, such as an integer cast to
  // SampleFormat.
  return "?";
}

// ---- channel ------------------------------------------------------------------

AudioChannel audio_channel() {
  auto s = std::make_shared<detail::AudioChannelState>();
  return AudioChannel{AudioSender(s), AudioReceiver(s)};
}

// This end is closed first, so its old channel sees the sender go and a waiting receiver wakes;
// self-assignment is skipped so a live channel is not closed.
AudioSender& AudioSender::operator=(AudioSender&& other) noexcept {
  if (this != &other) {
    close();
    s_ = std::move(other.s_);
  }
  return *this;
}

bool AudioSender::send(std::vector<float> chunk) {
  if (!s_) return false;
  {
    std::lock_guard lock(s_->m);
    // Once the receiver is gone nothing would drain the queue, so the chunk is refused.
    if (!s_->receiver_alive) return false;
    s_->queue.push_back(std::move(chunk));
  }
  // Notifying after the lock is released lets the woken receiver take the mutex at once.
  s_->cv.notify_one();
  return true;
}

void AudioSender::close() {
  if (!s_) return;
  {
    std::lock_guard lock(s_->m);
    s_->sender_alive = false;
  }
  // notify_all wakes a receiver blocked in recv_all so it sees sender_alive false and returns
  // Closed once the queue is empty.
  s_->cv.notify_all();
  s_.reset();
}

AudioReceiver& AudioReceiver::operator=(AudioReceiver&& other) noexcept {
  if (this != &other) {
    // The old channel's receiver is marked gone and its queued audio dropped, so later sends on it
    // return false instead of growing the queue.
    if (s_) {
      std::lock_guard lock(s_->m);
      s_->receiver_alive = false;
      s_->queue.clear();
    }
    s_ = std::move(other.s_);
  }
  return *this;
}

AudioReceiver::~AudioReceiver() {
  if (!s_) return;
  std::lock_guard lock(s_->m);
  s_->receiver_alive = false;
  s_->queue.clear();
}

AudioReceiver::Recv AudioReceiver::recv_all(std::chrono::milliseconds timeout, std::vector<float>& out) {
  if (!s_) return Recv::Closed;
  std::unique_lock lock(s_->m);
  // The predicate guards against spurious wakeups and returns at once if data or a closed sender
  // is already there.
  s_->cv.wait_for(lock, timeout, [&] { return !s_->queue.empty() || !s_->sender_alive; });
  // Closed comes only after the queue is drained, so chunks sent before close are still delivered.
  if (s_->queue.empty()) return s_->sender_alive ? Recv::Timeout : Recv::Closed;
  while (!s_->queue.empty()) {
    auto& chunk = s_->queue.front();
    // Chunks are concatenated in send order after whatever out already holds.
    out.insert(out.end(), chunk.begin(), chunk.end());
    s_->queue.pop_front();
  }
  return Recv::Data;
}

std::optional<std::vector<float>> AudioReceiver::try_recv() {
  if (!s_) return std::nullopt;
  std::lock_guard lock(s_->m);
  if (s_->queue.empty()) return std::nullopt;
  auto chunk = std::move(s_->queue.front());
  s_->queue.pop_front();
  return chunk;
}

// ---- mixing and the data callback -----------------------------------------------

namespace {

template <typename T>
std::vector<float> mix(std::span<const T> in, std::size_t width, float scale) {
  // A zero width is treated as mono so the loop always advances.
  if (width == 0) width = 1;
  std::vector<float> out;
  out.reserve(in.size() / width + 1);
  const float divisor = static_cast<float>(width);
  for (std::size_t i = 0; i < in.size(); i += width) {
    const std::size_t end = std::min(in.size(), i + width);
    // Starting from -0.0f keeps a frame of -0.0 samples at -0.0, since +0.0 plus -0.0 gives +0.0
    // under IEEE rules.
    float sum = -0.0f;
    for (std::size_t k = i; k < end; ++k) sum += static_cast<float>(in[k]) * scale;
    // A short last frame is still divided by width: width 2, input {16384, -16384, 32767} at scale
    // 2^-15 gives 0.0, then about 0.99997 / 2 = 0.49998.
    out.push_back(sum / divisor);
  }
  return out;
}

}  // namespace

std::vector<float> mix_to_mono(std::span<const std::int16_t> in, std::size_t width) {
  // 2^-15 maps the int16 range onto [-1, 1): -32768 becomes -1.0; 2^-31 below does the same for
  // int32.
  return mix(in, width, 0x1p-15f);
}
std::vector<float> mix_to_mono(std::span<const std::int32_t> in, std::size_t width) {
  return mix(in, width, 0x1p-31f);
}
std::vector<float> mix_to_mono(std::span<const float> in, std::size_t width) { return mix(in, width, 1.0f); }

// A zero channel count becomes width 1.
CaptureSink::CaptureSink(AudioSender sender, std::uint32_t sample_rate, std::uint16_t channels)
    : sender_(std::move(sender)), resampler_(sample_rate), width_(channels == 0 ? 1 : channels) {}

void CaptureSink::deliver(std::vector<float> mono) {
  // The resampler keeps a tail of input between calls, so a short buffer can yield no output yet.
  auto out = resampler_.process(mono);
  // A closed channel means nobody listens any more: the chunk is dropped.
  if (!out.empty()) (void)sender_.send(std::move(out));
}

void CaptureSink::on_input_i16(std::span<const std::int16_t> buffer) { deliver(mix_to_mono(buffer, width_)); }
void CaptureSink::on_input_i32(std::span<const std::int32_t> buffer) { deliver(mix_to_mono(buffer, width_)); }
void CaptureSink::on_input_f32(std::span<const float> buffer) { deliver(mix_to_mono(buffer, width_)); }

void CaptureSink::on_error(std::string_view detail) {
  std::string line = "Microphone error: ";
  line += detail;
  line += '\n';
  std::fputs(line.c_str(), stderr);
}

// ---- the microphone -------------------------------------------------------------

rt::Result<Microphone> Microphone::open(const std::optional<std::string>& device) {
  return open(system_audio_host(), device);
}

rt::Result<Microphone> Microphone::open(AudioHost& host, const std::optional<std::string>& device) {
  std::unique_ptr<AudioDevice> chosen;
  // Only a non-empty name triggers a search; an absent or empty name goes straight to the default
  // device.
  if (device && !device->empty()) {
    // A name that matches nothing (or a list that cannot be read) falls back
    // to the default device without a word.
    if (auto devices = host.input_devices(); devices.ok()) {
      for (auto& d : *devices) {
        auto name = d->name();
        // The first device whose readable name equals the request exactly wins; devices whose name
        // cannot be read are skipped.
        if (name.ok() && *name == *device) {
          chosen = std::move(d);
          break;
        }
      }
    }
  }
  if (!chosen) chosen = host.default_input_device();
  if (!chosen) return rt::err("No microphone found.");

  auto config = chosen->default_input_config();
  if (!config.ok()) return rt::err("Could not read microphone settings: " + config.error());
  // A zero rate is refused here because the Resampler would never advance on it.
  if (config->sample_rate == 0)
    return rt::err("Could not read microphone settings: the device reports a sample rate of 0 Hz");

  // Only the three formats CaptureSink has callbacks for pass.
  switch (config->format) {
    case SampleFormat::I16:
    case SampleFormat::I32:
    case SampleFormat::F32:
      break;
    default:
      return rt::err("Unsupported microphone format: " + std::string(format_name(config->format)));
  }

  // The sender goes into the sink and the sink into the stream; only the receiver stays here.
  auto channel = audio_channel();
  auto sink = std::make_unique<CaptureSink>(std::move(channel.sender), config->sample_rate, config->channels);
  auto stream = chosen->build_input_stream(*config, std::move(sink));
  if (!stream.ok()) return rt::err("Could not open the microphone: " + stream.error());
  // On a failed start the stream is dropped on return, which releases the sink with its sender.
  if (auto started = (*stream)->play(); !started.ok())
    return rt::err("Could not start the microphone: " + started.error());
  Microphone mic;
  mic.receiver = std::move(channel.receiver);
  mic.stream = std::move(*stream);
  return mic;
}

std::vector<std::string> list_input_devices() { return list_input_devices(system_audio_host()); }

std::vector<std::string> list_input_devices(AudioHost& host) {
  std::vector<std::string> names;
  auto devices = host.input_devices();
  if (!devices.ok()) return names;
  for (auto& d : *devices) {
    if (auto name = d->name(); name.ok()) names.push_back(std::move(*name));
  }
  return names;
}

}  // namespace speech
