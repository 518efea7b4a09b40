// Maximizer: look-ahead window and latency, the ceiling as a hard limit,
// gain reduction, and how threshold and ceiling changes take effect.

#include "effect_harness.hpp"

#include "dsp/blocks.hpp"
#include "dsp/maximizer.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace dravelin::dsp::test {
namespace {

using test_values::kRate;

// Settings go in before prepare, and a rejected one is reported by key without stopping the test.
// Tests that need a change to take effect mid-stream call set_param on the returned object
// instead.
Maximizer make_maximizer(const std::vector<std::pair<std::string, float>>& settings = {}, std::size_t channels = 2,
                         float rate = kRate) {
  Maximizer m;
  for (const auto& [k, v] : settings) EXPECT_TRUE(m.set_param(k, v)) << k;
  m.prepare(256, channels, rate);
  return m;
}

TEST(Maximizer, WindowIsOnePointFiveMillisecondsAndTheLatencyOneLess) {
  struct Row {
    float rate;
    std::size_t window;
  };
  // 1.5 ms is 72 samples at 48 kHz. At 44.1 kHz it is 66.15, giving 66, and at 1 kHz it is 1.5,
  // giving 2, so the window rounds to nearest. A rate of 0 gets the 48 kHz window.
  for (const Row& r : {Row{48000, 72}, Row{44100, 66}, Row{96000, 144}, Row{1000, 2}, Row{0, 72}}) {
    const auto m = make_maximizer({}, 2, r.rate);
    EXPECT_EQ(m.window(), r.window) << r.rate;
    EXPECT_EQ(m.latency(), r.window - 1) << r.rate;
  }
  EXPECT_EQ(Maximizer().latency(), 0u);
}

TEST(Maximizer, BelowTheCeilingTheOutputIsTheDelayedInput) {
  auto m = make_maximizer();
  Audio a = sine_audio(2, 4096, 997, kRate, 0.9);
  const Audio in = a;
  run(m, a);
  for (std::size_t c = 0; c < 2; ++c) {
    // The first 71 outputs are the empty look-ahead, window 72 less one. After that equality is
    // exact, so the gain must be precisely 1.
    for (std::size_t i = 0; i < 71; ++i) ASSERT_EQ(a[c][i], 0.0f);
    for (std::size_t i = 71; i < in[c].size(); ++i) ASSERT_EQ(a[c][i], in[c][i - 71]) << i;
  }
  EXPECT_EQ(m.gain_reduction(), 0.0f);
}

TEST(Maximizer, DrivenSineStaysUnderTheCeiling) {
  auto m = make_maximizer({{"threshold", -6}, {"ceiling", -0.3f}});
  Audio a = sine_audio(2, 48000, 1000, kRate, 1.0);
  run(m, a);
  const float ceiling = std::pow(10.0f, -0.3f / 20.0f);
  for (std::size_t c = 0; c < 2; ++c) EXPECT_LE(peak(a[c]), ceiling);
  // The peaks are brought down from +6 dB to the ceiling, with no clipping
  // left for the final limit to do.
  EXPECT_NEAR(peak(a[0], 24000), ceiling, 0.005);
  // A full-scale sine driven up 6 dB must come down by that plus the 0.3 dB to the ceiling, about
  // 6.3 dB.
  EXPECT_NEAR(m.gain_reduction(), 6.0206 + 0.3, 0.05);
}

TEST(Maximizer, NoisyBurstsNeverPassTheCeiling) {
  auto m = make_maximizer({{"threshold", -12}, {"ceiling", -3}, {"release", 5}});
  Xorshift32 rng{99};
  Audio a = silence(2, 48000);
  for (std::size_t i = 0; i < 48000; ++i) {
    // Level switches every 4000 samples between full and a twentieth, so the limiter keeps meeting
    // sudden onsets after quiet stretches.
    const float burst = (i / 4000) % 2 == 0 ? 1.0f : 0.05f;
    a[0][i] = rng.uniform() * burst;
    a[1][i] = rng.uniform() * burst * 0.5f;
  }
  run(m, a, 100);
  const float ceiling = std::pow(10.0f, -3.0f / 20.0f);
  EXPECT_LE(peak(a[0]), ceiling);
  EXPECT_LE(peak(a[1]), ceiling);
  EXPECT_GT(m.gain_reduction(), 0.0f);
}

TEST(Maximizer, NewCeilingActsOnTheNextSample) {
  auto m = make_maximizer({}, 1);
  Audio a = constant(1, 1024, 0.9f);
  run(m, a);
  ASSERT_EQ(a[0].back(), 0.9f);
  m.set_param("ceiling", -12);
  // The sample leaving now entered 71 samples earlier under the old ceiling, so looking ahead
  // alone cannot hold it to the new one, about 0.251.
  const float out = run_one(m, 0.9f);
  EXPECT_LE(out, std::pow(10.0f, -12.0f / 20.0f));
}

TEST(Maximizer, NewThresholdRampsOverTwentyMilliseconds) {
  auto m = make_maximizer({}, 1);
  m.set_param("threshold", -6);
  Audio a = constant(1, 19200, 0.1f);
  run(m, a);
  // Drive glides from 1 to 10^(6/20) with a 20 ms time constant; the output
  // shows it 71 samples late.
  const double target = std::pow(10.0, 6.0 / 20.0);
  const double after_20ms = target + (1.0 - target) * std::exp(-1.0);
  // 20 ms is 960 samples, so index 959 ends one time constant. Drive is then 1.995 - 0.995 *
  // 0.368, about 1.63, and the output about 0.163, low enough that no gain reduction hides the
  // ramp.
  EXPECT_NEAR(a[0][71 + 959], 0.1 * after_20ms, 1e-4);
  EXPECT_NEAR(a[0].back(), 0.1 * target, 1e-4);
  EXPECT_EQ(m.gain_reduction(), 0.0f);
}

}  // namespace
}  // namespace dravelin::dsp::test
