#include "resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>

namespace speech {
namespace {

std::vector<float> sine(double freq, double rate, std::size_t n, double amp = 0.5) {
  std::vector<float> s(n);
  for (std::size_t i = 0; i < n; ++i)
    s[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / rate));
  return s;
}

// Amplitude of `freq` in a 16 kHz signal (least squares against sin and cos),
// skipping the start where the filter still sees the leading zeros.
double amplitude_at(const std::vector<float>& s, double freq, std::size_t skip = 200) {
  double ss = 0, sc = 0;
  std::size_t n = 0;
  for (std::size_t i = skip; i < s.size(); ++i, ++n) {
    const double ph = 2 * std::numbers::pi * freq * static_cast<double>(i) / kSampleRate;
    ss += s[i] * std::sin(ph);
    sc += s[i] * std::cos(ph);
  }
  return 2.0 * std::hypot(ss, sc) / static_cast<double>(n);
}

TEST(Resampler, ParametersFollowTheDeviceRate) {
  struct Row {
    std::uint32_t rate;
    double ratio;
    std::size_t half_width;
    double cutoff;
  };
  const Row rows[] = {{8000, 0.5, 11, 0.92},
                      {16000, 1.0, 11, 0.92},
                      {44100, 2.75625, 30, 0.333787},
                      {48000, 3.0, 32, 0.306667},
                      {96000, 6.0, 64, 0.153333}};
  for (const auto& r : rows) {
    Resampler rs(r.rate);
    EXPECT_DOUBLE_EQ(rs.ratio(), r.ratio) << r.rate;
    EXPECT_EQ(rs.half_width(), r.half_width) << r.rate;
    EXPECT_NEAR(rs.cutoff(), r.cutoff, 5e-7) << r.rate;
    // The buffer starts as half_width zeros.
    EXPECT_EQ(rs.buffered(), r.half_width) << r.rate;
  }
}

TEST(Resampler, SixteenKilohertzLagsByTwelveSamplesThenKeepsPace) {
  Resampler rs(16000);
  EXPECT_TRUE(rs.process(std::vector<float>(11, 0.1f)).empty());
  EXPECT_EQ(rs.process(std::vector<float>(1, 0.1f)).size(), 0u);  // 12 in, still none
  EXPECT_EQ(rs.process(std::vector<float>(1, 0.1f)).size(), 1u);
  for (std::size_t n : {1u, 7u, 100u, 4000u}) EXPECT_EQ(rs.process(std::vector<float>(n, 0.1f)).size(), n);

  Resampler fresh(16000);
  EXPECT_EQ(fresh.process(std::vector<float>(500, 0.0f)).size(), 488u);
  // The tail stays small between calls.
  EXPECT_LE(fresh.buffered(), 2 * fresh.half_width() + 2);
}

TEST(Resampler, OutputCountsFollowTheRatio) {
  struct Row {
    std::uint32_t rate;
    std::size_t in;
    std::size_t expected;  // total after feeding `in` samples in 10 ms buffers
  };
  // Output instant k is produced once the input holds k*ratio + half_width + 1
  // samples, so n inputs give ceil((n - half_width - 1) / ratio) outputs.
  const Row rows[] = {{48000, 48000, 15989}, {44100, 44100, 15989}, {8000, 8000, 15976}, {96000, 96000, 15990}};
  for (const auto& r : rows) {
    Resampler rs(r.rate);
    std::size_t total = 0;
    const std::size_t buffer = r.rate / 100;
    for (std::size_t i = 0; i < r.in; i += buffer) total += rs.process(std::vector<float>(buffer, 0.25f)).size();
    EXPECT_EQ(total, r.expected) << r.rate;
  }
  Resampler cd(44100);
  EXPECT_EQ(cd.process(std::vector<float>(441 * 100, 0.0f)).size(), 15989u);
  EXPECT_EQ(cd.process(std::vector<float>(441, 0.0f)).size(), 160u);
}

TEST(Resampler, SplittingTheInputChangesNothing) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> value(-1.0f, 1.0f);
  std::uniform_int_distribution<std::size_t> size(0, 700);
  for (std::uint32_t rate : {8000u, 16000u, 22050u, 44100u, 48000u}) {
    std::vector<float> input(rate * 2);
    for (auto& x : input) x = value(rng);
    Resampler whole(rate), pieces(rate);
    const auto expected = whole.process(input);
    std::vector<float> got;
    for (std::size_t i = 0; i < input.size();) {
      const std::size_t n = std::min(size(rng), input.size() - i);
      auto out = pieces.process(std::span(input).subspan(i, n));
      got.insert(got.end(), out.begin(), out.end());
      i += n;
    }
    // Integer ratios give the very same samples; others may differ in the
    // last bits, as the read position is rebased at different moments.
    ASSERT_EQ(got.size(), expected.size()) << rate;
    if (rate % kSampleRate == 0 || kSampleRate % rate == 0) {
      EXPECT_EQ(got, expected) << rate;
    } else {
      for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], expected[i], 1e-5f) << rate << " " << i;
    }
  }
}

TEST(Resampler, ConstantInputComesThroughExactlyOnceClearOfTheLeadingZeros) {
  Resampler rs(16000);
  const auto out = rs.process(std::vector<float>(200, 1.0f));
  ASSERT_EQ(out.size(), 188u);
  // Output k stands for input k; its taps reach 10 samples back, so from
  // k = 10 on they see no leading zero and the normalised filter gives 1.
  for (std::size_t k = 10; k < out.size(); ++k) EXPECT_NEAR(out[k], 1.0f, 1e-6f) << k;
  EXPECT_LT(out[0], 0.99f);
  EXPECT_GT(out[0], 0.5f);
}

TEST(Resampler, ImpulseAtSixteenKilohertzStaysInPlaceAndSymmetric) {
  std::vector<float> in(400, 0.0f);
  in[100] = 1.0f;
  Resampler rs(16000);
  const auto out = rs.process(in);
  ASSERT_GT(out.size(), 120u);
  const auto peak = std::max_element(out.begin(), out.end()) - out.begin();
  EXPECT_EQ(peak, 100);
  for (int d = 1; d <= 10; ++d) EXPECT_NEAR(out[100 - d], out[100 + d], 1e-7f) << d;
  EXPECT_EQ(out[89], 0.0f);  // 11 samples away is outside the window
  EXPECT_EQ(out[111], 0.0f);
}

TEST(Resampler, PassesSpeechBandAndStopsWhatWouldAlias) {
  for (std::uint32_t rate : {44100u, 48000u}) {
    Resampler rs(rate);
    const auto pass = rs.process(sine(1000, rate, rate));
    EXPECT_NEAR(amplitude_at(pass, 1000), 0.5, 0.01) << rate;
    Resampler rs2(rate);
    // 12 kHz would fold onto 4 kHz at 16 kHz.
    const auto stop = rs2.process(sine(12000, rate, rate));
    EXPECT_LT(amplitude_at(stop, 4000), 0.01) << rate;
  }
  Resampler up(8000);
  const auto out = up.process(sine(1000, 8000, 8000));
  EXPECT_NEAR(static_cast<double>(out.size()), 16000.0, 30.0);
  EXPECT_NEAR(amplitude_at(out, 1000), 0.5, 0.01);
}

}  // namespace
}  // namespace speech
