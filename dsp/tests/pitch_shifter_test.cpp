#include "dsp/pitch_shifter.hpp"

#include "dsp_inst_test_support.hpp"

#include <gtest/gtest.h>

namespace dravelin::dsp {
namespace {

using testing::make_planar;
using testing::Planar;
using testing::run_blocks;

struct ShiftCase {
  float semitones;
  float cents;
  double input_hz;
};

class PitchShiftRatio : public ::testing::TestWithParam<ShiftCase> {};

TEST_P(PitchShiftRatio, ShiftedSineHasTheExpectedFrequency) {
  const auto c = GetParam();
  PitchShifter p;
  p.set_param("semitones", c.semitones);
  p.set_param("cents", c.cents);
  p.prepare(256, 1, 48000.0f);
  Planar sig = {testing::sine(c.input_hz, 48000.0, 48000 + 9600)};
  run_blocks(p, sig, 256);
  const double expected = c.input_hz * std::exp2((c.semitones + c.cents / 100.0) / 12.0);
  const double measured = testing::peak_frequency(testing::slice(sig[0], 9600, 48000), 48000.0);
  EXPECT_NEAR(measured, expected, expected * 0.003) << c.semitones << " st " << c.cents << " ct";
}

// The inputs are multiples of 40 Hz: at 48 kHz they complete a whole number
// of cycles in half a window, so the two taps stay in phase across the
// cross-fade and each tap's jump back is phase-continuous. Other inputs come
// out as a comb of lines spaced at the window sweep rate around the shifted
// pitch, which is how this method sounds, not a fault of the ratio.
INSTANTIATE_TEST_SUITE_P(Ratios, PitchShiftRatio,
                         ::testing::Values(ShiftCase{12, 0, 440.0}, ShiftCase{-12, 0, 440.0}, ShiftCase{7, 0, 320.0},
                                           ShiftCase{-5, 0, 480.0}, ShiftCase{0, 50, 440.0}, ShiftCase{24, 0, 200.0},
                                           ShiftCase{-24, 0, 1600.0}, ShiftCase{3, -30, 680.0},
                                           ShiftCase{1, 0, 1000.0}));

TEST(PitchShifter, NoShiftDelaysByTheLatency) {
  for (float mix : {30.0f, 100.0f}) {
    PitchShifter p;
    p.set_param("mix", mix);
    p.prepare(256, 2, 48000.0f);
    ASSERT_EQ(p.latency(), 1201u);
    Planar in = {testing::sine(997.0, 48000.0, 6000), testing::sine(313.0, 48000.0, 6000)};
    Planar out = in;
    run_blocks(p, out, 256);
    EXPECT_EQ(p.phase(), 0.0f);
    for (std::size_t c = 0; c < 2; ++c) {
      for (std::size_t i = 0; i < 1201; ++i) ASSERT_EQ(out[c][i], 0.0f);
      for (std::size_t i = 1201; i < 6000; ++i) ASSERT_NEAR(out[c][i], in[c][i - 1201], 1e-6f) << mix << " " << i;
    }
  }
}

TEST(PitchShifter, WindowFollowsTheRate) {
  struct Case {
    float rate;
    float window;
    std::size_t latency;
  };
  const Case cases[] = {{48000.0f, 2400.0f, 1201},
                        {8000.0f, 400.0f, 201},
                        {44100.0f, 2205.0f, 1104},
                        {0.0f, 2400.0f, 1201},
                        {500.0f, 2400.0f, 1201}};
  for (const auto& c : cases) {
    PitchShifter p;
    p.prepare(64, 1, c.rate);
    EXPECT_FLOAT_EQ(p.window(), c.window) << c.rate;
    EXPECT_EQ(p.latency(), c.latency) << c.rate;
  }
}

TEST(PitchShifter, OctaveUpSweepsTheWindowOncePerWindow) {
  PitchShifter p;
  p.set_param("semitones", 12.0f);
  p.prepare(600, 1, 48000.0f);
  Planar sig = make_planar(1, 600);
  p.process(sig, 600);
  // The phase falls by 1/W per sample: 600 samples of 2400 are a quarter turn.
  EXPECT_NEAR(p.phase(), 0.75f, 1e-3f);
}

TEST(PitchShifter, ShiftChangesGlideWithA30msTimeConstant) {
  PitchShifter p;
  p.prepare(1440, 1, 48000.0f);
  p.set_param("cents", 50.0f);
  EXPECT_FLOAT_EQ(p.shift_target(), 0.5f);
  p.set_param("cents", 0.0f);
  p.set_param("semitones", 12.0f);
  Planar sig = make_planar(1, 1440);
  p.process(sig, 1440);
  // One time constant: 1 - 1/e of the way.
  EXPECT_NEAR(p.shift_semitones(), 12.0f * (1.0f - std::exp(-1.0f)), 0.02f);
}

TEST(PitchShifter, NonFiniteInputDoesNotPoisonTheOutput) {
  PitchShifter p;
  p.set_param("semitones", 5.0f);
  p.prepare(256, 1, 48000.0f);
  Planar sig = {testing::sine(440.0, 48000.0, 9600)};
  sig[0][100] = std::numeric_limits<float>::quiet_NaN();
  run_blocks(p, sig, 256);
  for (float v : sig[0]) ASSERT_TRUE(std::isfinite(v));
}

}  // namespace
}  // namespace dravelin::dsp
