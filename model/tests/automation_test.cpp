/*
 * Pins down the behaviour of automation modes, parameters and lanes, mostly through tables of
 * cases run by one loop. The mode and parameter tests cover text in both directions, value bounds
 * and equality. The lane tests then cover reading a value at a position, and after that the
 * operations that change points: setting, range writing, removal, shifting, thinning and
 * sanitizing. Each case starts from a newly built lane, so the cases do not depend on one another.
 */
#include "model/automation.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "common/arith.hpp"
#include "test_limits.hpp"

namespace dravelin::model {
namespace {

namespace ap = auto_param;
using P = AutomationPoint;
using Points = std::vector<AutomationPoint>;

using test_limits::kInff;
using test_limits::kNaNf;
// The bounds expected for plugin parameters, which may take any finite float.
constexpr float kFMax = std::numeric_limits<float>::max();
using test_limits::kMax;
using test_limits::kMin;

// Stores the points as given, without going through set_point, so a test can start from a lane
// that is unsorted, out of range or has shared positions.
AutomationLane lane(AutoParam param, Points pts = {}) {
  AutomationLane l;
  l.param = std::move(param);
  l.points = std::move(pts);
  return l;
}

// ---------------------------------------------------------------------------
// Modes

TEST(AutomationMode, Parse) {
  struct Case {
    std::string_view text;
    std::optional<AutomationMode> want;
  };
  // Case is ignored, but the two words of touch/latch may be joined only by nothing, an underscore
  // or a slash. White space is not trimmed here, unlike in AutoParam::parse.
  const Case cases[] = {
      {"off", AutomationMode::Off},
      {"READ", AutomationMode::Read},
      {"Touch", AutomationMode::Touch},
      {"latch", AutomationMode::Latch},
      {"TouchLatch", AutomationMode::TouchLatch},
      {"touch_latch", AutomationMode::TouchLatch},
      {"touch/latch", AutomationMode::TouchLatch},
      {"Touch/Latch", AutomationMode::TouchLatch},
      {"TOUCHLATCH", AutomationMode::TouchLatch},
      {"write", AutomationMode::Write},
      {"Trim", AutomationMode::Trim},
      {"touch latch", std::nullopt},
      {"touch-latch", std::nullopt},
      {"latch/touch", std::nullopt},
      {" read", std::nullopt},  // not trimmed
      {"read\n", std::nullopt},
      {"", std::nullopt},
      {"auto", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_automation_mode(c.text), c.want) << c.text;
}

TEST(AutomationMode, NamesAndLabels) {
  // The size of the name table stands for the number of modes, so a mode added with its name is
  // covered without touching this test.
  for (std::size_t i = 0; i < kAutomationModeNames.size(); ++i) {
    const auto m = static_cast<AutomationMode>(i);
    EXPECT_EQ(parse_automation_mode(label(m)), m);
    EXPECT_EQ(parse_automation_mode(name(m)), m);
    EXPECT_EQ(automation_mode_from_name(name(m)), m);
  }
  EXPECT_EQ(label(AutomationMode::TouchLatch), "touch/latch");
  // automation_mode_from_name wants the exact spelling of name(), whereas parse_automation_mode
  // accepts any case.
  EXPECT_EQ(automation_mode_from_name("read"), std::nullopt);
}

// ---------------------------------------------------------------------------
// Parameters

TEST(AutoParam, Parse) {
  struct Case {
    std::string_view text;
    std::optional<AutoParam> want;
  };
  // Three ways of counting meet here. Pans count from one, so "pan2" is index 1; send and plugin
  // letters map a to 0 and z to 25; numbers are taken as the index itself, so "send_1_level"
  // equals "send_b_level" and not the first send. Indexes stop at 255. After the second colon a
  // plugin identifier may be empty or contain further colons.
  const Case cases[] = {
      {"volume", ap::Volume{}},
      {"  VOLUME ", ap::Volume{}},
      {"vol", ap::Volume{}},
      {"\xE2\x80\x83mute\xC2\xA0", ap::Mute{}},  // Unicode white space is trimmed
      {"pan", ap::Pan{0}},
      {"pan1", ap::Pan{0}},
      {"PAN2", ap::Pan{1}},
      {"pan3", std::nullopt},
      {"pan0", std::nullopt},
      {"pan 2", std::nullopt},
      {"send_a_level", ap::SendLevel{0}},
      {"send_b_level", ap::SendLevel{1}},
      {"send_1_level", ap::SendLevel{1}},
      {"SEND_C_PAN", ap::SendPan{2}},
      {"send_z_mute", ap::SendMute{25}},
      {"send_+7_mute", ap::SendMute{7}},
      {"send_007_level", ap::SendLevel{7}},
      {"send_255_level", ap::SendLevel{255}},
      {"send_256_pan", std::nullopt},
      {"send_-1_pan", std::nullopt},
      {"send_+_pan", std::nullopt},
      {"send_-_pan", std::nullopt},
      {"send_++1_pan", std::nullopt},
      {"send__level", std::nullopt},
      {"send_ab_level", std::nullopt},
      {"send_a", std::nullopt},
      {"send_a_volume", std::nullopt},
      {"send_a_level_x", std::nullopt},
      {"send_1x_level", std::nullopt},
      {"plugin:a:", ap::Plugin{0, ""}},
      {"plugin:a:x:y", ap::Plugin{0, "x:y"}},
      {"plugin:B:Cutoff", ap::Plugin{1, "cutoff"}},  // the identifier arrives lower-cased
      {"plugin:12:gain", ap::Plugin{12, "gain"}},
      {"plugin:255:trim", ap::Plugin{255, "trim"}},
      {"plugin:256:gain", std::nullopt},
      {"plugin:a", std::nullopt},
      {"plugin::gain", std::nullopt},
      {"plugin:-1:gain", std::nullopt},
      {"waveform", std::nullopt},
      {"clip_gain", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(AutoParam::parse(c.text), c.want) << c.text;
}

TEST(AutoParam, ToText) {
  struct Case {
    AutoParam param;
    std::string_view text;
  };
  // This is text for display, not for parsing: "pan 2" is refused by AutoParam::parse. Letters
  // stop at Z, so sends 25 and 30 share one text and only text_id tells them apart.
  const Case cases[] = {
      {ap::Volume{}, "volume"},
      {ap::Pan{0}, "pan"},
      {ap::Pan{1}, "pan 2"},
      {ap::Pan{3}, "pan 4"},
      {ap::Pan{255}, "pan 256"},
      {ap::Mute{}, "mute"},
      {ap::SendLevel{0}, "send A level"},
      {ap::SendPan{9}, "send J pan"},
      {ap::SendLevel{24}, "send Y level"},
      {ap::SendMute{25}, "send Z mute"},
      {ap::SendMute{30}, "send Z mute"},
      {ap::Plugin{0, "Gain"}, "insert A Gain"},
      {ap::Plugin{255, "trim"}, "insert Z trim"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.param.to_text(), c.text);
}

TEST(AutoParam, TextIdIsTheInverseOfParse) {
  struct Case {
    AutoParam param;
    std::string_view text;
    bool parses_back;
  };
  // The plugin identifiers are lower-case on purpose: parse lowers the whole text, so one with
  // capitals would not come back equal.
  const Case cases[] = {
      {ap::Volume{}, "volume", true},
      {ap::Pan{0}, "pan", true},
      {ap::Pan{1}, "pan2", true},
      // No text names a third pan: the identifier is refused, not another lane.
      {ap::Pan{2}, "pan3", false},
      {ap::Mute{}, "mute", true},
      {ap::SendLevel{0}, "send_a_level", true},
      {ap::SendPan{9}, "send_j_pan", true},
      {ap::SendMute{25}, "send_z_mute", true},
      // Past z the letter would be punctuation; the number parses back.
      {ap::SendLevel{26}, "send_26_level", true},
      {ap::SendMute{255}, "send_255_mute", true},
      {ap::Plugin{1, "cutoff"}, "plugin:b:cutoff", true},
      {ap::Plugin{0, "x:y"}, "plugin:a:x:y", true},
      {ap::Plugin{255, "trim"}, "plugin:255:trim", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.param.text_id(), c.text);
    const auto back = AutoParam::parse(c.param.text_id());
    // The false branch expects a refusal and not merely a different parameter, so that stored text
    // can never select the wrong lane.
    if (c.parses_back) {
      EXPECT_EQ(back, c.param) << c.text;
    } else {
      EXPECT_EQ(back, std::nullopt) << c.text;
    }
  }
}

TEST(AutoParam, KindsBoundsAndEquality) {
  struct Case {
    AutoParam param;
    std::size_t kind;
    float lo, hi;
  };
  // The kind numbers are also the indexes into kAutoParamNames and the argument of the static
  // bounds, so the order of the kinds is fixed by this table.
  const Case cases[] = {
      {ap::Volume{}, 0, -144.0f, 12.0f},      {ap::Pan{1}, 1, -1.0f, 1.0f},     {ap::Mute{}, 2, 0.0f, 1.0f},
      {ap::SendLevel{3}, 3, -144.0f, 12.0f},  {ap::SendPan{3}, 4, -1.0f, 1.0f}, {ap::SendMute{3}, 5, 0.0f, 1.0f},
      {ap::Plugin{0, "q"}, 6, -kFMax, kFMax},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.param.kind(), c.kind);
    EXPECT_EQ(c.param.bounds(), (ParamBounds{c.lo, c.hi})) << c.kind;
    // The bounds depend on the kind alone; the index of a send or plugin plays no part.
    EXPECT_EQ(AutoParam::bounds(c.kind), (ParamBounds{c.lo, c.hi}));
    EXPECT_EQ(kAutoParamNames[c.kind].empty(), false);
  }
  EXPECT_EQ(AutoParam(ap::SendLevel{1}), AutoParam(ap::SendLevel{1}));
  EXPECT_NE(AutoParam(ap::SendLevel{1}), AutoParam(ap::SendPan{1}));
  EXPECT_NE(AutoParam(ap::SendLevel{1}), AutoParam(ap::SendLevel{2}));
  // Plugin identifiers compare with case, although parsed ones arrive lowered.
  EXPECT_NE(AutoParam(ap::Plugin{0, "gain"}), AutoParam(ap::Plugin{0, "Gain"}));
  EXPECT_NE(AutoParam(ap::Plugin{0, "gain"}), AutoParam(ap::Plugin{1, "gain"}));
  // A parameter built without arguments is the volume.
  EXPECT_EQ(AutoParam(), AutoParam(ap::Volume{}));
}

// ---------------------------------------------------------------------------
// Reading a lane

TEST(AutomationLane, ValueAt) {
  struct Case {
    const char* what;
    AutoParam param;
    Points pts;
    std::int64_t at;
    float want;
  };
  // Both lanes span 100 samples, so the expected values are easy to trace: a quarter into ramp is
  // -12 + 0.25 * 12 = -9. The step lane is read both by mute kinds, which hold 0 until position
  // 100, and by others, which ramp to 0.5 at position 50.
  const Points ramp = {{0, -12.0f}, {100, 0.0f}};
  const Points step = {{0, 0.0f}, {100, 1.0f}};
  const Case cases[] = {
      {"empty lane gives the fallback", ap::Volume{}, {}, 50, 3.5f},
      {"one point before", ap::Volume{}, {{10, -3.0f}}, kMin, -3.0f},
      {"one point at", ap::Volume{}, {{10, -3.0f}}, 10, -3.0f},
      {"one point after", ap::Volume{}, {{10, -3.0f}}, kMax, -3.0f},
      {"before the first point", ap::Volume{}, ramp, -5, -12.0f},
      {"at the first point", ap::Volume{}, ramp, 0, -12.0f},
      {"halfway", ap::Volume{}, ramp, 50, -6.0f},
      {"a quarter", ap::Volume{}, ramp, 25, -9.0f},
      {"at the last point", ap::Volume{}, ramp, 100, 0.0f},
      {"after the last point", ap::Volume{}, ramp, 150, 0.0f},
      {"mute holds", ap::Mute{}, step, 99, 0.0f},
      {"mute steps at the point", ap::Mute{}, step, 100, 1.0f},
      {"send mute holds", ap::SendMute{2}, step, 50, 0.0f},
      {"send level ramps", ap::SendLevel{2}, step, 50, 0.5f},
      {"plugin ramps", ap::Plugin{0, "x"}, step, 25, 0.25f},
      // Lanes read from a file may share positions: the last point at or
      // before the position is taken.
      {"shared position", ap::Volume{}, {{0, 1.0f}, {10, 2.0f}, {10, 5.0f}, {20, 5.0f}}, 10, 5.0f},
      {"before a shared position", ap::Volume{}, {{0, 1.0f}, {10, 2.0f}, {10, 5.0f}}, 5, 1.5f},
      {"after shared positions", ap::Volume{}, {{0, 1.0f}, {10, 2.0f}, {10, 5.0f}}, 11, 5.0f},
  };
  for (const Case& c : cases) {
    const AutomationLane l = lane(c.param, c.pts);
    // The fallback 3.5 is expected from the empty lane only, so a lane with points that wrongly
    // used it would show up.
    EXPECT_EQ(l.value_at(c.at, 3.5f), c.want) << c.what;
  }
}

TEST(AutomationLane, ValueAtIsSinglePrecision) {
  const AutomationLane l = lane(ap::Volume{}, {{0, 0.1f}, {3, 0.7f}});
  const float fraction = 1.0f / 3.0f;
  // Exact equality is intended. The expected value repeats the operations in float and in the same
  // order; computing in double and rounding at the end could differ in the last bit.
  EXPECT_EQ(l.value_at(1, 0.0f), 0.1f + fraction * (0.7f - 0.1f));
}

TEST(AutomationLane, ValueAtExtremePositions) {
  // Distances wider than 64 bits saturate instead of overflowing.
  const AutomationLane l = lane(ap::Plugin{0, "x"}, {{kMin + 1, 0.0f}, {kMax, 1.0f}});
  // The two points lie 2^64 - 2 apart, more than a signed 64-bit distance can hold. Saturation
  // makes the values in between inexact, so they are only required to stay within 0 and 1, while
  // the outermost positions must be exact.
  for (std::int64_t at : {kMin, kMin + 1, std::int64_t{0}, kMax - 1, kMax}) {
    const float v = l.value_at(at, -1.0f);
    EXPECT_TRUE(v >= 0.0f && v <= 1.0f) << at;
  }
  EXPECT_EQ(l.value_at(kMax, -1.0f), 1.0f);
  EXPECT_EQ(l.value_at(kMin, -1.0f), 0.0f);
}

// ---------------------------------------------------------------------------
// Changing a lane

TEST(AutomationLane, SetPointClampsByKind) {
  struct Case {
    AutoParam param;
    float in;
    float stored;
  };
  // Values beyond the bounds, infinities included, go to the nearer bound. NaN has no nearer bound
  // and is stored as 0 for each kind tried here.
  const Case cases[] = {
      {ap::Volume{}, 20.0f, 12.0f},
      {ap::Volume{}, -kInff, -144.0f},
      {ap::Volume{}, kNaNf, 0.0f},
      {ap::Volume{}, -7.25f, -7.25f},
      {ap::Pan{0}, -3.0f, -1.0f},
      {ap::Mute{}, 2.0f, 1.0f},
      {ap::Mute{}, -1.0f, 0.0f},
      {ap::SendLevel{0}, 13.0f, 12.0f},
      {ap::SendPan{0}, kInff, 1.0f},
      {ap::SendMute{0}, kNaNf, 0.0f},
      {ap::Plugin{0, "x"}, kInff, 3.4028235e38f},
      {ap::Plugin{0, "x"}, -kInff, -3.4028235e38f},
      {ap::Plugin{0, "x"}, 1e30f, 1e30f},
      {ap::Plugin{0, "x"}, kNaNf, 0.0f},
  };
  // One point set on an empty lane isolates the clamping from ordering and replacement.
  for (const Case& c : cases) {
    AutomationLane l = lane(c.param);
    l.set_point(5, c.in);
    ASSERT_EQ(l.points.size(), 1u);
    EXPECT_EQ(l.points[0], (P{5, c.stored})) << c.param.to_text() << " " << c.in;
  }
}

TEST(AutomationLane, SetPointKeepsOrderAndReplaces) {
  AutomationLane l = lane(ap::Volume{});
  l.set_point(50, -1.0f);
  l.set_point(10, -2.0f);  // front
  l.set_point(30, -3.0f);  // middle
  l.set_point(90, -4.0f);  // end
  l.set_point(30, -5.0f);  // replace
  l.set_point(kMin, -6.0f);
  l.set_point(kMax, -7.0f);
  // Seven calls leave six points, because the second value at 30 replaced the first. The smallest
  // and largest positions are ordinary places in the order.
  EXPECT_EQ(l.points, (Points{{kMin, -6.0f}, {10, -2.0f}, {30, -5.0f}, {50, -1.0f}, {90, -4.0f}, {kMax, -7.0f}}));
}

TEST(AutomationLane, WriteRange) {
  // Values of the old lane where the new points go, as value_at computes them.
  const float before_50 = -12.0f + (49.0f / 200.0f) * 12.0f;
  // Position 49 lies on the old segment from 0 to 50, so the value kept there is -0.98.
  const float at_49 = 0.0f + (49.0f / 50.0f) * (-1.0f - 0.0f);
  // Position 100 lies on the old segment from 60 to 101, giving about -2.44. It is stored at 101,
  // replacing the -2 that stood there.
  const float at_100 = -20.0f + (40.0f / 41.0f) * (-2.0f - -20.0f);
  struct Case {
    const char* what;
    Points pts;
    std::int64_t start, end;
    float value, fallback;
    Points want;
  };
  // A write leaves up to four points: the old value at start - 1, the new value at start and at
  // end, and at end + 1 the value the old lane had at end. In the ramp case the last is -12 + 100
  // / 200 * 12 = -6. No point precedes a start of 0 or of the smallest position. At the largest
  // position end + 1 saturates onto end, so the restored value replaces the written one there.
  const Case cases[] = {
      {"start equals end", {{0, -1.0f}}, 10, 10, -6.0f, 0.0f, {{0, -1.0f}}},
      {"start after end", {{0, -1.0f}}, 20, 10, -6.0f, 0.0f, {{0, -1.0f}}},
      {"empty lane from 0", {}, 0, 100, -6.0f, 0.0f, {{0, -6.0f}, {100, -6.0f}, {101, 0.0f}}},
      {"empty lane later", {}, 10, 20, -6.0f, -1.0f, {{9, -1.0f}, {10, -6.0f}, {20, -6.0f}, {21, -1.0f}}},
      {"inside a ramp",
       {{0, -12.0f}, {200, 0.0f}},
       50,
       100,
       -3.0f,
       0.0f,
       {{0, -12.0f}, {49, before_50}, {50, -3.0f}, {100, -3.0f}, {101, -6.0f}, {200, 0.0f}}},
      {"points in start..end+1 are replaced",
       {{0, 0.0f}, {50, -1.0f}, {60, -20.0f}, {101, -2.0f}, {102, -4.0f}},
       50,
       100,
       -10.0f,
       0.0f,
       // The point at end + 1 takes the value the lane had at end.
       {{0, 0.0f}, {49, at_49}, {50, -10.0f}, {100, -10.0f}, {101, at_100}, {102, -4.0f}}},
      {"value clamped", {}, 0, 10, 50.0f, 0.0f, {{0, 12.0f}, {10, 12.0f}, {11, 0.0f}}},
      {"end at the largest position",
       {},
       kMax - 10,
       kMax,
       -1.0f,
       0.5f,
       {{kMax - 11, 0.5f}, {kMax - 10, -1.0f}, {kMax, 0.5f}}},
      {"start at the smallest position",
       {},
       kMin,
       kMin + 5,
       -1.0f,
       0.5f,
       {{kMin, -1.0f}, {kMin + 5, -1.0f}, {kMin + 6, 0.5f}}},
  };
  for (const Case& c : cases) {
    // The lane is a volume lane, so a written 50 is stored as 12, the upper bound of that kind.
    AutomationLane l = lane(ap::Volume{}, c.pts);
    l.write_range(c.start, c.end, c.value, c.fallback);
    EXPECT_EQ(l.points, c.want) << c.what;
  }
}

TEST(AutomationLane, WriteRangeSoundsAsBeforeOutside) {
  AutomationLane l = lane(ap::Volume{}, {{0, -20.0f}, {1000, 0.0f}});
  // Copied before the write, as the reference for the positions outside the range.
  const AutomationLane old = l;
  l.write_range(300, 600, -3.0f, 0.0f);
  // Positions between 601 and 1000 are left out: the lane now runs there from a point one sample
  // late, so it differs slightly from the old ramp.
  for (std::int64_t at : {0, 100, 299, 1000, 2000}) EXPECT_EQ(l.value_at(at, 0.0f), old.value_at(at, 0.0f)) << at;
  for (std::int64_t at : {300, 450, 600}) EXPECT_EQ(l.value_at(at, 0.0f), -3.0f) << at;
  // The old ramp is at -20 + 0.6 * 20 = -8 at 600, and that value is now found one sample later.
  EXPECT_EQ(l.value_at(601, 0.0f), old.value_at(600, 0.0f));
}

TEST(AutomationLane, RemoveRange) {
  struct Case {
    std::int64_t start, end;
    std::size_t removed;
    std::vector<std::int64_t> left;
  };
  // Because the end is excluded, removing the point at 30 takes an end of at least 31. A range
  // whose start lies after its end removes nothing and is not swapped.
  const Case cases[] = {
      {10, 20, 2, {0, 20, 30}},  // start included, end excluded
      {0, 31, 5, {}},           {20, 10, 0, {0, 10, 15, 20, 30}}, {31, 100, 0, {0, 10, 15, 20, 30}},
      {kMin, kMax, 5, {}},
  };
  for (const Case& c : cases) {
    AutomationLane l = lane(ap::Volume{}, {{0, 1}, {10, 2}, {15, 3}, {20, 4}, {30, 5}});
    EXPECT_EQ(l.remove_range(c.start, c.end), c.removed);
    // Only positions are compared; the return value is checked separately against the number of
    // points gone.
    std::vector<std::int64_t> at;
    for (const P& p : l.points) at.push_back(p.at);
    EXPECT_EQ(at, c.left) << c.start << ".." << c.end;
  }
  AutomationLane empty = lane(ap::Volume{});
  EXPECT_EQ(empty.remove_range(0, 100), 0u);
}

TEST(AutomationLane, ShiftPoints) {
  struct Case {
    const char* what;
    Points pts;
    std::int64_t from, delta;
    Points want;
  };
  // Points at or after from move by delta, and a moved point stops at 0 below and at the largest
  // position above. When several land on one position a single point survives: an unmoved one if
  // there is one, otherwise the earliest. With points at 5, 10 and 20 moved by -30, all land on 0
  // and the one from 5 stays. Points before from are not touched, so a negative position there
  // remains.
  const Case cases[] = {
      {"moved points landing on an unmoved one are dropped",
       {{0, 1.0f}, {50, 2.0f}, {60, 3.0f}},
       50,
       -100,
       {{0, 1.0f}}},
      {"single point", {{5, 1.0f}}, 0, 10, {{15, 1.0f}}},
      {"points before from stay", {{0, 1.0f}, {10, 2.0f}, {20, 3.0f}}, 10, 5, {{0, 1.0f}, {15, 2.0f}, {25, 3.0f}}},
      {"earliest of a pile at 0 stays", {{5, 1.0f}, {10, 2.0f}, {20, 3.0f}}, 5, -30, {{0, 1.0f}}},
      {"pile-up with the unmoved point first", {{0, 1.0f}, {10, 2.0f}, {20, 3.0f}}, 10, -10, {{0, 1.0f}, {10, 3.0f}}},
      {"moving past an unmoved point re-sorts",
       {{0, 1.0f}, {40, 2.0f}, {50, 3.0f}},
       50,
       -20,
       {{0, 1.0f}, {30, 3.0f}, {40, 2.0f}}},
      {"unmoved negative positions stay negative", {{-10, 1.0f}, {5, 2.0f}}, 0, -100, {{-10, 1.0f}, {0, 2.0f}}},
      {"saturates at the largest position", {{kMax - 1, 1.0f}}, 0, 10, {{kMax, 1.0f}}},
      {"saturating pile-up at the top", {{kMax - 2, 1.0f}, {kMax - 1, 2.0f}}, 0, kMax, {{kMax, 1.0f}}},
      {"delta of zero", {{1, 1.0f}, {2, 2.0f}}, 0, 0, {{1, 1.0f}, {2, 2.0f}}},
  };
  for (const Case& c : cases) {
    AutomationLane l = lane(ap::Volume{}, c.pts);
    // Some cases carry points past unmoved ones, so the comparison below checks the order as well
    // as the positions.
    l.shift_points(c.from, c.delta);
    EXPECT_EQ(l.points, c.want) << c.what;
  }
}

TEST(AutomationLane, Thin) {
  struct Case {
    const char* what;
    Points pts;
    float tolerance;
    std::size_t removed;
    Points left;
  };
  const Points line = {{0, 0.0f}, {10, 1.0f}, {20, 2.0f}};
  // The middle point lies 0.5 above the straight line between its neighbours. It stays at
  // tolerance 0.25 and goes at exactly 0.5, so the limit is inclusive.
  const Points bent = {{0, 0.0f}, {10, 1.5f}, {20, 2.0f}};
  Points long_line;
  // Ten points on one line; thinning should leave just the two ends, even at tolerance 0.
  for (int i = 0; i < 10; ++i) long_line.push_back({i * 100, static_cast<float>(i)});
  const Points zigzag = {{0, 0.0f}, {10, 5.0f}, {20, 0.0f}, {30, 5.0f}, {40, 0.0f}};
  // The first and last points survive even when the tolerance exceeds every value. In the last
  // case the point at 10 goes first, being 0.14 off the line from 0 to 20. On the line from 0 to
  // 30 the point at 20 is only 0.1 off, but the dropped one would be 1.14 - 0.95 = 0.19 off, above
  // 0.15.
  const Case cases[] = {
      {"straight line", line, 0.0f, 1, {{0, 0.0f}, {20, 2.0f}}},
      {"straight line, wide tolerance", line, 0.5f, 1, {{0, 0.0f}, {20, 2.0f}}},
      {"bent, narrow tolerance", bent, 0.25f, 0, bent},
      {"bent, wide tolerance", bent, 0.5f, 1, {{0, 0.0f}, {20, 2.0f}}},
      {"two points", {{0, 0.0f}, {10, 1.0f}}, 100.0f, 0, {{0, 0.0f}, {10, 1.0f}}},
      {"NaN tolerance", line, kNaNf, 0, line},
      {"negative tolerance", line, -0.1f, 0, line},
      {"long line", long_line, 0.0f, 8, {{0, 0.0f}, {900, 9.0f}}},
      {"zigzag, exact", zigzag, 0.0f, 0, zigzag},
      {"zigzag, huge tolerance", zigzag, 10.0f, 3, {{0, 0.0f}, {40, 0.0f}}},
      // The point at 20 lies within the tolerance of the line from 0 to 30,
      // but the dropped point at 10 would not: 20 stays.
      {"dropped points keep constraining",
       {{0, 0.0f}, {10, 1.14f}, {20, 2.0f}, {30, 2.85f}},
       0.15f,
       1,
       {{0, 0.0f}, {20, 2.0f}, {30, 2.85f}}},
  };
  for (const Case& c : cases) {
    AutomationLane l = lane(ap::Volume{}, c.pts);
    EXPECT_EQ(l.thin(c.tolerance), c.removed) << c.what;
    EXPECT_EQ(l.points, c.left) << c.what;
  }
}

TEST(AutomationLane, Sanitize) {
  // Chosen to lie beyond kPosLimit, so that clamping of positions is seen on either side of zero.
  const std::int64_t big = std::int64_t{1} << 50;
  AutomationLane l = lane(ap::Volume{}, {{5, kNaNf},
                                         {3, 1.0f},
                                         {-big, 2.0f},
                                         {3, 50.0f},  // out of range: kept as it is
                                         {big, kInff},
                                         {big, -kInff},
                                         {kMax, 4.0f},
                                         {-1, 0.5f}});
  l.sanitize();
  // Three of the eight points had a NaN or infinite value and are gone. Positions are clamped to
  // the limit and sorted. The two points at 3 both stay, in their original order, because
  // sanitizing does not merge shared positions; this is why value_at must cope with them.
  EXPECT_EQ(l.points, (Points{{-kPosLimit, 2.0f}, {-1, 0.5f}, {3, 1.0f}, {3, 50.0f}, {kPosLimit, 4.0f}}));
}

}  // namespace
}  // namespace dravelin::model
