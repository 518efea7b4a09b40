// De-esser: the detector band, the range-limited shelf cut and its
// redesign steps, listen mode.

#include "effect_harness.hpp"

#include "dsp/biquad.hpp"
#include "dsp/blocks.hpp"
#include "dsp/deesser.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace dravelin::dsp::test {
namespace {

using test_values::kRate;

DeEsser make_deesser(const std::vector<std::pair<std::string, float>>& settings = {}) {
  DeEsser d;
  for (const auto& [k, v] : settings) EXPECT_TRUE(d.set_param(k, v)) << k;
  d.prepare(256, 2, kRate);
  return d;
}

TEST(DeEsser, LoudSibilanceIsCutByTheRangeWithAShelfBelowTheDetector) {
  struct Row {
    float freq;
    float range;
    float tone;
  };
  for (const Row& r : {Row{6000, 10, 10000}, Row{4000, 6, 9000}, Row{8000, 20, 15000}}) {
    auto d = make_deesser({{"freq", r.freq}, {"range", r.range}});
    Audio a = sine_audio(2, 24000, r.tone, kRate, 0.5);
    run(d, a);
    EXPECT_FLOAT_EQ(d.applied_cut(), r.range) << r.freq;
    EXPECT_FLOAT_EQ(d.gain_reduction(), r.range);
    // The steady output follows the high shelf at 0.8 x freq, Q 0.8.
    const BiquadCoeffs shelf = design_biquad(FilterKind::HighShelf, 0.8f * r.freq, 0.8f, -r.range, kRate);
    const double expected = 0.5 / std::sqrt(2.0) * std::pow(10.0, section_response_db(shelf, r.tone, kRate) / 20.0);
    for (std::size_t c = 0; c < 2; ++c) EXPECT_NEAR(db(rms(a[c], 12000) / expected), 0.0, 0.02) << r.freq;
  }
}

TEST(DeEsser, CutFollowsTheExcessOverTheThreshold) {
  auto cut_for = [](float threshold, float range) {
    auto d = make_deesser({{"threshold", threshold}, {"range", range}});
    Audio a = sine_audio(1, 24000, 12000, kRate, 0.1);
    run(d, a);
    return d.gain_reduction();
  };
  // The same detector level against thresholds 5 dB apart.
  const float deep = cut_for(-30, 40);
  EXPECT_GT(deep, 5.0f);
  EXPECT_NEAR(deep - cut_for(-25, 40), 5.0f, 1e-3);
  EXPECT_FLOAT_EQ(cut_for(-30, 2), 2.0f);  // limited by the range
  EXPECT_EQ(cut_for(-30, 0), 0.0f);
  EXPECT_EQ(cut_for(-10, 40), 0.0f);  // under the threshold
}

TEST(DeEsser, LowFrequenciesPassUntouchedAndTheCutAlwaysReturnsToNone) {
  auto d = make_deesser();
  // Far below the detector band: no cut, and the pass-through shelf leaves
  // the samples exactly as they were.
  Audio low = sine_audio(2, 4800, 200, kRate, 0.5);
  const Audio low_in = low;
  run(d, low);
  EXPECT_EQ(low, low_in);
  EXPECT_EQ(d.gain_reduction(), 0.0f);

  Audio loud = sine_audio(2, 4800, 10000, kRate, 0.5);
  run(d, loud);
  EXPECT_GT(d.applied_cut(), 9.0f);

  // When the sibilance stops the cut steps back to exactly none.
  Audio quiet = silence(2, 24000);
  run(d, quiet);
  EXPECT_EQ(d.applied_cut(), 0.0f);
  EXPECT_EQ(d.gain_reduction(), 0.0f);
  Audio again = sine_audio(2, 4800, 200, kRate, 0.5);
  const Audio again_in = again;
  run(d, again);
  EXPECT_EQ(again, again_in);
}

TEST(DeEsser, SmallChangesOfTheWantedCutDoNotRedesignTheShelf) {
  auto d = make_deesser();
  Audio a = sine_audio(1, 9600, 10000, kRate, 0.5);
  run(d, a);
  ASSERT_FLOAT_EQ(d.applied_cut(), 10.0f);

  auto more = [&](float range) {
    d.set_param("range", range);
    Audio b = sine_audio(1, 256, 10000, kRate, 0.5);
    run(d, b);
    return d.applied_cut();
  };
  EXPECT_FLOAT_EQ(more(10.04f), 10.0f);   // 0.04 dB: kept
  EXPECT_FLOAT_EQ(more(10.06f), 10.06f);  // 0.06 dB: redesigned
  EXPECT_FLOAT_EQ(d.gain_reduction(), 10.06f);
}

TEST(DeEsser, ListenOutputsTheUncutDetectorBand) {
  auto d = make_deesser({{"listen", 1}});
  Audio a = sine_audio(1, 4800, 10000, kRate, 0.5);
  for (std::size_t i = 0; i < a[0].size(); ++i) a[0][i] += 0.3f * float(std::sin(0.03 * double(i)));
  const Audio in = a;
  run(d, a);
  EXPECT_GT(d.gain_reduction(), 9.0f);  // the cut is computed but not applied

  FilterSection hp;
  hp.set(design_biquad(FilterKind::HighPass, 6000, 0.70710677f, 0, kRate));
  for (std::size_t i = 0; i < in[0].size(); ++i) ASSERT_EQ(a[0][i], hp.run(in[0][i])) << i;
}

}  // namespace
}  // namespace dravelin::dsp::test
