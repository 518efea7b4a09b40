// Tempo map conversions and edits, note values and grid values.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "model/tempo.hpp"
#include "test_limits.hpp"

namespace dravelin::model {
namespace {

using test_limits::kMax;
using test_limits::kMin;
using test_limits::kInf;
using test_limits::kNaN;

// Fills both lists directly, without the checks of set_tempo and set_meter or the repair of
// sanitize. Tests can therefore build maps that are empty, unsorted or hold invalid values.
TempoMap make_map(std::vector<TempoEvent> tempos, std::vector<MeterEvent> meters) {
  TempoMap m;
  m.tempos = std::move(tempos);
  m.meters = std::move(meters);
  return m;
}

TEST(TempoMap, DefaultMapIs120Bpm44) {
  const TempoMap m;
  EXPECT_EQ(m.tempos, (std::vector<TempoEvent>{{0, 120.0}}));
  EXPECT_EQ(m.meters, (std::vector<MeterEvent>{{0, 4, 4}}));
}

TEST(TempoMap, MeterLengths) {
  struct Case {
    std::uint32_t n, d;
    std::int64_t beat, bar;
  };
  // A beat is 3840 ticks divided by the denominator and a bar is the numerator times the beat: 6/8
  // gives 480 and 2880. With a denominator of 8192 the division would give 0, so the beat is held
  // at 1 tick and seven of them make a bar of 7.
  const Case cases[] = {{4, 4, 960, 3840},  {6, 8, 480, 2880},  {3, 2, 1920, 5760},
                        {1, 1, 3840, 3840}, {64, 64, 60, 3840}, {0, 0, 3840, 3840},  // unrepaired values fall back to 1
                        {7, 8192, 1, 7}};
  for (const Case& c : cases) {
    const MeterEvent m{0, c.n, c.d};
    EXPECT_EQ(m.beat_ticks(), c.beat) << c.n << "/" << c.d;
    EXPECT_EQ(m.bar_ticks(), c.bar) << c.n << "/" << c.d;
  }
}

// ---- Conversions between samples and ticks ----

TEST(TempoMap, SamplesAndTicks) {
  // At 120 bpm and 48000 samples per second a quarter note of 960 ticks lasts 24000 samples, so
  // one tick is 25 samples. Most of the sample numbers in these tests follow from that.
  const TempoMap plain;
  // The change at tick 3840 falls on sample 96000; after it a tick lasts 50 samples. Sample 288000
  // is thus (288000 - 96000) / 50 = 3840 ticks past the change, at tick 7680.
  const TempoMap two_tempos = make_map({{0, 120}, {3840, 60}}, {{0, 4, 4}});
  const TempoMap late_first = make_map({{100, 60}}, {{0, 4, 4}});  // the first tempo counts from tick 0
  // Without any events the conversion works as if the tempo were 120 bpm.
  const TempoMap empty = make_map({}, {});
  struct Case {
    const TempoMap* map;
    std::int64_t sample;
    std::int64_t tick;
  };
  // Pairs that convert both ways.
  // clang-format off
  const Case exact[] = {
      {&plain, 0, 0},         {&plain, 24000, 960},      {&plain, 96000, 3840},   {&plain, -25, -1},
      {&two_tempos, 96000, 3840}, {&two_tempos, 96050, 3841}, {&two_tempos, 288000, 7680},
      {&two_tempos, 72000, 2880}, {&late_first, 48000, 960}, {&empty, 24000, 960},
  };
  // clang-format on
  for (const Case& c : exact) {
    SCOPED_TRACE(c.sample);
    EXPECT_EQ(c.map->sample_to_tick(c.sample, 48000), c.tick);
    EXPECT_EQ(c.map->tick_to_sample(c.tick, 48000), c.sample);
  }
  // Rounding half away from zero, and saturation.
  EXPECT_EQ(plain.sample_to_tick(12, 48000), 0);
  // 13 / 25 is 0.52 and rounds to 1, while 12 / 25 is 0.48 and rounds to 0. The negative case
  // mirrors the positive one.
  EXPECT_EQ(plain.sample_to_tick(13, 48000), 1);
  EXPECT_EQ(plain.sample_to_tick(-13, 48000), -1);
  EXPECT_DOUBLE_EQ(plain.sample_to_tick_f64(12, 48000), 0.48);
  // 95999 / 25 is 3839.96, so a sample just before the tempo change already rounds to the tick of
  // the change.
  EXPECT_EQ(two_tempos.sample_to_tick(95999, 48000), 3840);
  EXPECT_EQ(plain.tick_to_sample(1, 44100), 23);  // 22.96875
  // Multiplying by 25 samples per tick would overflow here; the result stays at the end of the
  // range instead of wrapping.
  EXPECT_EQ(plain.tick_to_sample(kMax, 48000), kMax);
  EXPECT_EQ(plain.tick_to_sample(kMin, 48000), kMin);
  // A sample rate of 0 gives 0 in both directions rather than a division by zero.
  EXPECT_EQ(plain.sample_to_tick(0, 0), 0);
  EXPECT_EQ(plain.tick_to_sample(960, 0), 0);
}

// ---- Bars, beats and ticks ----

TEST(TempoMap, TickToBbt) {
  const TempoMap plain;
  const TempoMap mid_bar = make_map({{0, 120}}, {{0, 4, 4}, {1000, 3, 4}});  // change inside bar 1
  // Three bars of 3/4 take 3 * 2880 = 8640 ticks, so the change lies exactly on a bar line and no
  // bar is cut short.
  const TempoMap odd = make_map({{0, 120}}, {{0, 3, 4}, {8640, 6, 8}});      // 6/8 from bar 4
  struct Case {
    const TempoMap* map;
    std::int64_t tick;
    BarBeatTick bbt;
  };
  // Bars and beats count from 1 and ticks from 0. Before tick 0 the division rounds down, so the
  // beat and tick stay in their normal range: tick -1 is the last tick of bar 0, not a negative
  // tick of bar 1. The rows at both ends of the integer range check that the bar number is found
  // without overflow.
  const Case cases[] = {
      {&plain, 0, {1, 1, 0}},
      {&plain, 959, {1, 1, 959}},
      {&plain, 960, {1, 2, 0}},
      {&plain, 3840, {2, 1, 0}},
      {&plain, -1, {0, 4, 959}},
      {&plain, -3840, {0, 1, 0}},
      {&plain, -3841, {-1, 4, 959}},
      {&plain, kMax, {2401919801264265, 3, 127}},
      {&plain, kMin, {-2401919801264264, 2, 832}},
      {&mid_bar, 999, {1, 2, 39}},
      {&mid_bar, 1000, {2, 1, 0}},  // the partial bar counts as a whole one
      {&mid_bar, 1960, {2, 2, 0}},
      {&mid_bar, 3880, {3, 1, 0}},
      {&odd, 8639, {3, 3, 959}},
      {&odd, 8640, {4, 1, 0}},
      {&odd, 9120, {4, 2, 0}},
      {&odd, 11520, {5, 1, 0}},
      {&odd, -1, {0, 3, 959}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tick);
    EXPECT_EQ(c.map->tick_to_bbt(c.tick), c.bbt);
  }
}

// The inverse of the bar part of tick_to_bbt, including the rule that a bar cut short by a meter
// change counts as a whole bar.
TEST(TempoMap, BarToTick) {
  const TempoMap plain;
  // Bar 1 is cut off at tick 1000, so bar 2 starts there and bar 3 follows one 3/4 bar later, at
  // 1000 + 2880 = 3880.
  const TempoMap mid_bar = make_map({{0, 120}}, {{0, 4, 4}, {1000, 3, 4}});
  const TempoMap odd = make_map({{0, 120}}, {{0, 3, 4}, {8640, 6, 8}});
  // The first meter counts from tick 0 even though its event is at 960: bar 2 starts at 2880, the
  // length of one 3/4 bar.
  const TempoMap late_first = make_map({{0, 120}}, {{960, 3, 4}});
  const TempoMap empty = make_map({}, {});
  struct Case {
    const TempoMap* map;
    std::int64_t bar;
    std::int64_t tick;
  };
  // Bars before the first extend backwards with the first meter, which puts bar 0 of the 3/4 map
  // at -2880. An empty map counts in 4/4, and bar numbers whose tick does not fit stop at the ends
  // of the range.
  const Case cases[] = {
      {&plain, 1, 0},       {&plain, 2, 3840},   {&plain, 0, -3840},     {&plain, -1, -7680}, {&plain, kMin, kMin},
      {&plain, kMax, kMax}, {&mid_bar, 2, 1000}, {&mid_bar, 3, 3880},    {&odd, 3, 5760},     {&odd, 4, 8640},
      {&odd, 5, 11520},     {&odd, 0, -2880},    {&late_first, 2, 2880}, {&empty, 3, 7680},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bar);
    EXPECT_EQ(c.map->bar_to_tick(c.bar), c.tick);
  }
}

TEST(TempoMap, BbtToSample) {
  const TempoMap plain;
  const TempoMap odd = make_map({{0, 120}}, {{0, 3, 4}, {8640, 6, 8}});
  struct Case {
    const TempoMap* map;
    BarBeatTick bbt;
    std::int64_t sample;
  };
  // A beat below 1 is taken as beat 1, so even the smallest integer lands on the bar line. Ticks
  // may be negative and move the position back: -25 ticks are -625 samples. A beat above the meter
  // simply runs on, so beat 5 of bar 1 is the start of bar 2.
  const Case cases[] = {
      {&plain, {2, 1, 0}, 96000},
      {&plain, {1, 5, 0}, 96000},  // beats are not wrapped
      {&plain, {1, 0, 0}, 0},
      {&plain, {1, kMin, 0}, 0},
      {&plain, {1, 1, -25}, -625},
      {&plain, {0, 1, 0}, -96000},
      {&plain, {kMax, kMax, kMax}, kMax},
      {&odd, {4, 2, 0}, 228000},  // beat of the 6/8 bar: 480 ticks
      {&odd, {3, 2, 0}, 168000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sample);
    EXPECT_EQ(c.map->bbt_to_sample(c.bbt, 48000), c.sample);
  }
}

// ---- Edits ----

TEST(TempoMap, SetTempo) {
  struct Case {
    std::int64_t tick;
    double bpm;
    std::vector<TempoEvent> result;  // empty: refused
    const char* message;
  };
  // Tempos from 5 to 1000 are accepted, both ends included. A tick before 0 is moved to 0, where
  // it replaces the first event: -10 with 100 bpm changes the 120. Any other new tick is inserted
  // in order, and the events around it keep their tempos.
  const Case cases[] = {
      {3840, 90, {{0, 120}, {1920, 100}, {3840, 90}}, nullptr},
      {1920, 75, {{0, 120}, {1920, 75}}, nullptr},  // replaces the event there
      {-10, 100, {{0, 100}, {1920, 100}}, nullptr},
      {960, 1000, {{0, 120}, {960, 1000}, {1920, 100}}, nullptr},
      {960, 5, {{0, 120}, {960, 5}, {1920, 100}}, nullptr},
      {7680, 80, {{0, 120}, {1920, 100}, {7680, 80}}, nullptr},
      {960, 4.9, {}, "invalid tempo 4.9"},
      {960, 1000.5, {}, "invalid tempo 1000.5"},
      {960, -120, {}, "invalid tempo -120"},
      {960, kNaN, {}, "invalid tempo NaN"},
      {960, kInf, {}, "invalid tempo inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bpm);
    TempoMap m = make_map({{0, 120}, {1920, 100}}, {{0, 4, 4}});
    const TempoMap before = m;
    const auto r = m.set_tempo(c.tick, c.bpm);
    if (c.message) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.message);
      EXPECT_TRUE(std::holds_alternative<TimeError::InvalidTempo>(r.error().kind));
      // A refused tempo leaves the whole map as it was, so a caller can report the error and go on
      // with the same map.
      EXPECT_EQ(m, before);
    } else {
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(m.tempos, c.result);
    }
  }
}

TEST(TempoMap, SetMeter) {
  struct Case {
    std::vector<MeterEvent> before;
    std::int64_t tick;
    std::uint32_t n, d;
    std::vector<MeterEvent> after;
  };
  // In the first case the 3/4 change at tick 7680 is the start of bar 3. With 6/8 from bar 1 a bar
  // is 2880 ticks, so bar 3 now starts at 5760 and the change moves there. In the second case the
  // shift carries on: bar 2 moves to 1920, and one 3/4 bar later bar 3 moves to 4800.
  const Case cases[] = {
      // Later changes keep their bar numbers while their ticks move.
      {{{0, 4, 4}, {7680, 3, 4}}, 100, 6, 8, {{0, 6, 8}, {5760, 3, 4}}},
      {{{0, 4, 4}, {3840, 3, 4}, {6720, 5, 8}}, 0, 2, 4, {{0, 2, 4}, {1920, 3, 4}, {4800, 5, 8}}},
      {{{0, 4, 4}, {7680, 3, 4}}, 5000, 2, 4, {{0, 4, 4}, {3840, 2, 4}, {5760, 3, 4}}},
      // The change goes to the start of the bar holding the tick.
      {{{0, 4, 4}}, 5000, 5, 4, {{0, 4, 4}, {3840, 5, 4}}},
      {{{0, 4, 4}}, 3840, 5, 4, {{0, 4, 4}, {3840, 5, 4}}},
      {{{0, 4, 4}, {3840, 3, 4}}, 10000, 7, 8, {{0, 4, 4}, {3840, 3, 4}, {9600, 7, 8}}},
      {{{0, 4, 4}}, -50, 3, 4, {{0, 3, 4}}},
      {{{0, 4, 4}, {3840, 3, 4}}, 3840, 7, 8, {{0, 4, 4}, {3840, 7, 8}}},
      {{{0, 4, 4}}, 0, 64, 64, {{0, 64, 64}}},
      {{{0, 4, 4}}, 0, 1, 1, {{0, 1, 1}}},
      {{}, 0, 3, 4, {{0, 3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.tick << " " << c.n << "/" << c.d);
    TempoMap m = make_map({{0, 120}}, c.before);
    ASSERT_TRUE(m.set_meter(c.tick, c.n, c.d).has_value());
    EXPECT_EQ(m.meters, c.after);
  }
  TempoMap m;
  ASSERT_TRUE(m.set_meter(5000, 5, 4));
  // Tick 5000 lies in bar 2, so the 5/4 meter starts at 3840. One bar of 4800 ticks later, bar 3
  // starts at 8640.
  EXPECT_EQ(m.bar_to_tick(3), 8640);
}

TEST(TempoMap, SetMeterRefusesInvalidMeters) {
  struct Case {
    std::uint32_t n, d;
    const char* message;
  };
  // The numerator must be 1 to 64, and the denominator a power of two no larger than 64. So 96
  // fails as no power of two, and 128 and 256 fail as too large.
  const Case cases[] = {{7, 128, "invalid meter 7/128"}, {0, 4, "invalid meter 0/4"}, {65, 4, "invalid meter 65/4"},
                        {4, 3, "invalid meter 4/3"},     {4, 0, "invalid meter 4/0"}, {4, 256, "invalid meter 4/256"},
                        {4, 96, "invalid meter 4/96"}};
  for (const Case& c : cases) {
    // Tick 5000 belongs to the bar at 3840, where a meter event already exists. The comparison
    // with before shows that this event is not replaced when the new meter is refused.
    TempoMap m = make_map({{0, 120}}, {{0, 4, 4}, {3840, 3, 4}});
    const TempoMap before = m;
    const auto r = m.set_meter(5000, c.n, c.d);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), TimeError::invalid_meter(c.n, c.d));
    EXPECT_EQ(r.error().message(), c.message);
    EXPECT_EQ(m, before);
  }
}

TEST(TempoMap, ScaleTempos) {
  struct Case {
    double factor;
    std::vector<double> result;  // empty: refused
    const char* message;
  };
  // Every product must pass the same limits as a single tempo, and the message names the product
  // that failed, not the factor.
  const Case cases[] = {
      {2.0, {240, 180}, nullptr},       {0.5, {60, 45}, nullptr},
      {10.0, {}, "invalid tempo 1200"},  // the first refused product
      {0.05, {}, "invalid tempo 4.5"},   // 120 * 0.05 = 6 passes, 90 * 0.05 does not
      {kNaN, {}, "invalid tempo NaN"},  {-1.0, {}, "invalid tempo -120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.factor);
    TempoMap m = make_map({{0, 120}, {3840, 90}}, {{0, 4, 4}});
    const TempoMap before = m;
    const auto r = m.scale_tempos(c.factor);
    if (c.message) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), c.message);
      // With a factor of 0.05 the first tempo passes and the second fails. The first must not stay
      // scaled, so either all tempos change or none do.
      EXPECT_EQ(m, before);
    } else {
      ASSERT_TRUE(r.has_value());
      ASSERT_EQ(m.tempos.size(), 2u);
      EXPECT_EQ(m.tempos[0], (TempoEvent{0, c.result[0]}));
      // Scaling changes the tempos only; events keep their ticks, so the music stays on the same
      // bars.
      EXPECT_EQ(m.tempos[1], (TempoEvent{3840, c.result[1]}));
    }
  }
}

TEST(TempoMap, Create) {
  const auto ok = TempoMap::create(100, 7, 8);
  ASSERT_TRUE(ok.has_value());
  // The new map has exactly one event in each list, both at tick 0.
  EXPECT_EQ(*ok, make_map({{0, 100}}, {{0, 7, 8}}));
  EXPECT_EQ(TempoMap::create(4, 7, 128).error(), TimeError::invalid_tempo(4));  // tempo checked first
  EXPECT_EQ(TempoMap::create(100, 7, 128).error(), TimeError::invalid_meter(7, 128));
  EXPECT_EQ(TempoMap::create(kNaN, 4, 4).error().message(), "invalid tempo NaN");
}

TEST(TempoMap, Sanitize) {
  struct Case {
    std::vector<TempoEvent> tempos_in;
    std::vector<MeterEvent> meters_in;
    std::vector<TempoEvent> tempos_out;
    std::vector<MeterEvent> meters_out;
  };
  // Events with an invalid value or a negative tick are dropped and the rest sorted by tick. Where
  // two share a tick, the one listed first wins: 90 beats 100 at tick 960. If nothing is left at
  // tick 0, the earliest remaining value is copied there, which is why 90 appears twice in the
  // first case. A list left with no events becomes 120 bpm or 4/4.
  const Case cases[] = {
      {{{960, 90}, {0, 4000}, {960, 100}, {-5, 120}}, {{0, 4, 4}}, {{0, 90}, {960, 90}}, {{0, 4, 4}}},
      {{{0, kNaN}, {10, 4.99}, {20, kInf}}, {}, {{0, 120}}, {{0, 4, 4}}},
      {{{0, 5}, {0, 1000}},
       {{-1, 3, 4}, {1920, 3, 4}, {960, 6, 8}, {960, 5, 4}, {0, 0, 4}, {100, 4, 3}},
       {{0, 5}},
       {{0, 6, 8}, {960, 6, 8}, {1920, 3, 4}}},
      {{{3840, 60}, {1920, 90}}, {{7680, 65, 4}, {3840, 2, 128}}, {{0, 90}, {1920, 90}, {3840, 60}}, {{0, 4, 4}}},
  };
  for (const Case& c : cases) {
    TempoMap m = make_map(c.tempos_in, c.meters_in);
    m.sanitize();
    EXPECT_EQ(m.tempos, c.tempos_out);
    EXPECT_EQ(m.meters, c.meters_out);
    const TempoMap once = m;
    m.sanitize();
    // A second repair must change nothing, since the first one already leaves a map that meets
    // every rule.
    EXPECT_EQ(m, once);
  }
}

// ---- Note values and grid values ----

using G = GridValue;

// Builds a note grid value. Dotted multiplies the length by 3/2 and triplet by 2/3, so setting
// both gives the plain length again.
G note(NoteValue v, bool dotted = false, bool triplet = false) { return G{G::Note{v, dotted, triplet}}; }

TEST(GridValue, StepAt) {
  const TempoMap plain;
  // At sample 84000, tick 3360, a quarter note spans the tempo change: 480 ticks at 25 samples and
  // 480 at 50 make 12000 + 24000 = 36000. The step is measured from the position and is not a
  // fixed length.
  const TempoMap two_tempos = make_map({{0, 120}, {3840, 60}}, {{0, 4, 4}});
  // Sample 225000 is tick 9000, inside the 7/8 part. A bar there is 7 * 480 = 3360 ticks, or 84000
  // samples.
  const TempoMap three_four = make_map({{0, 120}}, {{0, 3, 4}, {8640, 7, 8}});
  struct Case {
    G grid;
    const TempoMap* map;
    std::int64_t position;
    std::uint32_t sample_rate;
    FrameRate rate;
    std::int64_t step;
  };
  // Out-of-range values are pulled into range, and the step is at least 1 sample, so code that
  // advances by it makes progress. Seconds are held between 0.00001 and 3600: 0 gives 0.48
  // samples, raised to 1 at 48000, but 7.68, rounded to 8, at 768000. Not a number acts like the
  // lower end and infinity like the upper. Frames are held between 1 and 1000000, and the product
  // is rounded to whole samples.
  const Case cases[] = {
      {note(NoteValue::Bar), &plain, 0, 48000, FrameRate::Fps30, 96000},
      {note(NoteValue::Half), &plain, 0, 48000, FrameRate::Fps30, 48000},
      {note(NoteValue::Quarter), &plain, 5, 48000, FrameRate::Fps30, 24000},
      {note(NoteValue::Eighth), &plain, 0, 48000, FrameRate::Fps30, 12000},
      {note(NoteValue::Eighth, false, true), &plain, 0, 48000, FrameRate::Fps30, 8000},  // 320 ticks
      {note(NoteValue::Sixteenth, true), &plain, 0, 48000, FrameRate::Fps30, 9000},      // 360 ticks
      {note(NoteValue::ThirtySecond), &plain, 0, 48000, FrameRate::Fps30, 3000},
      {note(NoteValue::SixtyFourth), &plain, 0, 48000, FrameRate::Fps30, 1500},
      {note(NoteValue::SixtyFourth, false, true), &plain, 0, 48000, FrameRate::Fps30, 1000},
      {note(NoteValue::Quarter, true), &plain, 0, 48000, FrameRate::Fps30, 36000},        // 1440 ticks
      {note(NoteValue::Quarter, true, true), &plain, 0, 48000, FrameRate::Fps30, 24000},  // 960 ticks
      {note(NoteValue::Bar, true, true), &plain, 0, 48000, FrameRate::Fps30, 96000},      // 5760 -> 3840
      {note(NoteValue::Bar), &three_four, 0, 48000, FrameRate::Fps30, 72000},
      {note(NoteValue::Bar), &three_four, 225000, 48000, FrameRate::Fps30, 84000},     // bar of 7/8
      {note(NoteValue::Quarter), &two_tempos, 84000, 48000, FrameRate::Fps30, 36000},  // across the change
      {note(NoteValue::Quarter), &plain, 0, 0, FrameRate::Fps30, 1},
      {G{G::Seconds{0.5}}, &plain, 0, 48000, FrameRate::Fps30, 24000},
      {G{G::Seconds{0.0}}, &plain, 0, 48000, FrameRate::Fps30, 1},  // 0.48 samples
      {G{G::Seconds{-3}}, &plain, 0, 48000, FrameRate::Fps30, 1},
      {G{G::Seconds{0.0}}, &plain, 0, 768000, FrameRate::Fps30, 8},  // 7.68 samples
      {G{G::Seconds{7200}}, &plain, 0, 48000, FrameRate::Fps30, 172800000},
      {G{G::Seconds{kInf}}, &plain, 0, 48000, FrameRate::Fps30, 172800000},
      {G{G::Seconds{kNaN}}, &plain, 0, 48000, FrameRate::Fps30, 1},
      {G{G::Frames{1}}, &plain, 0, 48000, FrameRate::Fps29_97, 1602},  // 1601.6
      {G{G::Frames{1}}, &plain, 0, 48000, FrameRate::Fps23_976, 2002},
      {G{G::Frames{3}}, &plain, 0, 48000, FrameRate::Fps24, 6000},
      {G{G::Frames{0}}, &plain, 0, 48000, FrameRate::Fps30, 1600},
      {G{G::Frames{-5}}, &plain, 0, 48000, FrameRate::Fps30, 1600},
      {G{G::Frames{2000000}}, &plain, 0, 48000, FrameRate::Fps30, 1600000000},
      {G{G::Samples{7}}, &plain, 0, 48000, FrameRate::Fps30, 7},
      {G{G::Samples{0}}, &plain, 0, 48000, FrameRate::Fps30, 1},
      {G{G::Samples{-5}}, &plain, 0, 48000, FrameRate::Fps30, 1},
      {G{G::Samples{kMax}}, &plain, 0, 48000, FrameRate::Fps30, kMax},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.grid.label());
    EXPECT_EQ(c.grid.step_at(c.position, c.sample_rate, *c.map, c.rate), c.step);
  }
}

TEST(GridValue, FloorSnapNext) {
  const TempoMap plain;
  // The change at tick 1000 is sample 25000, and the 3/4 bar that starts there lasts 72000
  // samples, so the following line is at 97000.
  const TempoMap mid_bar = make_map({{0, 120}}, {{0, 4, 4}, {1000, 3, 4}});
  struct Case {
    G grid;
    const TempoMap* map;
    std::int64_t position;
    // floor is the last line at or before the position and next is the first line strictly after
    // it, so on a line floor returns the position itself. snap picks the nearer of the two.
    std::int64_t floor, snap, next;
  };
  // Lasts 1440 ticks, or 36000 samples, and does not divide a 4/4 bar evenly. The last gap of a
  // bar, from 72000 to 96000, is therefore only 24000 wide and its middle is 84000.
  const G dotted_quarter = note(NoteValue::Quarter, true);
  // Position -1 lies in bar 0, which starts at -96000, so its lines are -96000, -60000 and -24000.
  // At the ends of the integer range a line that does not fit is replaced by the limit itself:
  // above the last multiple of 10 the next line becomes kMax, and snapping kMax returns it
  // unchanged.
  const Case cases[] = {
      // Dotted quarters restart at each bar line: 0, 36000, 72000, then 96000.
      {dotted_quarter, &plain, 0, 0, 0, 36000},
      {dotted_quarter, &plain, 18000, 0, 0, 36000},  // a tie goes to the earlier line
      {dotted_quarter, &plain, 18001, 0, 36000, 36000},
      {dotted_quarter, &plain, 36000, 36000, 36000, 72000},
      {dotted_quarter, &plain, 72000, 72000, 72000, 96000},
      {dotted_quarter, &plain, 84000, 72000, 72000, 96000},
      {dotted_quarter, &plain, 84001, 72000, 96000, 96000},
      {dotted_quarter, &plain, 95999, 72000, 96000, 96000},
      {dotted_quarter, &plain, 96000, 96000, 96000, 132000},
      {dotted_quarter, &plain, -1, -24000, 0, 0},
      {note(NoteValue::Quarter), &plain, 24012, 24000, 24000, 48000},
      // A meter change inside a bar starts a new bar line there.
      {note(NoteValue::Bar), &mid_bar, 24975, 0, 25000, 97000},  // one step from here passes 25000
      {note(NoteValue::Bar), &mid_bar, 25000, 25000, 25000, 97000},
      {G{G::Samples{10}}, &plain, -1, -10, 0, 0},
      {G{G::Samples{10}}, &plain, 25, 20, 20, 30},
      {G{G::Samples{10}}, &plain, 26, 20, 30, 30},
      {G{G::Samples{10}}, &plain, kMin, kMin, kMin, -9223372036854775800},
      {G{G::Samples{10}}, &plain, kMax, 9223372036854775800, kMax, kMax},  // saturated line
      {G{G::Seconds{1.0}}, &plain, 47999, 0, 48000, 48000},
      {G{G::Seconds{1.0}}, &plain, 72000, 48000, 48000, 96000},
      {G{G::Frames{1}}, &plain, 3203, 1602, 3204, 3204},  // steps of 1602 samples from 0
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.grid.label() << " at " << c.position);
    // All three calls get the same rate and map, but the frame rate matters only to the Frames
    // row: 1601.6 samples per frame round to steps of 1602.
    EXPECT_EQ(c.grid.floor(c.position, 48000, *c.map, FrameRate::Fps29_97), c.floor);
    EXPECT_EQ(c.grid.snap(c.position, 48000, *c.map, FrameRate::Fps29_97), c.snap);
    EXPECT_EQ(c.grid.next(c.position, 48000, *c.map, FrameRate::Fps29_97), c.next);
  }
}

TEST(GridValue, Lines) {
  const TempoMap plain;
  // A 5/4 bar lasts 120000 samples. Dotted quarters fall at 0, 36000, 72000 and 108000, then the
  // new bar line cuts the next step short at 120000.
  const TempoMap five_four = make_map({{0, 120}}, {{0, 5, 4}});
  const TempoMap mid_bar = make_map({{0, 120}}, {{0, 4, 4}, {1000, 3, 4}});
  const G dotted_quarter = note(NoteValue::Quarter, true);
  struct Case {
    G grid;
    const TempoMap* map;
    std::int64_t start, end;
    std::size_t max_count;
    std::vector<std::int64_t> lines;
  };
  // The start is included and the end is not: lines from 0 to 192000 stop at 168000, while an end
  // of 96001 lets 96000 in. An empty or reversed range and a max_count of 0 give no lines, and a
  // smaller max_count keeps the first ones. Near the upper limit the list ends where the next line
  // would overflow, so the walk cannot wrap round or go on forever.
  const Case cases[] = {
      {dotted_quarter, &plain, 0, 192000, 100, {0, 36000, 72000, 96000, 132000, 168000}},
      {dotted_quarter, &plain, 1, 96001, 100, {36000, 72000, 96000}},
      {dotted_quarter, &plain, 0, 192000, 2, {0, 36000}},
      {dotted_quarter, &five_four, 0, 120001, 100, {0, 36000, 72000, 108000, 120000}},
      {note(NoteValue::Bar), &mid_bar, 0, 200000, 100, {0, 25000, 97000, 169000}},
      {G{G::Samples{10}}, &plain, -25, 10, 100, {-20, -10, 0}},
      {G{G::Samples{10}}, &plain, 100, 100, 100, {}},
      {G{G::Samples{10}}, &plain, 100, 50, 100, {}},
      {G{G::Samples{10}}, &plain, 0, 100, 0, {}},
      {G{G::Samples{4}}, &plain, kMax - 9, kMax, 100, {kMax - 7, kMax - 3}},  // stops at the limit
      {G{G::Samples{kMax}}, &plain, 0, kMax, 100, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.grid.label() << " from " << c.start);
    EXPECT_EQ(c.grid.lines(c.start, c.end, 48000, *c.map, FrameRate::Fps30, c.max_count), c.lines);
  }
}

// Floor, next, snap and lines agree with each other on maps with tempo changes
// at a rate where ticks are not whole samples.
TEST(GridValue, OperationsAgreeAcrossTempoChanges) {
  // Tempo and meter change at ticks that do not coincide, and the 5/8 meter at 4200 cuts the
  // second 4/4 bar short. Rounding and bar lines that restart the grid are thus tested together.
  const TempoMap map = make_map({{0, 120}, {1000, 97.3}, {5000, 143}}, {{0, 4, 4}, {4200, 5, 8}});
  const G grids[] = {note(NoteValue::Quarter, false, true),
                     note(NoteValue::Bar),
                     note(NoteValue::Sixteenth, true),
                     G{G::Seconds{0.37}},
                     G{G::Frames{1}},
                     G{G::Samples{441}}};
  for (const G& g : grids) {
    SCOPED_TRACE(g.label());
    // Starts before sample 0 and runs past the last tempo change, which lies at tick 5000. The
    // stride matches none of the grid steps, so positions fall at varying distances from the
    // lines.
    for (std::int64_t p = -50000; p < 400000; p += 997) {
      const std::int64_t f = g.floor(p, 44100, map, FrameRate::Fps29_97);
      const std::int64_t n = g.next(p, 44100, map, FrameRate::Fps29_97);
      const std::int64_t s = g.snap(p, 44100, map, FrameRate::Fps29_97);
      ASSERT_LE(f, p) << p;
      ASSERT_GT(n, p) << p;
      // A line must be its own floor; if rounding between ticks and samples moved it, repeated
      // snapping would drift.
      ASSERT_EQ(g.floor(f, 44100, map, FrameRate::Fps29_97), f) << p;
      // Snap may return only the line at or before p or a line after it, not a value in between
      // such as p itself.
      ASSERT_TRUE(s == f || s > p) << p;
      const std::int64_t after_f = g.next(f, 44100, map, FrameRate::Fps29_97);
      // The end of the range is exclusive, hence after_f + 1. The range from one line to the next
      // must hold exactly those two, so lines neither skips a line nor adds one that next does not
      // know.
      ASSERT_EQ(g.lines(f, after_f + 1, 44100, map, FrameRate::Fps29_97, 10), (std::vector<std::int64_t>{f, after_f}))
          << p;
    }
  }
}

TEST(GridValue, Step) {
  struct Case {
    G from;
    G finer;
    G coarser;
  };
  // Note values move to the neighbouring length and keep their dotted and triplet flags. The other
  // kinds move along powers of ten: seconds from 0.001 to 10, frames from 1 to 100 and samples
  // from 1 to 100000. A value between two of these goes to the nearest one in the chosen
  // direction, so 0.5 seconds becomes 0.1 or 1.
  const Case cases[] = {
      {note(NoteValue::Bar), note(NoteValue::Half), note(NoteValue::Bar)},
      {note(NoteValue::Half, true), note(NoteValue::Quarter, true), note(NoteValue::Bar, true)},
      {note(NoteValue::Eighth, false, true), note(NoteValue::Sixteenth, false, true),
       note(NoteValue::Quarter, false, true)},
      {note(NoteValue::SixtyFourth), note(NoteValue::SixtyFourth), note(NoteValue::ThirtySecond)},
      {G{G::Seconds{1.0}}, G{G::Seconds{0.1}}, G{G::Seconds{10.0}}},
      {G{G::Seconds{0.5}}, G{G::Seconds{0.1}}, G{G::Seconds{1.0}}},
      {G{G::Seconds{0.001}}, G{G::Seconds{0.001}}, G{G::Seconds{0.01}}},
      {G{G::Seconds{0.0005}}, G{G::Seconds{0.0005}}, G{G::Seconds{0.001}}},
      {G{G::Seconds{10.0}}, G{G::Seconds{1.0}}, G{G::Seconds{10.0}}},
      {G{G::Seconds{60.0}}, G{G::Seconds{10.0}}, G{G::Seconds{60.0}}},
      {G{G::Frames{1}}, G{G::Frames{1}}, G{G::Frames{10}}},
      {G{G::Frames{0}}, G{G::Frames{0}}, G{G::Frames{1}}},
      {G{G::Frames{5}}, G{G::Frames{1}}, G{G::Frames{10}}},
      {G{G::Frames{10}}, G{G::Frames{1}}, G{G::Frames{100}}},
      {G{G::Frames{50}}, G{G::Frames{10}}, G{G::Frames{100}}},
      {G{G::Frames{100}}, G{G::Frames{10}}, G{G::Frames{100}}},
      {G{G::Frames{500}}, G{G::Frames{100}}, G{G::Frames{500}}},
      {G{G::Samples{1}}, G{G::Samples{1}}, G{G::Samples{10}}},
      {G{G::Samples{5}}, G{G::Samples{1}}, G{G::Samples{10}}},
      {G{G::Samples{10}}, G{G::Samples{1}}, G{G::Samples{100}}},
      {G{G::Samples{1000}}, G{G::Samples{100}}, G{G::Samples{10000}}},
      {G{G::Samples{100000}}, G{G::Samples{10000}}, G{G::Samples{100000}}},
      {G{G::Samples{250000}}, G{G::Samples{100000}}, G{G::Samples{250000}}},
      {G{G::Samples{0}}, G{G::Samples{0}}, G{G::Samples{1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.from.label());
    // Where no further value exists in the direction, the grid stays as it is instead of being
    // pulled into the range: 60 seconds stays 60 when made coarser and becomes 10 when made finer.
    EXPECT_EQ(c.from.step(GridDirection::Finer), c.finer);
    EXPECT_EQ(c.from.step(GridDirection::Coarser), c.coarser);
  }
  // Not a number stays.
  EXPECT_TRUE(std::isnan(std::get<G::Seconds>(G{G::Seconds{kNaN}}.step(GridDirection::Finer).kind).value));
}

TEST(GridValue, Labels) {
  struct Case {
    G grid;
    const char* text;
  };
  // Seconds are shown rounded to three decimals, so 0.0005 reads as 0.001. Labels print the stored
  // number and not the limited one that step_at uses: 0 and -1 frames appear as they are. Only
  // exactly one frame takes the singular.
  const Case cases[] = {
      {note(NoteValue::Bar), "1 bar"},
      {note(NoteValue::Half), "1/2 note"},
      {note(NoteValue::Quarter), "1/4 note"},
      {note(NoteValue::Eighth, true, true), "1/8 note dotted triplet"},
      {note(NoteValue::Sixteenth, true), "1/16 note dotted"},
      {note(NoteValue::ThirtySecond, false, true), "1/32 note triplet"},
      {note(NoteValue::SixtyFourth), "1/64 note"},
      {G{G::Seconds{0.5}}, "0.500 sec"},
      {G{G::Seconds{1.0}}, "1.000 sec"},
      {G{G::Seconds{0.0005}}, "0.001 sec"},
      {G{G::Seconds{1234.56789}}, "1234.568 sec"},
      {G{G::Seconds{kNaN}}, "NaN sec"},
      {G{G::Frames{1}}, "1 frame"},
      {G{G::Frames{2}}, "2 frames"},
      {G{G::Frames{0}}, "0 frames"},
      {G{G::Frames{-1}}, "-1 frames"},
      {G{G::Samples{1}}, "1 samples"},
      {G{G::Samples{512}}, "512 samples"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.grid.label(), c.text);
}

TEST(GridValue, EqualityComparesFloatsByValue) {
  EXPECT_EQ(G{G::Seconds{0.0}}, G{G::Seconds{-0.0}});
  // A grid value that holds a NaN is not equal even to itself, so a comparison cannot be used to
  // find out whether such a value has changed.
  EXPECT_NE(G{G::Seconds{kNaN}}, G{G::Seconds{kNaN}});
  // The kind is part of the comparison, so the same number in frames and in samples is not equal.
  EXPECT_NE(G{G::Frames{1}}, G{G::Samples{1}});
  EXPECT_NE(note(NoteValue::Eighth, true), note(NoteValue::Eighth, false, true));
  // A grid value built without arguments is a plain sixteenth note.
  EXPECT_EQ(G{}, note(NoteValue::Sixteenth));
}

}  // namespace
}  // namespace dravelin::model
