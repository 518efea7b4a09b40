// Compressor/limiter and expander/gate: static curves, time constants,
// look-ahead, hold and the reported gain reduction.

#include "effect_harness.hpp"

#include "dsp/deesser.hpp"
#include "dsp/dynamics.hpp"
#include "dsp/factory.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace dravelin::dsp::test {
namespace {

using test_values::kRate;
using Settings = std::vector<std::pair<std::string, float>>;

template <class T>
T make(const Settings& settings, std::size_t channels = 1, float rate = kRate) {
  T p;
  for (const auto& [k, v] : settings) EXPECT_TRUE(p.set_param(k, v)) << k;
  p.prepare(256, channels, rate);
  return p;
}

// Runs a mono signal one sample per block and answers the reported gain
// reduction after each sample.
std::vector<float> meter_per_sample(Processor& p, const std::vector<float>& in) {
  std::vector<float> out;
  out.reserve(in.size());
  for (float x : in) {
    run_one(p, x);
    out.push_back(p.gain_reduction());
  }
  return out;
}

// A settled envelope sits on its target (the output's own rounding aside).
constexpr double kSettled = 1e-4;

// The reduction in dB that turned `in` into `out`.
double reduction_of(float in, float out) { return -db(double(out) / double(in)); }

// ---------------------------------------------------------------------------
// Compressor

struct CurvePoint {
  const char* name;
  Settings settings;
  float input;
  double reduction;  // dB
};

class CompressorCurve : public ::testing::TestWithParam<CurvePoint> {};

TEST_P(CompressorCurve, SettlesOnTheStaticCurve) {
  const auto& c = GetParam();
  auto comp = make<Compressor>(c.settings);
  EXPECT_NEAR(comp.static_reduction(level_db(c.input)), c.reduction, 1e-4);

  Audio a = constant(1, 48000, c.input);
  run(comp, a);
  EXPECT_NEAR(comp.gain_reduction(), c.reduction, 1e-3);
  // Every sample's own magnitude drives the detector: the settled gain
  // applies to every sample.
  EXPECT_NEAR(reduction_of(c.input, a[0].back()), c.reduction, 1e-3);
}

INSTANTIATE_TEST_SUITE_P(
    Points, CompressorCurve,
    ::testing::Values(
        // Defaults: threshold -20 dB, ratio 4, knee 6 dB.
        CurvePoint{"AtThresholdInsideTheKnee", {}, 0.1f, 0.75 * 9.0 / 12.0},
        CurvePoint{"AboveTheKnee", {}, 0.316f, 0.75 * (20.0 * std::log10(0.316) + 20.0)},
        CurvePoint{"BelowTheKnee", {}, 0.0316f, 0.0},
        CurvePoint{"HardKneeAtThreshold", {{"knee", 0}, {"ratio", 2}}, 0.1f, 0.0},
        CurvePoint{"HardKneeAbove", {{"knee", 0}, {"ratio", 2}}, 0.316f, 0.5 * (20.0 * std::log10(0.316) + 20.0)},
        CurvePoint{"RatioOneNeverReduces", {{"ratio", 1}}, 0.9f, 0.0},
        // The limiter forces the ratio to 1000; the knee still applies.
        CurvePoint{"LimiterAbove", {{"limiter", 1}, {"ratio", 2}}, 0.316f, 0.999 * (20.0 * std::log10(0.316) + 20.0)},
        CurvePoint{"LimiterInsideTheKnee", {{"limiter", 1}}, 0.1f, 0.999 * 9.0 / 12.0},
        CurvePoint{"LowThreshold", {{"threshold", -60}, {"knee", 0}, {"ratio", 100}}, 0.01f, 0.99 * 20.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Compressor, AttackAndReleaseFollowTheirTimeConstants) {
  auto comp = make<Compressor>({{"attack", 10}, {"release", 100}});
  const float loud = 0.316f;
  const double target = 0.75 * (20.0 * std::log10(double(loud)) + 20.0);

  // Attack: from rest, the reduction reaches 1 - 1/e of its target after
  // 10 ms (480 samples).
  Audio a = constant(1, 48000, loud);
  run(comp, a);
  EXPECT_NEAR(reduction_of(loud, a[0][479]), target * (1.0 - std::exp(-1.0)), 0.01);
  EXPECT_NEAR(reduction_of(loud, a[0][47999]), target, 1e-3);

  // Release: once the level drops under the knee, the reduction falls to
  // 1/e of its value after 100 ms (4800 samples).
  const float quiet = 0.001f;
  Audio b = constant(1, 9600, quiet);
  run(comp, b);
  EXPECT_NEAR(reduction_of(quiet, b[0][4799]), target * std::exp(-1.0), 0.01);
}

TEST(Compressor, LookaheadIsItsLatencyAndFitsAtEveryRate) {
  struct Row {
    float rate;
    float lookahead_ms;
    std::size_t latency;
  };
  for (const Row& r : {Row{48000, 10, 480}, Row{48000, 5, 240}, Row{48000, 0, 0}, Row{44100, 0.01f, 0},
                       Row{44100, 10, 441}, Row{1'536'000, 10, 15360}}) {
    auto comp = make<Compressor>({{"lookahead", r.lookahead_ms}}, 2, r.rate);
    EXPECT_EQ(comp.latency(), r.latency) << r.rate << " Hz, " << r.lookahead_ms << " ms";
  }
  // Changing the look-ahead after `prepare` takes effect at once.
  auto comp = make<Compressor>({});
  comp.set_param("lookahead", 2.5f);
  EXPECT_EQ(comp.latency(), 120u);
}

TEST(Compressor, DryMixIsTheInputDelayedByTheLookahead) {
  auto comp = make<Compressor>({{"mix", 0}, {"lookahead", 5}, {"threshold", -60}}, 2);
  Audio a = sine_audio(2, 2048, 440, kRate, 0.9);
  const Audio in = a;
  run(comp, a);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < 240; ++i) ASSERT_EQ(a[c][i], 0.0f);
    for (std::size_t i = 240; i < 2048; ++i) ASSERT_EQ(a[c][i], in[c][i - 240]) << i;
  }
  EXPECT_GT(comp.gain_reduction(), 10.0f);  // the detector still works
}

TEST(Compressor, LookaheadReducesBeforeTheStepArrives) {
  const float loud = 0.316f;
  const double target = 0.75 * (20.0 * std::log10(double(loud)) + 20.0);
  std::vector<float> in(3000, 0.0f);
  std::fill(in.begin() + 1000, in.end(), loud);

  auto ahead = make<Compressor>({{"lookahead", 5}, {"attack", 1}});
  Audio a{in};
  run(ahead, a);
  for (std::size_t i = 0; i < 1240; ++i) ASSERT_EQ(a[0][i], 0.0f) << i;
  // The detector saw the step 240 samples (5 attack time constants) early.
  EXPECT_GT(reduction_of(loud, a[0][1240]), 0.99 * target);

  auto late = make<Compressor>({{"attack", 1}});
  Audio b{in};
  run(late, b);
  EXPECT_LT(reduction_of(loud, b[0][1000]), 0.05 * target);
}

TEST(Compressor, SidechainHighPassIgnoresLowFrequencies) {
  auto level_after = [](float hpf_on) {
    auto comp = make<Compressor>({{"sc_hpf_on", hpf_on}, {"sc_hpf_freq", 500}});
    Audio a = sine_audio(1, 48000, 50, kRate, 0.316);
    run(comp, a);
    return comp.gain_reduction();
  };
  EXPECT_GT(level_after(0), 3.0f);
  EXPECT_EQ(level_after(1), 0.0f);
}

TEST(Compressor, MakeupAndMixScaleTheOutput) {
  // No reduction below the knee: only the make-up gain acts.
  auto makeup = make<Compressor>({{"makeup", 6}});
  EXPECT_NEAR(run_one(makeup, 0.001f), 0.001f * std::pow(10.0f, 6.0f / 20.0f), 1e-9);

  // Half wet, half dry at a settled reduction.
  auto mixed = make<Compressor>({{"mix", 50}});
  const float loud = 0.316f;
  Audio a = constant(1, 48000, loud);
  run(mixed, a);
  const double g = std::pow(10.0, -0.75 * (20.0 * std::log10(double(loud)) + 20.0) / 20.0);
  EXPECT_NEAR(a[0].back(), loud * (0.5 * g + 0.5), 1e-5);
}

TEST(Compressor, MeterHoldsTheLastBlocksLargestReduction) {
  auto comp = make<Compressor>({});
  Audio a = constant(1, 4800, 0.9f);
  run(comp, a);
  EXPECT_GT(comp.gain_reduction(), 10.0f);
  std::vector<std::vector<float>> empty{{}};
  comp.process(empty, 0);
  EXPECT_EQ(comp.gain_reduction(), 0.0f);
}

// However the signal is cut into blocks, the output is the same bit for bit:
// one sample per block against long blocks, over quiet stretches that
// settle, bursts that reduce and release, a non-finite sample in the quiet,
// and make-up moving when its value changes between blocks.
TEST(Compressor, BlockLengthNeverChangesTheOutput) {
  struct Case {
    const char* name;
    Settings settings;
  };
  const Case cases[] = {
      {"defaults", {}},
      {"look-ahead", {{"lookahead", 2}}},
      {"side-chain filter", {{"sc_hpf_on", 1}, {"sc_hpf_freq", 200}}},
      {"part mix, make-up", {{"mix", 30}, {"makeup", 6}, {"attack", 1}, {"release", 20}}},
  };
  Audio in = sine_audio(2, 12000, 300, kRate, 0.01);
  for (std::size_t i = 3000; i < 3500; ++i) in[0][i] = 0.8f;  // a burst on one channel
  for (std::size_t i = 8000; i < 8300; ++i) in[1][i] = -0.5f;
  in[0][6001] = std::numeric_limits<float>::infinity();
  in[1][10003] = std::numeric_limits<float>::quiet_NaN();
  const auto bits = [](const Audio& a) {
    std::vector<std::uint32_t> out;
    for (const auto& ch : a)
      for (float x : ch) out.push_back(std::bit_cast<std::uint32_t>(x));
    return out;
  };
  for (const auto& c : cases) {
    auto by_sample = make<Compressor>(c.settings, 2);
    auto by_block = make<Compressor>(c.settings, 2);
    Audio a = in, b = in;
    for (const std::size_t half : {std::size_t(0), std::size_t(6000)}) {
      Audio part_a(2), part_b(2);
      for (std::size_t ch = 0; ch < 2; ++ch) {
        part_a[ch].assign(a[ch].begin() + std::ptrdiff_t(half), a[ch].begin() + std::ptrdiff_t(half + 6000));
        part_b[ch] = part_a[ch];
      }
      run(by_sample, part_a, 1);
      run(by_block, part_b, 509);
      for (std::size_t ch = 0; ch < 2; ++ch) {
        std::copy(part_a[ch].begin(), part_a[ch].end(), a[ch].begin() + std::ptrdiff_t(half));
        std::copy(part_b[ch].begin(), part_b[ch].end(), b[ch].begin() + std::ptrdiff_t(half));
      }
      // The make-up changes half way: it glides over the blocks that follow.
      by_sample.set_param("makeup", 3);
      by_block.set_param("makeup", 3);
    }
    EXPECT_EQ(bits(a), bits(b)) << c.name;
  }
}

// ---------------------------------------------------------------------------
// Expander/gate

TEST(ExpanderGate, QuietInputIsReducedByTheRange) {
  // Defaults: threshold -40, ratio 100, range 80: -50 dB wants
  // min(10 x 99, 80) = 80 dB.
  auto gate = make<ExpanderGate>({});
  const float quiet = 0.00316227766f;
  Audio a = constant(1, 96000, quiet);
  run(gate, a);
  EXPECT_NEAR(gate.gain_reduction(), 80.0f, kSettled);
  EXPECT_NEAR(reduction_of(quiet, a[0].back()), 80.0, kSettled);
}

TEST(ExpanderGate, HoldsOpenForTheHoldTimeAfterTheLevelFalls) {
  auto gate = make<ExpanderGate>({});
  EXPECT_EQ(gate.hold_length(), 2400u);  // 50 ms

  std::vector<float> in(4800, 0.1f);
  in.resize(4800 + 6000, 0.0f);
  const auto meter = meter_per_sample(gate, in);
  for (std::size_t i = 0; i < 4800; ++i) ASSERT_EQ(meter[i], 0.0f) << i;

  // The 5 ms detector falls from -20 dB below -40 dB on the 553rd silent
  // sample (240 ln 10 = 552.6); the gate then holds for 2400 samples.
  const std::size_t crossing = 4800 + 552;
  std::size_t first_closed = 0;
  for (std::size_t i = 4800; i < meter.size(); ++i) {
    if (meter[i] > 0.0f) {
      first_closed = i;
      break;
    }
  }
  EXPECT_EQ(first_closed, crossing + 2400);
}

TEST(ExpanderGate, OpensWithTheAttackAndClosesWithTheRelease) {
  auto gate = make<ExpanderGate>({{"attack", 10}, {"release", 100}, {"hold", 0}});
  // Closing from open: 80 dB wanted, 1 - 1/e of it after 100 ms.
  std::vector<float> closing(48000, 0.0f);
  const auto closing_meter = meter_per_sample(gate, closing);
  EXPECT_NEAR(closing_meter[4799], 80.0 * (1.0 - std::exp(-1.0)), 0.05);
  // Ten time constants later it lies e^-10 of the way short, still moving.
  EXPECT_NEAR(closing_meter.back(), 80.0 * (1.0 - std::exp(-10.0)), kSettled);

  // Opening from closed: the reduction falls to 1/e of 80 dB after 10 ms.
  std::vector<float> opening(4800, 0.5f);
  const auto opening_meter = meter_per_sample(gate, opening);
  EXPECT_NEAR(opening_meter[479], 80.0 * std::exp(-1.0), 0.05);
}

TEST(ExpanderGate, RatioOneOrRangeZeroNeverReduce) {
  for (const Settings& s : {Settings{{"ratio", 1}}, Settings{{"range", 0}}}) {
    auto gate = make<ExpanderGate>(s);
    Audio a = sine_audio(1, 24000, 100, kRate, 0.001);
    const Audio in = a;
    run(gate, a);
    EXPECT_EQ(a, in) << s.front().first;
    EXPECT_EQ(gate.gain_reduction(), 0.0f);
  }
}

TEST(ExpanderGate, ExpanderReducesByTheRatioBelowTheThreshold) {
  // Ratio 2: 10 dB under the threshold wants 10 dB of reduction.
  auto gate = make<ExpanderGate>({{"ratio", 2}, {"threshold", -30}});
  const float level = 0.01f;            // -40 dB
  Audio a = constant(1, 96000, level);  // 20 release time constants
  run(gate, a);
  EXPECT_NEAR(gate.gain_reduction(), 10.0f, kSettled);
  EXPECT_NEAR(reduction_of(level, a[0].back()), 10.0, kSettled);
}

TEST(ExpanderGate, HoldLengthFollowsTheRate) {
  EXPECT_EQ(make<ExpanderGate>({{"hold", 0}}).hold_length(), 0u);
  EXPECT_EQ(make<ExpanderGate>({{"hold", 2000}}).hold_length(), 96000u);
  EXPECT_EQ(make<ExpanderGate>({{"hold", 10}}, 1, 44100).hold_length(), 441u);
  ExpanderGate unprepared;
  EXPECT_EQ(unprepared.hold_length(), 2400u);
}

// ---------------------------------------------------------------------------
// Envelopes of the compressor, the gate and the de-esser

// A single-precision one-pole step with a long time constant stops moving
// once it falls under half a unit in the last place, short of its target
// (79.98 instead of 80 dB); the envelopes land on the target instead. Each
// case runs a loud stretch (possibly none) then a steady quiet one, both
// alternating in sign, and reads the settled reduction.
TEST(Envelopes, LandOnTheirTarget) {
  struct Case {
    const char* id;
    float rate;
    Settings settings;
    float loud;
    double loud_seconds;
    float quiet;
    double quiet_seconds;
    float want;  // dB
  };
  const float comp_want = (level_db(0.316f) + 20.0f) * 0.75f;  // hard knee, ratio 4
  const Case cases[] = {
      // Closing from open with the 100 ms release toward the 80 dB range.
      {"expander_gate", kRate, {}, 0.0f, 0.0, 0.00316227766f, 2.0, 80.0f},
      // Attack from rest and release from a larger reduction.
      {"compressor", kRate, {{"knee", 0}, {"attack", 300}}, 0.0f, 0.0, 0.316f, 5.0, comp_want},
      {"compressor", kRate, {{"knee", 0}, {"release", 1000}}, 1.0f, 0.2, 0.316f, 14.0, comp_want},
      // The de-esser's 60 ms release at the highest rate, down to 20 dB over
      // its threshold.
      {"de_esser", 1536000.0f, {{"threshold", -60}, {"range", 40}}, 0.1f, 0.01, 0.01f, 1.0, level_db(0.01f) + 60.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    auto p = create(c.id);
    ASSERT_NE(p, nullptr);
    for (const auto& [k, v] : c.settings) ASSERT_TRUE(p->set_param(k, v)) << k;
    p->prepare(256, 1, c.rate);
    const auto loud = std::size_t(c.loud_seconds * c.rate), quiet = std::size_t(c.quiet_seconds * c.rate);
    Audio a(1, std::vector<float>(loud + quiet));
    for (std::size_t i = 0; i < a[0].size(); ++i) a[0][i] = (i < loud ? c.loud : c.quiet) * (i % 2 ? -1.0f : 1.0f);
    run(*p, a);
    EXPECT_NEAR(p->gain_reduction(), c.want, 1e-3);
  }
}

// ---------------------------------------------------------------------------
// Against double-precision models of the processors

// Mono white noise at 48 kHz, `loud_db` RMS; with `bursts`, 0.4 s of it in
// every 2 s and `quiet_db` in between, so that every release runs toward a
// level of its own.
std::vector<float> noise_signal(double seconds, double loud_db, double quiet_db, bool bursts) {
  Xorshift32 rng{0x2545F491u};
  const double loud = std::pow(10.0, loud_db / 20.0) * std::sqrt(3.0);
  const double quiet = std::pow(10.0, quiet_db / 20.0) * std::sqrt(3.0);
  std::vector<float> x(std::size_t(seconds * kRate));
  for (std::size_t i = 0; i < x.size(); ++i)
    x[i] = float((!bursts || (i % 96000) < 19200 ? loud : quiet) * double(rng.uniform()));
  return x;
}

double coeff_ms(double ms) { return ms * double(kRate) / 1000.0 < 0.001 ? 0.0 : std::exp(-1000.0 / (ms * kRate)); }
double level_of(double magnitude) { return magnitude > 0.0 ? std::max(20.0 * std::log10(magnitude), -144.0) : -144.0; }
double gain_of(double reduction) { return reduction >= 144.0 ? 0.0 : std::pow(10.0, -reduction / 20.0); }

// The compressor without side-chain filter, look-ahead, make-up or mix: the
// gain of every sample.
std::vector<double> compressor_model(const std::vector<float>& x, double threshold, double ratio, double knee,
                                     double attack_ms, double release_ms) {
  const double slope = 1.0 - 1.0 / std::max(ratio, 1.0);
  const double attack = coeff_ms(attack_ms), release = coeff_ms(release_ms);
  double env = 0.0;
  std::vector<double> gains;
  for (float s : x) {
    const double over = level_of(std::fabs(double(s))) - threshold;
    double reduction = 0.0;
    if (knee > 0.001 && knee >= 2.0 * std::fabs(over))
      reduction = slope * (over + knee / 2.0) * (over + knee / 2.0) / (2.0 * knee);
    else if (over > 0.0)
      reduction = over * slope;
    env = reduction + (env - reduction) * (reduction > env ? attack : release);
    gains.push_back(gain_of(env));
  }
  return gains;
}

// The gate: peak detector with a 5 ms fall, hold, attack and release.
std::vector<double> gate_model(const std::vector<float>& x, double threshold, double ratio, double range,
                               double attack_ms, double hold_ms, double release_ms) {
  const double attack = coeff_ms(attack_ms), release = coeff_ms(release_ms), fall = coeff_ms(5.0);
  const auto hold_length = std::size_t(hold_ms / 1000.0 * kRate);
  std::size_t hold = 0;
  double detector = 0.0, reduction = 0.0;
  std::vector<double> gains;
  for (float s : x) {
    detector = std::max(detector * fall, std::fabs(double(s)));
    const double level = level_of(detector);
    double t = threshold > level ? std::min((threshold - level) * (ratio - 1.0), range) : 0.0;
    if (t <= 0.0) {
      hold = hold_length;
    } else if (t > reduction && hold > 0) {
      --hold;
      t = reduction;
    }
    reduction = t + (reduction - t) * (reduction > t ? attack : release);
    gains.push_back(gain_of(reduction));
  }
  return gains;
}

// The de-esser's wanted cut at the end of each 16-frame sub-block.
std::vector<double> deesser_model(const std::vector<float>& x, double freq, double threshold, double range) {
  const BiquadCoeffs c = design_biquad(FilterKind::HighPass, float(freq), kButterworthQ, 0.0f, kRate);
  const double attack = coeff_ms(0.5), release = coeff_ms(60.0);
  double z1 = 0.0, z2 = 0.0, env = 0.0;
  std::vector<double> cuts;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double in = x[i];
    const double y = c.b0 * in + z1;
    z1 = c.b1 * in - c.a1 * y + z2;
    z2 = c.b2 * in - c.a2 * y;
    const double level = std::fabs(y);
    env = level + (env - level) * (env < level ? attack : release);
    if (i % DeEsser::kSubBlock == DeEsser::kSubBlock - 1)
      cuts.push_back(std::min(std::max(level_of(env) - threshold, 0.0), range));
  }
  return cuts;
}

// How far a processor's output lies from input x model gain: the largest
// difference of the gains in dB (over inputs above `audible`) and of the
// samples.
struct Deviation {
  double db = 0.0;
  double sample = 0.0;
};
Deviation deviation(const std::vector<float>& in, const std::vector<float>& out, const std::vector<double>& gains,
                    float audible) {
  Deviation d;
  for (std::size_t i = 0; i < in.size(); ++i) {
    d.sample = std::max(d.sample, std::fabs(double(out[i]) - double(in[i]) * gains[i]));
    if (std::fabs(in[i]) > audible) d.db = std::max(d.db, std::fabs(db(double(out[i]) / double(in[i])) - db(gains[i])));
  }
  return d;
}

// Long releases keep their time constant: each processor follows its model
// within 0.05 dB on every sample (gain for the compressor and the gate, the
// wanted cut for the de-esser), and its output stays within 1e-6 of the
// model's. Single-precision envelopes stalled short of their targets and
// jumped: a 1 s release on -10 dBFS noise settled 0.4 dB short.
TEST(Envelopes, FollowDoublePrecisionModels) {
  for (const double release : {100.0, 1000.0, 3000.0}) {
    for (const bool bursts : {false, true}) {
      SCOPED_TRACE(::testing::Message() << "release " << release << " ms, " << (bursts ? "bursts" : "noise"));
      // Threshold -40, ratio 4: a hard knee with a 10 ms attack, and a soft
      // one with a 300 ms attack (slower than the shortest release); the
      // quiet part of the bursts still lies above the threshold.
      struct Shape {
        double attack, knee, seconds;
      };
      for (const Shape shape : {Shape{10, 0, 8}, Shape{300, 6, 4}}) {
        SCOPED_TRACE(::testing::Message() << "attack " << shape.attack << " ms, knee " << shape.knee);
        const std::vector<float> x = noise_signal(shape.seconds, -10.0, -30.0, bursts);
        auto comp = make<Compressor>({{"threshold", -40},
                                      {"ratio", 4},
                                      {"attack", float(shape.attack)},
                                      {"knee", float(shape.knee)},
                                      {"release", float(release)}});
        Audio out{x};
        run(comp, out, 500);
        const Deviation d = deviation(x, out[0], compressor_model(x, -40, 4, shape.knee, shape.attack, release), 1e-4f);
        EXPECT_LT(d.db, 0.05) << "compressor";
        EXPECT_LT(d.sample, 1e-6) << "compressor";
      }
      {
        // An expander (ratio 4, range 80): steady noise under the threshold
        // gives a reduction that follows the detector; the bursts open it
        // and let it close toward 60 dB.
        const std::vector<float> x = noise_signal(8.0, bursts ? -10.0 : -50.0, -60.0, bursts);
        auto gate = make<ExpanderGate>({{"ratio", 4}, {"range", 80}, {"release", float(release)}});
        Audio out{x};
        run(gate, out, 500);
        const Deviation d = deviation(x, out[0], gate_model(x, -40, 4, 80, 0.5, 50, release), 1e-7f);
        EXPECT_LT(d.db, 0.05) << "gate";
        EXPECT_LT(d.sample, 1e-6) << "gate";
      }
    }
  }
  // The de-esser's release is fixed (60 ms).
  for (const bool bursts : {false, true}) {
    const std::vector<float> x = noise_signal(4.0, -10.0, -40.0, bursts);
    auto de = make<DeEsser>({{"threshold", -40}, {"range", 20}});
    const std::vector<double> want = deesser_model(x, 6000, -40, 20);
    double worst = 0.0;
    for (std::size_t b = 0; b < want.size(); ++b) {
      std::vector<std::vector<float>> block{
          {x.begin() + std::ptrdiff_t(b * 16), x.begin() + std::ptrdiff_t(b * 16 + 16)}};
      de.process(block, 16);
      worst = std::max(worst, std::fabs(double(de.gain_reduction()) - want[b]));
    }
    EXPECT_LT(worst, 0.05) << (bursts ? "de-esser, bursts" : "de-esser, noise");
  }
}

}  // namespace
}  // namespace dravelin::dsp::test
