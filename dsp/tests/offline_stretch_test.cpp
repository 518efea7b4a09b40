// Offline time stretch and pitch shift.

#include "dsp/offline/stretch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace dravelin::dsp::offline {
namespace {

// Checks time stretching and pitch shifting on synthetic sines whose results can be predicted.
// Inputs go through time_stretch or pitch_shift, and the output is judged by its length, by its
// tone frequency from zero crossings, and by its RMS level. Measurements leave out 4000 samples at
// both ends, so that edge effects do not disturb them. Results come back as a value or an error
// text, so the tests assert success before they read the samples they measure.
const double kNaNd = std::numeric_limits<double>::quiet_NaN();

std::vector<float> stretch_sine(double hz, double rate, std::size_t n, double amp = 0.5) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = float(amp * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
  return x;
}

// The frequency of a tone from its rising zero crossings between `from` and
// `to`, each placed by linear interpolation.
double frequency(const std::vector<float>& x, std::size_t from, std::size_t to, double rate) {
  double first = -1, last = -1;
  int count = 0;
  for (std::size_t i = from + 1; i < to; ++i)
    if (x[i - 1] < 0 && x[i] >= 0) {
      // The denominator cannot be zero, since the left sample is negative and the right one is
      // not. Samples -0.1 and 0.3 give -0.1 / -0.4 = 0.25, a crossing a quarter of the way from i
      // - 1 to i.
      const double t = double(i - 1) + double(x[i - 1]) / double(x[i - 1] - x[i]);
      if (first < 0) first = t;
      last = t;
      ++count;
    }
  // N crossings enclose N - 1 periods. With fewer than two there is no period to measure, and the
  // 0 returned then misses the expected tone.
  return count > 1 ? double(count - 1) * rate / (last - first) : 0.0;
}

// The range must not be empty, because the sum is divided by to - from.
double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double s = 0;
  for (std::size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
  return std::sqrt(s / double(to - from));
}

// The first size is 40 ms of samples, held between 64 and 8192; the second is half of it. The
// third is 10 ms, so at 1000 Hz it is 10 and not a quarter of 64, but under the upper cap it is
// 2048. A rate of 500 gives the sizes of 48 kHz.
TEST(OfflineStretch, SizesFollowTheRate) {
  struct Case {
    float rate;
    StretchSizes expected;
  };
  const Case cases[] = {{48000, {1920, 960, 480}}, {8000, {320, 160, 80}},       {1000, {64, 32, 10}},
                        {500, {1920, 960, 480}},   {192000, {7680, 3840, 1920}}, {44100, {1764, 882, 441}},
                        {1e7f, {8192, 4096, 2048}}};
  for (const Case& k : cases) EXPECT_EQ(stretch_sizes(k.rate), k.expected) << k.rate;
}

// Both channels get the length of the longest input times the ratio, rounded: 1000 x 1.0005 gives
// 1001. Ratios are held to 0.1 to 10, so 0.05 yields 100 frames and 20 yields 10000, while NaN
// acts as 1.
TEST(OfflineStretch, OutputLengthFollowsTheRatio) {
  struct Case {
    double ratio;
    std::size_t expected;
  };
  const Case cases[] = {{1.5, 1500}, {0.05, 100}, {20, 10000}, {kNaNd, 1000}, {1.0, 1000}, {0.5, 500}, {1.0005, 1001}};
  const Channels in = {stretch_sine(220, 48000, 1000), stretch_sine(330, 48000, 700)};
  for (const Case& k : cases) {
    const auto out = time_stretch(in, k.ratio, 48000);
    ASSERT_TRUE(out) << k.ratio;
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[0].size(), k.expected) << k.ratio;
    EXPECT_EQ((*out)[1].size(), k.expected) << k.ratio;
  }
}

// A ratio within 1e-10 of one must return the samples exactly, hence the equality checks; the
// shorter channel is filled with zeros up to the longer.
TEST(OfflineStretch, RatioOneOnlyPads) {
  const Channels in = {{0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, -0.5f}};
  for (double ratio : {1.0, kNaNd, 1.0 + 1e-10}) {
    const auto out = time_stretch(in, ratio, 48000);
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)[0], in[0]);
    EXPECT_EQ((*out)[1], (std::vector<float>{0.5f, -0.5f, 0.0f, 0.0f}));
  }
  EXPECT_TRUE(time_stretch(Channels{}, 2.0, 48000)->empty());
  const auto empty = time_stretch(Channels{{}, {}}, 2.0, 48000);
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, (Channels{{}, {}}));
}

// A sine of amplitude 0.5 has an RMS of 0.5 / sqrt(2), about 0.354. Segments joined out of phase
// would partly cancel and lower it, which a frequency check alone could miss.
TEST(OfflineStretch, KeepsPitchAndLevel) {
  const double rate = 48000;
  for (double hz : {110.0, 440.0, 1250.0}) {
    const std::vector<float> x = stretch_sine(hz, rate, 48000);
    for (double ratio : {0.5, 0.8, 1.25, 2.0, 3.3}) {
      const auto out = time_stretch(Channels{x}, ratio, float(rate));
      ASSERT_TRUE(out);
      const auto& y = (*out)[0];
      ASSERT_EQ(y.size(), std::size_t(std::llround(48000 * ratio)));
      const std::size_t from = 4000, to = y.size() - 4000;
      EXPECT_NEAR(frequency(y, from, to, rate), hz, hz * 0.005) << hz << " Hz by " << ratio;
      EXPECT_NEAR(rms(y, from, to), 0.5 / std::sqrt(2.0), 0.04) << hz << " Hz by " << ratio;
    }
  }
}

TEST(OfflineStretch, ChannelsAreCutAtTheSameOffsets) {
  // The right channel is the left one inverted and halved: so is the result,
  // sample for sample.
  std::vector<float> left = stretch_sine(300, 48000, 20000), right(left.size());
  for (std::size_t i = 0; i < left.size(); ++i) {
    // The slow second component, about 628 samples long, keeps the signal from being a plain
    // 160-sample cycle. It is added before right is derived, so that the exact -0.5 relation
    // covers the whole signal.
    left[i] += 0.2f * std::sin(float(i) * 0.01f);
    right[i] = -0.5f * left[i];
  }
  const auto out = time_stretch(Channels{left, right}, 1.7, 48000);
  ASSERT_TRUE(out);
  for (std::size_t i = 0; i < (*out)[0].size(); ++i) ASSERT_NEAR((*out)[1][i], -0.5f * (*out)[0][i], 1e-6f) << i;
}

TEST(OfflineStretch, RefusesResultsTooLargeToHold) {
  // One long channel among 64 empty ones: 64 x 17 million frames would be
  // more than 2^30 samples.
  Channels wide(64);
  wide[0].assign(1'700'000, 0.1f);
  const auto out = time_stretch(wide, 10.0, 48000);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().find("time stretch"), std::string::npos) << out.error();
  EXPECT_NE(out.error().find("64 channels of 17000000 frames"), std::string::npos) << out.error();

  // 48 semitones is a factor of 16. The final result would keep the input length, 64 x 1.7 million
  // samples, which is below 2^30, so the refusal has to come from the longer intermediate signal.
  const auto shifted = pitch_shift(wide, 48, 48000);
  ASSERT_FALSE(shifted);
  EXPECT_NE(shifted.error().find("pitch shift"), std::string::npos) << shifted.error();
}

// Unlike time_stretch, the channels keep their own lengths here, 48000 and 30000. A shift of s
// semitones multiplies the frequency by 2^(s / 12), so 7 turns 440 Hz into about 659 Hz.
TEST(OfflinePitchShift, MovesThePitchAndKeepsTheLength) {
  const double rate = 48000;
  const Channels in = {stretch_sine(440, rate, 48000), stretch_sine(440, rate, 30000)};
  struct Case {
    float semitones;
    double expected_hz;
  };
  for (const Case& k : {Case{12, 880}, Case{-12, 220}, Case{7, 440 * std::pow(2.0, 7 / 12.0)},
                        Case{-5, 440 * std::pow(2.0, -5 / 12.0)}, Case{40, 440 * std::pow(2.0, 40 / 12.0)}}) {
    const auto out = pitch_shift(in, k.semitones, float(rate));
    ASSERT_TRUE(out);
    ASSERT_EQ((*out)[0].size(), 48000u) << k.semitones;
    ASSERT_EQ((*out)[1].size(), 30000u) << k.semitones;
    EXPECT_NEAR(frequency((*out)[0], 4000, 44000, rate), k.expected_hz, k.expected_hz * 0.01) << k.semitones;
    EXPECT_NEAR(frequency((*out)[1], 4000, 26000, rate), k.expected_hz, k.expected_hz * 0.01) << k.semitones;
  }
}

TEST(OfflinePitchShift, TinyShiftsCopyAndLargeOnesAreClamped) {
  const Channels in = {stretch_sine(500, 48000, 9000), {0.25f}};
  for (float tiny : {0.00005f, -0.00005f, 0.0f, std::numeric_limits<float>::quiet_NaN()}) {
    const auto out = pitch_shift(in, tiny, 48000);
    ASSERT_TRUE(out);
    EXPECT_EQ(*out, in) << tiny;
  }
  // Shifts are limited to 48 semitones either way, so values beyond must give the very same
  // samples as the limit.
  EXPECT_EQ(*pitch_shift(in, 60, 48000), *pitch_shift(in, 48, 48000));
  EXPECT_EQ(*pitch_shift(in, -100, 48000), *pitch_shift(in, -48, 48000));
  EXPECT_EQ(*pitch_shift(Channels{{}, {}}, 5, 48000), (Channels{{}, {}}));
  EXPECT_TRUE(pitch_shift(Channels{}, 5, 48000)->empty());
}

}  // namespace
}  // namespace dravelin::dsp::offline
