/*
 * Pins the exact results of the note editing operations with tables of small inputs and expected
 * lists. Tests that work on notes build them through one helper, run the operation and compare
 * either whole sequences or a single field pulled out in list order, so a changed order fails as
 * well as a changed value. Random edits are called with an explicit seed and checked against fixed
 * numbers or a fixed range, so altering the generator or how its draws are used breaks them. The
 * tests share only constants and helpers, and none depends on another having run.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "midi/notes.hpp"

namespace dravelin::midi {
namespace {

namespace ctrl = model::ctrl;
// The two ends of the tick range. Results that would pass them are expected to stop there, not
// wrap round to the other sign.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
// The same non-finite number has two expected meanings: as a quantize strength it counts as 0,
// while as a scale factor it leaves the notes unchanged.
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const float kInf = std::numeric_limits<float>::infinity();

// The defaults take part in the expectations. Calls that name only start and length all share
// pitch 60 and channel 0, so overlap trimming and duplicate removal treat such notes as the same
// key.
Note note(std::int64_t start, std::int64_t length, std::uint8_t pitch = 60, std::uint8_t velocity = 100,
          std::uint8_t channel = 0, std::uint8_t release = 64) {
  Note n;
  n.start = start;
  n.length = length;
  n.pitch = pitch;
  n.velocity = velocity;
  n.channel = channel;
  n.release_velocity = release;
  return n;
}

// Keeps list order and does not sort, so comparing starts also checks that an operation left the
// notes in their places.
std::vector<std::int64_t> starts(const std::vector<Note>& notes) {
  std::vector<std::int64_t> out;
  for (const Note& n : notes) out.push_back(n.start);
  return out;
}
std::vector<std::int64_t> lengths(const std::vector<Note>& notes) {
  std::vector<std::int64_t> out;
  for (const Note& n : notes) out.push_back(n.length);
  return out;
}
// Widened to int so that the result compares directly with the int lists in the velocity table.
std::vector<int> velocities(const std::vector<Note>& notes) {
  std::vector<int> out;
  for (const Note& n : notes) out.push_back(n.velocity);
  return out;
}

// The input is shuffled so that each sort key decides at least one pair: length puts the 3-tick
// note first, velocity 90 comes before 100, and channel 1 comes after both channel 0 notes of
// velocity 100.
TEST(NoteOps, SortSequence) {
  Sequence s;
  s.notes = {note(10, 5, 60),        note(0, 5, 62),        note(0, 5, 60, 100, 1),   note(0, 5, 60, 100, 0, 1),
             note(0, 3, 60, 100, 0), note(0, 5, 60, 90, 0), note(0, 5, 60, 100, 0, 2)};
  // Controllers are ordered by tick alone. At tick 5 Cc 1 stays ahead of Cc 0, which an order by
  // controller number would swap.
  s.ctrls = {{5, 0, ctrl::Cc{1}, 1}, {0, 0, ctrl::Cc{2}, 2}, {5, 0, ctrl::Cc{0}, 3}, {0, 0, ctrl::Program{}, 4}};
  sort_sequence(s);
  // Start, pitch, channel, length, velocity; release velocity takes no part (stable).
  EXPECT_EQ(s.notes,
            (std::vector<Note>{note(0, 3, 60, 100, 0), note(0, 5, 60, 90, 0), note(0, 5, 60, 100, 0, 1),
                               note(0, 5, 60, 100, 0, 2), note(0, 5, 60, 100, 1), note(0, 5, 62), note(10, 5, 60)}));
  EXPECT_EQ(s.ctrls,
            (std::vector<CtrlEvent>{
                {0, 0, ctrl::Cc{2}, 2}, {0, 0, ctrl::Program{}, 4}, {5, 0, ctrl::Cc{1}, 1}, {5, 0, ctrl::Cc{0}, 3}}));
}

// With full swing on a grid of 240 the lines lie at 0, 320, 480 and 800, since odd lines move by a
// third of the grid. 300 is 20 from 320 and goes there. A NaN swing behaves like 0. kMax lies 127
// past a line and 113 before the next, so its nearest line is out of range and the result stays at
// kMax; kMin is the mirror case.
TEST(NoteOps, SnapToGrid) {
  struct Case {
    std::int64_t position, grid;
    double swing;
    std::int64_t expected;
  } cases[] = {
      {0, 240, 0, 0},       {120, 240, 0, 0},  // halfway goes to the earlier line
      {121, 240, 0, 240},   {-120, 240, 0, -240},
      {-119, 240, 0, 0},    {-121, 240, 0, -240},
      {300, 240, 1, 320},                          // odd lines delayed by 80
      {700, 240, 1, 800},   {-240, 240, 1, -160},  // line -1 counts as odd
      {280, 240, 0.5, 280}, {121, 240, std::nan(""), 240},
      {5, 1, 0, 5},         {kMax, 240, 0, kMax},
      {kMin, 240, 0, kMin}, {77, 0, 0, 77},  // no grid: unchanged
  };
  for (const Case& c : cases) {
    EXPECT_EQ(snap_to_grid(c.position, c.grid, c.swing), c.expected)
        << c.position << " on " << c.grid << " swing " << c.swing;
  }
}

TEST(NoteOps, Quantize) {
  // Sets only grid and strength. Every other option keeps its default, and the blocks below switch
  // on one more at a time so that its effect shows alone.
  auto opts = [](std::int64_t grid, float strength) {
    QuantizeOptions o;
    o.grid = grid;
    o.strength = strength;
    return o;
  };
  struct Case {
    const char* what;
    QuantizeOptions options;
    std::vector<Note> notes;
    std::vector<std::int64_t> starts, lengths;
  };
  std::vector<Case> cases;
  {
    // Everything that could move a note or its end is switched on, so an unchanged note proves
    // that the grid test comes before all of it.
    QuantizeOptions wild = opts(0, 1);
    wild.randomize = 1;
    wild.quantize_ends = true;
    wild.keep_length = false;
    cases.push_back({"grid 0 does nothing", wild, {note(121, 7)}, {121}, {7}});
    wild.grid = -240;
    cases.push_back({"negative grid does nothing", wild, {note(121, 7)}, {121}, {7}});
  }
  cases.push_back({"full strength, lengths kept",
                   opts(240, 1),
                   {note(120, 50), note(121, 50), note(500, 1)},
                   {0, 240, 480},
                   {50, 50, 1}});
  // 121 snaps to 240, a move of 119. Half of that is 59.5, and 180.5 rounds to 181.
  cases.push_back({"half strength rounds away from zero", opts(240, 0.5f), {note(121, 50)}, {181}, {50}});
  cases.push_back({"strength above 1 counts as 1", opts(240, 2), {note(121, 50)}, {240}, {50}});
  cases.push_back({"NaN strength counts as 0", opts(240, kNaN), {note(121, 50)}, {121}, {50}});
  cases.push_back({"infinite strength counts as 0", opts(240, kInf), {note(121, 50)}, {121}, {50}});
  {
    QuantizeOptions o = opts(240, 1);
    o.swing = 1;
    cases.push_back(
        {"swing delays odd lines", o, {note(300, 10), note(100, 10), note(170, 10)}, {320, 0, 320}, {10, 10, 10}});
  }
  {
    // The range is a fraction of half the grid: 0.5 of 120 is 60 ticks. A note 50 ticks off stays,
    // while one exactly 60 off is moved, so the bound itself is not excluded.
    QuantizeOptions o = opts(240, 1);
    o.exclude_within = 0.5f;
    cases.push_back(
        {"exclude within 60 ticks", o, {note(50, 10), note(70, 10), note(60, 10)}, {50, 0, 0}, {10, 10, 10}});
  }
  {
    // The counterpart of exclusion, with the bound included: notes 50 and 60 ticks off are caught,
    // and the one 70 off stays.
    QuantizeOptions o = opts(240, 1);
    o.catch_range = 0.5f;
    cases.push_back({"catch within 60 ticks", o, {note(50, 10), note(70, 10), note(60, 10)}, {0, 70, 0}, {10, 10, 10}});
  }
  {
    // Start and end snap separately and the length is their difference. For note(10, 220) the end
    // 230 goes to 240 and the start to 0, giving 240. For note(0, 10) both go to 0, and the length
    // is raised to 1. At half strength the first note runs from 5 to 235, which is 230.
    QuantizeOptions o = opts(240, 1);
    o.quantize_ends = true;
    cases.push_back({"ends snapped", o, {note(10, 220), note(0, 10)}, {0, 0}, {240, 1}});
    o.strength = 0.5f;
    cases.push_back({"ends snapped at half strength", o, {note(10, 220)}, {5}, {230}});
  }
  {
    // Only the start moves and the length makes up for it: 10 goes to 0 with the end still at 230.
    // Start 230 goes to 240, past its end at 235, so the length becomes 1.
    QuantizeOptions o = opts(240, 1);
    o.keep_length = false;
    cases.push_back({"end kept", o, {note(10, 220), note(230, 5)}, {0, 240}, {230, 1}});
  }
  {
    // Strength 0 removes the pull to the grid, so the changes of +65, -114 and -86 are purely
    // random and tied to kCommandSeed.
    QuantizeOptions o = opts(240, 0);
    o.randomize = 1;  // +-120 ticks
    cases.push_back(
        {"randomize only", o, {note(960, 10), note(1920, 10), note(2880, 10)}, {1025, 1806, 2794}, {10, 10, 10}});
  }
  cases.push_back({"order is kept", opts(240, 1), {note(490, 1), note(10, 1)}, {480, 0}, {1, 1}});
  // Start plus length does not fit in 64 bits here, yet the length must come back unchanged.
  cases.push_back({"saturates at the end of the range", opts(240, 1), {note(kMax - 10, kMax)}, {kMax}, {kMax}});
  cases.push_back({"empty list", opts(240, 1), {}, {}, {}});

  for (Case& c : cases) {
    quantize(c.notes, c.options, kCommandSeed);
    EXPECT_EQ(starts(c.notes), c.starts) << c.what;
    EXPECT_EQ(lengths(c.notes), c.lengths) << c.what;
  }
}

TEST(NoteOps, QuantizeRandomizeFollowsTheSeed) {
  QuantizeOptions o;
  o.grid = 240;
  o.strength = 0;
  o.randomize = 1;
  // Each run starts from a fresh list because quantize edits it in place. All eight notes begin at
  // 960, so differences between runs come from the seed alone.
  auto run = [&](std::uint64_t seed) {
    std::vector<Note> n(8, note(960, 10));
    quantize(n, o, seed);
    return starts(n);
  };
  // Seed 0 stands for the default seed and is not a sequence of its own.
  EXPECT_EQ(run(0), run(kDefaultSeed));
  EXPECT_EQ(run(7), run(7));
  EXPECT_NE(run(7), run(8));
  for (std::int64_t s : run(kCommandSeed)) {
    EXPECT_GE(s, 960 - 120);
    EXPECT_LE(s, 960 + 120);
  }
}

TEST(NoteOps, ChangeDuration) {
  // Lengths never drop below 1. Legato also shortens: the note at 480 goes from 1000 to 480
  // because the next start is 960. Notes that start together skip each other and both reach 480,
  // and the last note keeps its length. Trimming looks only at the same channel and pitch, so the
  // note on channel 1 and the one of pitch 62 are left alone.
  struct Case {
    const char* what;
    DurationChange change;
    std::vector<Note> notes;
    std::vector<std::int64_t> lengths;
  } cases[] = {
      {"set", duration::Set{480}, {note(0, 10), note(5, 1000)}, {480, 480}},
      {"set 0 gives 1", duration::Set{0}, {note(0, 10)}, {1}},
      {"set negative gives 1", duration::Set{-5}, {note(0, 10)}, {1}},
      {"add", duration::Add{100}, {note(0, 10)}, {110}},
      {"add below 1", duration::Add{-1000}, {note(0, 10)}, {1}},
      {"add saturates", duration::Add{kMax}, {note(0, 10)}, {kMax}},
      {"scale rounds halves away", duration::Scale{0.5f}, {note(0, 101), note(0, 100)}, {51, 50}},
      {"scale NaN does nothing", duration::Scale{kNaN}, {note(0, 101)}, {101}},
      {"scale infinity does nothing", duration::Scale{kInf}, {note(0, 101)}, {101}},
      {"scale 0 gives 1", duration::Scale{0}, {note(0, 101)}, {1}},
      {"scale negative gives 1", duration::Scale{-1}, {note(0, 101)}, {1}},
      {"scale saturates", duration::Scale{1e30f}, {note(0, 101)}, {kMax}},
      {"legato reaches the next start of any note",
       duration::Legato{0},
       {note(960, 10), note(0, 10, 60), note(0, 10, 72), note(480, 1000, 50)},
       {10, 480, 480, 480}},
      {"legato with a gap", duration::Legato{10}, {note(0, 10), note(480, 10)}, {470, 10}},
      {"legato gap beyond the next start gives 1", duration::Legato{1000}, {note(0, 10), note(480, 10)}, {1, 10}},
      {"trim overlaps of one channel and pitch",
       duration::TrimOverlaps{},
       {note(480, 100), note(0, 500), note(490, 100, 60, 100, 1), note(100, 1000, 62)},
       {100, 480, 100, 1000}},
      {"trim overlaps of equal starts gives 1", duration::TrimOverlaps{}, {note(0, 100, 64), note(0, 50, 64)}, {1, 50}},
      {"notes that only touch are kept", duration::TrimOverlaps{}, {note(0, 100), note(100, 50)}, {100, 50}},
      {"empty list", duration::Legato{0}, {}, {}},
  };
  for (Case& c : cases) {
    // Saved before the call, which edits the notes in place, to show that a duration change moves
    // no start and keeps the list order.
    const auto before = starts(c.notes);
    change_duration(c.notes, c.change);
    EXPECT_EQ(lengths(c.notes), c.lengths) << c.what;
    EXPECT_EQ(starts(c.notes), before) << c.what;
  }
}

TEST(NoteOps, ChangeVelocity) {
  // All these notes start at tick 0. The ramp case without a spread of starts relies on that: with
  // nothing to interpolate over, each note gets the first value.
  auto with = [](std::vector<int> v) {
    std::vector<Note> out;
    for (int x : v) out.push_back(note(0, 1, 60, std::uint8_t(x)));
    return out;
  };
  // Results are held to 1..127, since velocity 0 would mean a note-off in MIDI. The ramp follows
  // start time, not list position: over starts 0 to 100 and values 10 to 110, the note at 25 gets
  // 35. Cases that give no seed use kCommandSeed.
  struct Case {
    const char* what;
    VelocityChange change;
    std::vector<Note> notes;
    std::vector<int> velocities;
    std::uint64_t seed = kCommandSeed;
  } cases[] = {
      {"set", velocity::Set{64}, with({1, 127}), {64, 64}},
      {"set 0 gives 1", velocity::Set{0}, with({50}), {1}},
      {"set 200 gives 127", velocity::Set{200}, with({50}), {127}},
      {"add", velocity::Add{10}, with({100, 120}), {110, 127}},
      {"add -200 gives 1", velocity::Add{-200}, with({100}), {1}},
      {"add the lowest delta", velocity::Add{std::numeric_limits<std::int32_t>::min()}, with({100}), {1}},
      {"scale 10 of 100 gives 127", velocity::Scale{10}, with({100}), {127}},
      {"scale rounds halves away", velocity::Scale{0.5f}, with({101, 100}), {51, 50}},
      {"scale 0 gives 1", velocity::Scale{0}, with({100}), {1}},
      {"scale NaN does nothing", velocity::Scale{kNaN}, with({100}), {100}},
      {"clamp with bounds either way round", velocity::Clamp{100, 40}, with({30, 70, 120}), {40, 70, 100}},
      {"clamp to 0 still gives 1", velocity::Clamp{0, 0}, with({30}), {1}},
      {"ramp over the starts",
       velocity::Ramp{10, 110},
       {note(100, 1), note(0, 1), note(50, 1), note(25, 1)},
       {110, 10, 60, 35}},
      {"ramp without a spread of starts uses from", velocity::Ramp{30, 110}, with({1, 2}), {30, 30}},
      {"ramp to 0 gives 1", velocity::Ramp{0, 0}, with({50}), {1}},
      {"randomize follows the seed", velocity::Randomize{20}, with({64, 64, 64, 64}), {75, 45, 50, 66}},
      {"seed 0 stands for the default seed", velocity::Randomize{20}, with({64, 64, 64, 64}), {46, 57, 70, 64}, 0},
      {"default seed", velocity::Randomize{20}, with({64, 64, 64, 64}), {46, 57, 70, 64}, kDefaultSeed},
      {"randomize stays in range", velocity::Randomize{255}, with({1, 127, 1, 127}), {127, 1, 1, 127}},
      {"randomize 0 does nothing", velocity::Randomize{0}, with({64, 3}), {64, 3}},
      {"empty list", velocity::Ramp{0, 127}, {}, {}},
  };
  for (Case& c : cases) {
    change_velocity(c.notes, c.change, c.seed);
    EXPECT_EQ(velocities(c.notes), c.velocities) << c.what;
  }
}

TEST(NoteOps, RemoveDuplicateNotes) {
  // clang-format off
  struct Case {
    const char* what;
    Sequence in;
    Sequence out;
    std::size_t removed;
  } cases[] = {
      {"empty", {}, {}, 0},
      {"the longer duplicate stays", {{note(0, 100, 60, 10), note(0, 200, 60, 20)}, {}}, {{note(0, 200, 60, 20)}, {}}, 1},
      {"of equally long ones the first stays", {{note(0, 100, 60, 10), note(0, 100, 60, 20)}, {}},
       {{note(0, 100, 60, 10)}, {}}, 1},
      {"channel, pitch and start tell notes apart",
       {{note(0, 100, 60, 10, 1), note(0, 100, 61), note(1, 100), note(0, 100)}, {}},
       {{note(0, 100), note(0, 100, 60, 10, 1), note(0, 100, 61), note(1, 100)}, {}}, 0},
      {"the last controller value stays",
       {{}, {{0, 0, ctrl::Cc{7}, 10}, {0, 0, ctrl::Cc{7}, 90}}}, {{}, {{0, 0, ctrl::Cc{7}, 90}}}, 1},
      {"at the first one's place",
       {{}, {{0, 0, ctrl::Cc{7}, 10}, {0, 0, ctrl::Cc{1}, 5}, {0, 0, ctrl::Cc{7}, 90}}},
       {{}, {{0, 0, ctrl::Cc{7}, 90}, {0, 0, ctrl::Cc{1}, 5}}}, 1},
      {"kinds, numbers, channels and ticks tell events apart",
       {{},
        {{0, 0, ctrl::PitchBend{}, 1}, {0, 0, ctrl::ChannelPressure{}, 2}, {0, 0, ctrl::PolyPressure{60}, 3},
         {0, 0, ctrl::PolyPressure{61}, 4}, {0, 1, ctrl::PitchBend{}, 5}, {1, 0, ctrl::PitchBend{}, 6},
         {0, 0, ctrl::Program{}, 7}, {0, 0, ctrl::Cc{60}, 8}, {0, 0, ctrl::PolyPressure{60}, 9}}},
       {{},
        {{0, 0, ctrl::PitchBend{}, 1}, {0, 0, ctrl::ChannelPressure{}, 2}, {0, 0, ctrl::PolyPressure{60}, 9},
         {0, 0, ctrl::PolyPressure{61}, 4}, {0, 1, ctrl::PitchBend{}, 5}, {0, 0, ctrl::Program{}, 7},
         {0, 0, ctrl::Cc{60}, 8}, {1, 0, ctrl::PitchBend{}, 6}}},
       1},
      {"events are sorted by tick first",
       {{note(5, 1), note(0, 1), note(5, 2)}, {{9, 0, ctrl::Cc{7}, 1}, {0, 0, ctrl::Cc{7}, 2}, {9, 0, ctrl::Cc{7}, 3}}},
       {{note(0, 1), note(5, 2)}, {{0, 0, ctrl::Cc{7}, 2}, {9, 0, ctrl::Cc{7}, 3}}}, 2},
  };
  // clang-format on
  for (Case& c : cases) {
    // The count covers notes and controllers together; the last case drops one of each and expects
    // 2. Kept events are compared in sorted order, so inputs given out of order come back
    // rearranged.
    EXPECT_EQ(remove_duplicate_notes(c.in), c.removed) << c.what;
    EXPECT_EQ(c.in, c.out) << c.what;
  }
}

// The rounds add 20, 20 and 10 events, and one more at tick 0 makes 51. With 21 left, 30 must be
// reported as removed.
TEST(NoteOps, RemoveDuplicatesInABusyTick) {
  // Many events at one tick: 20 controllers set twice, then once more for
  // the even ones; each keeps its first place and its last value.
  Sequence s;
  for (int round = 0; round < 3; ++round) {
    for (std::uint8_t c = 0; c < 20; ++c) {
      if (round == 2 && c % 2 == 1) continue;
      s.ctrls.push_back({480, 2, ctrl::Cc{c}, round * 100 + c});
    }
  }
  // Added last but earliest in time, so it must sort to the front. It shares channel and
  // controller with an event at tick 480, and only the tick keeps the two apart.
  s.ctrls.push_back({0, 2, ctrl::Cc{0}, 1});
  const std::size_t before = s.ctrls.size();
  const std::size_t removed = remove_duplicate_notes(s);
  ASSERT_EQ(s.ctrls.size(), 21u);
  EXPECT_EQ(removed, before - 21);
  EXPECT_EQ(s.ctrls[0], (CtrlEvent{0, 2, ctrl::Cc{0}, 1}));
  for (std::uint8_t c = 0; c < 20; ++c) {
    // Odd controllers were skipped in the last round, so controller 3 ends at 103 and controller 4
    // at 204. Index 0 holds the event at tick 0, hence the shift by one.
    const int last_round = c % 2 == 0 ? 2 : 1;
    EXPECT_EQ(s.ctrls[1 + c], (CtrlEvent{480, 2, ctrl::Cc{c}, last_round * 100 + c})) << int(c);
  }
}

TEST(NoteOps, SplitByPitch) {
  const std::vector<Note> notes = {note(0, 1, 60), note(1, 1, 30), note(2, 1, 90), note(3, 1, 72), note(4, 1, 48)};
  // Both bounds belong to the range: 48..72 takes the notes of pitch 48 and 72. A low above the
  // high selects nothing and is not swapped, unlike the velocity clamp. Each note has its own
  // start, which serves as its name in the lists.
  struct Case {
    std::uint8_t low, high;
    std::vector<std::int64_t> inside, outside;  // by start
  } cases[] = {
      {48, 72, {0, 3, 4}, {1, 2}},
      {72, 48, {}, {0, 1, 2, 3, 4}},
      {0, 127, {0, 1, 2, 3, 4}, {}},
      {60, 60, {0}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    const auto [in, out] = split_by_pitch(notes, c.low, c.high);
    EXPECT_EQ(starts(in), c.inside) << int(c.low) << ".." << int(c.high);
    EXPECT_EQ(starts(out), c.outside) << int(c.low) << ".." << int(c.high);
  }
  EXPECT_EQ(notes.size(), 5u);
  const auto [in, out] = split_by_pitch({}, 0, 127);
  EXPECT_TRUE(in.empty() && out.empty());
}

}  // namespace
}  // namespace dravelin::midi
