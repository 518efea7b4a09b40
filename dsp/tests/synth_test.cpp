/*
 * Drives SubtractiveSynth through its public calls and checks both the sound it renders and the
 * state of its voices. Notes and MIDI messages are queued with a sample offset and take effect
 * when a block is processed, so the tests render at least one sample before they read a voice.
 * Pitch, envelope and filter checks measure the rendered audio, while voice allocation, pedal and
 * glide checks look at the voice fields. Many tests start from one plain patch, so that a single
 * changed parameter explains the result.
 */
#include "dsp/synth.hpp"

#include "dsp_inst_test_support.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

namespace dravelin::dsp {
namespace {

using testing::Planar;
using testing::render;

using test_values::kRate;

// A synth whose output is the plain oscillator: filter wide open, no
// filter envelope, full sustain.
std::unique_ptr<SubtractiveSynth> plain_synth(float wave = 2.0f) {
  auto s = std::make_unique<SubtractiveSynth>();
  s->set_param("osc1_wave", wave);
  s->set_param("osc2_wave", wave);
  s->set_param("osc2_detune", 0.0f);
  s->set_param("cutoff", 20000.0f);
  s->set_param("filter_env_amount", 0.0f);
  // 0.5 ms is 24 samples at 48 kHz, so a note is at full level almost at once unless a test sets a
  // longer attack.
  s->set_param("amp_attack", 0.5f);
  s->set_param("amp_sustain", 100.0f);
  s->set_param("level", 0.0f);
  s->prepare(256, 2, kRate);
  return s;
}

// Packs a message with the status in the lowest byte and the data bytes above it: midi(0xB0, 64,
// 127) gives 0x7F40B0.
std::uint32_t midi(std::uint8_t status, std::uint8_t d1, std::uint8_t d2) {
  return std::uint32_t(status) | (std::uint32_t(d1) << 8) | (std::uint32_t(d2) << 16);
}

// One row of the pitch table. The expected frequency already includes the oscillator 2 offset and
// the bend, so the test body does no pitch arithmetic of its own.
struct PitchCase {
  const char* name;
  std::uint8_t note;
  float wave;
  float osc2_semitones;
  float osc_mix;
  int bend;  // 14-bit value, -1 for none
  double expected_hz;
};

class SynthPitch : public ::testing::TestWithParam<PitchCase> {};

TEST_P(SynthPitch, VoiceRendersTheNotePitch) {
  const auto& c = GetParam();
  auto s = plain_synth(c.wave);
  s->set_param("osc2_semitones", c.osc2_semitones);
  s->set_param("osc_mix", c.osc_mix);
  // Pitch bend sends the low seven bits first: 8192 becomes 0 and 64, 16383 becomes 127 and 127.
  // The bend is queued ahead of the note at the same offset. Status 0xE3 carries channel bits of
  // 3, so the bend has to work on a channel other than the first.
  if (c.bend >= 0) s->midi_event(0, midi(0xE3, std::uint8_t(c.bend & 0x7F), std::uint8_t(c.bend >> 7)));
  s->note_on(0, c.note, 100);
  const Planar out = render(*s, 1, 24000);
  // Skips the first 50 ms and analyses the next 400 ms, which keeps the note's onset out of the
  // spectrum. The tolerance is relative: 0.2 % allows 0.88 Hz at 440 Hz.
  const double hz = testing::peak_frequency(testing::slice(out[0], 2400, 19200), kRate);
  EXPECT_NEAR(hz, c.expected_hz, c.expected_hz * 0.002) << c.name;
}

// An osc_mix of 100 leaves oscillator 2 alone, so its semitone offset decides the peak: +12 gives
// 880 Hz, and -7 multiplies by 2^(-7/12) = 0.66742. Full bend is two semitones, and its upper end
// stops one step short because 16383 is only 8191 above the centre. Note 130 lies outside the MIDI
// range and must sound like 127.
INSTANTIATE_TEST_SUITE_P(
    Notes, SynthPitch,
    ::testing::Values(PitchCase{"a4_sine", 69, 2, 0, 50, -1, 440.0}, PitchCase{"a3_sine", 57, 2, 0, 50, -1, 220.0},
                      PitchCase{"c5_saw", 72, 0, 0, 50, -1, 523.2511}, PitchCase{"a2_square", 45, 1, 0, 50, -1, 110.0},
                      PitchCase{"a4_triangle", 69, 3, 0, 50, -1, 440.0},
                      PitchCase{"osc2_octave_up", 69, 2, 12, 100, -1, 880.0},
                      PitchCase{"osc2_fifth_down", 69, 2, -7, 100, -1, 440.0 * 0.6674199},
                      PitchCase{"note_127", 127, 2, 0, 50, -1, 12543.854},
                      PitchCase{"note_130_as_127", 130, 2, 0, 50, -1, 12543.854},
                      PitchCase{"bend_up", 69, 2, 0, 50, 16383, 440.0 * std::exp2(8191.0 / 8192.0 * 2.0 / 12.0)},
                      PitchCase{"bend_down", 69, 2, 0, 50, 0, 440.0 * std::exp2(-2.0 / 12.0)},
                      PitchCase{"bend_centre", 69, 2, 0, 50, 8192, 440.0}),
    [](const auto& info) { return std::string(info.param.name); });

// Peak level of each 480-sample stretch (10 ms) of a rendered channel.
std::vector<double> peaks(const std::vector<float>& x) {
  std::vector<double> p;
  // An incomplete stretch at the end is dropped, so p[n] covers the time from n x 10 ms to (n + 1)
  // x 10 ms.
  for (std::size_t i = 0; i + 480 <= x.size(); i += 480) p.push_back(testing::peak_abs(testing::slice(x, i, 480)));
  return p;
}

TEST(SubtractiveSynth, AmplitudeEnvelopeFollowsItsTimes) {
  auto s = plain_synth();
  s->set_param("amp_attack", 100.0f);
  s->set_param("amp_decay", 200.0f);
  s->set_param("amp_sustain", 50.0f);
  s->set_param("amp_release", 300.0f);
  s->set_param("osc_mix", 0.0f);  // oscillator 1 alone: the second starts at another phase
  s->note_on(0, 81, 127);
  Planar out = render(*s, 1, std::size_t(0.6 * kRate));
  s->note_off(0, 81);
  const Planar rest = render(*s, 1, std::size_t(0.6 * kRate));
  // Joining the held and released parts puts both on one time axis: 0.6 s is 60 stretches, so
  // p[59] is the last one before the note-off and p[60] the first after it.
  out[0].insert(out[0].end(), rest[0].begin(), rest[0].end());
  const auto p = peaks(out[0]);
  const double full = 0.3;  // oscillator 1.0 x 0.3 x level 0 dB x velocity gain 1

  // Linear attack over 100 ms.
  EXPECT_NEAR(p[4], full * 0.5, full * 0.06);  // 40..50 ms
  EXPECT_NEAR(p[9], full, full * 0.02);        // 90..100 ms
  // The decay covers 60 dB of the way to the sustain level in 200 ms.
  EXPECT_NEAR(p[15], full * (0.5 + 0.5 * std::pow(10.0, -3.0 * 0.05 / 0.2)), full * 0.03);
  // At 400 ms the decay has run for 300 ms, which leaves 10^-4.5 of the distance to the sustain
  // level, far below the tolerance.
  EXPECT_NEAR(p[40], full * 0.5, full * 0.01);  // sustain
  // Release: 60 dB in 300 ms from the note-off at 600 ms.
  EXPECT_NEAR(testing::db(p[75] / p[58]), -60.0 * 0.15 / 0.3, 1.0);
  // p[58] still lies in the sustain, so dividing by it cancels the absolute level. p[89] begins
  // 290 ms after the note-off, where 60 dB per 300 ms gives -58 dB.
  EXPECT_NEAR(testing::db(p[89] / p[58]), -60.0 * 0.29 / 0.3, 1.5);
  EXPECT_EQ(s->active_voices(), 0u);
  // Exact zero, not merely a small value: the voice has gone idle by the last stretch, which
  // starts 590 ms after the note-off.
  EXPECT_EQ(p.back(), 0.0);
}

TEST(SubtractiveSynth, EnvelopeEdges) {
  auto s = plain_synth();
  s->set_param("amp_attack", 0.5f);
  s->note_on(0, 60, 127);
  // Stopping one sample short and then rendering a single one pins the exact sample at which the
  // attack ends. The envelope has to carry on across separate render calls.
  render(*s, 1, 23);
  EXPECT_LT(s->voice(0).amp_level, 1.0f);
  EXPECT_EQ(s->voice(0).amp_stage, EnvStage::Attack);
  render(*s, 1, 1);
  EXPECT_EQ(s->voice(0).amp_level, 1.0f) << "0.5 ms at 48 kHz rises in 24 samples";
  render(*s, 1, 48000);
  EXPECT_EQ(s->voice(0).amp_level, 1.0f) << "a sustain of 100 % holds the level at 1";
  EXPECT_EQ(s->voice(0).amp_stage, EnvStage::Sustain);
}

TEST(SubtractiveSynth, OutputIsTheSameOnEveryChannel) {
  auto s = std::make_unique<SubtractiveSynth>();
  s->prepare(256, 3, kRate);
  s->note_on(0, 48, 100);
  s->note_on(10, 55, 90);
  const Planar out = render(*s, 3, 4096);
  EXPECT_EQ(out[0], out[1]);
  EXPECT_EQ(out[0], out[2]);
  EXPECT_GT(testing::rms(out[0]), 0.01);
}

TEST(SubtractiveSynth, VelocityGain) {
  struct Case {
    std::uint8_t velocity;
    float sensitivity;
    float gain;
  };
  // The expected gain is (1 - s) + s x velocity / 127, with s the sensitivity as a fraction.
  // Velocity 64 at 70 % gives 0.3 + 0.7 x 0.504 = 0.653, and a sensitivity of 0 ignores velocity.
  const Case cases[] = {
      {127, 70, 1.0f}, {64, 70, 0.3f + 0.7f * 64.0f / 127.0f}, {1, 100, 1.0f / 127.0f}, {64, 0, 1.0f}};
  for (const auto& c : cases) {
    auto s = plain_synth();
    s->set_param("velocity", c.sensitivity);
    s->note_on(0, 69, c.velocity);
    render(*s, 1, 1);
    EXPECT_NEAR(s->voice(0).velocity_gain, c.gain, 1e-6f) << int(c.velocity);
    EXPECT_FLOAT_EQ(s->voice(0).target_frequency, 440.0f);
  }
}

TEST(SubtractiveSynth, SeventeenthNoteStealsTheQuietestVoice) {
  auto s = plain_synth();
  s->set_param("amp_attack", 1000.0f);
  // Notes started one after another: the later, the lower in its attack.
  for (std::uint8_t i = 0; i < 16; ++i) s->note_on(std::size_t(i) * 10, std::uint8_t(40 + i), 100);
  // The one-second attack keeps the voices at different levels: after 256 samples voice 0 has
  // risen for all of them, but voice 15, started at offset 150, for only 106.
  render(*s, 1, 256);
  s->note_on(0, 90, 100);
  render(*s, 1, 1);
  EXPECT_EQ(s->voice(15).note, 90);

  // A released voice is taken before any held one, however loud.
  s->note_off(0, 40);
  // Note 40 sits in voice 0, the one that has been rising longest. This render applies the
  // note-off, so the voice is in its release before the next note looks for a place.
  render(*s, 1, 1);
  s->note_on(0, 91, 100);
  render(*s, 1, 1);
  EXPECT_EQ(s->voice(0).note, 91);
  // Voice 15 has a lower level than voice 0 but is still held, so level alone must not decide
  // which voice is taken.
  EXPECT_EQ(s->voice(15).note, 90);
}

TEST(SubtractiveSynth, SameNoteReusesItsVoice) {
  auto s = plain_synth();
  s->set_param("amp_attack", 50.0f);
  s->note_on(0, 64, 100);
  render(*s, 1, 1);
  // A free voice starts oscillator 1 at phase 0 and oscillator 2 at 0.37;
  // one sample in, both have moved by one step.
  const float step = s->voice(0).frequency / kRate;
  EXPECT_NEAR(s->voice(0).phase1, step, 1e-6f);
  EXPECT_NEAR(s->voice(0).phase2, 0.37f + step, 1e-6f);
  render(*s, 1, 999);
  // A copy, because the next render changes the voice. After 1000 of the attack's 2400 samples the
  // level is about 0.42, so a restart from zero would show up as a drop.
  const SynthVoice before = s->voice(0);
  s->note_on(0, 64, 100);
  render(*s, 1, 1);
  EXPECT_EQ(s->active_voices(), 1u);
  EXPECT_GE(s->voice(0).amp_level, before.amp_level) << "the attack goes on from the current level";
  EXPECT_NE(s->voice(0).phase1, 0.0f) << "the phases are not restarted";
  EXPECT_EQ(s->voice(1).amp_stage, EnvStage::Idle);
}

TEST(SubtractiveSynth, SustainPedal) {
  auto s = plain_synth();
  s->midi_event(0, midi(0xB0, 64, 127));
  s->note_on(1, 60, 100);
  s->note_off(100, 60);
  render(*s, 1, 256);
  EXPECT_TRUE(s->pedal_down());
  EXPECT_TRUE(s->voice(0).pedal_held);
  EXPECT_EQ(s->voice(0).amp_stage, EnvStage::Sustain) << "the pedal keeps the note sounding";

  // A new note-on of the pedal-held note takes the same voice.
  s->note_on(0, 60, 100);
  render(*s, 1, 1);
  EXPECT_EQ(s->active_voices(), 1u);
  EXPECT_TRUE(s->voice(0).gate);
  // This note-off comes while the pedal is still down, so the pedal alone keeps the voice from
  // releasing.
  s->note_off(0, 60);
  render(*s, 1, 1);

  // 63 is the highest controller value that counts as pedal up; 64 and above count as down.
  s->midi_event(0, midi(0xB0, 64, 63));
  render(*s, 1, 1);
  EXPECT_FALSE(s->pedal_down());
  EXPECT_EQ(s->voice(0).amp_stage, EnvStage::Release) << "lifting the pedal releases the note";
}

TEST(SubtractiveSynth, MidiMessages) {
  struct Case {
    const char* name;
    std::uint32_t message;
    std::size_t queued;
  };
  const Case cases[] = {
      {"note on is not a MIDI event here", midi(0x90, 60, 100), 0},
      {"aftertouch ignored", midi(0xA0, 60, 100), 0},
      {"pitch bend", midi(0xE0, 0, 64), 1},
      {"sustain", midi(0xB5, 64, 64), 1},
      {"all notes off (120)", midi(0xB0, 120, 0), 1},
      {"all notes off (123)", midi(0xB0, 123, 0), 1},
      {"reset controllers", midi(0xB0, 121, 0), 1},
      {"mod wheel ignored", midi(0xB0, 1, 100), 0},
  };
  for (const auto& c : cases) {
    SubtractiveSynth s;
    // Nothing is rendered here, so the queue length shows directly whether the message was
    // accepted or dropped on arrival.
    s.midi_event(3, c.message);
    EXPECT_EQ(s.pending_events(), c.queued) << c.name;
  }
}

TEST(SubtractiveSynth, ControllersActOnTheVoices) {
  auto s = plain_synth();
  s->note_on(0, 60, 100);
  s->note_on(0, 64, 100);
  s->midi_event(50, midi(0xE0, 0x7F, 0x7F));
  render(*s, 1, 256);
  // Full upward bend is a frequency ratio of 2^(2/12), about 1.122, which lies just above this
  // bound.
  EXPECT_GT(s->bend(), 1.12f);
  s->midi_event(0, midi(0xB0, 121, 0));
  s->midi_event(0, midi(0xB0, 123, 0));
  // Four samples are enough to apply both controllers but too few for the release to fall far,
  // which is what the level check below relies on.
  render(*s, 1, 4);
  EXPECT_EQ(s->bend(), 1.0f);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(s->voice(i).amp_stage, EnvStage::Release);
    EXPECT_GT(s->voice(i).amp_level, 0.5f) << "released, not cut off";
  }
}

TEST(SubtractiveSynth, Glide) {
  auto s = plain_synth();
  s->set_param("glide", 300.0f);
  // The glide time spans three time constants: 300 ms is 14400 samples, so one constant is 4800.
  // The coefficient must follow set_param without another prepare.
  EXPECT_FLOAT_EQ(s->glide_coeff(), std::exp(-1.0f / 4800.0f));
  s->note_on(0, 57, 100);  // 220 Hz
  render(*s, 1, 256);
  s->note_off(0, 57);
  s->note_on(0, 69, 100);  // 440 Hz, gliding from 220 Hz in a free voice
  // Voice 0 is still releasing, so the new note goes to voice 1. One step moves the pitch by only
  // about 0.05 Hz from 220 Hz.
  render(*s, 1, 1);
  EXPECT_EQ(s->voice(1).note, 69);
  EXPECT_NEAR(s->voice(1).frequency, 220.0f, 0.1f);
  // With the sample already rendered this makes 14400, or three time constants. About 11 Hz of the
  // 220 Hz distance remains, so the voice is near 429 Hz.
  render(*s, 1, 4800 * 3 - 1);
  EXPECT_NEAR(s->voice(1).frequency, 440.0f - 220.0f * std::exp(-3.0f), 0.5f);

  auto jump = plain_synth();
  jump->note_on(0, 57, 100);
  render(*jump, 1, 256);
  jump->note_on(0, 69, 100);
  render(*jump, 1, 1);
  EXPECT_FLOAT_EQ(jump->voice(1).frequency, 440.0f) << "without glide a new note jumps to its pitch";
}

TEST(SubtractiveSynth, FilterCutsHighHarmonics) {
  // A saw through a low cutoff keeps its fundamental but loses its upper
  // harmonics; opening the filter brings them back.
  const auto harmonic_ratio = [](float cutoff) {
    auto s = plain_synth(0.0f);
    s->set_param("cutoff", cutoff);
    s->set_param("resonance", 0.0f);
    s->prepare(256, 1, kRate);
    s->note_on(0, 45, 127);  // 110 Hz
    const Planar out = render(*s, 1, 24000);
    // Energy above 2 kHz relative to the whole, through a steep high-pass.
    std::vector<float> hi = out[0];
    FilterSection a, b;
    a.set(design_biquad(FilterKind::HighPass, 2000.0f, 0.7f, 0.0f, kRate));
    // Two identical second-order sections in series make a fourth-order high-pass. They keep their
    // own state, so the samples must pass through in order.
    b.set(a.c);
    for (auto& v : hi) v = b.run(a.run(v));
    return testing::rms(testing::slice(hi, 4800, 19200)) / testing::rms(testing::slice(out[0], 4800, 19200));
  };
  EXPECT_LT(harmonic_ratio(400.0f), 0.1 * harmonic_ratio(20000.0f));
}

TEST(SubtractiveSynth, Oscillator) {
  struct Case {
    const char* name;
    SynthWave wave;
    float phase;
    float increment;
    float value;
    float next_phase;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const Case cases[] = {
      {"sine quarter", SynthWave::Sine, 0.25f, 0.01f, 1.0f, 0.26f},
      {"saw middle", SynthWave::Saw, 0.5f, 0.01f, 0.0f, 0.51f},
      {"square high half", SynthWave::Square, 0.25f, 0.01f, 1.0f, 0.26f},
      {"square low half", SynthWave::Square, 0.75f, 0.01f, -1.0f, 0.76f},
      {"triangle peak", SynthWave::Triangle, 0.25f, 0.01f, 1.0f, 0.26f},
      {"triangle trough", SynthWave::Triangle, 0.75f, 0.01f, -1.0f, 0.76f},
      {"NaN increment: naive value, phase kept", SynthWave::Saw, 0.0f, nan, -1.0f, 0.0f},
      {"increment limited to 0.49", SynthWave::Sine, 0.0f, 0.6f, 0.0f, 0.49f},
  };
  for (const auto& c : cases) {
    float phase = c.phase;
    // The phase is passed by reference: the call returns the value at the current phase, then
    // advances it. An increment of 0.6 therefore leaves the phase at 0.49.
    const float v = SubtractiveSynth::oscillator(phase, c.wave, c.increment);
    EXPECT_NEAR(v, c.value, 1e-5f) << c.name;
    EXPECT_NEAR(phase, c.next_phase, 1e-6f) << c.name;
  }
  // Band-limiting: near the wrap the saw's step is rounded off, so the value
  // lies well inside the naive jump from +1 to -1.
  float phase = 0.995f;
  // The two calls straddle the wrap, with the phase going from 0.995 to 0.005. A naive saw would
  // give 0.99 and then -0.99, and both results must lie at least 0.1 inside that.
  const float before = SubtractiveSynth::oscillator(phase, SynthWave::Saw, 0.01f);
  const float after = SubtractiveSynth::oscillator(phase, SynthWave::Saw, 0.01f);
  EXPECT_LT(before, 0.99f - 0.1f);
  EXPECT_GT(after, -0.99f + 0.1f);
}

TEST(SubtractiveSynth, TailIsTheAmpRelease) {
  SubtractiveSynth s;
  s.set_param("amp_release", 500.0f);
  s.prepare(256, 2, 44100.0f);
  // The tail is counted in samples at the prepared rate: 0.5 s x 44100 = 22050.
  EXPECT_EQ(s.tail(), 22050u);
}

TEST(SubtractiveSynth, EventsAtOffsetsStartInsideTheBlock) {
  auto s = plain_synth();
  s->note_on(100, 69, 127);
  s->note_on(1000, 76, 127);  // beyond the block: applied before its last sample
  const Planar out = render(*s, 1, 256, 256);
  for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(out[0][i], 0.0f);
  EXPECT_NE(out[0][101], 0.0f);
  EXPECT_EQ(s->active_voices(), 2u);

  // A block of no frames still applies its events.
  s->all_notes_off();
  Planar empty = testing::make_planar(1, 0);
  s->process(empty, 0);
  EXPECT_EQ(s->pending_events(), 0u);
  EXPECT_EQ(s->voice(0).amp_stage, EnvStage::Release);
}

TEST(SubtractiveSynth, ResetSilencesEverything) {
  auto s = plain_synth();
  s->note_on(0, 60, 100);
  render(*s, 1, 512);
  // This note is still waiting when reset is called, so reset must drop queued events as well as
  // stop the sounding voice; otherwise the next render would start it.
  s->note_on(0, 62, 100);
  s->reset();
  EXPECT_EQ(s->active_voices(), 0u);
  EXPECT_EQ(s->pending_events(), 0u);
  const Planar out = render(*s, 1, 512);
  EXPECT_EQ(testing::peak_abs(out[0]), 0.0);
}

}  // namespace
}  // namespace dravelin::dsp
