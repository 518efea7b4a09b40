// Dither: the fixed noise sequence, quantisation steps and limits, digital
// silence, noise shaping and the channel order of the noise.

#include "effect_harness.hpp"

#include "dsp/dither.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace dravelin::dsp::test {
namespace {

using test_values::kRate;

// `bits` is the index of a choice, not a depth: 0, 1 and 2 select 16, 20 and 24 bits.
Dither make_dither(float bits, float shaping, std::size_t channels = 1) {
  Dither d;
  d.set_param("bits", bits);
  d.set_param("noise_shaping", shaping);
  d.prepare(256, channels, kRate);
  return d;
}

TEST(Dither, ProducesItsFixedSequence) {
  // Worked out independently (single-precision arithmetic, xorshift seeded
  // with 53630, two uniform values per sample).
  const std::vector<float> in = {0.25f, -0.3f, 0.123456f, 1.0f, -1.0f, 0.0f, 1e-6f, -2e-5f, 0.7071068f, 0.5f};
  struct Row {
    float bits;
    float shaping;
    std::vector<float> out;
  };
  // Hex floats spell the outputs exactly, so they can be compared for equality. At 16 bits the
  // step is 2^-15, and an input of 1.0 comes out as 0x1.fffcp-1 = 1 - 2^-15.
  const std::vector<Row> rows = {
      {0, 0, {0x1p-2f, -0x1.3338p-2f, 0x1.f9ap-4f, 0x1.fffcp-1f, -1.0f, 0.0f, 0.0f, 0.0f, 0x1.6a0cp-1f, 0x1p-1f}},
      {0, 1, {0x1p-2f, -0x1.3338p-2f, 0x1.f9cp-4f, 0x1.fffcp-1f, -1.0f, 0.0f, 0.0f, 0.0f, 0x1.6a08p-1f, 0x1p-1f}},
      {1,
       0,
       {0x1p-2f, -0x1.33338p-2f, 0x1.f9acp-4f, 0x1.ffffcp-1f, -1.0f, 0.0f, 0x1p-19f, -0x1.4p-16f, 0x1.6a0ap-1f,
        0x1p-1f}},
      {2,
       1,
       {0x1p-2f, -0x1.333338p-2f, 0x1.f9adp-4f, 0x1.fffffcp-1f, -1.0f, 0.0f, 0x1p-20f, -0x1.4ep-16f, 0x1.6a09e8p-1f,
        0x1p-1f}},
  };
  for (const auto& r : rows) {
    auto d = make_dither(r.bits, r.shaping);
    Audio a{in};
    run(d, a, 3);  // block boundaries do not matter
    EXPECT_EQ(a[0], r.out) << "bits " << r.bits << " shaping " << r.shaping;
  }
}

TEST(Dither, QuantisesToTheDepthAndStaysWithinRange) {
  struct Row {
    float bits;
    int depth;
  };
  for (const Row& r : {Row{0, 16}, Row{1, 20}, Row{2, 24}}) {
    auto d = make_dither(r.bits, 0);
    Audio a = sine_audio(1, 4800, 997, kRate, 0.9);
    a[0][0] = 1.0f;
    a[0][1] = -1.0f;
    a[0][2] = 0.5f;
    const Audio in = a;
    run(d, a);
    // One step of a signed depth over [-1, 1): 2^-15 for 16 bits.
    const float q = std::ldexp(1.0f, 1 - r.depth);
    EXPECT_EQ(a[0][0], 1.0f - q) << r.depth;  // the largest value of the depth
    EXPECT_GE(a[0][1], -1.0f);
    // 0.5 is itself a whole number of steps, so its error is too, and the 1.5-step bound below
    // leaves at most one.
    EXPECT_LE(std::fabs(a[0][2] - 0.5f), q);
    for (std::size_t i = 0; i < in[0].size(); ++i) {
      // q is a power of two, so the division is exact and the check needs no tolerance.
      const float steps = a[0][i] / q;
      ASSERT_EQ(steps, std::round(steps)) << r.depth << " sample " << i;
      // Room for half a step of rounding and one step of noise.
      ASSERT_LE(std::fabs(a[0][i] - in[0][i]), 1.5f * q) << r.depth << " sample " << i;
    }
  }
}

TEST(Dither, DigitalSilenceStaysSilentWithoutMovingTheNoise) {
  auto quiet = make_dither(0, 1);
  auto fresh = make_dither(0, 1);
  Audio zeros = silence(1, 1000);
  // Negative zero, NaN and infinity must also come out as zero and leave the noise where it was.
  zeros[0][10] = -0.0f;
  zeros[0][11] = std::numeric_limits<float>::quiet_NaN();
  zeros[0][12] = std::numeric_limits<float>::infinity();
  run(quiet, zeros);
  for (float x : zeros[0]) ASSERT_EQ(x, 0.0f);

  Audio a = sine_audio(1, 256, 440, kRate, 0.3);
  Audio b = a;
  run(quiet, a);
  run(fresh, b);
  // Equal only if the 1000 silent samples advanced neither the noise nor the fed-back error of
  // `quiet`.
  EXPECT_EQ(a, b);
}

TEST(Dither, NoiseRunsThroughChannelZeroFirst) {
  auto stereo = make_dither(0, 0, 2);
  auto mono = make_dither(0, 0, 1);
  Audio a = sine_audio(2, 128, 440, kRate, 0.3);
  a[1] = sine(128, 300, kRate, 0.2);
  Audio first{a[0]};
  Audio second{a[1]};
  // One call covers both channels, so channel 1 takes up the noise where channel 0 left it after
  // 128 samples, as the two mono calls do. Splitting a stereo signal into other blocks would
  // therefore hand out the noise differently. Shaping is off, so no error carries from the first
  // mono signal into the second.
  stereo.process(a, 128);
  mono.process(first, 128);
  mono.process(second, 128);
  EXPECT_EQ(a[0], first[0]);
  EXPECT_EQ(a[1], second[0]);
}

TEST(Dither, NoiseShapingFeedsTheErrorBack) {
  // The added error is white without shaping, and its first difference
  // (lag-1 correlation -1/2) with first-order error feedback.
  auto correlation = [](float shaping) {
    auto d = make_dither(0, shaping);
    // An amplitude of 0.3 stays clear of the range limits, where clipping would add an error of
    // its own.
    Audio a = sine_audio(1, 48000, 441, kRate, 0.3);
    const Audio in = a;
    run(d, a);
    std::vector<double> err(a[0].size());
    for (std::size_t i = 0; i < err.size(); ++i) err[i] = double(a[0][i]) - double(in[0][i]);
    return lag1(err);
  };
  // With feedback the error is e[n] - e[n-1]: variance 2s and lag-1 covariance -s for white e of
  // variance s, hence -1/2.
  EXPECT_NEAR(correlation(0), 0.0, 0.05);
  EXPECT_NEAR(correlation(1), -0.5, 0.05);
}

TEST(Dither, DepthOfTheBitsChoice) {
  struct Row {
    float bits;
    int depth;
  };
  // depth_of rounds first (0.4 to 0, 1.5 to 2), and a value off the list or NaN falls back to 16
  // bits. It does not clamp, so 7 gives 16 and not 24, whereas set_param below does limit the
  // value.
  for (const Row& r : {Row{0, 16}, Row{1, 20}, Row{2, 24}, Row{0.4f, 16}, Row{1.5f, 24}, Row{7, 16}, Row{-1, 16},
                       Row{std::numeric_limits<float>::quiet_NaN(), 16}}) {
    EXPECT_EQ(Dither::depth_of(r.bits), r.depth) << r.bits;
  }
  Dither d;
  d.set_param("bits", 2.5f);  // rounded to 3, then limited to 2
  EXPECT_EQ(d.param("bits"), 2.0f);
}

}  // namespace
}  // namespace dravelin::dsp::test
