// Windowed-sinc resampling of mono audio to the 16 kHz the rest of the speech
// library uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace speech {

// Sample rate of all audio inside the library.
inline constexpr std::uint32_t kSampleRate = 16000;

// Streams one device's mono samples to 16 kHz. Each output instant is a
// Hann-windowed sinc over `half_width` input samples on either side; the pass
// band ends at 0.92 of the lower of the two Nyquist frequencies. Output is
// produced once the input reaches `half_width` + 1 samples past an instant,
// so a stream is delayed by that much; the first outputs are filtered
// against leading zeros.
class Resampler {
 public:
  // `device_rate` in Hz, above 0.
  explicit Resampler(std::uint32_t device_rate);

  // Appends `input` and returns every output sample that can be produced so
  // far (possibly none).
  std::vector<float> process(std::span<const float> input);

  double ratio() const { return ratio_; }
  double cutoff() const { return cutoff_; }
  std::size_t half_width() const { return half_width_; }
  // Input samples held between calls (the unconsumed tail).
  std::size_t buffered() const { return buffer_.size(); }

 private:
  std::vector<float> buffer_;
  double ratio_;
  double cutoff_;
  std::size_t half_width_;
  double position_;
};

}  // namespace speech
