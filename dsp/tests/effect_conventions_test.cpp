// Behaviour that every built-in effect shares: descriptor and stored values,
// parameter clamping, the channel and frame limits, sample-rate sanitising
// and doing nothing before `prepare`.

#include "effect_harness.hpp"
#include "effect_table.hpp"

#include "dsp/catalog.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace dravelin::dsp::test {
namespace {

using test_values::kRate;

// 5 kHz at a quarter of full scale: loud enough for the dynamics, high
// enough for the de-esser.
Audio test_signal(std::size_t channels, std::size_t frames) { return sine_audio(channels, frames, 5000, kRate, 0.25); }

// Each TEST_P below runs once for every entry of effect_cases(), with GetParam() giving the entry.
// Every test builds its own processor from it, so no state passes from one test or effect to the
// next. make() gives the effect with its defaults, while make_set() also applies the settings
// meant to alter the test signal.
class EffectConventions : public ::testing::TestWithParam<EffectCase> {};

TEST_P(EffectConventions, ReportsItsDescriptorAndStartsAtTheDefaults) {
  const auto p = GetParam().make();
  const PluginInfo* expected = find_plugin(GetParam().id);
  ASSERT_NE(expected, nullptr);
  // Compares addresses, not contents: info() has to return the very catalogue entry that
  // find_plugin() finds, so an equal copy fails.
  EXPECT_EQ(&p->info(), expected);
  for (const auto& param : expected->params) {
    // The assertion stops the test before the next line dereferences an empty optional.
    ASSERT_TRUE(p->param(param.id).has_value()) << param.id;
    EXPECT_EQ(*p->param(param.id), param.default_value) << param.id;
  }
  EXPECT_EQ(p->latency(), 0u);  // nothing prepared yet
  EXPECT_EQ(p->gain_reduction(), 0.0f);
}

TEST_P(EffectConventions, ClampsValuesAndRefusesUnknownIdentifiers) {
  const auto p = GetParam().make();
  EXPECT_FALSE(p->set_param("no_such_param", 1.0f));
  EXPECT_FALSE(p->param("no_such_param").has_value());
  for (const auto& param : p->info().params) {
    // Identifiers match byte for byte only.
    EXPECT_FALSE(p->set_param(param.id + " ", param.max));
    // This parameter has not been set yet in the loop, so the default still being there shows that
    // the refused call stored nothing.
    EXPECT_EQ(*p->param(param.id), param.default_value);

    // An out-of-range value is accepted and clamped, so set_param() answers true here and false
    // only for an unknown identifier. The check relies on each maximum being below 1e9.
    EXPECT_TRUE(p->set_param(param.id, 1e9f));
    EXPECT_EQ(*p->param(param.id), param.max) << param.id;
    EXPECT_TRUE(p->set_param(param.id, -std::numeric_limits<float>::infinity()));
    EXPECT_EQ(*p->param(param.id), param.min) << param.id;
    // The stored value is the minimum at this point, left by the step before. Reading the default
    // afterwards therefore shows that NaN restores it rather than being ignored, for each
    // parameter whose minimum and default differ.
    EXPECT_TRUE(p->set_param(param.id, std::numeric_limits<float>::quiet_NaN()));
    EXPECT_EQ(*p->param(param.id), param.default_value) << param.id;
  }
}

TEST_P(EffectConventions, ChangesNothingBeforePrepare) {
  // Uses make_set() because an effect left at neutral defaults might pass the signal through
  // anyway, and the test would then prove nothing about the missing prepare().
  const auto p = GetParam().make_set();
  Audio a = test_signal(2, 512);
  const Audio before = a;
  run(*p, a);
  EXPECT_EQ(a, before);
}

TEST_P(EffectConventions, ChangesTheSignalOnceSetUp) {
  // Guards the tests below: each effect must act on the test signal.
  const auto p = GetParam().make_set();
  // The 256 matches the default block size of run(), so no block is longer than the prepared
  // maximum.
  p->prepare(256, 2, kRate);
  // The 80 frames fit in one block, so the effect has to act within its first 80 frames. The
  // channel and frame limit tests below compare stretches of the same length and depend on that.
  Audio a = test_signal(2, 80);
  const Audio before = a;
  run(*p, a);
  EXPECT_NE(a[0], before[0]);
  EXPECT_NE(a[1], before[1]);
}

TEST_P(EffectConventions, HandlesAtMost64Channels) {
  const auto p = GetParam().make_set();
  // Prepares all 70 channels, so that channels left alone can only be due to the limit of 64 and
  // not to a smaller prepared count.
  p->prepare(256, 70, kRate);
  Audio a = test_signal(70, 80);
  const Audio before = a;
  run(*p, a);
  EXPECT_NE(a[63], before[63]);
  // Index 63 is the last channel processed; 64 to 69 must come back bit for bit.
  for (std::size_t c = 64; c < 70; ++c) EXPECT_EQ(a[c], before[c]) << "channel " << c;
}

TEST_P(EffectConventions, HandlesMoreBuffersThanPreparedAndTheShortestLength) {
  const auto p = GetParam().make_set();
  p->prepare(256, 2, kRate);
  Audio a = test_signal(3, 100);
  // The buffers now hold 100, 80 and 100 frames while 128 are requested, so process() has to stop
  // at 80, the smallest of these numbers.
  a[1].resize(80);
  const Audio before = a;
  // Calls process() directly because run() takes the length from the first channel and would read
  // past the end of the shortened second one.
  p->process(a, 128);
  for (std::size_t c = 0; c < 2; ++c) {
    EXPECT_NE(std::vector<float>(a[c].begin(), a[c].begin() + 80),
              std::vector<float>(before[c].begin(), before[c].begin() + 80))
        << "channel " << c;
  }
  // Frames 80 to 99 exist in this channel but lie beyond the shortest buffer, so they must stay as
  // they were.
  EXPECT_EQ(std::vector<float>(a[0].begin() + 80, a[0].end()),
            std::vector<float>(before[0].begin() + 80, before[0].end()));
  EXPECT_EQ(a[2], before[2]);  // beyond the prepared channels
}

TEST_P(EffectConventions, ZeroFramesChangeNothing) {
  const auto p = GetParam().make_set();
  p->prepare(256, 2, kRate);
  Audio a = test_signal(2, 64);
  const Audio before = a;
  // The buffers hold 64 frames, so only the count of zero keeps them from being processed.
  p->process(a, 0);
  EXPECT_EQ(a, before);
  EXPECT_EQ(p->gain_reduction(), 0.0f);
}

TEST_P(EffectConventions, UnusableRatesRunAt48kAndHighRatesAreCapped) {
  // Builds a fresh processor for each rate, so no filter or envelope state carries over. The input
  // is always generated at kRate, which leaves the rate given to prepare() as the only difference
  // between two results.
  auto render = [&](float rate) {
    const auto p = GetParam().make_set();
    p->prepare(256, 2, rate);
    Audio a = test_signal(2, 2048);
    run(*p, a);
    return a;
  };
  // Reference for the loop below: every unusable rate, including the positive but too low 500 Hz,
  // must give exactly these samples.
  const Audio at48k = render(48000.0f);
  for (float rate :
       {500.0f, 0.0f, -48000.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(render(rate), at48k) << "rate " << rate;
  }
  // A rate of 3,000,000 is held at 1,536,000, so both renders must agree exactly.
  EXPECT_EQ(render(3'000'000.0f), render(1'536'000.0f));
}

TEST_P(EffectConventions, ResetAfterProcessingStartsAfresh) {
  const auto p = GetParam().make_set();
  p->prepare(256, 2, kRate);
  Audio first = test_signal(2, 1024);
  run(*p, first);
  // No second prepare() follows, so reset() alone has to clear what the first four blocks of 256
  // frames left behind.
  p->reset();
  Audio second = test_signal(2, 1024);
  run(*p, second);
  // These effects still go through both passes and the reset; only the comparison is skipped for
  // them.
  if (GetParam().id == "signal_generator" || GetParam().id == "dither" || GetParam().id == "lofi") {
    return;  // their noise runs on through a reset; covered by their own tests
  }
  EXPECT_EQ(second, first);
}

// The id becomes part of the test name, so ids must be unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(AllEffects, EffectConventions, ::testing::ValuesIn(effect_cases()),
                         [](const auto& info) { return info.param.id; });

// The named value indices of each effect must follow its descriptor.
TEST(EffectParamIndices, FollowTheDescriptorOrder) {
  // Pairs each index constant with the identifier expected at that position in the descriptor.
  struct Row {
    Builtin which;
    std::vector<std::pair<std::size_t, std::string>> indices;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {Builtin::Compressor,
       {{Compressor::kThreshold, "threshold"},
        {Compressor::kRatio, "ratio"},
        {Compressor::kAttack, "attack"},
        {Compressor::kRelease, "release"},
        {Compressor::kKnee, "knee"},
        {Compressor::kMakeup, "makeup"},
        {Compressor::kScHpfOn, "sc_hpf_on"},
        {Compressor::kScHpfFreq, "sc_hpf_freq"},
        {Compressor::kLimiter, "limiter"},
        {Compressor::kLookahead, "lookahead"},
        {Compressor::kMix, "mix"}}},
      {Builtin::ExpanderGate,
       {{ExpanderGate::kThreshold, "threshold"},
        {ExpanderGate::kRatio, "ratio"},
        {ExpanderGate::kRange, "range"},
        {ExpanderGate::kAttack, "attack"},
        {ExpanderGate::kHold, "hold"},
        {ExpanderGate::kRelease, "release"}}},
      {Builtin::DeEsser,
       {{DeEsser::kFreq, "freq"},
        {DeEsser::kRange, "range"},
        {DeEsser::kThreshold, "threshold"},
        {DeEsser::kListen, "listen"}}},
      {Builtin::Maximizer,
       {{Maximizer::kThreshold, "threshold"}, {Maximizer::kCeiling, "ceiling"}, {Maximizer::kRelease, "release"}}},
      {Builtin::ChannelStrip,
       {{ChannelStrip::kInputGain, "input_gain"},         {ChannelStrip::kGateOn, "gate_on"},
        {ChannelStrip::kGateThreshold, "gate_threshold"}, {ChannelStrip::kGateRange, "gate_range"},
        {ChannelStrip::kGateRelease, "gate_release"},     {ChannelStrip::kCompOn, "comp_on"},
        {ChannelStrip::kCompThreshold, "comp_threshold"}, {ChannelStrip::kCompRatio, "comp_ratio"},
        {ChannelStrip::kCompAttack, "comp_attack"},       {ChannelStrip::kCompRelease, "comp_release"},
        {ChannelStrip::kCompMakeup, "comp_makeup"},       {ChannelStrip::kEqOn, "eq_on"},
        {ChannelStrip::kHpfOn, "hpf_on"},                 {ChannelStrip::kHpfFreq, "hpf_freq"},
        {ChannelStrip::kLowGain, "low_gain"},             {ChannelStrip::kLowFreq, "low_freq"},
        {ChannelStrip::kMidGain, "mid_gain"},             {ChannelStrip::kMidFreq, "mid_freq"},
        {ChannelStrip::kMidQ, "mid_q"},                   {ChannelStrip::kHighGain, "high_gain"},
        {ChannelStrip::kHighFreq, "high_freq"},           {ChannelStrip::kOutputGain, "output_gain"}}},
      {Builtin::Saturator,
       {{Saturator::kDrive, "drive"},
        {Saturator::kBias, "bias"},
        {Saturator::kTone, "tone"},
        {Saturator::kMix, "mix"},
        {Saturator::kOutput, "output"}}},
      {Builtin::Rectifier, {{Rectifier::kMode, "mode"}, {Rectifier::kMix, "mix"}, {Rectifier::kOutput, "output"}}},
      {Builtin::LoFi,
       {{LoFi::kBits, "bits"}, {LoFi::kSampleRate, "sample_rate"}, {LoFi::kNoise, "noise"}, {LoFi::kMix, "mix"}}},
      {Builtin::TimeShift, {{TimeShift::kDelayMs, "delay_ms"}, {TimeShift::kDelaySamples, "delay_samples"}}},
      {Builtin::Gain, {{Gain::kGain, "gain"}}},
      {Builtin::Trim, {{Trim::kGain, "gain"}, {Trim::kInvert, "invert"}}},
      {Builtin::DcOffsetRemoval, {{DcOffsetRemoval::kCutoff, "cutoff"}}},
      {Builtin::SignalGenerator,
       {{SignalGenerator::kWaveform, "waveform"}, {SignalGenerator::kFreq, "freq"}, {SignalGenerator::kLevel, "level"}}},
      {Builtin::Dither, {{Dither::kBits, "bits"}, {Dither::kNoiseShaping, "noise_shaping"}}},
  };
  // clang-format on
  for (const auto& row : rows) {
    const PluginInfo& info = builtin_info(row.which);
    // Catches a parameter added to the descriptor without a row here. The compressor lists eleven
    // pairs, so its descriptor must hold eleven parameters.
    EXPECT_EQ(info.params.size(), row.indices.size()) << info.id;
    for (const auto& [index, id] : row.indices) {
      // Has to be an assertion that ends the test, since the next line would otherwise index past
      // the end of params.
      ASSERT_LT(index, info.params.size()) << info.id << " " << id;
      EXPECT_EQ(info.params[index].id, id) << info.id;
    }
  }
}

}  // namespace
}  // namespace dravelin::dsp::test
