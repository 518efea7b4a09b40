// Offline rate conversion and normalising.

#include "dsp/offline/resample.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace dravelin::dsp::offline {
namespace {

using test_values::kNaN;

std::vector<float> sine(double hz, double rate, std::size_t n, double amp = 0.5) {
  std::vector<float> x(n);
  for (std::size_t i = 0; i < n; ++i) x[i] = float(amp * std::sin(2 * std::numbers::pi * hz * double(i) / rate));
  return x;
}

float peak(const std::vector<float>& x, std::size_t from, std::size_t to) {
  float p = 0;
  for (std::size_t i = from; i < to; ++i) p = std::max(p, std::fabs(x[i]));
  return p;
}

TEST(OfflineResample, SameOrZeroRatesCopy) {
  const Channels in = {sine(1000, 44100, 500), {1.0f, kNaN}};
  for (auto [from, to] : {std::pair{44100u, 44100u}, {0u, 48000u}, {44100u, 0u}}) {
    const auto out = resample(in, from, to);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[0], in[0]);
    EXPECT_EQ((*out)[1][0], 1.0f);
    EXPECT_TRUE(std::isnan((*out)[1][1]));
  }
}

TEST(OfflineResample, LengthsFollowTheRatio) {
  struct Case {
    std::size_t frames;
    std::uint32_t from, to;
    std::size_t expected;
  };
  const Case cases[] = {{1000, 44100, 48000, 1088},
                        {1000, 48000, 44100, 919},
                        {0, 44100, 48000, 0},
                        {3, 1000, 2000, 6},
                        {1, 48000, 8000, 0}};
  for (const Case& k : cases) {
    const auto out = resample(Channels{std::vector<float>(k.frames, 0.25f)}, k.from, k.to);
    ASSERT_TRUE(out);
    EXPECT_EQ((*out)[0].size(), k.expected) << k.frames << " " << k.from << " -> " << k.to;
  }
  // Each channel keeps its own proportion; no channels give none.
  const auto pair = resample(Channels{std::vector<float>(1000), std::vector<float>(500)}, 48000, 96000);
  ASSERT_TRUE(pair);
  EXPECT_EQ((*pair)[0].size(), 2000u);
  EXPECT_EQ((*pair)[1].size(), 1000u);
  EXPECT_TRUE(resample(Channels{}, 44100, 48000)->empty());
}

TEST(OfflineResample, DcStaysAtUnityAwayFromTheEnds) {
  struct Case {
    std::uint32_t from, to;
    bool tapers;  // with a narrow kernel (down-sampling) half of it is missing at the ends
  };
  for (const Case& k : {Case{44100, 48000, false}, Case{48000, 22050, true}, Case{96000, 44100, true}}) {
    const auto out = resample(Channels{std::vector<float>(4000, 1.0f)}, k.from, k.to);
    ASSERT_TRUE(out);
    const auto& y = (*out)[0];
    for (std::size_t i = 200; i + 200 < y.size(); ++i)
      ASSERT_NEAR(y[i], 1.0f, 2e-3f) << k.from << " -> " << k.to << " at " << i;
    if (k.tapers) {
      for (float end : {y.front(), y.back()}) {
        EXPECT_GT(end, 0.4f) << k.from << " -> " << k.to;
        EXPECT_LT(end, 0.9f) << k.from << " -> " << k.to;
      }
    }
  }
}

TEST(OfflineResample, KeepsTonesAndRemovesWhatTheNewRateCannotHold) {
  // A 1 kHz tone from 44.1 kHz to 48 kHz matches the tone sampled at 48 kHz.
  const auto up = resample(Channels{sine(1000, 44100, 44100)}, 44100, 48000);
  ASSERT_TRUE(up);
  const auto ref = sine(1000, 48000, 48000);
  ASSERT_EQ((*up)[0].size(), ref.size());
  for (std::size_t i = 1000; i + 1000 < ref.size(); ++i) ASSERT_NEAR((*up)[0][i], ref[i], 2e-3f) << i;

  // Down to 48 kHz, a 30 kHz tone disappears and a 10 kHz tone stays.
  const auto high = resample(Channels{sine(30000, 96000, 96000), sine(10000, 96000, 96000)}, 96000, 48000);
  ASSERT_TRUE(high);
  EXPECT_LT(peak((*high)[0], 500, 47500), 0.5f * 1e-3f);
  EXPECT_NEAR(peak((*high)[1], 500, 47500), 0.5f, 0.01f);
}

TEST(OfflineResample, BadRatioGivesSilenceOfTheAskedLength) {
  for (double ratio : {0.0, -2.0, double(kNaN), std::numeric_limits<double>::infinity()}) {
    const auto out = change_rate(Channels{sine(100, 48000, 300), {}}, 77, ratio);
    ASSERT_TRUE(out);
    ASSERT_EQ(out->size(), 2u);
    EXPECT_EQ((*out)[0], std::vector<float>(77, 0.0f)) << ratio;
    EXPECT_EQ((*out)[1], std::vector<float>(77, 0.0f)) << ratio;
  }
}

TEST(OfflineResample, RefusesResultsTooLargeToHold) {
  // 5600 samples at 1 Hz to 48 kHz would make more than 2^28 frames: the
  // conversion is refused instead of cut short.
  const auto far = resample(Channels{std::vector<float>(5600, 0.1f)}, 1, 48000);
  ASSERT_FALSE(far);
  EXPECT_NE(far.error().find("resampling"), std::string::npos) << far.error();
  EXPECT_NE(far.error().find("268800000 frames"), std::string::npos) << far.error();

  // Five channels of 2^28 frames pass the per-channel limit but not the total.
  const auto wide = change_rate(Channels(5), kMaxFrames, 1.0);
  ASSERT_FALSE(wide);
  EXPECT_NE(wide.error().find("5 channels"), std::string::npos) << wide.error();
}

// Pins the converter's output bit for bit: a change in how the sums are
// formed (their order, their precision, the weights) changes these hashes.
// The signal mixes tones, noise and steps; some cases hold channels of
// unequal length and a NaN (every NaN hashes alike, its payload aside).
std::uint64_t hash_of(const Channels& channels) {
  std::uint64_t h = 1469598103934665603ull;
  auto mix = [&h](std::uint64_t v) {
    for (int b = 0; b < 8; ++b) {
      h ^= (v >> (8 * b)) & 0xFF;
      h *= 1099511628211ull;
    }
  };
  mix(channels.size());
  for (const auto& ch : channels) {
    mix(ch.size());
    for (float x : ch) mix(std::isnan(x) ? 0x7FC00000u : std::bit_cast<std::uint32_t>(x));
  }
  return h;
}

std::vector<float> test_signal(std::size_t n, std::uint32_t seed) {
  std::vector<float> x(n);
  std::uint32_t s = seed;
  for (std::size_t i = 0; i < n; ++i) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    const double t = double(i);
    const double v = 0.4 * std::sin(0.031 * t) + 0.2 * std::sin(0.77 * t + seed) + (i / 700 % 2 ? 0.1 : -0.1);
    x[i] = float(v) + 0.05f * (float(s >> 8) / 8388608.0f - 1.0f);
  }
  return x;
}

TEST(OfflineResample, OutputIsPinnedBitForBit) {
  struct Case {
    std::uint32_t from, to;
    std::vector<std::size_t> lengths;
    bool with_nan;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {48000, 44100, {3000, 3000}, false, 1939202667026764517ull},
      {48000, 44100, {2500}, true, 14821377004335274404ull},
      {44100, 48000, {3000}, false, 17761858790603515334ull},
      {44100, 48000, {3000, 2001}, true, 5939758096854597542ull},
      {96000, 44100, {4000, 4000}, false, 15276754637336945651ull},
      {22050, 44100, {1500, 1500}, false, 2152043563980760946ull},
      {48000, 8000, {5000}, false, 15287063853020340375ull},
      {8000, 48000, {700, 650}, false, 13095379331417212998ull},
      // Long enough that every phase of the ratio comes back many times.
      {44100, 48000, {400000, 400000}, false, 15823571753047865835ull},
      {48000, 44100, {300000}, true, 4080532400373907110ull},
  };
  for (const Case& k : cases) {
    Channels in;
    for (std::size_t c = 0; c < k.lengths.size(); ++c)
      in.push_back(test_signal(k.lengths[c], 7 + 31 * std::uint32_t(c)));
    if (k.with_nan) in[0][in[0].size() / 2] = kNaN;
    const auto out = resample(in, k.from, k.to);
    ASSERT_TRUE(out);
    EXPECT_EQ(hash_of(*out), k.hash) << k.from << " -> " << k.to << " x" << k.lengths.size();
  }
  // The pitch shift's ratios are not ratios of rates.
  const auto shifted = change_rate(Channels{test_signal(3000, 5), test_signal(3000, 6)}, 3178, 1.0594630943592953);
  ASSERT_TRUE(shifted);
  EXPECT_EQ(hash_of(*shifted), 18280863006400620476ull) << "change_rate";
  // A ratio so far below 1 that neighbouring outputs share no taps, and an
  // infinite sample among many (the hashes of the one-sum-at-a-time form).
  const auto far = change_rate(Channels{test_signal(30000, 5)}, 150, 0.005);
  ASSERT_TRUE(far);
  EXPECT_EQ(hash_of(*far), 2287172334698795231ull) << "ratio 0.005";
  Channels with_inf{test_signal(20000, 8), test_signal(20000, 9)};
  with_inf[1][777] = std::numeric_limits<float>::infinity();
  const auto inf = resample(with_inf, 44100, 48000);
  ASSERT_TRUE(inf);
  EXPECT_EQ(hash_of(*inf), 2077301416145452859ull) << "infinity";
}

// Fed in blocks of any size, the stream form gives the whole form's samples
// bit for bit (NaN included), and refuses what the whole form refuses.
TEST(OfflineResample, InBlocksMatchesTheWholeChannels) {
  struct Case {
    std::uint32_t from, to;
    std::size_t length;
    std::vector<std::size_t> blocks;  // repeated until the input ends
    std::size_t channels = 2;         // the second one with a NaN in it
  };
  const Case cases[] = {
      {48000, 44100, 3000, {1}},
      {48000, 44100, 3000, {4096}},
      {44100, 48000, 2999, {7, 300, 2}},
      {96000, 44100, 4000, {1000}},
      {8000, 48000, 700, {33}},
      {48000, 8000, 5000, {512, 5}},
      {44100, 44100, 1000, {100, 333}},
      {22050, 44100, 0, {10}},
      {44100, 22050, 60, {1}},
      // Blocks long enough to be converted in parallel ranges, whose groups
      // of outputs come back to the same weights many times; three channels
      // leave one to be summed on its own.
      {44100, 48000, 60000, {20000}, 3},
      {48000, 44100, 50000, {12345}, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.from << " -> " << k.to << " of " << k.length << " in " << k.blocks[0] << " x"
                                      << k.channels);
    Channels in;
    for (std::size_t c = 0; c < k.channels; ++c) in.push_back(test_signal(k.length, 3 + std::uint32_t(c)));
    if (k.length > 0) in[std::min<std::size_t>(1, k.channels - 1)][k.length / 3] = kNaN;
    const auto whole = resample(in, k.from, k.to);
    ASSERT_TRUE(whole);
    auto stream = StreamResampler::make(k.channels, k.length, k.from, k.to);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->output_frames(), (*whole)[0].size());
    Channels got(k.channels), out, block(k.channels);
    for (std::size_t at = 0, b = 0; at < k.length; ++b) {
      const std::size_t n = std::min(k.blocks[b % k.blocks.size()], k.length - at);
      for (std::size_t c = 0; c < k.channels; ++c)
        block[c].assign(in[c].begin() + std::ptrdiff_t(at), in[c].begin() + std::ptrdiff_t(at + n));
      stream->push(block, n, out);
      for (std::size_t c = 0; c < k.channels; ++c) got[c].insert(got[c].end(), out[c].begin(), out[c].end());
      at += n;
    }
    EXPECT_EQ(hash_of(got), hash_of(*whole));
  }
  EXPECT_FALSE(StreamResampler::make(2, std::uint64_t(1) << 40, 8000, 768000));
}

TEST(OfflineNormalize, ScalesToTheTargetPeak) {
  struct Case {
    const char* name;
    Channels in;
    float target_db;
    bool per_channel;
    Channels expected;
  };
  const float big = float(std::pow(10.0, 24.0 / 20.0));
  const Case cases[] = {
      {"already there", {{0.5f, -0.25f}}, -6.0206f, false, {{0.5f, -0.25f}}},
      {"doubles", {{0.5f, -0.25f}}, 0, false, {{1.0f, -0.5f}}},
      {"NaN target means 0 dB", {{0.5f}}, kNaN, false, {{1.0f}}},
      {"capped at +24 dB", {{0.5f}}, 30, false, {{big}}},
      {"silence below -144 dB", {{0.5f, -0.25f}}, -200, false, {{0.0f, -0.0f}}},
      {"joint keeps the balance", {{1.0f, -0.5f}, {0.25f}}, 0, false, {{1.0f, -0.5f}, {0.25f}}},
      {"per channel", {{1.0f, -0.5f}, {0.25f}}, 0, true, {{1.0f, -0.5f}, {1.0f}}},
      {"silent and empty channels stay", {{0.0f, 0.0f}, {}, {0.5f}}, 0, true, {{0.0f, 0.0f}, {}, {1.0f}}},
      {"all silent stays", {{0.0f}, {0.0f}}, 0, false, {{0.0f}, {0.0f}}},
  };
  for (const Case& k : cases) {
    Channels x = k.in;
    normalize(x, k.target_db, k.per_channel);
    ASSERT_EQ(x.size(), k.expected.size()) << k.name;
    for (std::size_t c = 0; c < x.size(); ++c) {
      ASSERT_EQ(x[c].size(), k.expected[c].size()) << k.name;
      for (std::size_t i = 0; i < x[c].size(); ++i)
        EXPECT_NEAR(x[c][i], k.expected[c][i], 1e-4f * std::max(1.0f, big)) << k.name;
    }
  }
}

TEST(OfflineNormalize, NonFiniteSamplesNeitherSetNorLoseThePeak) {
  Channels x = {{kNaN, 0.5f, std::numeric_limits<float>::infinity()}};
  normalize(x, 0, false);
  EXPECT_TRUE(std::isnan(x[0][0]));
  EXPECT_FLOAT_EQ(x[0][1], 1.0f);
  EXPECT_TRUE(std::isinf(x[0][2]));

  Channels silent = {{kNaN, 0.5f}};
  normalize(silent, -200, false);
  EXPECT_TRUE(std::isnan(silent[0][0]));
  EXPECT_EQ(silent[0][1], 0.0f);
}

}  // namespace
}  // namespace dravelin::dsp::offline
