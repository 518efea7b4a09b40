#include "dsp/offline/resample.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace dravelin::dsp::offline {
namespace {

std::vector<float> sine(std::size_t n, double freq, double rate, double amp = 1.0) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = float(amp * std::sin(2.0 * std::numbers::pi * freq * double(i) / rate));
  return out;
}

double rms(const std::vector<float>& x, std::size_t from, std::size_t to) {
  double s = 0.0;
  for (std::size_t i = from; i < to; ++i) s += double(x[i]) * x[i];
  return std::sqrt(s / double(to - from));
}

TEST(OfflineResample, CopiesWhenRatesAreEqualOrZero) {
  const Channels in = {{0.1f, -0.5f, 0.25f, 1.0f}, {0.0f, 2.0f}};
  const struct { std::uint32_t from, to; } cases[] = {{44100, 44100}, {0, 48000}, {44100, 0}, {0, 0}};
  for (const auto& c : cases) {
    auto out = resample(in, c.from, c.to);
    ASSERT_TRUE(out) << c.from << " -> " << c.to;
    EXPECT_EQ(*out, in) << c.from << " -> " << c.to;
  }
}

TEST(OfflineResample, LengthFollowsTheRatioRoundedHalfAway) {
  const struct { std::size_t frames; std::uint32_t from, to; std::size_t expected; } cases[] = {
      {1000, 44100, 48000, 1088},  // 1088.4
      {1000, 48000, 44100, 919},   // 918.75
      {2, 48000, 72000, 3},        // exactly 3
      {1, 96000, 48000, 1},        // 0.5 rounds up
      {0, 44100, 48000, 0},
  };
  for (const auto& c : cases) {
    const Channels in = {std::vector<float>(c.frames, 0.5f), std::vector<float>(c.frames / 2, 0.5f)};
    auto out = resample(in, c.from, c.to);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[0].size(), c.expected) << c.frames << " frames " << c.from << " -> " << c.to;
    // Each channel converts to its own length.
    EXPECT_EQ((*out)[1].size(), resampled_length(c.frames / 2, c.from, c.to));
    EXPECT_EQ(resampled_length(c.frames, c.from, c.to), c.expected);
  }
  auto none = resample(Channels{}, 44100, 48000);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(OfflineResample, DirectCurrentStaysAtUnityAwayFromTheEnds) {
  const Channels in = {std::vector<float>(4000, 1.0f)};
  for (auto [from, to] : {std::pair{44100u, 48000u}, std::pair{48000u, 44100u}, std::pair{96000u, 48000u}}) {
    auto out = resample(in, from, to);
    ASSERT_TRUE(out);
    const auto& ch = (*out)[0];
    // W input samples of taper at each end (W = 32 / fc), in output samples.
    const double ratio = double(to) / from;
    const double fc = ratio < 1.0 ? 0.94 * ratio : 0.97;
    const std::size_t edge = std::size_t(std::ceil(32.0 / fc * ratio)) + 2;
    for (std::size_t i = edge; i + edge < ch.size(); ++i) ASSERT_NEAR(ch[i], 1.0f, 2e-3f) << i;
  }
}

TEST(OfflineResample, UpsampledSineMatchesTheSameToneAtTheNewRate) {
  const Channels in = {sine(44100, 1000.0, 44100.0, 0.8)};
  auto out = resample(in, 44100, 48000);
  ASSERT_TRUE(out);
  const auto expected = sine(48000, 1000.0, 48000.0, 0.8);
  ASSERT_EQ((*out)[0].size(), expected.size());
  double worst = 0.0;
  for (std::size_t i = 200; i + 200 < expected.size(); ++i)
    worst = std::max(worst, std::fabs(double((*out)[0][i]) - expected[i]));
  EXPECT_LT(worst, 2e-3);
}

TEST(OfflineResample, DownsamplingRemovesContentAboveTheNewNyquist) {
  const Channels high = {sine(96000, 30000.0, 96000.0)};
  const Channels low = {sine(96000, 1000.0, 96000.0)};
  auto h = resample(high, 96000, 48000);
  auto l = resample(low, 96000, 48000);
  ASSERT_TRUE(h && l);
  EXPECT_LT(rms((*h)[0], 500, 47500), 1e-3);                    // almost completely removed
  EXPECT_NEAR(rms((*l)[0], 500, 47500), 1.0 / std::sqrt(2.0), 1e-2);  // kept
}

TEST(OfflineResample, RefusesWhatItCannotConvertWholeInsteadOfCuttingIt) {
  // 8 kHz to 768 kHz multiplies the length by 96: an input just over
  // 2^28 / 96 frames would need more than 2^28 output frames.
  const std::size_t frames = std::size_t(kMaxRateFrames / 96) + 1;
  const Channels in = {std::vector<float>(16, 0.0f), std::vector<float>(frames, 0.0f)};
  auto out = resample(in, 8000, 768000);
  ASSERT_FALSE(out);
  EXPECT_NE(out.error().find(std::to_string(kMaxRateFrames)), std::string::npos) << out.error();

  // Exactly at the limit is still allowed.
  EXPECT_EQ(resampled_length(kMaxRateFrames / 96, 8000, 768000), kMaxRateFrames / 96 * 96);
  EXPECT_LE(kMaxRateFrames / 96 * 96, kMaxRateFrames);

  auto direct = change_rate(in, kMaxRateFrames + 1, 2.0);
  EXPECT_FALSE(direct);
}

TEST(OfflineChangeRate, InvalidRatioGivesSilenceOfTheTargetLength) {
  const Channels in = {{1.0f, 1.0f, 1.0f}, {0.5f}};
  for (double ratio : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()}) {
    auto out = change_rate(in, 7, ratio);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2u);
    for (const auto& ch : *out) EXPECT_EQ(ch, std::vector<float>(7, 0.0f)) << ratio;
  }
}

TEST(OfflineChangeRate, GivesExactlyTheTargetLengthAndSilencePastTheInput) {
  const Channels in = {std::vector<float>(100, 1.0f), {}};
  auto out = change_rate(in, 500, 1.0);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[0].size(), 500u);
  EXPECT_EQ((*out)[1], std::vector<float>(500, 0.0f));  // an empty input channel
  // Ratio 1: W = 32 / 0.97 = 33 input samples; beyond 99 + W nothing is made.
  for (std::size_t i = 134; i < 500; ++i) EXPECT_EQ((*out)[0][i], 0.0f) << i;
  EXPECT_NEAR((*out)[0][50], 1.0f, 2e-3f);
}

struct NormalizeCase {
  const char* name;
  Channels in;
  float target_db;
  bool per_channel;
  Channels expected;
};

TEST(OfflineNormalize, ScalesThePeakToTheTarget) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const float g24 = std::pow(10.0f, 24.0f / 20.0f);
  const NormalizeCase cases[] = {
      {"half to -6.0206 dB is unchanged", {{0.5f, -0.25f}}, -6.0206f, false, {{0.5f, -0.25f}}},
      {"half to 0 dB doubles", {{0.5f, -0.25f}}, 0.0f, false, {{1.0f, -0.5f}}},
      {"NaN target means 0 dB", {{0.5f}}, nan, false, {{1.0f}}},
      {"30 dB is held at 24 dB", {{0.5f}}, 30.0f, false, {{0.5f * g24 / 0.5f}}},
      {"joint: the loudest channel decides", {{1.0f, 0.5f}, {0.25f}}, 0.0f, false, {{1.0f, 0.5f}, {0.25f}}},
      {"per channel: each to its own peak", {{1.0f, 0.5f}, {0.25f}}, 0.0f, true, {{1.0f, 0.5f}, {1.0f}}},
      {"silent and empty channels stay", {{0.0f, 0.0f}, {}}, 0.0f, true, {{0.0f, 0.0f}, {}}},
      {"infinities do not count for the peak", {{inf, 0.5f}}, 0.0f, false, {{inf, 1.0f}}},
  };
  for (const auto& c : cases) {
    Channels ch = c.in;
    normalize(ch, c.target_db, c.per_channel);
    ASSERT_EQ(ch.size(), c.expected.size()) << c.name;
    for (std::size_t i = 0; i < ch.size(); ++i) {
      ASSERT_EQ(ch[i].size(), c.expected[i].size()) << c.name;
      for (std::size_t k = 0; k < ch[i].size(); ++k) {
        if (std::isinf(c.expected[i][k]))
          EXPECT_EQ(ch[i][k], c.expected[i][k]) << c.name;
        else
          EXPECT_NEAR(ch[i][k], c.expected[i][k], 1e-4f) << c.name;
      }
    }
  }
}

TEST(OfflineNormalize, NonFiniteSamplesAreIgnoredForThePeakButScaled) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  Channels ch = {{nan, 0.5f}};
  normalize(ch, 0.0f, false);
  EXPECT_TRUE(std::isnan(ch[0][0]));
  EXPECT_FLOAT_EQ(ch[0][1], 1.0f);

  Channels quiet = {{nan, 0.5f, -0.25f}};
  normalize(quiet, -200.0f, false);  // below -144 dB: silence
  EXPECT_TRUE(std::isnan(quiet[0][0]));
  EXPECT_EQ(quiet[0][1], 0.0f);
  EXPECT_EQ(std::fabs(quiet[0][2]), 0.0f);

  Channels only_nan = {{nan, nan}};
  normalize(only_nan, 0.0f, true);
  EXPECT_TRUE(std::isnan(only_nan[0][0]));
}

}  // namespace
}  // namespace dravelin::dsp::offline
