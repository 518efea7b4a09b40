// Channel strip: the forwarding of its parameters into the inner gate,
// compressor and equaliser, the stage switches, the summed gain reduction
// and the equaliser's glide.

#include "effect_harness.hpp"

#include "dsp/biquad.hpp"
#include "dsp/channel_strip.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace dravelin::dsp::test {
namespace {

using test_values::kRate;
using Settings = std::vector<std::pair<std::string, float>>;

// Applies the settings before `prepare`, so the strip starts with them already in force. A test
// that wants to see a ramp or glide must instead call `set_param` on the returned strip. A
// rejected id fails the test but does not stop it, and the streamed key names the culprit.
ChannelStrip make_strip(const Settings& settings = {}) {
  ChannelStrip s;
  for (const auto& [k, v] : settings) EXPECT_TRUE(s.set_param(k, v)) << k;
  s.prepare(256, 2, kRate);
  return s;
}

TEST(ChannelStrip, DefaultsPassTheSignalUnchanged) {
  auto s = make_strip();
  Audio a = sine_audio(2, 9600, 440, kRate, 0.8);
  const Audio in = a;
  run(s, a);
  // Compared sample for sample with no tolerance, so even a unity-gain multiply that rounded would
  // fail here.
  EXPECT_EQ(a, in);
  EXPECT_EQ(s.gain_reduction(), 0.0f);
  EXPECT_EQ(s.latency(), 0u);
}

TEST(ChannelStrip, InnerProcessorsStartFromTheStripDefaults) {
  // Neither prepared nor given a parameter, so the values read below must already be in place
  // after construction.
  const ChannelStrip s;
  struct Row {
    const Processor* inner;
    const char* id;
    float value;
  };
  for (const Row& r :
       {// Forwarded from the strip's own defaults.
        Row{&s.gate(), "threshold", -50}, Row{&s.gate(), "range", 40}, Row{&s.gate(), "release", 150},
        Row{&s.compressor(), "threshold", -18}, Row{&s.compressor(), "ratio", 3}, Row{&s.compressor(), "attack", 10},
        Row{&s.compressor(), "release", 120}, Row{&s.compressor(), "makeup", 0},
        // Outside the table: the inner processors' own defaults.
        Row{&s.gate(), "ratio", 100}, Row{&s.gate(), "attack", 0.5f}, Row{&s.gate(), "hold", 50},
        Row{&s.compressor(), "knee", 6}, Row{&s.compressor(), "sc_hpf_on", 0}, Row{&s.compressor(), "limiter", 0},
        Row{&s.compressor(), "lookahead", 0}, Row{&s.compressor(), "mix", 100}}) {
    EXPECT_EQ(r.inner->param(r.id), r.value) << r.inner->info().id << " " << r.id;
  }
  // Identity sections are needed for the bit-exact pass-through at default settings.
  for (const auto& section : s.equaliser().sections()) EXPECT_TRUE(section.is_identity());
}

TEST(ChannelStrip, ForwardsDynamicsParametersToTheInnerProcessors) {
  struct Row {
    const char* strip_id;
    bool to_gate;
    const char* inner_id;
    float value;
  };
  ChannelStrip s;
  for (const Row& r : {Row{"gate_threshold", true, "threshold", -33}, Row{"gate_range", true, "range", 12},
                       Row{"gate_release", true, "release", 700}, Row{"comp_threshold", false, "threshold", -30},
                       Row{"comp_ratio", false, "ratio", 7}, Row{"comp_attack", false, "attack", 2},
                       Row{"comp_release", false, "release", 900}, Row{"comp_makeup", false, "makeup", 4}}) {
    ASSERT_TRUE(s.set_param(r.strip_id, r.value));
    // The cast gives both arms of the conditional a common base type; the gate and compressor are
    // reached through one `Processor` reference.
    const Processor& inner = r.to_gate ? static_cast<const Processor&>(s.gate()) : s.compressor();
    EXPECT_EQ(inner.param(r.inner_id), r.value) << r.strip_id;
  }
  // The strip clamps first: the inner processor receives the strip's value.
  s.set_param("comp_ratio", 1000);
  // 1000 is cut to 100 on the way in, and that is the number the compressor reports.
  EXPECT_EQ(s.compressor().param("ratio"), 100.0f);
  // The compressor's look-ahead is out of the strip's reach.
  EXPECT_FALSE(s.set_param("lookahead", 5));
  EXPECT_EQ(s.latency(), 0u);
}

TEST(ChannelStrip, EqualiserSectionsFollowTheStripParameters) {
  auto s = make_strip({{"hpf_on", 1},
                       {"hpf_freq", 120},
                       {"low_gain", 3},
                       {"low_freq", 150},
                       {"mid_gain", -4},
                       {"mid_freq", 2000},
                       {"mid_q", 2},
                       {"high_gain", 5},
                       {"high_freq", 9000}});
  // The order is part of the contract: high-pass, low shelf, peak, high shelf. Only the peak takes
  // its Q from a parameter; the high-pass and both shelves use fixed values.
  const std::array<BiquadCoeffs, 4> expected = {
      design_biquad(FilterKind::HighPass, 120, 0.70710677f, 0, kRate),
      design_biquad(FilterKind::LowShelf, 150, 0.707f, 3, kRate),
      design_biquad(FilterKind::Peak, 2000, 2, -4, kRate),
      design_biquad(FilterKind::HighShelf, 9000, 0.707f, 5, kRate),
  };
  EXPECT_EQ(s.equaliser().sections(), expected);

  // The signal runs through exactly that cascade.
  Audio a = sine_audio(2, 2048, 3000, kRate, 0.5);
  // Channel 1 gets an impulse every 100 samples while channel 0 keeps the sine, so filter state
  // shared between channels would show up as a mismatch.
  for (std::size_t i = 0; i < 2048; ++i) a[1][i] = (i % 100 == 0) ? 1.0f : 0.0f;
  const Audio in = a;
  // 2048 samples in blocks of 100 make 20 full blocks and one of 48, so the filter memory has to
  // carry over block boundaries.
  run(s, a, 100);
  for (std::size_t c = 0; c < 2; ++c) {
    // Fresh sections for each channel, so the reference starts from cleared state just as the
    // strip does.
    std::array<FilterSection, 4> cascade;
    for (std::size_t k = 0; k < 4; ++k) cascade[k].set(expected[k]);
    for (std::size_t i = 0; i < in[c].size(); ++i) {
      float x = in[c][i];
      for (auto& f : cascade) x = f.run(x);
      ASSERT_EQ(a[c][i], x) << "channel " << c << " sample " << i;
    }
  }
}

TEST(ChannelStrip, EqualiserGlidesAndTheHighPassSwitchesAtOnce) {
  auto s = make_strip();
  s.set_param("mid_gain", 12);
  EXPECT_TRUE(s.equaliser().sections()[2].is_identity());  // nothing moves before processing

  // One 32-sample step of the 20 ms glide, then the settled band.
  Audio a = silence(1, 32);
  run(s, a);
  // 960 samples are 20 ms at 48 kHz. One step covers 1 - exp(-1/30), about 3.3% of the way, which
  // is 0.39 dB of the 12 dB.
  const double after_one_step = 12.0 * (1.0 - std::exp(-32.0 / 960.0));
  EXPECT_NEAR(section_response_db(s.equaliser().sections()[2], 1000, kRate), after_one_step, 0.01);
  // 48000 samples are 50 time constants. The comparison after it is exact, so the glide must end
  // on the target's own coefficients and not merely close to them.
  Audio b = silence(1, 48000);
  run(s, b);
  EXPECT_EQ(s.equaliser().sections()[2], design_biquad(FilterKind::Peak, 1000, 1, 12, kRate));

  // No audio runs between the switch and the check: the section must change inside `set_param`
  // itself, in both directions.
  s.set_param("hpf_on", 1);
  EXPECT_EQ(s.equaliser().sections()[0], design_biquad(FilterKind::HighPass, 80, 0.70710677f, 0, kRate));
  s.set_param("hpf_on", 0);
  EXPECT_TRUE(s.equaliser().sections()[0].is_identity());
}

TEST(ChannelStrip, SwitchedOffStagesLeaveTheSignalAlone) {
  // Gate, compressor and equaliser all set to act, but switched off.
  auto s = make_strip({{"eq_on", 0}, {"mid_gain", 12}, {"comp_threshold", -60}, {"gate_threshold", 0}});
  Audio a = sine_audio(2, 9600, 1000, kRate, 0.5);
  const Audio in = a;
  run(s, a);
  EXPECT_EQ(a, in);

  // Switching the equaliser on takes the band that was set meanwhile.
  s.set_param("eq_on", 1);
  // Also checked before any processing: enabling the stage jumps straight to the stored 12 dB
  // band, without a glide from flat.
  EXPECT_EQ(s.equaliser().sections()[2], design_biquad(FilterKind::Peak, 1000, 1, 12, kRate));
  Audio b = sine_audio(2, 9600, 1000, kRate, 0.1);
  run(s, b);
  // The reference is the RMS of a sine of amplitude 0.1. At the band's centre of 1000 Hz the whole
  // 12 dB applies, so the output peaks near 0.4.
  EXPECT_NEAR(db(rms(b[0], 4800) / (0.1 / std::sqrt(2.0))), 12.0, 0.05);
}

TEST(ChannelStrip, GainReductionSumsTheSwitchedOnDynamics) {
  auto s = make_strip({{"gate_on", 1}, {"comp_on", 1}, {"comp_threshold", -30}});
  // Loud then far below the gate threshold, in one block.
  Audio a = silence(1, 24000);
  // 0.5 is about -6 dB, some 24 dB over the compressor threshold; at the default ratio of 3 that
  // calls for roughly 16 dB of reduction.
  for (std::size_t i = 0; i < 12000; ++i) a[0][i] = 0.5f;
  // 1e-4 is -80 dB, 30 dB under the gate's default threshold of -50.
  for (std::size_t i = 12000; i < 24000; ++i) a[0][i] = 1e-4f;
  run(s, a, 24000);
  const float gate = s.gate().gain_reduction();
  const float comp = s.compressor().gain_reduction();
  EXPECT_GT(gate, 1.0f);
  EXPECT_GT(comp, 1.0f);
  // Both parts were first shown to exceed 1 dB, so a sum that left one of them out could not pass.
  EXPECT_FLOAT_EQ(s.gain_reduction(), gate + comp);

  // Each switch-off must drop that stage from the total at once, with no block processed in
  // between.
  s.set_param("comp_on", 0);
  EXPECT_FLOAT_EQ(s.gain_reduction(), gate);
  s.set_param("gate_on", 0);
  EXPECT_EQ(s.gain_reduction(), 0.0f);
}

TEST(ChannelStrip, InputAndOutputGainsScaleTheSignal) {
  auto s = make_strip({{"input_gain", 6}, {"output_gain", -12}});
  Audio a = constant(1, 16, 0.25f);
  run(s, a);
  // 6 - 12 = -6 dB, so 0.25 becomes about 0.125. Checking sample 0 shows that gains set before
  // `prepare` apply in full from the start.
  EXPECT_NEAR(a[0][0], 0.25 * std::pow(10.0, -6.0 / 20.0), 1e-6);

  // A change after `prepare` ramps: 1 - 1/e of the way after 20 ms.
  auto r = make_strip();
  r.set_param("output_gain", -6);
  Audio b = constant(1, 960, 1.0f);
  run(r, b);
  const double target = std::pow(10.0, -6.0 / 20.0);
  // The ramp runs on the linear gain, from 1 towards 0.501. After 960 samples exp(-1) of the
  // distance remains: 0.501 + 0.499 * 0.368, about 0.685.
  EXPECT_NEAR(b[0][959], target + (1.0 - target) * std::exp(-1.0), 1e-4);
}

}  // namespace
}  // namespace dravelin::dsp::test
