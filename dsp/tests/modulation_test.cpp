#include "dsp/modulation.hpp"

#include "dsp_inst_test_support.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace dravelin::dsp {
namespace {

using testing::make_planar;
using testing::Planar;
using testing::run_blocks;

constexpr double kModRate = 48000.0;

using Settings = std::vector<std::pair<std::string_view, float>>;

void apply(Processor& p, const Settings& settings) {
  for (const auto& [id, v] : settings) ASSERT_TRUE(p.set_param(id, v)) << id;
}

// The delay each channel applies, sample by sample: a linear ramp passes the
// cubic read unchanged, so input minus output is the delay in samples.
Planar delay_trajectory(Processor& p, std::size_t channels, std::size_t frames) {
  p.prepare(256, channels, float(kModRate));
  Planar sig = make_planar(channels, frames);
  for (auto& c : sig)
    for (std::size_t i = 0; i < frames; ++i) c[i] = float(i);
  run_blocks(p, sig, 256);
  for (auto& c : sig)
    for (std::size_t i = 0; i < frames; ++i) c[i] = float(i) - c[i];
  return sig;
}

// Average spacing of the upward crossings of the trajectory's mean: the LFO
// period. A crossing counts only after the signal has been well below the
// mean, so rounding noise near the mean cannot add crossings.
double period_of(std::span<const float> x) {
  const auto [lo, hi] = std::minmax_element(x.begin(), x.end());
  const double mean = (double(*lo) + double(*hi)) / 2.0;
  const double h = (double(*hi) - double(*lo)) * 0.2;
  std::vector<double> t;
  bool armed = false;
  for (std::size_t i = 1; i < x.size(); ++i) {
    const double a = double(x[i - 1]) - mean, b = double(x[i]) - mean;
    if (b < -h) armed = true;
    if (armed && a < 0.0 && b >= 0.0) {
      t.push_back(double(i - 1) + -a / (b - a));
      armed = false;
    }
  }
  if (t.size() < 2) return 0.0;
  return (t.back() - t.front()) / double(t.size() - 1);
}

struct ModSweepCase {
  const char* name;
  std::function<std::unique_ptr<Processor>()> make;
  Settings settings;
  double min_delay;  // samples
  double max_delay;
  double lfo_hz;
  std::size_t skip;  // frames before the line holds the ramp
};

class DelaySweep : public ::testing::TestWithParam<ModSweepCase> {};

// clang-format off
TEST_P(DelaySweep, DelayMovesBetweenItsBoundsAtTheLfoRate) {
  const auto& c = GetParam();
  auto p = c.make();
  apply(*p, c.settings);
  const std::size_t period = std::size_t(kModRate / c.lfo_hz);
  const Planar d = delay_trajectory(*p, 1, c.skip + 3 * period);
  const auto window = testing::slice(d[0], c.skip, 3 * period);
  const auto [lo, hi] = std::minmax_element(window.begin(), window.end());
  EXPECT_NEAR(*lo, c.min_delay, 0.05) << c.name;
  EXPECT_NEAR(*hi, c.max_delay, 0.05) << c.name;
  EXPECT_NEAR(period_of(window), double(period), double(period) * 0.005) << c.name;
}

std::unique_ptr<Processor> chorus() { return std::make_unique<ChorusFlanger>(false); }
std::unique_ptr<Processor> flanger() { return std::make_unique<ChorusFlanger>(true); }
std::unique_ptr<Processor> mod_delay() { return std::make_unique<ModDelay>(); }

// The mod delay's one-pole low-pass lags a unit ramp by a / (1 - a) samples.
double lowpass_lag(float lpf_hz) {
  const double a = std::exp(-2.0 * std::numbers::pi * lpf_hz / kModRate);
  return a / (1.0 - a);
}

INSTANTIATE_TEST_SUITE_P(
    Effects, DelaySweep,
    ::testing::Values(
        // Chorus: delay + 0..6 ms at full depth; the wet tap lies one sample
        // closer than the delay in samples.
        ModSweepCase{"chorus full depth", chorus, {{"mix", 100}, {"feedback", 0}, {"rate", 1}, {"depth", 100}, {"delay", 12}},
                  575, 863, 1.0, 1000},
        ModSweepCase{"chorus half depth", chorus, {{"mix", 100}, {"feedback", 0}, {"rate", 2}, {"depth", 50}, {"delay", 20}},
                  959, 1103, 2.0, 1500},
        // Flanger: from delay x (1 - depth) up to the delay.
        ModSweepCase{"flanger", flanger, {{"mix", 100}, {"feedback", 0}, {"rate", 0.5}, {"depth", 70}, {"delay", 2}},
                  27.8, 95, 0.5, 200},
        // Never closer than one sample behind the input.
        ModSweepCase{"flanger at its shortest", flanger,
                  {{"mix", 100}, {"feedback", 0}, {"rate", 1}, {"depth", 100}, {"delay", 0.1f}}, 1.4, 3.8, 1.0, 200},
        // Mod delay: time + 0..depth (5 ms at 100 %), plus the low-pass lag.
        ModSweepCase{"mod delay", mod_delay,
                  {{"mix", 100}, {"feedback", 0}, {"time", 250}, {"mod_depth", 100}, {"mod_rate", 1}, {"lpf", 20000}},
                  12000 + lowpass_lag(20000), 12240 + lowpass_lag(20000), 1.0, 13000},
        ModSweepCase{"mod delay shallow", mod_delay,
                  {{"mix", 100}, {"feedback", 0}, {"time", 40}, {"mod_depth", 20}, {"mod_rate", 3}, {"lpf", 20000}},
                  1920 + lowpass_lag(20000), 1968 + lowpass_lag(20000), 3.0, 3000}),
    [](const auto& info) {
      std::string n = info.param.name;
      for (auto& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });
// clang-format on

TEST(ChorusFlanger, SpreadOffsetsTheOddChannelByAQuarterCycle) {
  const std::size_t period = 48000;  // 1 Hz
  for (float spread : {0.0f, 100.0f}) {
    ChorusFlanger c(false);
    apply(c, {{"mix", 100}, {"feedback", 0}, {"rate", 1}, {"depth", 100}, {"delay", 12}, {"spread", spread}});
    const Planar d = delay_trajectory(c, 2, 1000 + 2 * period);
    const std::size_t shift = spread == 0.0f ? 0 : period / 4;
    double worst = 0.0;
    for (std::size_t i = 1000; i + shift < d[0].size(); ++i)
      worst = std::max(worst, double(std::fabs(d[1][i] - d[0][i + shift])));
    // Within the rounding of the shared single-precision phase.
    EXPECT_LT(worst, 1.0) << "spread " << spread;
  }
}

TEST(ModulationEffects, FixedDelaysAndLineSizes) {
  ChorusFlanger c(false);
  apply(c, {{"mix", 100}, {"feedback", 0}, {"depth", 0}, {"delay", 12}});
  c.prepare(256, 1, 48000.0f);
  EXPECT_EQ(c.line_capacity(), 4096u);
  Planar imp = make_planar(1, 2048);
  imp[0][0] = 1.0f;
  run_blocks(c, imp, 256);
  for (std::size_t i = 0; i < 2048; ++i) ASSERT_EQ(imp[0][i], i == 575 ? 1.0f : 0.0f) << i;

  ModDelay m;
  apply(m, {{"mix", 100}, {"feedback", 0}, {"mod_depth", 0}, {"time", 250}});
  m.prepare(256, 1, 48000.0f);
  EXPECT_EQ(m.line_capacity(), 131072u);
  Planar md = make_planar(1, 12100);
  md[0][0] = 1.0f;
  run_blocks(m, md, 256);
  const float a = m.lowpass_coeff();
  for (std::size_t i = 0; i < 12000; ++i) ASSERT_EQ(md[0][i], 0.0f) << i;
  EXPECT_FLOAT_EQ(md[0][12000], 1.0f - a);
  EXPECT_FLOAT_EQ(md[0][12001], (1.0f - a) * a);
}

TEST(ModulationEffects, FeedbackRecirculatesWithItsSign) {
  for (float fb : {50.0f, -50.0f}) {
    ModDelay m;
    apply(m, {{"mix", 100}, {"feedback", fb}, {"mod_depth", 0}, {"time", 10}, {"lpf", 20000}});
    m.prepare(256, 1, 48000.0f);
    Planar imp = make_planar(1, 2000);
    imp[0][0] = 1.0f;
    run_blocks(m, imp, 256);
    // Echoes every 480 samples; the second carries the feedback's sign and size.
    const float first = imp[0][480] + imp[0][481] + imp[0][482];
    const float second = imp[0][960] + imp[0][961] + imp[0][962];
    EXPECT_GT(first, 0.5f);
    EXPECT_NEAR(second / first, fb / 100.0f, 0.05f) << fb;
  }
}

// Level of a steady sine after the phaser, relative to the input.
double phaser_gain(Phaser& p, double hz) {
  p.prepare(256, 1, 48000.0f);
  Planar sig = {testing::sine(hz, kModRate, 24000)};
  run_blocks(p, sig, 256);
  return testing::rms(testing::slice(sig[0], 12000, 12000)) / (0.5 / std::sqrt(2.0));
}

TEST(Phaser, StagesPlaceTheNotches) {
  // With the centre fixed, each first-order stage turns the phase by 90
  // degrees at the centre; mixing half dry and half shifted cancels where
  // the chain totals an odd multiple of 180 degrees.
  struct Case {
    float stages_index;
    std::size_t stages;
    double notch_hz;
    double open_hz;
  };
  const double k = std::tan(std::numbers::pi * 1000.0 / kModRate);
  const auto at_turn = [&](double deg_per_stage) {
    return std::atan(std::tan(deg_per_stage / 2.0 * std::numbers::pi / 180.0) * k) * kModRate / std::numbers::pi;
  };
  const Case cases[] = {
      {0, 2, 1000.0, 300.0},
      {1, 4, at_turn(45.0), 1000.0},
      {2, 6, at_turn(30.0), at_turn(60.0)},
      {3, 8, at_turn(22.5), at_turn(45.0)},
      {4, 12, at_turn(15.0), at_turn(30.0)},
  };
  for (const auto& c : cases) {
    Phaser p;
    apply(p, {{"depth", 0}, {"feedback", 0}, {"mix", 50}, {"center", 1000}, {"stages", c.stages_index}});
    EXPECT_EQ(p.stage_count(), c.stages);
    EXPECT_LT(testing::db(phaser_gain(p, c.notch_hz)), -30.0) << c.stages << " stages at " << c.notch_hz;
    EXPECT_GT(testing::db(phaser_gain(p, c.open_hz)), -3.0) << c.stages << " stages at " << c.open_hz;
  }
}

// Short-time levels of a probe tone through a sweeping phaser.
std::vector<double> envelope(Phaser& p, double probe_hz, double seconds) {
  p.prepare(256, 1, 48000.0f);
  Planar sig = {testing::sine(probe_hz, kModRate, std::size_t(seconds * kModRate))};
  run_blocks(p, sig, 256);
  std::vector<double> env;
  for (std::size_t start = 0; start + 96 <= sig[0].size(); start += 96)
    env.push_back(testing::rms(testing::slice(sig[0], start, 96)) / (0.5 / std::sqrt(2.0)));
  return env;
}

TEST(Phaser, RateSetsHowOftenTheNotchPassesAProbe) {
  for (float rate : {0.5f, 1.0f}) {
    Phaser p;
    apply(p, {{"rate", rate}, {"depth", 50}, {"feedback", 0}, {"mix", 50}, {"center", 1000}, {"stages", 0}});
    const auto env = envelope(p, 1000.0, 4.0 / rate + 0.1);
    // The notch crosses the centre twice per cycle (LFO at 0, rising and
    // falling): local minima 1 / (2 rate) apart.
    std::vector<double> minima;
    for (std::size_t i = 5; i + 5 < env.size(); ++i) {
      if (testing::db(env[i]) > -25.0) continue;
      bool lowest = true;
      for (std::size_t j = i - 5; j <= i + 5; ++j) lowest = lowest && env[j] >= env[i];
      if (lowest) minima.push_back(double(i) * 96.0 / kModRate);
    }
    ASSERT_GE(minima.size(), 4u) << rate;
    const double spacing = (minima.back() - minima.front()) / double(minima.size() - 1);
    EXPECT_NEAR(spacing, 0.5 / rate, 0.01 / rate) << rate;
  }
}

TEST(Phaser, DepthSetsTheSweepRange) {
  // Centre 1000 Hz at 50 % depth sweeps 500..2000 Hz: a probe inside the
  // range is notched at some point, one outside it never.
  struct Case {
    float depth;
    double probe_hz;
    bool notched;
  };
  const Case cases[] = {{50, 1800.0, true}, {50, 4000.0, false}, {50, 560.0, true},
                        {50, 200.0, false}, {0, 2500.0, false},  {100, 3500.0, true}};
  for (const auto& c : cases) {
    Phaser p;
    apply(p, {{"rate", 1}, {"depth", c.depth}, {"feedback", 0}, {"mix", 50}, {"center", 1000}, {"stages", 0}});
    const auto env = envelope(p, c.probe_hz, 1.2);
    const double lowest = *std::min_element(env.begin() + 10, env.end());
    if (c.notched)
      EXPECT_LT(testing::db(lowest), -20.0) << c.depth << " % at " << c.probe_hz;
    else
      EXPECT_GT(testing::db(lowest), -10.0) << c.depth << " % at " << c.probe_hz;
  }
}

TEST(Phaser, MixZeroReturnsTheInput) {
  Phaser p;
  apply(p, {{"mix", 0}});
  p.prepare(256, 2, 48000.0f);
  Planar in = {testing::sine(440.0, kModRate, 4000), testing::sine(700.0, kModRate, 4000)};
  in[1][7] = std::numeric_limits<float>::quiet_NaN();
  Planar out = in;
  run_blocks(p, out, 256);
  in[1][7] = 0.0f;
  EXPECT_EQ(out, in);
}

TEST(ModulationEffects, Tails) {
  struct Case {
    const char* name;
    std::function<std::unique_ptr<Processor>()> make;
    Settings settings;
    std::size_t tail;
  };
  const Case cases[] = {
      {"mod delay, capped feedback factor", mod_delay, {{"feedback", 99}, {"time", 2000}}, 48096000},
      {"mod delay without feedback", mod_delay, {{"feedback", 0}, {"time", 250}}, 12000},
      {"chorus floor", chorus, {{"delay", 5}, {"depth", 0}, {"feedback", 0}}, 9600},
      {"chorus with feedback", chorus, {{"delay", 30}, {"depth", 100}, {"feedback", 90}}, 115020},
      {"flanger floor", flanger, {{"delay", 2}, {"feedback", 50}}, 9600},
      {"flanger long", flanger, {{"delay", 10}, {"feedback", -95}}, 65122},
      {"phaser", [] { return std::make_unique<Phaser>(); }, {}, 4800},
  };
  for (const auto& c : cases) {
    auto p = c.make();
    apply(*p, c.settings);
    p->prepare(256, 2, 48000.0f);
    EXPECT_EQ(p->tail(), c.tail) << c.name;
  }
}

TEST(ModulationEffects, InfoFollowsTheFlag) {
  EXPECT_EQ(ChorusFlanger(false).info().id, "chorus");
  EXPECT_EQ(ChorusFlanger(true).info().id, "flanger");
  EXPECT_EQ(Phaser().info().id, "phaser");
  EXPECT_EQ(ModDelay().info().id, "mod_delay");
  // The flanger has no spread parameter.
  ChorusFlanger f(true);
  EXPECT_FALSE(f.set_param("spread", 10.0f));
  EXPECT_FALSE(f.param("spread").has_value());
}

}  // namespace
}  // namespace dravelin::dsp
