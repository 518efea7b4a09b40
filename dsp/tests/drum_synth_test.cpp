#include "dsp/drum_synth.hpp"

#include "dsp_inst_test_support.hpp"

#include <gtest/gtest.h>

namespace dravelin::dsp {
namespace {

using testing::Planar;
using testing::render;

constexpr double kDrumRate = 48000.0;

std::unique_ptr<DrumSynth> drums(std::size_t channels = 1) {
  auto d = std::make_unique<DrumSynth>();
  d->set_param("level", 0.0f);
  d->prepare(256, channels, float(kDrumRate));
  return d;
}

// The phase of the swept sine after sample k: the running sum of
// f(j) / rate, with f(j) = end + (start - end) x pitch_decay^(j + 1).
std::vector<double> swept_phase(double start, double end, double pitch_seconds, std::size_t n) {
  const double pd = std::exp(-6.9077554 / (pitch_seconds * kDrumRate));
  std::vector<double> phase(n);
  double env = 1.0, acc = 0.0;
  for (std::size_t k = 0; k < n; ++k) {
    env *= pd;
    acc += (end + (start - end) * env) / kDrumRate;
    phase[k] = acc;
  }
  return phase;
}

struct SweepCase {
  const char* name;
  std::uint8_t key;
  const char* tune_param;
  float tune;
  double start_hz;
  double end_hz;
  double pitch_seconds;
};

class DrumSweep : public ::testing::TestWithParam<SweepCase> {};

TEST_P(DrumSweep, ToneFollowsItsPitchSweep) {
  const auto& c = GetParam();
  auto d = drums();
  d->set_param(c.tune_param, c.tune);
  d->set_param("kick_decay", 2000.0f);
  d->set_param("tom_decay", 2000.0f);
  d->note_on(0, c.key, 127);
  const std::size_t n = std::size_t(0.8 * kDrumRate);
  const Planar out = render(*d, 1, n);
  const auto phase = swept_phase(c.start_hz, c.end_hz, c.pitch_seconds, n);

  // Every upward zero crossing after the noise has died (10 ms) falls where
  // the predicted phase completes a cycle, one cycle after the other.
  const auto crossings = testing::upward_crossings(testing::slice(out[0], 480, n - 480));
  ASSERT_GT(crossings.size(), 10u);
  double previous = -1.0;
  for (double t : crossings) {
    // Sample k is sin(2 pi phase[k]): interpolate the phase at the crossing.
    const double at = t + 480.0;
    const auto k = std::size_t(at);
    const double cycles = phase[k] + (phase[k + 1] - phase[k]) * (at - double(k));
    EXPECT_NEAR(cycles, std::round(cycles), 0.02) << c.name << " at sample " << at;
    if (previous >= 0.0) {
      EXPECT_EQ(std::round(cycles), previous + 1.0) << c.name << " at sample " << at;
    }
    previous = std::round(cycles);
  }
  // Late in the note the pitch has settled on the end frequency.
  EXPECT_NEAR(testing::crossing_frequency(testing::slice(out[0], std::size_t(0.6 * kDrumRate), 9600), kDrumRate),
              c.end_hz, c.end_hz * 0.002)
      << c.name;
}

INSTANTIATE_TEST_SUITE_P(Voices, DrumSweep,
                         ::testing::Values(SweepCase{"kick", 36, "kick_tune", 0.0f, 170.0, 48.0, 0.12},
                                           SweepCase{"kick_up_an_octave", 35, "kick_tune", 12.0f, 340.0, 96.0, 0.12},
                                           SweepCase{"kick_down_an_octave", 36, "kick_tune", -12.0f, 85.0, 24.0, 0.12},
                                           SweepCase{"low_tom", 41, "tom_tune", 0.0f, 1.6 * 82.0, 82.0, 0.18},
                                           SweepCase{"mid_tom", 45, "tom_tune", 0.0f, 1.6 * 110.0, 110.0, 0.18},
                                           SweepCase{"high_tom_tuned_up", 50, "tom_tune", 5.0f,
                                                     1.6 * 196.0 * std::exp2(5.0 / 12.0), 196.0 * std::exp2(5.0 / 12.0),
                                                     0.18},
                                           SweepCase{"tom_47", 47, "tom_tune", -3.0f, 1.6 * 147.0 * std::exp2(-0.25),
                                                     147.0 * std::exp2(-0.25), 0.18}),
                         [](const auto& info) { return std::string(info.param.name); });

// The peak of each cycle between upward crossings, with the cycle's centre.
std::vector<std::pair<double, double>> cycle_peaks(const std::vector<float>& x) {
  const auto t = testing::upward_crossings(x);
  std::vector<std::pair<double, double>> out;
  for (std::size_t i = 1; i < t.size(); ++i) {
    const auto a = std::size_t(t[i - 1]), b = std::size_t(t[i]);
    out.emplace_back((t[i - 1] + t[i]) / 2.0 / kDrumRate, testing::peak_abs(testing::slice(x, a, b - a)));
  }
  return out;
}

TEST(DrumSynth, KickToneDecaysBy60dBInItsDecayTime) {
  for (float decay_ms : {200.0f, 450.0f, 1200.0f}) {
    auto d = drums();
    d->set_param("kick_decay", decay_ms);
    d->note_on(0, 36, 127);
    const Planar out = render(*d, 1, std::size_t(0.5 * kDrumRate));
    const auto peaks = cycle_peaks(out[0]);
    // Compare two cycles past the attack, once the pitch has nearly settled.
    const auto near = [&](double when) {
      return *std::min_element(peaks.begin(), peaks.end(), [&](const auto& a, const auto& b) {
        return std::fabs(a.first - when) < std::fabs(b.first - when);
      });
    };
    const auto [t1, a1] = near(0.08);
    const auto [t2, a2] = near(0.3);
    EXPECT_NEAR(testing::db(a2 / a1), -60.0 * (t2 - t1) / (decay_ms / 1000.0), 0.6) << decay_ms;
  }
}

TEST(DrumSynth, EachKindEndsByItselfAfterItsDecay) {
  // A voice ends once its tone falls 80 dB (4/3 of its 60 dB time), and not
  // before 50 ms; the clap once its noise tail, which starts at 22 ms, has
  // fallen 80 dB.
  struct Case {
    const char* name;
    std::uint8_t key;
    double end_ms;
  };
  const Case cases[] = {
      {"kick", 36, 450.0 * 4 / 3},        {"snare", 38, 0.6 * 220.0 * 4 / 3}, {"tom", 45, 500.0 * 4 / 3},
      {"closed hat", 42, 80.0 * 4 / 3},   {"open hat", 46, 600.0 * 4 / 3},    {"crash", 49, 2000.0 * 4 / 3},
      {"ride", 51, 0.6 * 2000.0 * 4 / 3}, {"clap", 39, 22.0 + 250.0 * 4 / 3},
  };
  for (const auto& c : cases) {
    auto d = drums();
    d->note_on(0, c.key, 100);
    Planar block = testing::make_planar(1, 48);
    double ended = -1.0;
    for (std::size_t ms = 1; ms < 4000 && ended < 0.0; ++ms) {
      d->process(block, 48);
      if (d->active_voices() == 0) ended = double(ms);
    }
    EXPECT_NEAR(ended, c.end_ms, 1.5) << c.name;
  }
}

TEST(DrumSynth, SnappyRaisesTheSnareNoise) {
  const auto noise_share = [](float snappy) {
    auto d = drums();
    d->set_param("snare_snappy", snappy);
    d->note_on(0, 38, 127);
    Planar out = render(*d, 1, 4800);
    // The tone lives below 400 Hz, the noise above the 1200 Hz high-pass.
    std::vector<float> hi = out[0];
    FilterSection a;
    a.set(design_biquad(FilterKind::HighPass, 2000.0f, 0.7f, 0.0f, float(kDrumRate)));
    for (auto& v : hi) v = a.run(v);
    return testing::rms(hi) / testing::rms(out[0]);
  };
  EXPECT_GT(noise_share(100.0f), 1.5 * noise_share(0.0f));
}

TEST(DrumSynth, ClapIsThreeBurstsThenATail) {
  auto d = drums();
  d->note_on(0, 39, 127);
  const Planar out = render(*d, 1, 4800);
  const std::size_t b = 528;  // 11 ms
  const auto level = [&](std::size_t from) { return testing::rms(testing::slice(out[0], from, 40)); };
  // Each burst restarts the envelope: just after a burst start the noise is
  // far louder than just before it.
  EXPECT_GT(level(b), 4.0 * level(b - 40));
  EXPECT_GT(level(2 * b), 1.5 * level(2 * b - 40));
  // No fourth burst; the tail carries on at 0.6 of the noise envelope.
  EXPECT_LT(level(3 * b), 1.3 * level(3 * b - 40));
  EXPECT_GT(level(3 * b + 200), 0.0);
  EXPECT_EQ(d->active_voices(), 1u);
}

TEST(DrumSynth, ClosedHatChokesTheOpenHat) {
  for (std::uint8_t closed_velocity : {std::uint8_t(100), std::uint8_t(0)}) {
    auto d = drums();
    d->set_param("open_hat_decay", 3000.0f);
    d->note_on(0, 46, 100);
    render(*d, 1, 4800);
    d->note_on(0, 42, closed_velocity);
    render(*d, 1, 256);
    bool open_sounds = false;
    for (std::size_t i = 0; i < DrumSynth::kVoices; ++i) open_sounds |= d->voice(i).kind == DrumKind::OpenHat;
    render(*d, 1, 2400);  // 50 ms after the closed hat
    bool open_after = false;
    for (std::size_t i = 0; i < DrumSynth::kVoices; ++i) open_after |= d->voice(i).kind == DrumKind::OpenHat;
    EXPECT_TRUE(open_sounds);
    if (closed_velocity > 0)
      EXPECT_FALSE(open_after) << "cut to a 15 ms fade";
    else
      EXPECT_TRUE(open_after) << "a closed hat of velocity 0 does not cut";
  }
}

TEST(DrumSynth, TwentyFifthNoteTakesTheOldestVoice) {
  auto d = drums();
  for (int i = 0; i < 24; ++i) d->note_on(std::size_t(i), 49, 100);  // crashes ring for seconds
  render(*d, 1, 64);
  EXPECT_EQ(d->active_voices(), 24u);
  d->note_on(0, 36, 100);
  render(*d, 1, 1);
  EXPECT_EQ(d->voice(0).kind, DrumKind::Kick);
  EXPECT_EQ(d->voice(0).serial, 25u);
  EXPECT_EQ(d->voice(1).kind, DrumKind::Crash);
}

TEST(DrumSynth, UnmappedKeysAndSilentNotesPlayNothing) {
  struct Case {
    std::uint8_t key;
    std::uint8_t velocity;
  };
  for (const auto& c : {Case{60, 100}, Case{36, 0}, Case{34, 127}, Case{52, 127}}) {
    auto d = drums();
    d->note_on(0, c.key, c.velocity);
    const Planar out = render(*d, 1, 1024);
    EXPECT_EQ(testing::peak_abs(out[0]), 0.0) << int(c.key) << " " << int(c.velocity);
    EXPECT_EQ(d->active_voices(), 0u);
  }
}

TEST(DrumSynth, NoteOffIsIgnoredAndAllNotesOffFades) {
  auto d = drums();
  d->note_on(0, 49, 127);
  d->note_on(0, 36, 127);
  render(*d, 1, 480);
  d->note_off(0, 49);
  render(*d, 1, 480);
  EXPECT_EQ(d->active_voices(), 2u);
  d->all_notes_off();
  const Planar fade = render(*d, 1, 4800);
  EXPECT_EQ(d->active_voices(), 0u) << "gone within 100 ms";
  EXPECT_LT(testing::peak_abs(testing::slice(fade[0], 1920, 480)),
            1e-3 * testing::peak_abs(testing::slice(fade[0], 0, 48)));
}

TEST(DrumSynth, OutputIsTheSameOnEveryChannelAndScaledByVelocity) {
  auto loud = drums(4);
  auto soft = drums(4);
  loud->note_on(0, 38, 127);
  soft->note_on(0, 38, 127 / 2 + 1);
  const Planar a = render(*loud, 4, 2048);
  const Planar b = render(*soft, 4, 2048);
  for (std::size_t c = 1; c < 4; ++c) EXPECT_EQ(a[c], a[0]);
  // The voices are alike (same noise seed): only the velocity gain differs.
  EXPECT_NEAR(testing::rms(b[0]) / testing::rms(a[0]), 64.0 / 127.0, 1e-3);
}

TEST(DrumSynth, LevelAndTail) {
  auto d = drums();
  d->set_param("level", -6.0f);
  d->prepare(256, 1, float(kDrumRate));
  EXPECT_EQ(d->tail(), 96000u);  // cymbal decay 2000 ms over kick decay 450 ms

  // The tail is the longest decay of any voice kind, so renders let each one
  // ring out.
  struct TailCase {
    std::vector<std::pair<const char*, float>> params;
    std::size_t samples;
  };
  const std::vector<std::pair<const char*, float>> shortest = {{"kick_decay", 50.0f}, {"snare_decay", 50.0f},
                                                               {"hat_decay", 20.0f},  {"open_hat_decay", 100.0f},
                                                               {"tom_decay", 50.0f},  {"cymbal_decay", 200.0f}};
  const TailCase tails[] = {
      {{{"kick_decay", 2000.0f}}, 96000},
      {{{"open_hat_decay", 3000.0f}}, 144000},
      {{{"tom_decay", 1500.0f}}, 72000},
      {{{"snare_decay", 1000.0f}}, 48000},
      {{{"hat_decay", 500.0f}}, 24000},
      {{{"cymbal_decay", 6000.0f}}, 288000},
      {{}, 2 * 528 + 12000},  // everything shorter than the clap: 22 ms of bursts, then 250 ms
  };
  for (const TailCase& c : tails) {
    auto t = drums();
    for (const auto& [id, v] : shortest) t->set_param(id, v);
    for (const auto& [id, v] : c.params) t->set_param(id, v);
    EXPECT_EQ(t->tail(), c.samples) << (c.params.empty() ? "clap" : c.params[0].first);
  }

  // -6 dB against 0 dB: the level gain.
  auto quiet = drums();
  quiet->set_param("level", -6.0f);
  quiet->prepare(256, 1, float(kDrumRate));
  auto ref = drums();
  quiet->note_on(0, 36, 127);
  ref->note_on(0, 36, 127);
  const Planar x = render(*quiet, 1, 2048);
  const Planar y = render(*ref, 1, 2048);
  EXPECT_NEAR(testing::rms(x[0]) / testing::rms(y[0]), std::pow(10.0, -6.0 / 20.0), 1e-3);
}

}  // namespace
}  // namespace dravelin::dsp
