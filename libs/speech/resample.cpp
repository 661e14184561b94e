/*
 * Converts a mono stream at the device rate to kSampleRate with a normalised windowed-sinc filter,
 * keeping unconsumed input between calls. position_ is the next output instant in buffer_
 * coordinates and advances by ratio_ per output: 48000 Hz gives ratio 3, cutoff 0.92/3 and half
 * width ceil(3 × 32/3) = 32; 16000 Hz gives ratio 1, cutoff 0.92 and half width 11.
 */
#include "resample.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace speech {

Resampler::Resampler(std::uint32_t device_rate)
    : ratio_(static_cast<double>(device_rate) / kSampleRate),
      cutoff_(std::min(0.92 / ratio_, 0.92)),
      half_width_(static_cast<std::size_t>(std::ceil(std::max(ratio_, 1.0) * 32.0 / 3.0))),
      position_(static_cast<double>(half_width_)) {
  // half_width_ leading zeros give the first output instant a full left side of taps.
  buffer_.assign(half_width_, 0.0f);
}

std::vector<float> Resampler::process(std::span<const float> input) {
  std::vector<float> out;
  // A zero rate would never advance; the capture side refuses it first.
  if (!(ratio_ > 0.0)) return out;
  out.reserve(static_cast<std::size_t>(static_cast<double>(input.size()) / ratio_) + 1);
  buffer_.insert(buffer_.end(), input.begin(), input.end());

  const double hw = static_cast<double>(half_width_);
  const double pi = std::numbers::pi;
  // Each output needs taps up to floor(position_) + half_width_ already in the buffer.
  while (static_cast<double>(buffer_.size()) > position_ + hw + 1.0) {
    const auto t = static_cast<std::ptrdiff_t>(std::floor(position_));
    const auto first = t - static_cast<std::ptrdiff_t>(half_width_) + 1;
    const auto last = t + static_cast<std::ptrdiff_t>(half_width_);
    double weight_sum = 0.0;
    double value_sum = 0.0;
    for (auto j = first; j <= last; ++j) {
      const double d = static_cast<double>(j) - position_;
      const double x = cutoff_ * d;
      const double s = std::abs(x) < 1e-9 ? cutoff_ : std::sin(pi * x) / (pi * x) * cutoff_;
      const double w = std::abs(d) >= hw ? 0.0 : 0.5 + 0.5 * std::cos(pi * d / hw);
      weight_sum += s * w;
      value_sum += s * w * static_cast<double>(buffer_[static_cast<std::size_t>(j)]);
    }
    // Dividing by the weight sum keeps a constant input constant.
    out.push_back(static_cast<float>(value_sum / weight_sum));
    position_ += ratio_;
  }

  // Input before floor(position_) - half_width_ is no longer needed: half width 32 and position
  // 100.4 drop 68 samples and leave position 32.4.
  const double consumed = std::floor(position_) - hw;
  if (consumed > 0.0) {
    const auto c = std::min(static_cast<std::size_t>(consumed), buffer_.size());
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(c));
    position_ -= static_cast<double>(c);
  }
  return out;
}

}  // namespace speech
