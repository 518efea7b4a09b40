// The Score Editor: where pitches sit on the grand staff, the ledger lines,
// heads, stems and flags each note gets, the bar lines and their numbers
// under several meters, and what the window body shows for each target.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "model/session.hpp"
#include "tool_windows_body_rig.hpp"
#include "ui/lib/app.hpp"
#include "ui/score_editor/score_editor.hpp"
#include "uitk/painter.hpp"
#include "uitk/testing.hpp"

namespace score_editor_test {

namespace dv = dravelin;
namespace se = dravelin::ui::score_editor;
using uitk::Color32;
using uitk::Rect;
using uitk::Vec2;

// The colours double as labels: paper_of finds the canvas by kPaper, and bar_numbers picks its
// texts by kBarNumber alone, so any other text painted in that colour would be counted as a bar
// number.
constexpr Color32 kPaper = Color32::from_rgb(246, 243, 236);
constexpr Color32 kInk = Color32::from_rgb(20, 20, 24);
constexpr Color32 kBarNumber = Color32::from_rgb(120, 110, 100);
// The canvas of the fixture: left 0, top 0, so B = 115 and O = 70.
constexpr float kB = 115, kO = 70, kWidth = 1000;

// The end points keep the order in which they were painted. The stem and flag checks compare a and
// b separately, so drawing a stem from its tip to the head would fail them.
struct Segment {
  Vec2 a, b;
  float width;
};
// A head reaches the painter as a closed polygon; paint reduces it to the centre and half extents
// of its bounding box.
struct Head {
  Vec2 center, radii;
  bool filled;
};
// The size is that of the first layout section, or 0 when the text has no sections, and the colour
// is the shape's fallback colour.
struct Text {
  std::string text;
  Rect rect;
  float size;
  Color32 color;
};

// What one canvas painted, sorted by kind.
struct Painted {
  // rects and rect_fills run in parallel: entry i of one belongs to entry i of the other, so both
  // must be pushed together.
  std::vector<Rect> rects;
  std::vector<Color32> rect_fills;
  std::vector<Segment> segments;
  std::vector<std::vector<Vec2>> paths;  // open paths of more than two points
  std::vector<Head> heads;
  std::vector<uitk::CircleShape> circles;
  std::vector<Text> texts;

  // Heights are matched within 0.01 because callers rebuild y with their own float arithmetic. The
  // test on x drops segments of no length.
  std::vector<Segment> horizontal(float y) const {
    std::vector<Segment> out;
    for (const Segment& s : segments)
      if (std::abs(s.a.y - y) < 0.01f && std::abs(s.b.y - y) < 0.01f && s.a.x != s.b.x) out.push_back(s);
    return out;
  }
  // Both ends must have exactly the same x, which leaves the slanted flags out.
  std::vector<Segment> vertical() const {
    std::vector<Segment> out;
    for (const Segment& s : segments)
      if (s.a.x == s.b.x && s.a.y != s.b.y) out.push_back(s);
    return out;
  }
  // The bar lines: the 1-point verticals that span both staves.
  std::vector<float> bar_xs() const {
    // With B at 115 a bar line runs from 55 to 175. The width test is needed because the system
    // line at the left edge covers the same height at width 2. The result keeps paint order, which
    // the tests compare.
    std::vector<float> out;
    for (const Segment& s : vertical())
      if (s.width == 1.0f && s.a.y == kB - 60 && s.b.y == kB + 60) out.push_back(s.a.x);
    return out;
  }
  std::vector<std::string> bar_numbers() const {
    std::vector<std::string> out;
    for (const Text& t : texts)
      if (t.color == kBarNumber) out.push_back(t.text);
    return out;
  }
};

// Paints one canvas in a test frame and sorts the resulting shapes into a Painted. The notes are
// taken by value so that the pointer stored in the clip stays valid until the frame has run. The
// canvas is 230 high, which puts B at its middle, 115.
Painted paint(const dv::model::Session& s, dv::model::Sequence notes, std::int64_t start_tick, std::int64_t ticks) {
  uitk::testing::Harness h({1200, 400});
  const se::NotationClip clip{.start_tick = start_tick, .ticks = ticks, .notes = &notes};
  auto out = h.frame([&](uitk::Context& ctx) {
    uitk::Painter p = ctx.layer_painter(uitk::LayerId::background());
    // Shapes outside the painter's clip are left out, and long clips run far beyond the 1200-point
    // harness, so the clip is opened fully to record everything.
    p.set_clip_rect(Rect::everything());
    se::paint_canvas(p, Rect::from_min_max({0, 0}, {kWidth, 230}), s, clip, se::kTickScale);
  });
  Painted got;
  // Shapes arrive in paint order, and each list in Painted keeps that order for its kind. Kinds
  // without a branch here are skipped.
  for (const auto& [clip_rect, shape] : uitk::testing::flatten(out.shapes)) {
    if (const auto* r = std::get_if<uitk::RectShape>(&shape->v)) {
      got.rects.push_back(r->rect);
      got.rect_fills.push_back(r->fill);
    } else if (const auto* c = std::get_if<uitk::CircleShape>(&shape->v)) {
      got.circles.push_back(*c);
    } else if (const auto* t = std::get_if<uitk::TextShape>(&shape->v)) {
      const auto& job = t->galley->job;
      got.texts.push_back(
          {job.text, t->visual_rect(), job.sections.empty() ? 0 : job.sections[0].format.font.size, t->fallback_color});
    } else if (const auto* p = std::get_if<uitk::PathShape>(&shape->v)) {
      // A filled head has a transparent stroke, so its fill is compared instead; either way each
      // path on the canvas has to be in ink.
      EXPECT_EQ(p->stroke.color.a == 0 ? p->fill : p->stroke.color, kInk);
      // Closed paths are taken to be note heads. For a head at (137.2, 85) with radii 5 and 3.75
      // the bounds are 132.2 to 142.2 and 81.25 to 88.75, and half their sum and half their
      // difference give centre and radii back.
      if (p->closed) {
        Vec2 lo{1e9f, 1e9f}, hi{-1e9f, -1e9f};
        for (Vec2 v : p->points) {
          lo = {std::min(lo.x, v.x), std::min(lo.y, v.y)};
          hi = {std::max(hi.x, v.x), std::max(hi.y, v.y)};
        }
        // A fill with any opacity counts as a filled head; a hollow one has fill alpha 0.
        got.heads.push_back({(lo + hi) * 0.5f, (hi - lo) * 0.5f, p->fill.a != 0});
      } else if (p->points.size() == 2) {
        // Two-point paths are the straight strokes: staff, ledger and bar lines, stems and flags.
        // They are told apart later by width and position.
        got.segments.push_back({p->points[0], p->points[1], p->stroke.width});
      } else {
        got.paths.push_back(p->points);
      }
    }
  }
  return got;
}

// Uses a default session and a clip of 3840 ticks, one bar of 4/4 at 960 ticks to the quarter.
Painted paint_notes(std::vector<dv::model::Note> notes) {
  return paint(dv::model::Session{}, dv::model::Sequence{std::move(notes), {}}, 0, 3840);
}

// Lengths and starts are in ticks, 960 to the quarter. The pitch is narrowed to eight bits, so a
// value outside 0 to 255 would wrap silently.
dv::model::Note note(int pitch, std::int64_t length, std::int64_t start = 0) {
  dv::model::Note n;
  n.pitch = std::uint8_t(pitch);
  n.start = start;
  n.length = length;
  return n;
}

// Steps count white keys from middle C, seven to the octave, and a sharp shares the step of the
// natural below it. Pitch 127 is 67 semitones up, five octaves and a fifth: 35 + 4 = 39. Below
// middle C the division must round down, so pitch 1 lands on step -35 with a sharp, the same step
// as pitch 0.
TEST(ScoreEditorStaff, PitchesSitOnTheirStepsWithTheirSharps) {
  struct Case {
    int pitch;
    se::StaffPitch want;
  };
  const Case cases[] = {
      {60, {0, false}},   {61, {0, true}},    {62, {1, false}},  {63, {1, true}},   {64, {2, false}},
      {65, {3, false}},   {66, {3, true}},    {67, {4, false}},  {68, {4, true}},   {69, {5, false}},
      {70, {5, true}},    {71, {6, false}},   {72, {7, false}},  {59, {-1, false}}, {81, {12, false}},
      {40, {-12, false}}, {36, {-14, false}}, {50, {-6, false}}, {48, {-7, false}}, {0, {-35, false}},
      {127, {39, false}}, {1, {-35, true}},
  };
  for (const Case& c : cases) EXPECT_EQ(se::staff_pitch(c.pitch), c.want) << c.pitch;
}

// Staff lines sit on the even steps 2 to 10 and -10 to -2, so ledger lines begin at 12 and -12,
// with one more at middle C. A note on an odd step takes the lines up to the one before it: 15
// needs 12 and 14. Step 1 still gets the middle C line while step -1 does not. Lists run upwards,
// hence -14 before -12.
TEST(ScoreEditorStaff, LedgerLinesAboveBelowAndAtMiddleC) {
  struct Case {
    int step;
    std::vector<int> want;
  };
  // clang-format off
  const Case cases[] = {
      {0, {0}},   {1, {0}},   {-1, {}},         {2, {}},       {11, {}},      {-11, {}},
      {12, {12}}, {13, {12}}, {15, {12, 14}},   {-12, {-12}}, {-13, {-12}}, {-14, {-14, -12}},
      {-35, {-34, -32, -30, -28, -26, -24, -22, -20, -18, -16, -14, -12}},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(se::ledger_steps(c.step), c.want) << c.step;
}

TEST(ScoreEditorStaff, GrandStaffClefsAndSystemLine) {
  const Painted p = paint_notes({});
  // Stops the test here if nothing was painted, since front() on an empty vector is undefined.
  ASSERT_FALSE(p.rects.empty());
  // The paper has to be the first rectangle, or it would cover what was painted before it.
  EXPECT_EQ(p.rects.front(), Rect::from_min_max({0, 0}, {kWidth, 230}));
  EXPECT_EQ(p.rect_fills.front(), kPaper);
  // The lines lie 12 points apart, two steps of 6: 103 up to 55 for the treble staff and 127 down
  // to 175 for the bass.
  for (int k = 1; k <= 5; ++k) {
    for (float y : {kB - 12.0f * float(k), kB + 12.0f * float(k)}) {
      const auto lines = p.horizontal(y);
      ASSERT_EQ(lines.size(), 1u) << y;
      EXPECT_EQ(lines[0].a.x, 10);
      EXPECT_EQ(lines[0].b.x, kWidth - 10);
      EXPECT_EQ(lines[0].width, 1);
    }
  }
  // Middle C gets a line only as the ledger of a note, and this canvas has no notes.
  EXPECT_TRUE(p.horizontal(kB).empty()) << "no line through middle C";
  const auto treble = std::ranges::find_if(p.texts, [](const Text& t) { return t.text == "\U0001D11E"; });
  ASSERT_NE(treble, p.texts.end());
  // The clef is centred on the middle treble line, y = 79. Half a point of slack allows for the
  // measured extent of the glyph.
  EXPECT_NEAR(treble->rect.center().x, 22, 0.5);
  EXPECT_NEAR(treble->rect.center().y, kB - 36, 0.5);
  EXPECT_EQ(treble->size, 36);

  // With no notes the bass clef is the one open path of more than two points.
  ASSERT_EQ(p.paths.size(), 1u);
  const auto want = se::bass_clef_points(18, kB + 24);
  ASSERT_EQ(p.paths[0].size(), 21u);
  for (std::size_t i = 0; i < 21; ++i) EXPECT_EQ(p.paths[0][i], want[i]) << i;
  // The clef is a spiral checked at both ends: over 21 points the radius grows from 7 to 14 and
  // the angle from -2.6 to 0.19 * 20 - 2.6 = 1.2, with x squeezed to 0.9.
  EXPECT_NEAR(want[0].x, 18 + 2 + 0.9 * 7 * std::cos(-2.6), 1e-4);
  EXPECT_NEAR(want[0].y, kB + 24 + 4 + 7 * std::sin(-2.6), 1e-4);
  EXPECT_NEAR(want[20].x, 18 + 2 + 0.9 * 14 * std::cos(0.19 * 20 - 2.6), 1e-4);
  EXPECT_NEAR(want[20].y, kB + 24 + 4 + 14 * std::sin(0.19 * 20 - 2.6), 1e-4);
  // The large dot lies on the second bass line from the top, y = 139, and the two small ones sit 6
  // points above and below that line.
  ASSERT_EQ(p.circles.size(), 3u);
  EXPECT_EQ(p.circles[0].center, Vec2(14, kB + 24));
  EXPECT_EQ(p.circles[0].radius, 3);
  EXPECT_EQ(p.circles[1].center, Vec2(32, kB + 18));
  EXPECT_EQ(p.circles[2].center, Vec2(32, kB + 30));
  EXPECT_EQ(p.circles[2].radius, 1.8f);

  const auto verticals = p.vertical();
  // Width 2 sets the system line apart from the bar lines of the same height.
  const auto system = std::ranges::find_if(verticals, [](const Segment& s) { return s.width == 2.0f; });
  ASSERT_NE(system, verticals.end());
  EXPECT_EQ(system->a, Vec2(10, kB - 60));
  EXPECT_EQ(system->b, Vec2(10, kB + 60));
}

// Each case paints a single note, so every head, stem, flag and sharp found belongs to it. Stems
// turn at the middle line of each staff: step 5 goes up and step 6 down in the treble, step -7 up
// and step -6 down in the bass. Lengths between note values are covered too: 3.5 quarters loses
// its stem like 4, 1.75 is hollow like 2, and 0.3 keeps the two flags of 0.25.
TEST(ScoreEditorNotes, HeadsStemsFlagsLedgersAndSharps) {
  enum class Stem { None, Up, Down };
  struct Case {
    int pitch;
    double quarters;
    bool filled;
    Stem stem;
    int flags;
    std::vector<int> ledgers;
    bool sharp;
  };
  const Case cases[] = {
      {60, 1, true, Stem::Up, 0, {0}, false},     {62, 1, true, Stem::Up, 0, {0}, false},
      {59, 1, true, Stem::Down, 0, {}, false},    {81, 1, true, Stem::Down, 0, {12}, false},
      {40, 1, true, Stem::Up, 0, {-12}, false},   {36, 1, true, Stem::Up, 0, {-14, -12}, false},
      {71, 1, true, Stem::Down, 0, {}, false},    {69, 1, true, Stem::Up, 0, {}, false},
      {50, 1, true, Stem::Down, 0, {}, false},    {48, 1, true, Stem::Up, 0, {}, false},
      {69, 4, false, Stem::None, 0, {}, false},   {69, 2, false, Stem::Up, 0, {}, false},
      {69, 1.75, false, Stem::Up, 0, {}, false},  {69, 3.5, false, Stem::None, 0, {}, false},
      {69, 0.5, true, Stem::Up, 1, {}, false},    {69, 0.6, true, Stem::Up, 1, {}, false},
      {69, 0.25, true, Stem::Up, 2, {}, false},   {69, 0.3, true, Stem::Up, 2, {}, false},
      {71, 0.25, true, Stem::Down, 2, {}, false}, {61, 1, true, Stem::Up, 0, {0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << ", " << c.quarters << " quarters");
    // A start other than 0 makes the tick count in x: 70 + 0.07 * 960 = 137.2.
    const std::int64_t start = 960;
    const Painted p = paint_notes({note(c.pitch, std::llround(c.quarters * 960), start)});
    const float x = kO + 0.07f * float(start);
    // One step is 6 points and y grows downwards, so pitch 81 on step 12 lies at 115 - 72 = 43.
    const float y = kB - 6.0f * float(se::staff_pitch(c.pitch).step);

    ASSERT_EQ(p.heads.size(), 1u);
    EXPECT_NEAR(p.heads[0].center.x, x, 1e-3);
    EXPECT_NEAR(p.heads[0].center.y, y, 1e-3);
    EXPECT_NEAR(p.heads[0].radii.x, 5, 1e-3);
    // The vertical radius has more slack because the bounds come from polygon points, which need
    // not touch the very top and bottom of the ellipse.
    EXPECT_NEAR(p.heads[0].radii.y, 3.75, 0.05);
    EXPECT_EQ(p.heads[0].filled, c.filled);

    // Ledger lines reach 7 points either side of the head, which separates them from staff lines
    // at the same height. Scanning upwards yields the order of the expected lists, and -40 to 40
    // covers every step a pitch can have.
    std::vector<int> ledgers;
    for (int step = -40; step <= 40; ++step)
      for (const Segment& s : p.horizontal(kB - 6.0f * float(step)))
        if (s.a.x == x - 7 && s.b.x == x + 7) ledgers.push_back(step);
    EXPECT_EQ(ledgers, c.ledgers);

    // Stems and flags are recognised by their stroke widths, 1.2 and 1.6; a change to either width
    // in the painter has to be followed here.
    std::vector<Segment> stems;
    for (const Segment& s : p.vertical())
      if (s.width == 1.2f) stems.push_back(s);
    std::vector<Segment> flags;
    for (const Segment& s : p.segments)
      if (s.width == 1.6f) flags.push_back(s);
    if (c.stem == Stem::None) {
      EXPECT_TRUE(stems.empty());
      EXPECT_TRUE(flags.empty());
    } else {
      ASSERT_EQ(stems.size(), 1u);
      const bool up = c.stem == Stem::Up;
      // An upward stem stands right of the head and a downward one left, 4.5 from the centre and
      // so just inside the radius of 5.
      const float sx = up ? x + 4.5f : x - 4.5f;
      const float end = up ? y - 26 : y + 26;
      EXPECT_EQ(stems[0].a, Vec2(sx, y));
      EXPECT_EQ(stems[0].b, Vec2(sx, end));
      ASSERT_EQ(flags.size(), std::size_t(c.flags));
      // For pitch 69 at y = 85 the stem ends at 59. Two flags would start at 59 and 65 and end at
      // 69 and 75.
      for (int k = 0; k < c.flags; ++k) {
        // Each flag starts 6 points nearer the head than the one before and
        // runs 8 right and 10 further towards the head.
        const float from = up ? end + 6.0f * float(k) : end - 6.0f * float(k);
        EXPECT_EQ(flags[std::size_t(k)].a, Vec2(sx, from)) << k;
        EXPECT_EQ(flags[std::size_t(k)].b, Vec2(sx + 8, up ? from + 10 : from - 10)) << k;
      }
    }
    const auto sharp = std::ranges::find_if(p.texts, [](const Text& t) { return t.text == "\u266F"; });
    // Cases without a sharp must also show that none is painted.
    EXPECT_EQ(sharp != p.texts.end(), c.sharp);
    if (sharp != p.texts.end()) {
      EXPECT_NEAR(sharp->rect.center().x, x - 12, 0.5);
      EXPECT_NEAR(sharp->rect.center().y, y, 0.5);
      EXPECT_EQ(sharp->size, 12);
    }
  }
}

// Heads come out in the order of the sequence, 72, 60, 64, although by start tick it would be 60,
// 64, 72. Sorting before painting would break the indices used here.
TEST(ScoreEditorNotes, NotesAreDrawnInStoredOrderAtTheirTicks) {
  const Painted p = paint_notes({note(72, 960, 1920), note(60, 960, 0), note(64, 480, 960)});
  ASSERT_EQ(p.heads.size(), 3u);
  EXPECT_NEAR(p.heads[0].center.x, kO + 0.07f * 1920, 1e-3);
  EXPECT_NEAR(p.heads[1].center.x, kO, 1e-3);
  EXPECT_NEAR(p.heads[2].center.y, kB - 12, 1e-3);
}

// Each event gives the tick where it takes effect, then the beats per bar and the beat unit; the
// rest of the session keeps its defaults.
dv::model::Session with_meters(std::vector<dv::model::MeterEvent> meters) {
  dv::model::Session s;
  s.tempo.meters = std::move(meters);
  return s;
}

// Lines step from the clip start, even when it falls inside a bar, while numbers come from the
// session position. From tick 5760 the lines stand at offsets 0 and 3840, session ticks 5760 and
// 9600, in bars 2 and 3. A line exactly at the clip end is included, as at 7680 in the first case.
TEST(ScoreEditorBars, BarLinesStepByTheMeterInForceAndCarrySessionBarNumbers) {
  struct Case {
    std::string what;
    dv::model::Session session;
    std::int64_t start_tick, ticks;
    std::vector<std::int64_t> ticks_at;  // of the bar lines, from the clip start
    std::vector<std::string> numbers;
  };
  // A bar lasts 3840 * beats / unit ticks: 7/8 gives 3360, 3/4 gives 2880 and so 3840 + 2880 =
  // 6720, and 2/4 gives 1920.
  const Case cases[] = {
      {"4/4 over two bars", with_meters({{0, 4, 4}}), 0, 7680, {0, 3840, 7680}, {"1", "2", "3"}},
      {"no meter events read as 4/4", with_meters({}), 0, 4000, {0, 3840}, {"1", "2"}},
      {"7/8", with_meters({{0, 7, 8}}), 0, 7000, {0, 3360, 6720}, {"1", "2", "3"}},
      {"a clip of one tick", with_meters({{0, 4, 4}}), 0, 1, {0}, {"1"}},
      {"a clip from the middle of bar 2", with_meters({{0, 4, 4}}), 5760, 4000, {0, 3840}, {"2", "3"}},
      {"3/4 from bar 2", with_meters({{0, 4, 4}, {3840, 3, 4}}), 0, 6720, {0, 3840, 6720}, {"1", "2", "3"}},
      {"a first meter after tick 0 rules before it", with_meters({{1920, 2, 4}}), 0, 2000, {0, 1920}, {"1", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Painted p = paint(c.session, {}, c.start_tick, c.ticks);
    std::vector<float> want;
    // Bar lines stand 8 points left of their tick so that a head on the downbeat clears them: tick
    // 0 gives 62. The comparison is exact, hence the float arithmetic.
    for (std::int64_t t : c.ticks_at) want.push_back(kO + 0.07f * float(t) - 8);
    EXPECT_EQ(p.bar_xs(), want);
    EXPECT_EQ(p.bar_numbers(), c.numbers);
    for (const Text& t : p.texts) {
      if (t.color == kBarNumber) {
        EXPECT_EQ(t.size, 9);
      }
    }
  }
}

TEST(ScoreEditorBars, BarNumbersSitAboveTheTrebleStaffRightOfTheirLine) {
  const Painted p = paint(with_meters({{0, 4, 4}}), {}, 0, 3840);
  const auto first = std::ranges::find_if(p.texts, [](const Text& t) { return t.text == "1"; });
  ASSERT_NE(first, p.texts.end());
  // The number starts at 64, 2 right of its line at 62, and its bottom is at 43, 12 above the top
  // treble line.
  EXPECT_NEAR(first->rect.min.x, kO - 6, 0.5);
  EXPECT_NEAR(first->rect.max.y, kB - 72, 0.5);
}

TEST(ScoreEditorBars, AtMostTwoThousandBarLines) {
  // A 1/64 bar lasts 60 ticks, so this clip would need 5001 lines without the cap.
  const Painted p = paint(with_meters({{0, 1, 64}}), {}, 0, 60 * 5000);
  EXPECT_EQ(p.bar_xs().size(), std::size_t(se::kMaxBars));
}

TEST(ScoreEditorBars, ShapesOutsideThePaintersClipAreLeftOut) {
  uitk::testing::Harness h({1200, 400});
  // The second note lies at 70 + 0.07 * 96000 = 6790, inside the 8000-point canvas but far right
  // of the 1200-point clip. The sequence is a local because the clip holds a pointer to it.
  const dv::model::Sequence notes{{note(60, 960, 0), note(60, 960, 96000)}, {}};
  const dv::model::Session s;
  auto out = h.frame([&](uitk::Context& ctx) {
    uitk::Painter p = ctx.layer_painter(uitk::LayerId::background());
    p.set_clip_rect(Rect::from_min_max({0, 0}, {1200, 400}));
    se::paint_canvas(p, Rect::from_min_max({0, 0}, {8000, 230}), s, {.start_tick = 0, .ticks = 100000, .notes = &notes},
                     se::kTickScale);
  });
  // Closed paths count heads, and the bar number colour counts bars. The clip spans 27 bar lines,
  // so five numbers show that the bars are culled as well.
  std::size_t closed = 0, bar_texts = 0;
  for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes)) {
    if (const auto* p = std::get_if<uitk::PathShape>(&shape->v); p && p->closed) ++closed;
    if (const auto* t = std::get_if<uitk::TextShape>(&shape->v); t && t->fallback_color == kBarNumber) ++bar_texts;
  }
  EXPECT_EQ(closed, 1u) << "the note far right of the view is not painted";
  // Bars 1 to 5 begin left of the clip's right edge (bar 5 at 70 + 0.07 * 15360 = 1145).
  EXPECT_EQ(bar_texts, 5u);
}

// The window body over the tool-window rig: track "MIDI 1" (selected) with
// MIDI clip 10 "Notes", one second long at 48 kHz.
using tool_windows_body_rig::BodyRig;

// Returns the first rectangle filled with the paper colour, or null when no canvas was painted.
// The pointer leads into the given shapes, so the frame output must outlive it.
const uitk::RectShape* paper_of(const std::vector<uitk::ClippedShape>& shapes) {
  for (const uitk::RectShape* r : uitk::testing::find_rects(shapes))
    if (r->fill == kPaper) return r;
  return nullptr;
}

TEST(ScoreEditorBody, TitleCanvasAndHintForTheMidiEditorsClip) {
  BodyRig rig(se::show_body);
  rig.midi_session({note(60, 480, 0)});
  auto out = rig.frame();
  const auto title = uitk::testing::find_texts(out.shapes, "MIDI 1 \u2014 Notes");
  ASSERT_EQ(title.size(), 1u);
  EXPECT_EQ(title[0]->galley->job.sections[0].format.font, (uitk::FontId{13, "bold"}));
  EXPECT_EQ(uitk::testing::find_texts(out.shapes,
                                      "Notation view of the MIDI clip; edit notes in the MIDI Editor or Event List.")
                .size(),
            1u);
  const uitk::RectShape* paper = paper_of(out.shapes);
  ASSERT_NE(paper, nullptr);
  EXPECT_EQ(paper->rect.height(), 230);
  EXPECT_NEAR(paper->rect.width(), rig.area.width(), 1) << "a short clip fills the width";
  // The hint for a missing target must not appear next to a canvas.
  EXPECT_TRUE(uitk::testing::find_texts(out.shapes, "Select a MIDI clip or MIDI track.").empty());
}

TEST(ScoreEditorBody, ALongClipWidensTheCanvas) {
  BodyRig rig(se::show_body);
  rig.midi_session({});
  // 120 seconds at 120 bpm: 230,400 ticks.
  rig.r.app.engine.session_mut().tracks[0].mut().playlists[0].clips[0].length = 48000 * 120;
  auto out = rig.frame();
  const uitk::RectShape* paper = paper_of(out.shapes);
  ASSERT_NE(paper, nullptr);
  // The width is 120 plus the clip's ticks at 0.07 each, here 16248. Tick 0 sits 70 in, which
  // leaves 50 after the end.
  EXPECT_NEAR(paper->rect.width(), 120 + 0.07 * 230400, 0.5);
}

TEST(ScoreEditorBody, AZeroLengthClipIsOneTick) {
  BodyRig rig(se::show_body);
  // The area is made narrower than 120 because a short clip otherwise fills the width, and that
  // would hide the computed 120 + 0.07 * 1.
  rig.area = Rect::from_min_max({0, 0}, {100, 400});
  rig.midi_session({});
  rig.r.app.engine.session_mut().tracks[0].mut().playlists[0].clips[0].length = 0;
  auto out = rig.frame();
  const uitk::RectShape* paper = paper_of(out.shapes);
  ASSERT_NE(paper, nullptr);
  EXPECT_NEAR(paper->rect.width(), 120.07, 0.01);
}

TEST(ScoreEditorBody, AClipFromTheMiddleOfABarNumbersItsFirstLineWithThatBar) {
  BodyRig rig(se::show_body);
  // From 1.5 s (bar 1, beat 4 at 120 bpm) for two seconds.
  rig.midi_session({}, 72000);
  // Two seconds are 3840 ticks, so there is a line at the clip start and one at its end. They fall
  // on session ticks 2880 and 6720, in bars 1 and 2.
  rig.r.app.engine.session_mut().tracks[0].mut().playlists[0].clips[0].length = 96000;
  auto out = rig.frame();
  const uitk::RectShape* paper = paper_of(out.shapes);
  ASSERT_NE(paper, nullptr);
  const auto one = uitk::testing::find_texts(out.shapes, "1");
  const auto two = uitk::testing::find_texts(out.shapes, "2");
  ASSERT_EQ(one.size(), 1u);
  ASSERT_EQ(two.size(), 1u);
  // Positions are taken from the paper's left edge, since the canvas need not start at the
  // window's own origin.
  EXPECT_NEAR(one[0]->pos.x, paper->rect.min.x + 70 - 6, 0.5);
  EXPECT_NEAR(two[0]->pos.x, paper->rect.min.x + 70 + 0.07 * 3840 - 6, 0.5);
}

TEST(ScoreEditorBody, NoTargetShowsTheHintAndANonMidiTargetNothing) {
  BodyRig rig(se::show_body);
  rig.midi_session({});
  // With no track selected there is no target, which brings up the hint.
  rig.r.app.engine.session_mut().edit.selected_tracks.clear();
  EXPECT_TRUE(rig.shows("Select a MIDI clip or MIDI track."));

  // Counts every text rather than looking for known ones, so a title or a hint would both fail it.
  const auto shows_nothing = [&] {
    auto out = rig.frame();
    std::size_t texts = 0;
    for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes))
      texts += std::holds_alternative<uitk::TextShape>(shape->v) ? 1 : 0;
    return texts == 0 && paper_of(out.shapes) == nullptr;
  };
  // The selected MIDI track's clip holds audio.
  rig.midi_session({});
  // Replacing the content keeps the clip and the selection, so a target exists but has no notes to
  // draw.
  rig.r.app.engine.session_mut().tracks[0].mut().playlists[0].clips[0].content =
      dv::model::content::Audio{.source = 1, .offset = 0};
  EXPECT_TRUE(shows_nothing());
}

TEST(ScoreEditorWindow, ShownWhileItsFlagIsSet) {
  // show_window opens a window of its own, so it gets the context and not the rig's Ui.
  BodyRig rig([](dv::ui::App& app, uitk::Ui& ui) { se::show_window(app, ui.ctx()); });
  rig.midi_session({note(60, 480, 0)});
  // The same rig is used before and after the flag is set, so the flag alone accounts for the
  // change.
  EXPECT_FALSE(rig.shows("Score Editor"));
  rig.r.app.ui.show_score = true;
  EXPECT_TRUE(rig.shows("Score Editor"));
  EXPECT_TRUE(rig.shows("MIDI 1 \u2014 Notes"));
}

}  // namespace score_editor_test
