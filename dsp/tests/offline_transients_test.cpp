// Transient detection: click tracks at known positions, the analysis
// sizes, and bad or empty input.

#include "dsp/offline/transients.hpp"

#include "offline/transients_detail.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <vector>

namespace dravelin::dsp::offline {
namespace {

using Channels = std::vector<std::vector<float>>;

// The positions found; a failure fails the test.
std::vector<std::uint64_t> onsets(std::span<const std::vector<float>> channels, float rate, float sensitivity) {
  auto found = detect_transients(channels, rate, sensitivity);
  EXPECT_TRUE(found) << found.error();
  return found.value_or(std::vector<std::uint64_t>{});
}

// A decaying 1.5 kHz click, 20 ms long, starting at full amplitude.
void add_click(std::vector<float>& x, std::size_t at, float amp, float rate = 48000) {
  const auto len = std::size_t(0.02f * rate);
  for (std::size_t i = 0; i < len && at + i < x.size(); ++i) {
    const float t = float(i) / rate;
    x[at + i] += amp * std::exp(-t * 300.0f) * std::cos(2.0f * std::numbers::pi_v<float> * 1500.0f * t);
  }
}

// A quiet noise floor, so that the track is not digital silence.
std::vector<float> floor_noise(std::size_t n, float amp) {
  std::vector<float> x(n);
  std::uint32_t s = 12345;
  for (float& v : x) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    v = amp * (float(s >> 8) / 8388608.0f - 1.0f);
  }
  return x;
}

TEST(OfflineTransients, FindsTheClicksOfAClickTrack) {
  struct Case {
    float rate;
    std::size_t channels;
  };
  for (const Case& k : {Case{48000, 1}, Case{44100, 2}, Case{96000, 1}}) {
    const auto n = std::size_t(k.rate * 6);
    std::vector<std::size_t> clicks;
    Channels x(k.channels, std::vector<float>(n, 0.0f));
    // Clicks every 0.4 to 0.7 s, of different strengths.
    for (std::size_t i = 0, at = std::size_t(0.25 * k.rate); at + std::size_t(0.05 * k.rate) < n; ++i) {
      clicks.push_back(at);
      for (auto& ch : x) add_click(ch, at, i % 2 ? 0.3f : 0.9f, k.rate);
      at += std::size_t((0.4 + 0.1 * double(i % 4)) * k.rate);
    }
    const auto found = onsets(x, k.rate, 0.5f);
    ASSERT_EQ(found.size(), clicks.size()) << k.rate;
    const auto tolerance = std::int64_t(0.001 * k.rate);  // 1 ms
    for (std::size_t i = 0; i < clicks.size(); ++i)
      EXPECT_NEAR(double(found[i]), double(clicks[i]), double(tolerance)) << k.rate << " click " << i;
  }
}

TEST(OfflineTransients, SingleSampleIsPlacedByTheBackOff) {
  std::vector<float> x(48000, 0.0f);
  x[30000] = 1.0f;
  const auto found = onsets(Channels{x}, 48000, 0.5f);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0], 29977u);  // at most 0.5 ms - 1 sample early
}

TEST(OfflineTransients, ClicksCloserThanThePeakWindowCountOnce) {
  std::vector<float> x(48000, 0.0f);
  add_click(x, 20000, 0.9f);
  add_click(x, 20480, 0.9f);  // 10 ms later
  const auto found = onsets(Channels{x}, 48000, 1.0f);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_NEAR(double(found[0]), 20000.0, 48.0);
}

TEST(OfflineTransients, NothingToFind) {
  EXPECT_TRUE(onsets(Channels{}, 48000, 0.5f).empty());
  EXPECT_TRUE(onsets(Channels{{}, {}}, 48000, 0.5f).empty());
  std::vector<float> shorter(1023, 0.0f);
  shorter[500] = 1.0f;
  EXPECT_TRUE(onsets(Channels{shorter}, 48000, 0.5f).empty());
  EXPECT_TRUE(onsets(Channels{std::vector<float>(96000, 0.0f)}, 48000, 1.0f).empty());
  // A steady tone has no onset after its start.
  std::vector<float> tone(96000);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = 0.5f * std::sin(float(i) * 0.05f);
  EXPECT_LE(onsets(Channels{tone}, 48000, 0.5f).size(), 1u);
}

// True when some position lies within 1 ms of `at`.
bool found_near(const std::vector<std::uint64_t>& found, std::size_t at) {
  for (auto p : found)
    if (std::fabs(double(p) - double(at)) <= 48.0) return true;
  return false;
}

TEST(OfflineTransients, SensitivityDecidesOnSoftOnsets) {
  // Strong and soft clicks over noise: a higher sensitivity finds more,
  // down to the grain of the noise; the strong clicks are found at all.
  std::vector<float> x = floor_noise(48000 * 4, 0.002f);
  std::vector<std::size_t> strong;
  for (std::size_t i = 0; i < 8; ++i) {
    add_click(x, 10000 + i * 22000, i % 2 ? 0.01f : 0.9f);
    if (i % 2 == 0) strong.push_back(10000 + i * 22000);
  }
  const auto low = onsets(Channels{x}, 48000, 0.0f);
  const auto mid = onsets(Channels{x}, 48000, 0.5f);
  const auto high = onsets(Channels{x}, 48000, 1.0f);
  EXPECT_LE(low.size(), mid.size());
  EXPECT_LE(mid.size(), high.size());
  EXPECT_LT(low.size(), high.size());
  for (std::size_t at : strong) EXPECT_TRUE(found_near(low, at)) << at;
  // Out-of-range sensitivities act as the nearest end; NaN as 0.5.
  EXPECT_EQ(onsets(Channels{x}, 48000, 7.0f), high);
  EXPECT_EQ(onsets(Channels{x}, 48000, -3.0f), low);
  EXPECT_EQ(onsets(Channels{x}, 48000, std::numeric_limits<float>::quiet_NaN()), mid);
}

TEST(OfflineTransients, BadSamplesAndExtraChannelsAreIgnored) {
  std::vector<float> clean(48000 * 2, 0.0f);
  add_click(clean, 30000, 0.8f);
  add_click(clean, 60000, 0.8f);
  std::vector<float> dirty = clean;
  for (std::size_t i : {100u, 45000u, 45001u, 30100u, 80000u}) {
    clean[i] = 0.0f;
    dirty[i] = i == 45000 ? std::numeric_limits<float>::infinity() : std::numeric_limits<float>::quiet_NaN();
  }
  const auto expected = onsets(Channels{clean}, 48000, 0.5f);
  EXPECT_EQ(expected.size(), 2u);
  EXPECT_EQ(onsets(Channels{dirty}, 48000, 0.5f), expected);

  // Clicks only on a 65th channel are not analysed.
  Channels many(65, std::vector<float>(48000 * 2, 0.0f));
  many[64] = clean;
  EXPECT_TRUE(onsets(many, 48000, 0.5f).empty());
  many[63] = clean;
  EXPECT_EQ(onsets(many, 48000, 0.5f).size(), 2u);
}

TEST(OfflineTransients, PositionsStrictlyIncrease) {
  std::vector<float> x = floor_noise(48000 * 3, 0.02f);
  for (std::size_t at = 3000; at < x.size(); at += 1500 + (at % 7) * 300) add_click(x, at, 0.7f);
  const auto found = onsets(Channels{x}, 48000, 1.0f);
  ASSERT_GT(found.size(), 10u);
  for (std::size_t i = 1; i < found.size(); ++i) EXPECT_LT(found[i - 1], found[i]);
}

TEST(OfflineTransients, SizesFollowTheRateAndSensitivity) {
  struct Case {
    float rate;
    std::size_t fft, peak_window;
    float max_hz;
  };
  const Case cases[] = {{48000, 1024, 5, 20000}, {44100, 1024, 5, 19845}, {96000, 2048, 5, 20000},
                        {8000, 128, 7, 3600},    {500, 1024, 5, 20000},   {1000, 64, 1, 450}};
  for (const Case& k : cases) {
    const TransientSizes sz = transient_sizes(k.rate, 0.5f);
    EXPECT_EQ(sz.fft_size, k.fft) << k.rate;
    EXPECT_EQ(sz.hop, k.fft / 4) << k.rate;
    EXPECT_EQ(sz.peak_window, k.peak_window) << k.rate;
    EXPECT_FLOAT_EQ(sz.max_band_hz, k.max_hz) << k.rate;
  }
  const TransientSizes at48 = transient_sizes(48000, 0.5f);
  EXPECT_EQ(at48.mean_before, 18u);
  EXPECT_EQ(at48.mean_after, 14u);
  EXPECT_EQ(at48.before, 288u);
  EXPECT_EQ(at48.after, 144u);
  EXPECT_EQ(at48.rise, 24u);
  for (auto [s, delta] : {std::pair{0.0f, 10.0f}, {0.5f, 2.5f}, {1.0f, 0.625f}, {7.0f, 0.625f}, {-3.0f, 10.0f}})
    EXPECT_FLOAT_EQ(transient_sizes(48000, s).delta, delta) << s;
}

// A transform that could not be planned (or of the wrong size) fails the
// detection instead of being written through.
TEST(OfflineTransients, UnplannedTransformFailsTheDetection) {
  std::vector<float> x(48000, 0.0f);
  x[30000] = 1.0f;
  const Channels channels{x};
  for (detail::FftMaker make : {+[](std::size_t) { return ForwardFft(3); },  // refused: not a power of two
                                +[](std::size_t n) { return ForwardFft(n / 2); }}) {
    const auto found = detail::detect_transients(channels, 48000, 0.5f, make);
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), "transient detection: no Fourier transform of 1024 points could be planned");
  }
  // Nothing to analyse needs no transform.
  EXPECT_TRUE(detail::detect_transients(
      Channels{}, 48000, 0.5f, +[](std::size_t) { return ForwardFft(3); }));
  const auto planned = detail::detect_transients(
      channels, 48000, 0.5f, +[](std::size_t n) { return ForwardFft(n); });
  ASSERT_TRUE(planned);
  EXPECT_EQ(*planned, std::vector<std::uint64_t>{29977u});
}

}  // namespace
}  // namespace dravelin::dsp::offline
