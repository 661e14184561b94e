// WAV files as input devices: each file is one device named by its path, and
// its stream feeds the capture callbacks from a thread of its own in buffers
// the size a sound card would deliver, in the file's own rate, channel count
// and sample format. So everything after the device runs as it does live.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "mic.h"
#include "result.h"

namespace speech {

// What the header of a WAV file says.
struct WavInfo {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint16_t bits = 0;
  SampleFormat format = SampleFormat::I16;
  std::uint64_t data_offset = 0;  // of the first sample in the file
  std::uint64_t data_bytes = 0;   // present in the file (a truncated file has fewer than announced)
  std::uint64_t frames() const;
  double seconds() const;
};

// Reads the RIFF/WAVE header (PCM, IEEE float, or the extensible forms of
// both). Errors are short texts such as "not a WAV file".
rt::Result<WavInfo> probe_wav(const std::string& path);

class WavFileHost : public AudioHost {
 public:
  struct Options {
    // Deliver the audio at its own pace, as a microphone would; otherwise as
    // fast as the consumer of the callbacks allows.
    bool realtime = false;
    // Frames per buffer; 0 gives 10 ms of audio, the period of a typical
    // sound card.
    std::size_t buffer_frames = 0;
  };

  // The first path is the default device.
  explicit WavFileHost(std::vector<std::string> paths) : WavFileHost(std::move(paths), Options{}) {}
  WavFileHost(std::vector<std::string> paths, Options options);

  rt::Result<std::vector<std::unique_ptr<AudioDevice>>> input_devices() override;
  std::unique_ptr<AudioDevice> default_input_device() override;

 private:
  std::vector<std::string> paths_;
  Options options_;
};

}  // namespace speech
