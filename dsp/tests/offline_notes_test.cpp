// Pitch tracking into notes, the pitch detector, and the finishing of
// strip-silence regions.

#include "dsp/offline/notes.hpp"
#include "dsp/offline/regions.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace dravelin::dsp::offline {
namespace {

using test_values::kNaN;

double midi_hz(int note) { return 440.0 * std::pow(2.0, (note - 69) / 12.0); }

// Appends a tone of `seconds` with a few harmonics, as a plucked or bowed
// instrument has, at peak amplitude about `amp`.
void append_tone(std::vector<float>& x, double hz, double seconds, double amp, double rate, bool harmonics) {
  const auto n = std::size_t(seconds * rate);
  for (std::size_t i = 0; i < n; ++i) {
    const double t = double(i) / rate;
    double v = std::sin(2 * std::numbers::pi * hz * t);
    if (harmonics)
      v = 0.6 * v + 0.25 * std::sin(4 * std::numbers::pi * hz * t) + 0.15 * std::sin(6 * std::numbers::pi * hz * t);
    x.push_back(float(amp * v));
  }
}

TEST(OfflinePitch, DetectsTheFundamental) {
  const float rate = 48000;
  for (double hz : {55.0, 110.0, 261.63, 440.0, 987.77, 1500.0}) {
    std::vector<float> frame;
    append_tone(frame, hz, 0.046, 0.5, rate, true);
    const auto found = detect_pitch(frame, rate, 50, 1600, 0.15f);
    ASSERT_TRUE(found) << hz;
    EXPECT_NEAR(*found, hz, hz * 0.003) << hz;
  }
}

TEST(OfflinePitch, FindsNothingWhereThereIsNoPitch) {
  std::vector<float> tone;
  append_tone(tone, 440, 0.05, 0.5, 48000, false);
  EXPECT_FALSE(detect_pitch(std::span(tone).first(63), 48000, 50, 1600, 0.15f));
  EXPECT_TRUE(detect_pitch(std::span(tone).first(2000), 48000, 50, 1600, 0.15f));
  for (float rate : {0.0f, -48000.0f, kNaN, std::numeric_limits<float>::infinity()})
    EXPECT_FALSE(detect_pitch(tone, rate, 50, 1600, 0.15f)) << rate;
  // Noise has no lag that repeats it.
  std::vector<float> noise(2208);
  std::uint32_t s = 99;
  for (float& v : noise) {
    s = s * 1664525u + 1013904223u;
    v = float(s >> 8) / 8388608.0f - 1.0f;
  }
  EXPECT_FALSE(detect_pitch(noise, 48000, 50, 1600, 0.15f));
  // A lag range too narrow to search: 1000 Hz to 1001 Hz at 48 kHz.
  EXPECT_FALSE(detect_pitch(tone, 48000, 1000, 1000, 0.15f));
}

TEST(OfflineNotes, OneSecondOfA) {
  struct Case {
    double amp;
    std::uint8_t velocity;
  };
  for (const Case& k : {Case{1.0, 127}, Case{0.5, 101}, Case{0.1, 52}}) {
    std::vector<float> x;
    append_tone(x, 440, 1.0, k.amp, 48000, false);
    const auto notes = audio_to_notes(x, 48000);
    ASSERT_EQ(notes.size(), 1u) << k.amp;
    EXPECT_EQ(notes[0], (DetectedNote{0, 48000, 69, k.velocity})) << k.amp;
  }
}

TEST(OfflineNotes, ReturnsTheNotesOfAMelody) {
  // A phrase of notes of different lengths, with rests, a repeated note and
  // a semitone step, each tone with harmonics.
  const double rate = 44100;
  struct Tone {
    int note;  // -1: rest
    double seconds;
  };
  const Tone melody[] = {{60, 0.3}, {62, 0.3}, {64, 0.45}, {-1, 0.15}, {64, 0.3}, {65, 0.3},
                         {67, 0.6}, {-1, 0.2}, {72, 0.25}, {71, 0.25}, {45, 0.5}, {-1, 0.1}};
  std::vector<float> x;
  std::vector<std::pair<int, double>> expected;  // note, start in seconds
  for (const Tone& t : melody) {
    if (t.note >= 0) expected.emplace_back(t.note, double(x.size()) / rate);
    if (t.note < 0)
      x.resize(x.size() + std::size_t(t.seconds * rate), 0.0f);
    else
      append_tone(x, midi_hz(t.note), t.seconds, 0.4, rate, true);
  }
  const auto notes = audio_to_notes(x, float(rate));
  ASSERT_EQ(notes.size(), expected.size());
  const double frame = std::trunc(0.046 * rate) / rate;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    EXPECT_EQ(notes[i].pitch, expected[i].first) << i;
    EXPECT_NEAR(double(notes[i].start) / rate, expected[i].second, frame) << i;
    EXPECT_GT(notes[i].end, notes[i].start) << i;
    if (i > 0) {
      EXPECT_LE(notes[i - 1].end, notes[i].start) << i;
    }
  }
}

TEST(OfflineNotes, ConsecutiveTonesSplitWhereTheFramesChange) {
  std::vector<float> x;
  append_tone(x, midi_hz(69), 0.5, 0.5, 48000, false);
  append_tone(x, midi_hz(70), 0.5, 0.5, 48000, false);
  const auto notes = audio_to_notes(x, 48000);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].pitch, 69);
  EXPECT_EQ(notes[1].pitch, 70);
  EXPECT_EQ(notes[1].end, x.size());
  // The first note ends at the start of the first frame that is not voiced
  // at its pitch: a multiple of the hop, and where the second begins unless
  // frames between the two were unvoiced.
  EXPECT_EQ(notes[0].end % 552, 0u);
  EXPECT_LE(notes[0].end, notes[1].start);
  EXPECT_NEAR(double(notes[0].end), 24000.0, 2208.0);
}

TEST(OfflineNotes, QuietShortOrMissingAudioGivesNoNotes) {
  std::vector<float> silence(48000, 0.0f);
  EXPECT_TRUE(audio_to_notes(silence, 48000).empty());
  std::vector<float> quiet;
  append_tone(quiet, 440, 1.0, 0.014, 48000, false);  // RMS just below 0.01
  EXPECT_TRUE(audio_to_notes(quiet, 48000).empty());
  // A tone that fills two frames (W = 2208, hop = 552 at 48 kHz) is too
  // short; three frames make a note.
  std::vector<float> tone;
  append_tone(tone, 440, 1.0, 0.5, 48000, false);
  EXPECT_TRUE(audio_to_notes(std::span(tone).first(2208 + 552), 48000).empty());
  EXPECT_TRUE(audio_to_notes(std::span(tone).first(2208 + 2 * 552 - 1), 48000).empty());
  EXPECT_EQ(audio_to_notes(std::span(tone).first(2208 + 2 * 552), 48000),
            (std::vector<DetectedNote>{{0, 3312, 69, 101}}));
  EXPECT_TRUE(audio_to_notes(std::vector<float>(2207, 0.5f), 48000).empty());
  EXPECT_TRUE(audio_to_notes({}, 48000).empty());
  // NaN samples make their frames unvoiced rather than breaking anything.
  std::vector<float> dirty;
  append_tone(dirty, 440, 1.0, 0.5, 48000, false);
  for (std::size_t i = 20000; i < 20010; ++i) dirty[i] = kNaN;
  const auto split = audio_to_notes(dirty, 48000);
  ASSERT_EQ(split.size(), 2u);
  EXPECT_EQ(split[0].pitch, 69);
  EXPECT_EQ(split[1].pitch, 69);
}

TEST(OfflineNotes, UnusableRatesCountAs48k) {
  std::vector<float> x;
  append_tone(x, 440, 0.5, 0.5, 48000, false);
  const auto at48 = audio_to_notes(x, 48000);
  ASSERT_EQ(at48.size(), 1u);
  for (float rate : {0.0f, kNaN, -1.0f, std::numeric_limits<float>::infinity()})
    EXPECT_EQ(audio_to_notes(x, rate), at48) << rate;
  // No lower limit: at 1000 Hz frames are 256 samples (the minimum) and a
  // 100 Hz tone is still found.
  std::vector<float> low;
  append_tone(low, 100, 2.0, 0.5, 1000, false);
  const auto notes = audio_to_notes(low, 1000);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].pitch, 43);  // 98 Hz is G2 (43), 100 Hz rounds to it
}

TEST(OfflineRegions, FinishingPadsAndMerges) {
  struct Case {
    const char* name;
    RegionScan scan;
    std::uint64_t pre, post;
    std::vector<Region> expected;
  };
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const Case cases[] = {
      {"padded regions merge and stop at the end", {{{1000, 2000}, {2100, 2550}}, {}, 0, 2600}, 50, 80, {{950, 2600}}},
      {"an open region closes after the last loud sample", {{}, 500, 799, 10000}, 0, 0, {{500, 800}}},
      {"the open region is padded too", {{{100, 200}}, 500, 799, 10000}, 10, 20, {{90, 220}, {490, 820}}},
      {"starts stop at 0", {{{30, 60}}, {}, 0, 100}, 50, 0, {{0, 60}}},
      {"touching after padding merges", {{{100, 200}, {250, 300}}, {}, 0, 1000}, 25, 25, {{75, 325}}},
      {"apart after padding stays apart", {{{100, 200}, {252, 300}}, {}, 0, 1000}, 25, 25, {{75, 225}, {227, 325}}},
      {"nothing found", {{}, {}, 0, 1000}, 10, 10, {}},
      {"ends saturate", {{}, 5, max, max}, 0, 10, {{5, max}}},
      {"a contained region is absorbed", {{{100, 900}, {200, 300}}, {}, 0, 1000}, 0, 0, {{100, 900}}},
  };
  for (const Case& k : cases) EXPECT_EQ(finish_regions(k.scan, k.pre, k.post), k.expected) << k.name;
}

}  // namespace
}  // namespace dravelin::dsp::offline
