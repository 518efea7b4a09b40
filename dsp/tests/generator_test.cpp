// Signal generator: waveforms, frequencies, levels and their glides, and the
// fixed noise sequence.

#include "effect_harness.hpp"

#include "dsp/generator.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace dravelin::dsp::test {
namespace {

using test_values::kRate;
using W = SignalGenerator::Waveform;

// Parameters are set before prepare, so the generator starts at them; a value set afterwards
// glides, which the glide test relies on.
SignalGenerator make_generator(float waveform, float freq, float level, std::size_t channels = 1, float rate = kRate) {
  SignalGenerator g;
  g.set_param("waveform", waveform);
  g.set_param("freq", freq);
  g.set_param("level", level);
  g.prepare(256, channels, rate);
  return g;
}

// Counts steps from below zero to zero or above. The first sample has no predecessor, so a wave
// that starts at 0 does not count its first cycle.
std::size_t rising_zero_crossings(const std::vector<float>& v) {
  std::size_t n = 0;
  for (std::size_t i = 1; i < v.size(); ++i)
    if (v[i - 1] < 0.0f && v[i] >= 0.0f) ++n;
  return n;
}

TEST(SignalGenerator, DefaultsGiveAOneKilohertzSineAtMinus20dB) {
  SignalGenerator g;
  g.prepare(256, 2, kRate);
  Audio a = constant(2, 4800, 0.7f);  // the input is replaced
  run(g, a);
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < 4800; ++i)
      ASSERT_NEAR(a[c][i], 0.1 * std::sin(2 * std::numbers::pi * 1000 * double(i) / 48000), 1e-6) << i;
}

// 20000 / 32000 would be 0.625 cycles per sample; the phase step is held at 0.49 instead.
TEST(SignalGenerator, IncrementIsLimitedBelowHalfTheRate) {
  auto g = make_generator(0, 20000, 0, 1, 32000);
  Audio a = silence(1, 1000);
  run(g, a);
  for (std::size_t i = 0; i < 1000; ++i)
    ASSERT_NEAR(a[0][i], std::sin(2 * std::numbers::pi * 0.49 * double(i)), 1e-6) << i;
}

TEST(SignalGenerator, EveryPeriodicWaveformRunsAtItsFrequency) {
  for (float waveform : {0.0f, 1.0f, 2.0f, 3.0f}) {
    for (float freq : {440.0f, 1234.5f, 20.0f}) {
      auto g = make_generator(waveform, freq, 0);
      Audio a = silence(1, 96000);
      run(g, a);
      // 96000 samples are two seconds, so 440 Hz makes 880 cycles. The tolerance of one covers a
      // crossing lost at either end.
      const double cycles = double(freq) * 2.0;
      EXPECT_NEAR(double(rising_zero_crossings(a[0])), cycles, 1.0) << "waveform " << waveform << " " << freq;
      EXPECT_LE(peak(a[0]), 1.0f + 1e-6f);  // band-limiting never overshoots
    }
  }
}

TEST(SignalGenerator, WaveformShapes) {
  // 480 samples per cycle: the shapes at a quarter and half period.
  struct Row {
    float waveform;
    float at0, at120, at240, at360;
  };
  for (const Row& r :
       {Row{0, 0.0f, 1.0f, 0.0f, -1.0f}, Row{3, 0.0f, 1.0f, 0.0f, -1.0f}, Row{2, -1.0f, -0.5f, 0.0f, 0.5f}}) {
    auto g = make_generator(r.waveform, 100, 0);
    Audio a = silence(1, 480);
    run(g, a);
    EXPECT_NEAR(a[0][120], r.at120, 1e-5) << r.waveform;
    EXPECT_NEAR(a[0][240], r.at240, 1e-5) << r.waveform;
    EXPECT_NEAR(a[0][360], r.at360, 1e-5) << r.waveform;
    // The ramp jumps at phase 0, so its first sample is not compared.
    if (r.waveform != 2) {
      EXPECT_NEAR(a[0][0], r.at0, 1e-6) << r.waveform;
    }
  }
  // Square: full scale between its band-limited edges.
  auto sq = make_generator(1, 100, 0);
  Audio s = silence(1, 480);
  run(sq, s);
  EXPECT_EQ(s[0][100], 1.0f);
  EXPECT_EQ(s[0][300], -1.0f);
  EXPECT_LT(s[0][0], 1.0f);  // the edge at phase 0 is smoothed
}

// A square wave reaches full scale, so its peak is the gain itself: -20 dB gives 0.1. The bottom
// setting of -96 is exact silence, while -95 still gives 10^(-95/20), about 0.0000178.
TEST(SignalGenerator, LevelIsTheGainOfItsSetting) {
  struct Row {
    float db;
    float gain;
  };
  for (const Row& r : {Row{0, 1.0f}, Row{-6, 0.50118723f}, Row{-20, 0.1f}, Row{-95, 1.7782794e-5f}, Row{-96, 0.0f}}) {
    auto g = make_generator(1, 50, r.db);
    Audio a = silence(1, 4800);
    run(g, a);
    EXPECT_FLOAT_EQ(peak(a[0]), r.gain) << r.db;
  }
}

// At 20 Hz a cycle has 2400 samples, so sample 959 lies in the positive half of the square and
// shows the gain directly. 960 samples are 20 ms, one time constant: 0.5012 - 0.4012 * 0.3679 is
// about 0.354.
TEST(SignalGenerator, LevelAndFrequencyGlide) {
  auto g = make_generator(1, 20, -20);
  g.set_param("level", -6);
  Audio a = silence(1, 960);
  run(g, a);
  const double target = std::pow(10.0, -6.0 / 20.0);
  EXPECT_NEAR(a[0][959], target + (0.1 - target) * std::exp(-1.0), 1e-4);

  // A frequency change takes about 20 ms to arrive: the first cycles after
  // it are longer than those of a generator started at the new frequency.
  auto slow = make_generator(0, 100, 0);
  slow.set_param("freq", 1000);
  auto fast = make_generator(0, 1000, 0);
  Audio s = silence(1, 4800);
  Audio f = silence(1, 4800);
  run(slow, s);
  run(fast, f);
  // The fast generator makes about 100 cycles in these 0.1 seconds, so the unsigned subtraction
  // cannot wrap.
  EXPECT_LT(rising_zero_crossings(s[0]), rising_zero_crossings(f[0]) - 5);
}

// The range is checked before rounding: 5.2 lies above the last choice and gives Sine, although it
// would round to 5. Inside the range 2.5 rounds up to 3, and set_param stores that rounded value.
// A NaN gives Sine.
TEST(SignalGenerator, WaveformChoice) {
  struct Row {
    float value;
    W waveform;
  };
  for (const Row& r :
       {Row{0, W::Sine}, Row{2.5f, W::Triangle}, Row{4, W::WhiteNoise}, Row{5, W::PinkNoise}, Row{5.2f, W::Sine},
        Row{-1, W::Sine}, Row{0.4f, W::Sine}, Row{std::numeric_limits<float>::quiet_NaN(), W::Sine}}) {
    EXPECT_EQ(SignalGenerator::waveform_of(r.value), r.waveform) << r.value;
  }
  SignalGenerator g;
  g.set_param("waveform", 2.5f);
  EXPECT_EQ(g.param("waveform"), 3.0f);
}

// Two new generators produce the same sequence, but reset does not rewind it, so the next stretch
// differs from the first.
TEST(SignalGenerator, NoiseIsRepeatableAndRunsOnThroughReset) {
  for (float waveform : {4.0f, 5.0f}) {
    auto g1 = make_generator(waveform, 1000, 0, 2);
    auto g2 = make_generator(waveform, 1000, 0, 2);
    Audio a = silence(2, 4800);
    Audio b = silence(2, 4800);
    run(g1, a);
    run(g2, b);
    EXPECT_EQ(a, b) << waveform;
    EXPECT_EQ(a[0], a[1]);  // one value for every channel

    g1.reset();
    Audio c = silence(2, 4800);
    run(g1, c);
    EXPECT_NE(c, a) << waveform;
  }
}

TEST(SignalGenerator, WhiteIsFlatAndPinkIsCorrelated) {
  auto noise = [](float waveform) {
    auto g = make_generator(waveform, 1000, 0);
    Audio a = silence(1, 96000);
    run(g, a);
    return a[0];
  };
  const auto white = noise(4);
  const auto pink = noise(5);
  EXPECT_LE(peak(white), 1.0f);
  // Values spread evenly over -1 to 1 have an RMS of 1 / sqrt(3), about 0.577.
  EXPECT_NEAR(rms(white), 1.0 / std::sqrt(3.0), 0.01);
  EXPECT_NEAR(std::fabs(mean(white)), 0.0, 0.01);
  // Neighbouring white samples are unrelated, so their correlation is near 0; pink noise has more
  // energy at low frequencies, which makes neighbours alike.
  EXPECT_NEAR(lag1(std::vector<double>(white.begin(), white.end())), 0.0, 0.02);
  EXPECT_LE(peak(pink), 1.0f);
  EXPECT_GT(lag1(std::vector<double>(pink.begin(), pink.end())), 0.5);
}

// With no channel to write to, process must still advance the phase by the 300 frames; otherwise
// the next output would start at the beginning of the sine.
TEST(SignalGenerator, RunsOnWithoutChannels) {
  auto skipped = make_generator(0, 440, 0, 1);
  auto straight = make_generator(0, 440, 0, 1);
  std::vector<std::vector<float>> none;
  skipped.process(none, 300);
  Audio a = silence(1, 300);
  run(skipped, a);
  Audio b = silence(1, 600);
  run(straight, b);
  for (std::size_t i = 0; i < 300; ++i) ASSERT_EQ(a[0][i], b[0][300 + i]) << i;
}

}  // namespace
}  // namespace dravelin::dsp::test
