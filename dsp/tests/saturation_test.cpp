// Saturator, rectifier and lo-fi: transfer curves, DC blocking, the tone
// filter, sample-and-hold timing, quantisation and the dry/wet mix.

#include "effect_harness.hpp"

#include "dsp/saturation.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace dravelin::dsp::test {
namespace {

using test_values::kRate;
using Settings = std::vector<std::pair<std::string, float>>;

template <class T>
T make_shaper(const Settings& settings, float rate = kRate) {
  T p;
  for (const auto& [k, v] : settings) EXPECT_TRUE(p.set_param(k, v)) << k;
  p.prepare(256, 1, rate);
  return p;
}

// The first sample after `prepare`: the DC blocker (when used) passes it
// unchanged, so it shows the bare transfer curve.
template <class T>
float first_output(const Settings& settings, float x) {
  T p = make_shaper<T>(settings);
  return run_one(p, x);
}

// ---------------------------------------------------------------------------
// Saturator

struct CurveRow {
  Settings settings;
  float in;
  float out;
};

TEST(Saturator, TransferCurveIsTheNormalisedTanh) {
  // (tanh(d x + b) - tanh b) / (tanh(d + b) - tanh b), d the drive gain and
  // b = asymmetry / 200.
  const std::vector<CurveRow> rows = {
      {{{"drive", 0}}, 1.0f, 1.0f},
      {{{"drive", 0}}, 0.5f, 0.606776f},
      {{{"drive", 0}}, -0.5f, -0.606776f},
      {{{"drive", 0}}, 2.0f, 1.265802f},
      {{{"drive", 0}}, 0.1f, 0.130868f},
      {{{"drive", 0}}, 0.0f, 0.0f},
      {{}, 0.5f, 0.789254f},  // default drive 6 dB
      {{}, -1.0f, -1.0f},
      {{{"drive", 12}}, 0.5f, 0.964024f},
      {{{"drive", 0}, {"bias", 100}}, 0.5f, 0.675973f},
      {{{"drive", 0}, {"bias", 100}}, -1.0f, -2.086161f},
      {{{"drive", 0}, {"bias", 100}}, 1.0f, 1.0f},
      {{{"drive", 6}, {"bias", 50}}, -0.5f, -1.19887f},
  };
  for (const auto& r : rows) {
    EXPECT_NEAR(first_output<Saturator>(r.settings, r.in), r.out, 2e-5)
        << "in " << r.in << ", " << r.settings.size() << " settings";
  }
}

TEST(Saturator, DcBlockerActsOnlyWithAsymmetry) {
  // Symmetric: a constant input keeps its shaped value.
  auto sym = make_shaper<Saturator>({{"drive", 0}});
  Audio a = constant(1, 48000, 0.5f);
  run(sym, a);
  EXPECT_NEAR(a[0].back(), 0.606776f, 2e-5);

  // Asymmetric: the offset the curve adds to a sine is removed.
  auto asym = make_shaper<Saturator>({{"bias", 100}});
  Audio b = sine_audio(1, 96000, 100, kRate, 0.8);
  run(asym, b);
  EXPECT_LT(std::fabs(mean(b[0], 48000)), 1e-3);
  EXPECT_GT(peak(b[0], 48000), 0.5f);
}

TEST(Saturator, ToneFilterIsOffAtTheTopAndALowPassBelow) {
  // 19998 Hz: y = s + t (memory - s) with t = exp(-2 pi 19998 / 48000).
  const double t = std::exp(-2.0 * std::numbers::pi * 19998.0 / 48000.0);
  EXPECT_NEAR(first_output<Saturator>({{"drive", 0}, {"tone", 19998}}, 0.5f), 0.606776 * (1.0 - t), 2e-5);
  EXPECT_NEAR(first_output<Saturator>({{"drive", 0}, {"tone", 19999}}, 0.5f), 0.606776, 2e-5);

  auto level_at_10k = [](float tone) {
    auto p = make_shaper<Saturator>({{"drive", 0}, {"tone", tone}});
    Audio a = sine_audio(1, 9600, 10000, kRate, 0.1);
    run(p, a);
    return rms(a[0], 4800);
  };
  // The one-pole low-pass at 1 kHz: |H| = (1 - t) / |1 - t e^-jw| at 10 kHz.
  const double t1k = std::exp(-2.0 * std::numbers::pi * 1000.0 / 48000.0);
  const double w = 2.0 * std::numbers::pi * 10000.0 / 48000.0;
  const double h = (1.0 - t1k) / std::sqrt(1.0 - 2.0 * t1k * std::cos(w) + t1k * t1k);
  EXPECT_NEAR(db(level_at_10k(1000) / level_at_10k(20000)), db(h), 0.1);
}

TEST(Saturator, MixAndOutputGain) {
  const float g = std::pow(10.0f, -6.0f / 20.0f);
  EXPECT_NEAR(first_output<Saturator>({{"mix", 0}, {"output", -6}}, 0.3f), 0.3f * g, 1e-7);
  EXPECT_NEAR(first_output<Saturator>({{"drive", 0}, {"mix", 50}, {"output", 6}}, 0.5f),
              (0.606776 * 0.5 + 0.5 * 0.5) / g, 2e-5);
  EXPECT_EQ(first_output<Saturator>({}, std::numeric_limits<float>::quiet_NaN()), 0.0f);
}

// ---------------------------------------------------------------------------
// Rectifier

TEST(Rectifier, RectifiesByMode) {
  struct Row {
    float mode;
    float in;
    float out;
  };
  for (const Row& r :
       {Row{1, -0.5f, 0.5f}, Row{1, 0.5f, 0.5f}, Row{0, -0.5f, 0.0f}, Row{0, 0.5f, 0.5f}, Row{0.6f, -0.25f, 0.25f}}) {
    EXPECT_EQ(first_output<Rectifier>({{"mode", r.mode}}, r.in), r.out) << r.mode << " " << r.in;
  }
}

TEST(Rectifier, OutputIsFreeOfDc) {
  for (float mode : {0.0f, 1.0f}) {
    auto r = make_shaper<Rectifier>({{"mode", mode}});
    Audio a = sine_audio(1, 144000, 100, kRate, 1.0);
    run(r, a);
    EXPECT_LT(std::fabs(mean(a[0], 96000)), 0.01) << mode;
    const auto [lo, hi] = std::minmax_element(a[0].begin() + 96000, a[0].end());
    // |sin| and max(sin, 0) both span 0..1; the 10 Hz high-pass bends the
    // half-wave shape a little.
    EXPECT_NEAR(*hi - *lo, 1.0f, 0.06f) << mode;
  }
}

TEST(Rectifier, MixZeroPassesTheInputTimesTheOutputGain) {
  auto r = make_shaper<Rectifier>({{"mix", 0}, {"output", -6}});
  Audio a = sine_audio(1, 1000, 100, kRate, 0.7);
  const Audio in = a;
  run(r, a);
  const float g = std::pow(10.0f, -6.0f / 20.0f);
  for (std::size_t i = 0; i < in[0].size(); ++i) ASSERT_NEAR(a[0][i], in[0][i] * g, 1e-7);
}

// ---------------------------------------------------------------------------
// Lo-fi

TEST(LoFi, OneBitGivesMinusOneZeroAndOne) {
  auto l = make_shaper<LoFi>({{"bits", 1}, {"sample_rate", 48000}});
  Audio a = sine_audio(1, 4800, 440, kRate, 1.0);
  run(l, a);
  const std::set<float> values(a[0].begin(), a[0].end());
  EXPECT_EQ(values, (std::set<float>{-1.0f, 0.0f, 1.0f}));
}

TEST(LoFi, QuantisesToTheStepOfTheBitDepth) {
  for (float bits : {4.0f, 8.0f, 16.0f, 24.0f}) {
    auto l = make_shaper<LoFi>({{"bits", bits}, {"sample_rate", 48000}});
    Audio a = sine_audio(1, 2000, 440, kRate, 0.9);
    const Audio in = a;
    run(l, a);
    const float step = std::exp2(1.0f - bits);
    for (std::size_t i = 0; i < in[0].size(); ++i) {
      ASSERT_EQ(a[0][i], std::round(in[0][i] / step) * step) << bits;
    }
  }
}

TEST(LoFi, HoldsSamplesAtTheReducedRate) {
  auto l = make_shaper<LoFi>({{"bits", 24}, {"sample_rate", 11025}}, 44100);
  std::vector<float> ramp(40);
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = float(i + 1) / 64.0f;
  Audio a{ramp};
  run(l, a);
  // The first sample is always taken (the hold phase starts full), then
  // every fourth: 0, 3, 7, 11, ...
  std::size_t held = 0;
  for (std::size_t i = 0; i < ramp.size(); ++i) {
    if (i == 0 || (i + 1) % 4 == 0) held = i;
    ASSERT_EQ(a[0][i], ramp[held]) << i;
  }
}

TEST(LoFi, NoiseIsAddedBeforeQuantisingAndIsRepeatable) {
  const Settings noisy = {{"bits", 24}, {"sample_rate", 48000}, {"noise", 100}};
  auto l1 = make_shaper<LoFi>(noisy);
  auto l2 = make_shaper<LoFi>(noisy);
  Audio a = silence(1, 4800);
  Audio b = silence(1, 4800);
  run(l1, a);
  run(l2, b);
  EXPECT_EQ(a, b);
  // Noise 100 % has an amplitude of 0.1 (uniform in [-0.1, 0.1)).
  EXPECT_LE(peak(a[0]), 0.1f);
  EXPECT_GT(peak(a[0]), 0.09f);
  EXPECT_NEAR(rms(a[0]), 0.1 / std::sqrt(3.0), 0.005);
}

TEST(LoFi, MixZeroPassesTheInput) {
  auto l = make_shaper<LoFi>({{"mix", 0}, {"bits", 1}});
  Audio a = sine_audio(1, 1000, 440, kRate, 0.6);
  const Audio in = a;
  run(l, a);
  EXPECT_EQ(a, in);
}

}  // namespace
}  // namespace dravelin::dsp::test
