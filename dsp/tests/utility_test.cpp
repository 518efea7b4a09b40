// Gain, trim, invert and DC offset removal.

#include "effect_harness.hpp"

#include "dsp/utility.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <numbers>

namespace dravelin::dsp::test {
namespace {

using test_values::kRate;

TEST(Gain, ScalesByTheGainOfItsSetting) {
  struct Row {
    float db;
    float gain;
  };
  // The gain is 10^(dB/20), so -6 gives 0.501. The bottom setting of -96 mutes completely, where
  // the formula would still give about 1.6e-5; -95 is still audible to the comparison.
  for (const Row& r : {Row{-6, 0.50118723f}, Row{24, 15.848932f}, Row{-95, 1.7782794e-5f}, Row{-96, 0.0f}}) {
    Gain g;
    g.set_param("gain", r.db);
    g.prepare(256, 2, kRate);  // no ramp after prepare
    Audio a = sine_audio(2, 512, 440, kRate, 0.5);
    const Audio in = a;
    run(g, a);
    for (std::size_t c = 0; c < 2; ++c)
      for (std::size_t i = 0; i < in[c].size(); ++i) ASSERT_FLOAT_EQ(a[c][i], in[c][i] * r.gain) << r.db;
  }
}

TEST(Gain, ZeroDecibelsLeavesTheSamplesUntouched) {
  Gain g;
  g.prepare(256, 1, kRate);
  Audio a = sine_audio(1, 512, 440, kRate, 0.5);
  a[0][3] = std::numeric_limits<float>::quiet_NaN();
  a[0][4] = -0.0f;
  Audio in = a;
  run(g, a);
  EXPECT_TRUE(std::isnan(a[0][3]));
  // -0.0 compares equal to 0.0, so only the sign bit shows that the sample was left alone.
  EXPECT_TRUE(std::signbit(a[0][4]));
  // NaN is unequal even to itself, so it is replaced on both sides before the whole buffers are
  // compared.
  a[0][3] = in[0][3] = 0.0f;
  EXPECT_EQ(a, in);
}

// One effect that shares the ramp behaviour: `id` becomes the suffix of the test name, and `make`
// builds a fresh instance for each test.
struct RampRow {
  const char* id;
  std::function<std::unique_ptr<RampedGainEffect>()> make;
  std::size_t time_constant;  // samples at 48 kHz
};

class GainRamp : public ::testing::TestWithParam<RampRow> {};

TEST_P(GainRamp, GlidesWithItsTimeConstantAndArrivesExactly) {
  auto g = GetParam().make();
  g->prepare(256, 1, kRate);
  // Setting the gain after `prepare` starts a glide; before it, the value would apply at once.
  g->set_param("gain", -6);
  const std::size_t tc = GetParam().time_constant;
  Audio a = constant(1, 48000, 1.0f);
  run(*g, a);
  const double target = std::pow(10.0, -6.0 / 20.0);
  // After one time constant, 1/e of the way is still left: 0.501 + 0.499 * 0.368 is about 0.685.
  // Index tc - 1 is the output after tc steps.
  EXPECT_NEAR(a[0][tc - 1], target + (1.0 - target) * std::exp(-1.0), 1e-4);
  // The ramp ends exactly on the target, and back at 0 dB exactly on 1.
  EXPECT_EQ(g->current_gain(), float(target));
  g->set_param("gain", 0);
  Audio b = constant(1, 48000, 1.0f);
  run(*g, b);
  EXPECT_EQ(g->current_gain(), 1.0f);
  Audio c = sine_audio(1, 256, 440, kRate, 0.5);
  const Audio in = c;
  run(*g, c);
  EXPECT_EQ(c, in);
}

// The time constants are 20 ms for the gain (960 / 48000) and 10 ms for the trim (480 / 48000).
INSTANTIATE_TEST_SUITE_P(Effects, GainRamp,
                         ::testing::Values(RampRow{"gain", [] { return std::make_unique<Gain>(); }, 960},
                                           RampRow{"trim", [] { return std::make_unique<Trim>(); }, 480}),
                         [](const auto& info) { return std::string(info.param.id); });

// Inverting moves the gain from 1 to -1 through the values between, so a constant input of 1
// traces the gain itself.
TEST(Trim, PolarityFlipRampsThroughZero) {
  Trim t;
  t.prepare(256, 1, kRate);
  t.set_param("invert", 1);
  Audio a = constant(1, 48000, 1.0f);
  run(t, a);
  EXPECT_GT(a[0][0], 0.9f);  // no jump
  // The sample of smallest magnitude must lie near zero, which a sudden switch from 1 to -1 would
  // not produce.
  EXPECT_LT(*std::min_element(a[0].begin(), a[0].end(), [](float x, float y) { return std::fabs(x) < std::fabs(y); }),
            0.01f);
  EXPECT_EQ(a[0].back(), -1.0f);

  // Settled: the exact negation.
  Audio b = sine_audio(1, 256, 440, kRate, 0.5);
  const Audio in = b;
  run(t, b);
  for (std::size_t i = 0; i < in[0].size(); ++i) ASSERT_EQ(b[0][i], -in[0][i]);
}

TEST(Invert, FlipsEverySampleIncludingZero) {
  Invert inv;
  inv.prepare(256, 2, kRate);
  Audio a = sine_audio(2, 300, 440, kRate, 0.5);
  a[1][7] = 0.0f;
  const Audio in = a;
  run(inv, a);
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < in[c].size(); ++i) ASSERT_EQ(a[c][i], -in[c][i]);
  // Equality cannot tell 0.0 from -0.0, so the flipped zero is checked by its sign bit.
  EXPECT_TRUE(std::signbit(a[1][7]));
  EXPECT_TRUE(inv.info().params.empty());
}

TEST(DcOffsetRemoval, PoleFollowsTheCutoffAndTheRate) {
  struct Row {
    float cutoff;
    float rate;
    double pole;
  };
  // The pole is exp(-2 pi * cutoff / rate), about 0.999346 for 5 Hz at 48 kHz. The last row shows
  // that a rate of 0 is taken as 48 kHz.
  for (const Row& r : {Row{5, 48000, std::exp(-2 * std::numbers::pi * 5 / 48000)},
                       Row{40, 48000, std::exp(-2 * std::numbers::pi * 40 / 48000)},
                       Row{1, 44100, std::exp(-2 * std::numbers::pi * 1 / 44100)},
                       Row{5, 0, std::exp(-2 * std::numbers::pi * 5 / 48000)}}) {
    DcOffsetRemoval d;
    d.set_param("cutoff", r.cutoff);
    d.prepare(256, 1, r.rate);
    EXPECT_FLOAT_EQ(d.pole(), float(r.pole)) << r.cutoff << " Hz at " << r.rate;
  }
  // An effect that was never prepared already has the pole of 5 Hz at 48 kHz.
  EXPECT_NEAR(DcOffsetRemoval().pole(), 0.99935, 1e-5);
}

TEST(DcOffsetRemoval, RemovesAConstantAndPassesAudio) {
  DcOffsetRemoval d;
  d.prepare(256, 2, kRate);
  Audio a = constant(2, 48000, 0.5f);
  // The second channel carries the same offset plus a 1 kHz sine of amplitude 0.25, far above the
  // cutoff, so the offset should go and the sine's level of 0.25 / sqrt(2) should stay.
  for (std::size_t i = 0; i < 48000; ++i) a[1][i] += float(0.25 * std::sin(2 * std::numbers::pi * 1000 * i / 48000.0));
  run(d, a);
  EXPECT_EQ(a[0][0], 0.5f);                  // the step passes at first ...
  EXPECT_LT(std::fabs(a[0].back()), 1e-6f);  // ... and decays away
  EXPECT_LT(std::fabs(mean(a[1], 24000)), 1e-4);
  EXPECT_NEAR(rms(a[1], 24000), 0.25 / std::sqrt(2.0), 1e-4);
}

TEST(DcOffsetRemoval, NonFiniteInputReadsAsZero) {
  DcOffsetRemoval d;
  d.prepare(256, 1, kRate);
  Audio a = constant(1, 8, 0.25f);
  a[0][2] = std::numeric_limits<float>::infinity();
  a[0][3] = std::numeric_limits<float>::quiet_NaN();
  run(d, a);
  for (float x : a[0]) EXPECT_TRUE(std::isfinite(x));
  // Each output is the input minus the previous input plus the pole times the previous output.
  // Inputs 0.25, 0.25, 0 give 0.25, then 0.25 p, then -0.25 + 0.25 p squared.
  EXPECT_NEAR(a[0][2], -0.25f + 0.25f * d.pole() * d.pole(), 1e-6);  // as if the input were 0
}

}  // namespace
}  // namespace dravelin::dsp::test
