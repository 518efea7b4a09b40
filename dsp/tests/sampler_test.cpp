/*
 * Plays notes through the sampler and checks pitch, channel routing, envelope, loops, voice
 * handling and gain against values worked out from the settings. The helper applies the settings
 * and prepares; a test then hands over a source, sends notes at frame offsets and renders, since
 * voices advance as blocks are processed. Sines serve where pitch matters, and constants where the
 * envelope or the voice count does, because a constant makes the output trace the gain.
 */
#include "dsp/sampler.hpp"

#include "dsp_inst_test_support.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

namespace dravelin::dsp {
namespace {

using testing::make_source;
using testing::Planar;
using testing::render;

using test_values::kRate;

using Settings = std::vector<std::pair<std::string_view, float>>;

// Settings go in before prepare, so level changes do not glide at the start of a test. A rejected
// id is reported with EXPECT, as ASSERT cannot be used in a function that returns a value. The
// sampler comes back without a sample.
std::unique_ptr<Sampler> sampler(const Settings& settings, std::size_t channels = 1, float rate = kRate) {
  auto s = std::make_unique<Sampler>();
  for (const auto& [id, v] : settings) EXPECT_TRUE(s->set_param(id, v)) << id;
  s->prepare(256, channels, rate);
  return s;
}

// The source rate is handed to the source as it stands, including zero and NaN, while the expected
// pitch assumes the fallback to the output rate.
struct SamplerPitchCase {
  const char* name;
  Settings settings;
  std::uint8_t key;
  float source_rate;
  double expected_hz;
};

class SamplerPitch : public ::testing::TestWithParam<SamplerPitchCase> {};

TEST_P(SamplerPitch, LoadedSamplePlaysAtTheNotePitch) {
  const auto& c = GetParam();
  auto s = sampler(c.settings);
  // Two seconds of a 440 Hz sine as recorded at the source rate (a source
  // without a usable rate is recorded at the output rate).
  const double recorded_at = (c.source_rate > 0.0f && std::isfinite(c.source_rate)) ? c.source_rate : kRate;
  ASSERT_TRUE(
      s->set_sample(make_source({testing::sine(440.0, recorded_at, std::size_t(2 * recorded_at))}, c.source_rate)));
  s->note_on(0, c.key, 127);
  // 0.6 s stays inside the two-second sample even an octave up, where it lasts 1 s.
  const Planar out = render(*s, 1, 28800);
  const double hz = testing::peak_frequency(testing::slice(out[0], 2400, 24000), kRate);
  // 0.2 % is about 3.5 cents, tight enough to tell the 50-cent fine tuning from none.
  EXPECT_NEAR(hz, c.expected_hz, c.expected_hz * 0.002) << c.name;
}

// The pitch follows 2^(n / 12), with n the key minus the root plus transpose and fine tuning. Key
// 57 with root 69 gives n = -12 and so 220 Hz; key 72 gives 880 Hz from the default root of 60,
// but stays at 440 Hz with key tracking off.
INSTANTIATE_TEST_SUITE_P(
    Notes, SamplerPitch,
    ::testing::Values(SamplerPitchCase{"root", {}, 60, kRate, 440.0},
                      SamplerPitchCase{"octave_up", {}, 72, kRate, 880.0},
                      SamplerPitchCase{"octave_down", {}, 48, kRate, 220.0},
                      SamplerPitchCase{"fifth_up", {}, 67, kRate, 440.0 * std::exp2(7.0 / 12.0)},
                      SamplerPitchCase{"other_root", {{"root_note", 69}}, 57, kRate, 220.0},
                      SamplerPitchCase{"transpose", {{"transpose", 7}}, 60, kRate, 440.0 * std::exp2(7.0 / 12.0)},
                      SamplerPitchCase{"fine_tune", {{"fine_tune", 50}}, 60, kRate, 440.0 * std::exp2(0.5 / 12.0)},
                      SamplerPitchCase{"no_key_tracking", {{"key_track", 0}}, 72, kRate, 440.0},
                      SamplerPitchCase{"source_at_24k", {}, 60, 24000.0f, 440.0},
                      SamplerPitchCase{"source_at_96k_up", {}, 64, 96000.0f, 440.0 * std::exp2(4.0 / 12.0)},
                      SamplerPitchCase{"source_at_44k1", {}, 60, 44100.0f, 440.0},
                      SamplerPitchCase{"source_without_rate", {}, 60, 0.0f, 440.0},
                      SamplerPitchCase{"source_with_nan_rate", {}, 60, std::numeric_limits<float>::quiet_NaN(), 440.0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Sampler, ChannelsFollowTheSource) {
  struct Case {
    const char* name;
    std::size_t source_channels;
    std::size_t outputs;
    std::vector<bool> sounding;
  };
  const Case cases[] = {
      {"mono on every output", 1, 3, {true, true, true}},
      {"stereo left to left, right to right", 2, 2, {true, true}},
      {"stereo on four channels", 2, 4, {true, true, false, false}},
  };
  // Each source channel has its own pitch, 300 Hz on the first and 600 Hz on the second, so the
  // frequency at an output tells which channel fed it.
  for (const auto& c : cases) {
    auto s = sampler({}, c.outputs);
    Planar src;
    for (std::size_t i = 0; i < c.source_channels; ++i)
      src.push_back(testing::sine(300.0 * double(i + 1), kRate, 24000));
    s->set_sample(make_source(src, kRate));
    s->note_on(0, 60, 127);
    const Planar out = render(*s, c.outputs, 9600);
    for (std::size_t ch = 0; ch < c.outputs; ++ch) {
      // The comparison works both ways: outputs marked false must stay quiet, not just go
      // unmeasured.
      EXPECT_EQ(testing::rms(out[ch]) > 0.01, c.sounding[ch]) << c.name << " channel " << ch;
      if (c.sounding[ch]) {
        const double expected = c.source_channels == 1 ? 300.0 : 300.0 * double(ch + 1);
        EXPECT_NEAR(testing::peak_frequency(testing::slice(out[ch], 480, 8000), kRate), expected, 1.0)
            << c.name << " channel " << ch;
      }
    }
  }
}

TEST(Sampler, ReadsTheSampleExactlyAtTheRoot) {
  // At the root and equal rates the step is 1: the output is the sample
  // itself times the envelope and gains.
  auto s = sampler({{"attack", 0.1f}, {"velocity", 0}});
  // The ramp restarts every 17 samples, so a read that is off by one frame or blends neighbours
  // would miss the expected values.
  std::vector<float> src(1000);
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = float(i % 17) / 17.0f - 0.4f;
  s->set_sample(make_source({src}, kRate));
  // With the velocity setting at 0, a key velocity of 90 still plays at full gain.
  s->note_on(0, 60, 90);
  const Planar out = render(*s, 1, 1200);
  // The first five samples are left out because the attack is still rising there.
  for (std::size_t i = 5; i < 1000; ++i) ASSERT_FLOAT_EQ(out[0][i], src[i]) << i;
  for (std::size_t i = 1000; i < 1200; ++i) ASSERT_EQ(out[0][i], 0.0f) << "the voice ends at the sample's end";
  EXPECT_EQ(s->active_voices(), 0u);
}

TEST(Sampler, Envelope) {
  auto s = sampler({{"attack", 0.1f}, {"decay", 300.0f}, {"sustain", 0.0f}, {"release", 100.0f}});
  // A constant source of 1 makes the output equal to the envelope.
  s->set_sample(make_source({std::vector<float>(96000, 1.0f)}, kRate));
  s->note_on(0, 60, 127);
  const Planar out = render(*s, 1, 24000);
  // 0.1 ms at 48 kHz: full level on the 5th sample.
  EXPECT_LT(out[0][3], 1.0f);
  // 0.1 ms is 4.8 samples, so the fifth step completes the attack. The decay is timed from this
  // index, and 300 ms is 14400 samples.
  EXPECT_FLOAT_EQ(out[0][4], 1.0f);
  // The decay falls 60 dB toward the sustain level (0) in 300 ms.
  EXPECT_NEAR(testing::db(out[0][4 + 14400]), -60.0, 0.2);

  // Release: 60 dB in 100 ms from the level at the note-off.
  auto r = sampler({{"attack", 0.1f}, {"release", 100.0f}});
  r->set_sample(make_source({std::vector<float>(96000, 1.0f)}, kRate));
  r->note_on(0, 60, 127);
  render(*r, 1, 4800);
  r->note_off(0, 60);
  const Planar rel = render(*r, 1, 9600);
  // The two samples are 4800 frames, or 100 ms, apart. Taking their ratio measures the fall from
  // wherever the release began.
  EXPECT_NEAR(testing::db(rel[0][4800] / rel[0][0]), -60.0, 0.2);
  EXPECT_EQ(r->active_voices(), 0u);
}

TEST(Sampler, StepAndWindows) {
  struct Case {
    const char* name;
    Settings settings;
    std::uint8_t key;
    std::uint8_t velocity;
    bool plays;
    double step;
  };
  // The cap is needed at 127 + 48 - 0 = 175 semitones, which would otherwise be a step above
  // 24000. Window limits of 80 and 40 act as 40 to 80, so key 60 plays and 90 does not. Key 200
  // counts as 127, which is 67 semitones above the root.
  const Case cases[] = {
      {"octave up", {}, 72, 100, true, 2.0},
      {"step capped at 256", {{"root_note", 0}, {"transpose", 48}}, 127, 100, true, 256.0},
      {"reversed key window", {{"key_low", 80}, {"key_high", 40}}, 60, 100, true, 1.0},
      {"above the reversed window", {{"key_low", 80}, {"key_high", 40}}, 90, 100, false, 0.0},
      {"below the velocity window", {{"vel_low", 50}}, 60, 49, false, 0.0},
      {"inside the velocity window", {{"vel_low", 50}, {"vel_high", 60}}, 60, 55, true, 1.0},
      {"key above 127 counts as 127", {{"key_low", 127}}, 200, 100, true, std::exp2(67.0 / 12.0)},
  };
  for (const auto& c : cases) {
    auto s = sampler(c.settings);
    s->set_sample(make_source({std::vector<float>(480000, 0.5f)}, kRate));
    s->note_on(0, c.key, c.velocity);
    // One frame is enough to start a note at offset 0. The long source keeps even a step of 256
    // far from its end, so an idle voice means that the note was refused.
    render(*s, 1, 1);
    EXPECT_EQ(s->active_voices(), c.plays ? 1u : 0u) << c.name;
    if (c.plays) {
      EXPECT_NEAR(s->voice(0).step, c.step, 1e-9 * c.step) << c.name;
    }
  }
}

TEST(Sampler, WithoutASampleNotesAreNotStored) {
  auto s = sampler({});
  // The note is dropped, not held until a sample arrives, which the second half confirms with a
  // source that would be audible.
  s->note_on(0, 60, 100);
  Planar out = render(*s, 1, 512);
  EXPECT_EQ(s->active_voices(), 0u);
  EXPECT_EQ(testing::peak_abs(out[0]), 0.0);
  // A later sample does not revive the note.
  s->set_sample(make_source({std::vector<float>(4800, 0.5f)}, kRate));
  out = render(*s, 1, 512);
  EXPECT_EQ(testing::peak_abs(out[0]), 0.0);
}

// Positions of the first voice over `frames` one-sample blocks.
std::vector<SamplerVoice> trace(Sampler& s, std::size_t frames) {
  // Blocks of one frame allow the voice to be copied after each step, so a single reversal or
  // overshoot cannot hide inside a longer block.
  std::vector<SamplerVoice> out;
  Planar block = testing::make_planar(1, 1);
  for (std::size_t i = 0; i < frames; ++i) {
    s.process(block, 1);
    out.push_back(s.voice(0));
  }
  return out;
}

TEST(Sampler, Loops) {
  // With 1000 samples, percentages turn into positions by a factor of 10: 25 and 75 become 250 and
  // 750. Key 67 steps by about 1.498, so the position does not land neatly on the loop points and
  // the overshoot has to be handled.
  constexpr std::size_t kLen = 1000;
  struct Case {
    const char* name;
    Settings settings;
    std::uint8_t key;
    bool loops;
    double lo, hi;  // the region the read position stays in
    bool reverses;
  };
  // clang-format off
  const Case cases[] = {
      {"forward", {{"loop_mode", 1}, {"loop_start", 25}, {"loop_end", 75}}, 67, true, 250.0, 750.0, false},
      {"ping-pong", {{"loop_mode", 2}, {"loop_start", 25}, {"loop_end", 75}}, 67, true, 250.0, 750.0, true},
      {"reversed points", {{"loop_mode", 1}, {"loop_start", 80}, {"loop_end", 20}}, 60, true, 200.0, 800.0, false},
      {"empty region does not loop", {{"loop_mode", 1}, {"loop_start", 50}, {"loop_end", 50}}, 60, false, 0, 0, false},
      {"start beyond the loop end", {{"loop_mode", 2}, {"loop_start", 10}, {"loop_end", 40}, {"start", 60}}, 60, false,
       0, 0, false},
      {"loop off", {{"loop_start", 25}, {"loop_end", 75}}, 60, false, 0, 0, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto s = sampler(c.settings);
    s->set_sample(make_source({std::vector<float>(kLen, 0.25f)}, kRate));
    s->note_on(0, c.key, 100);
    // Without a loop, a voice at step 1 runs out within 1000 frames, so one still playing after
    // 5000 must have looped. An empty region, or a start at 600 beyond a loop end of 400, plays
    // straight through to the end.
    const auto t = trace(*s, 5 * kLen);
    const bool still_playing = !t.back().idle();
    EXPECT_EQ(still_playing, c.loops) << c.name;
    if (!c.loops) continue;
    bool turned = false;
    // The run-in from position 0 lies outside the loop, so checking starts after 1000 frames. By
    // then even the slowest looping case, at step 1, has passed its loop end at 800.
    for (std::size_t i = kLen; i < t.size(); ++i) {
      ASSERT_GE(t[i].position, c.lo) << c.name << " frame " << i;
      ASSERT_LE(t[i].position, c.hi) << c.name << " frame " << i;
      // One backward frame is enough to set this. Ping-pong must show at least one and the forward
      // loops none.
      turned |= !t[i].forward;
    }
    EXPECT_EQ(turned, c.reverses) << c.name;
  }
}

TEST(Sampler, GateAndOneShot) {
  for (bool one_shot : {false, true}) {
    auto s = sampler({{"play_mode", one_shot ? 1.0f : 0.0f}, {"release", 5.0f}});
    s->set_sample(make_source({std::vector<float>(9600, 0.5f)}, kRate));
    s->note_on(0, 60, 100);
    render(*s, 1, 480);
    s->note_off(0, 60);
    // The 5 ms release is 240 samples, so 2400 frames outlast it. A one-shot voice ignores the
    // note-off and has read only 2880 of its 9600 samples; the next render takes it past the end.
    render(*s, 1, 2400);
    EXPECT_EQ(s->active_voices(), one_shot ? 1u : 0u) << "one shot " << one_shot;
    render(*s, 1, 9600);
    EXPECT_EQ(s->active_voices(), 0u) << "the sample's end stops every voice";
  }
}

TEST(Sampler, ThirtyThirdNoteTakesAReleasedVoiceElseTheQuietest) {
  for (bool release_one : {false, true}) {
    // The one-second attack keeps the voices rising throughout, so their levels are ordered by
    // start time.
    auto s = sampler({{"attack", 1000.0f}});
    s->set_sample(make_source({std::vector<float>(480000, 0.5f)}, kRate));
    // Later starts are lower in their attack.
    for (std::uint8_t i = 0; i < 32; ++i) s->note_on(std::size_t(i) * 4, std::uint8_t(30 + i), 100);
    // The starts are 4 frames apart, the last at 124, so one block of 256 begins all 32. Voice 0
    // then has 256 frames of attack behind it and voice 31 has 132, which makes the last one the
    // quietest.
    render(*s, 1, 256);
    if (release_one) {
      s->note_off(0, 35);  // voice 5
      render(*s, 1, 1);
    }
    s->note_on(0, 100, 100);
    render(*s, 1, 1);
    // Voice 5 started 104 frames before voice 31, so choosing it shows that being released counts
    // before being quiet. The voice count stays at 32 because the new note replaces a voice.
    const std::size_t taken = release_one ? 5 : 31;
    EXPECT_EQ(s->voice(taken).key, 100) << "release one " << release_one;
    EXPECT_EQ(s->active_voices(), 32u);
  }
}

TEST(Sampler, SetSampleStopsVoicesAndKeepsOneReference) {
  auto s = sampler({});
  auto first = make_source({std::vector<float>(48000, 0.5f)}, kRate);
  EXPECT_TRUE(s->set_sample(first));
  // One reference is the test's own and the other is the sampler's. A higher count would mean that
  // a voice or a queue also holds the source and could delay its release.
  EXPECT_EQ(first.use_count(), 2);
  s->note_on(0, 60, 100);
  render(*s, 1, 64);
  EXPECT_EQ(s->active_voices(), 1u);
  auto second = make_source({std::vector<float>(100, 0.5f), std::vector<float>(80, 0.5f)}, 22050.0f);
  EXPECT_TRUE(s->set_sample(second));
  EXPECT_EQ(first.use_count(), 1) << "the old source is released";
  EXPECT_EQ(s->active_voices(), 0u);
  EXPECT_EQ(s->length(), 80u) << "the shortest channel";
  EXPECT_EQ(s->source_rate(), 22050.0f);
  // Passing null is accepted and clears the sample, so later notes have nothing to play.
  EXPECT_TRUE(s->set_sample(nullptr));
  EXPECT_EQ(second.use_count(), 1);
  EXPECT_EQ(s->length(), 0u);
  s->note_on(0, 60, 100);
  const Planar out = render(*s, 1, 64);
  EXPECT_EQ(testing::peak_abs(out[0]), 0.0);
}

TEST(Sampler, Tail) {
  auto s = sampler({{"release", 200.0f}});
  s->set_sample(make_source({std::vector<float>(24000, 0.0f)}, 24000.0f));
  // 200 ms of release is 9600 output samples. The sample's 24000 frames at 24 kHz last 1 s, so
  // one-shot mode adds 48000, not 24000.
  EXPECT_EQ(s->tail(), 9600u);
  s->set_param("play_mode", 1.0f);
  EXPECT_EQ(s->tail(), 9600u + 48000u) << "one shot adds the sample's length at the output rate";
}

TEST(Sampler, LevelGlides) {
  auto s = sampler({{"attack", 0.1f}, {"level", -12.0f}});
  s->set_sample(make_source({std::vector<float>(96000, 1.0f)}, kRate));
  s->note_on(0, 60, 127);
  Planar out = render(*s, 1, 4800);
  EXPECT_NEAR(out[0][4799], std::pow(10.0f, -12.0f / 20.0f), 1e-5f);
  s->set_param("level", 0.0f);
  // 20 ms is 960 samples. The first step moves the gain from 0.2512 to about 0.252, and after 960
  // steps it is 1 - 0.7488 / e, about 0.725.
  out = render(*s, 1, 960);
  // 20 ms time constant: one step in, still close to the old level.
  EXPECT_LT(out[0][0], 0.26f);
  EXPECT_NEAR(out[0][959], 1.0f - (1.0f - 0.2511886f) * std::exp(-1.0f), 0.01f);
}

}  // namespace
}  // namespace dravelin::dsp
