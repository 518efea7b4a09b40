/*
 * Drives the fader, the pan knob and the surround panner with synthetic pointer events, one frame
 * at a time, and checks both the values they report and the shapes they draw. The two rigs keep
 * the state a caller would own and pass it in afresh each frame: the fader rig writes a reported
 * value back, while the panner rig only records changes. Drags therefore continue from whatever
 * value the test holds at that moment. Drawn parts are found by their exact colours, so a colour
 * change in a widget also breaks the lookups here.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "mix_window_driver.hpp"
#include "ui/mix_window/fader.hpp"
#include "ui/mix_window/fader_law.hpp"
#include "ui/mix_window/surround_panner.hpp"

namespace dravelin::ui::mix_window {
namespace mix_window_controls_test {

using mix_window_testing::MixDriver;
using mix_window_testing::shapes_of_kind;
using mix_window_testing::texts_of;
using uitk::Color32;
using uitk::Rect;
using uitk::Vec2;

// A fader whose groove runs 300 points, from y 20 to 320, centred on x 30.
struct FaderRig {
  MixDriver d;
  Rect rect = Rect::from_min_max({0, 0}, {60, 340});
  float db = -10.0f;
  // Holds the value reported by the latest step only; step() clears it first, so an empty optional
  // means that the frame reported no change.
  std::optional<float> changed;

  uitk::FullOutput step(std::vector<uitk::Event> events) {
    changed.reset();
    return d.frame(std::move(events), [&](uitk::Ui& ui) {
      // Without a change the widget must hand back its input untouched, even one out of range such
      // as 20 dB. NaN is left out of that check because it never compares equal to itself.
      const auto [did, value] = widgets::fader(ui, rect, uitk::Id::root("fader"), db);
      if (did) {
        changed = value;
        db = value;
      } else if (!std::isnan(db)) {
        EXPECT_EQ(value, db);
      }
    });
  }
  // Screen y grows downwards, so position 0 is the bottom of the groove at 320 and position 1 the
  // top at 20. For 0 dB the position is 0.75, giving 320 - 225 = 95.
  float cap_y() const { return 320.0f - widgets::fader_position(db) * 300.0f; }
};

// Finds the cap by its fill colour. If no such rectangle was drawn, the NaN result makes
// EXPECT_NEAR fail instead of matching by accident.
float cap_centre(const uitk::FullOutput& out) {
  for (const auto* r : shapes_of_kind<uitk::RectShape>(out))
    if (r->fill == Color32::from_gray(34)) return r->rect.center().y;
  return std::numeric_limits<float>::quiet_NaN();
}

TEST(MixWindowFader, DragIsRelativeAndFineWithCtrl) {
  FaderRig f;
  const float x = 30, y = f.cap_y();
  f.step({MixDriver::moved({x, y})});
  f.step({MixDriver::pressed({x, y})});
  EXPECT_FALSE(f.changed);  // a press alone changes nothing
  f.step({MixDriver::moved({x, y - 10})});
  ASSERT_TRUE(f.changed);
  // Ten points up on a 300-point groove add 10/300 to the position, not to the decibels, so the
  // expected value goes through the fader law both ways.
  EXPECT_NEAR(f.db, widgets::fader_db(widgets::fader_position(-10.0f) + 10.0f / 300.0f), 1e-4);
  // Every frame of the drag reports, also without movement.
  const float held = f.db;
  f.step({});
  ASSERT_TRUE(f.changed);
  EXPECT_FLOAT_EQ(*f.changed, held);

  // Near 0 dB one point is about 0.16 dB, a tenth of that with Ctrl.
  f.db = 0.0f;
  // The pointer was at y - 10, so this frame moves it one point. The result starts from the 0 dB
  // just assigned, which shows that a drag adds each frame's movement to the value passed in.
  f.step({MixDriver::moved({x, y - 11})});
  EXPECT_NEAR(f.db, 0.16f, 1e-3);
  f.db = 0.0f;
  f.d.modifiers.ctrl = true;
  f.step({MixDriver::moved({x, y - 12})});
  EXPECT_NEAR(f.db, 0.016f, 1e-4);
  f.d.modifiers = {};
  // Far past the ends it sticks at +12 and -144.
  f.step({MixDriver::moved({x, -2000})});
  EXPECT_EQ(f.db, 12.0f);
  f.step({MixDriver::moved({x, 4000})});
  EXPECT_EQ(f.db, -144.0f);
  f.step({MixDriver::released({x, 4000})});
  // An idle frame during the drag still reported; after the release it must not.
  f.step({});
  EXPECT_FALSE(f.changed);
}

TEST(MixWindowFader, ResetsToZero) {
  FaderRig f;
  const Vec2 at{30, 300};  // on the groove, away from the cap: a click does not jump
  f.d.click(at, [&](uitk::Ui& ui) { widgets::fader(ui, f.rect, uitk::Id::root("fader"), f.db); });
  f.step({});
  EXPECT_FALSE(f.changed);
  EXPECT_EQ(f.db, -10.0f);

  f.d.modifiers.alt = true;
  // A double-click also resets the fader, so the pause separates this press from the click above
  // and leaves Alt as the cause of the reset.
  f.d.pause();
  f.step({MixDriver::pressed(at)});
  f.step({MixDriver::released(at)});
  ASSERT_TRUE(f.changed);
  EXPECT_EQ(f.db, 0.0f);

  f.d.modifiers = {};
  f.db = -30.0f;
  bool reset = false;
  const auto body = [&](uitk::Ui& ui) {
    const auto [did, value] = widgets::fader(ui, f.rect, uitk::Id::root("fader"), f.db);
    // Accumulates over the frames of the double-click, since the reset may be reported in a frame
    // that is not the last. The value is not written back, so f.db stays at -30.
    reset = reset || (did && value == 0.0f);
  };
  f.d.double_click(at, body);
  EXPECT_TRUE(reset);
}

TEST(MixWindowFader, CapAndLabels) {
  FaderRig f;
  struct Case {
    float db, y;
  };
  // Values above the range draw the cap at the top of the groove, and NaN draws it at the bottom
  // like -144.
  for (const Case& c : {Case{20.0f, 20.0f}, Case{std::nanf(""), 320.0f}, Case{0.0f, 95.0f}, Case{-144.0f, 320.0f}}) {
    f.db = c.db;
    EXPECT_NEAR(cap_centre(f.step({})), c.y, 1e-3) << c.db;
  }
  const auto labels = [&](float width, float height) {
    f.rect = Rect::from_min_size({0, 0}, {width, height});
    f.db = 0.0f;
    const auto out = f.step({});
    return std::pair(texts_of(out), shapes_of_kind<uitk::PathShape>(out).size());
  };
  // A width of 38 is the narrowest that this test expects to show labels; one point less drops
  // them all.
  const auto [wide, wide_paths] = labels(38, 340);
  EXPECT_EQ(wide, (std::vector<std::string>{"12", "6", "0", "5", "10", "15", "20", "30", "40", "60"}));
  const auto [narrow, narrow_paths] = labels(37, 340);
  EXPECT_TRUE(narrow.empty());
  EXPECT_EQ(narrow_paths, wide_paths);  // ticks stay
  const auto [short_labels, short_paths] = labels(60, 100);
  // A short fader leaves out some labels but keeps the top one.
  ASSERT_FALSE(short_labels.empty());
  EXPECT_EQ(short_labels.front(), "12");
  EXPECT_LT(short_labels.size(), 10u);
}

TEST(MixWindowPanKnob, DragDoubleClickAndArc) {
  MixDriver d;
  float pan = 0.0f;
  uitk::FullOutput out;
  const auto step = [&](std::vector<uitk::Event> events) {
    // The knob changes pan in place, so successive moves add up.
    out = d.frame(std::move(events), [&](uitk::Ui& ui) { widgets::pan_knob(ui, pan, "Pan", 34); });
  };
  const Vec2 c{17, 17};
  step({MixDriver::moved(c)});
  step({MixDriver::pressed(c)});
  step({MixDriver::moved({27, 17})});  // right
  EXPECT_NEAR(pan, 0.1f, 1e-5);
  step({MixDriver::moved({27, 7})});  // up
  EXPECT_NEAR(pan, 0.2f, 1e-5);
  // Each point right or up adds 0.01, so 10 right plus 10 up adds 0.2 and takes pan from 0.2 to
  // 0.4.
  step({MixDriver::moved({37, -3})});  // both: twice as fast
  EXPECT_NEAR(pan, 0.4f, 1e-5);
  // 200 points right would add 2.0; the value stops at 1.
  step({MixDriver::moved({237, -3})});
  EXPECT_EQ(pan, 1.0f);
  step({MixDriver::moved({-400, 300})});
  EXPECT_EQ(pan, -1.0f);
  step({MixDriver::released({-400, 300})});

  d.double_click(c, [&](uitk::Ui& ui) { widgets::pan_knob(ui, pan, "Pan", 34); });
  EXPECT_EQ(pan, 0.0f);
  // The double-click does not fill out, so one more frame is needed to get the shapes for the
  // centred knob.
  step({});
  // At the centre the value arc has no length and the pointer points up.
  const auto lines = shapes_of_kind<uitk::PathShape>(out);
  const auto value_arc = std::find_if(lines.begin(), lines.end(), [](const uitk::PathShape* p) {
    return p->stroke.color == Color32::from_rgb(104, 220, 120);
  });
  ASSERT_NE(value_arc, lines.end());
  // All points of the empty arc fall on its top, at y = 17 - 16.78 = 0.22.
  for (const Vec2& p : (*value_arc)->points) {
    EXPECT_NEAR(p.x, 17.0f, 1e-3);
    EXPECT_NEAR(p.y, 17.0f - (0.42f * 34 + 2.5f), 1e-3);
  }
  const auto pointer = std::find_if(lines.begin(), lines.end(), [](const uitk::PathShape* p) {
    return p->stroke.color == Color32::from_rgb(230, 230, 230);
  });
  ASSERT_NE(pointer, lines.end());
  EXPECT_NEAR((*pointer)->points[0].x, (*pointer)->points[1].x, 1e-4);
  // The second point is the tip, with the smaller y because y grows downwards.
  EXPECT_GT((*pointer)->points[0].y, (*pointer)->points[1].y);

  // Angles run clockwise on screen from 135 to 405 degrees, a sweep of 270 whose middle, 270, is
  // straight up.
  EXPECT_NEAR(widgets::pan_knob_angle(-1.0f), 135.0f * std::numbers::pi_v<float> / 180, 1e-5);
  EXPECT_NEAR(widgets::pan_knob_angle(1.0f), 405.0f * std::numbers::pi_v<float> / 180, 1e-5);
}

// A panner field of 80 points at the origin: centre (40, 40), radius 34;
// the "div" row from y 81 to 92, the "z" row from 93 to 104.
struct PannerRig {
  MixDriver d;
  std::vector<SpeakerMarker> speakers = speaker_layout(model::ChannelFormat::Atmos714);
  bool height = true;
  float size = 80;
  float x = 0, y = 1, divergence = 0, z = 0;
  SurroundChange last;
  // Collects changes over several frames until cleared. Nothing is copied back into x, y,
  // divergence or z, so each frame starts from the values the test set.
  std::vector<SurroundChange> seen;
  uitk::FullOutput out;

  MixDriver::Body body() {
    return [this](uitk::Ui& ui) {
      last = surround_panner(ui, speakers, height, size, x, y, divergence, z);
      if (last.kind != SurroundChange::Kind::None) seen.push_back(last);
    };
  }
  void step(std::vector<uitk::Event> events) { out = d.frame(std::move(events), body()); }
  void click(Vec2 p) {
    seen.clear();
    d.click(p, body());
  }
};

TEST(MixWindowSurroundPanner, FieldGestures) {
  PannerRig r;
  using K = SurroundChange::Kind;
  r.click({57, 40});
  ASSERT_EQ(r.seen.size(), 1u);
  EXPECT_EQ(r.seen[0].kind, K::Position);
  // (57 - 40) / 34 = 0.5 across, and the centre height gives 0. Panner y grows towards the front,
  // against screen y.
  EXPECT_NEAR(r.seen[0].x, 0.5f, 1e-5);
  EXPECT_NEAR(r.seen[0].y, 0.0f, 1e-5);
  // In the margin outside the square: clamped to the edge.
  r.click({79, 1});
  ASSERT_FALSE(r.seen.empty());
  EXPECT_EQ(r.seen.back().x, 1.0f);
  EXPECT_EQ(r.seen.back().y, 1.0f);
  // A double-click anywhere is the front centre.
  r.seen.clear();
  r.d.double_click({70, 75}, r.body());
  ASSERT_FALSE(r.seen.empty());
  EXPECT_EQ(r.seen.back().kind, K::Position);
  EXPECT_EQ(r.seen.back().x, 0.0f);
  EXPECT_EQ(r.seen.back().y, 1.0f);

  // Alt: a click changes nothing, a drag up widens and never moves the puck.
  r.d.modifiers.alt = true;
  r.click({40, 40});
  EXPECT_TRUE(r.seen.empty());
  r.seen.clear();
  r.step({MixDriver::moved({40, 40})});
  r.step({MixDriver::pressed({40, 40})});
  r.step({MixDriver::moved({40, 30})});
  r.step({MixDriver::moved({40, 25})});
  r.step({MixDriver::released({40, 25})});
  ASSERT_FALSE(r.seen.empty());
  for (const auto& c : r.seen) EXPECT_EQ(c.kind, K::Divergence);
  // The first move is 10 points up at 0.01 per point, starting from a divergence of 0.
  EXPECT_NEAR(r.seen[0].value, 0.1f, 1e-5);  // divergence is not fed back here
}

TEST(MixWindowSurroundPanner, Sliders) {
  PannerRig r;
  using K = SurroundChange::Kind;
  r.click({47, 86.5f});  // div track from x 16 to 78
  ASSERT_FALSE(r.seen.empty());
  EXPECT_EQ(r.seen.back().kind, K::Divergence);
  // (47 - 16) / 62 = 0.5 along the track.
  EXPECT_NEAR(r.seen.back().value, 0.5f, 1e-5);
  r.click({200, 98.5f});  // right of the rows: nothing
  EXPECT_TRUE(r.seen.empty());
  r.click({78, 98.5f});
  ASSERT_FALSE(r.seen.empty());
  EXPECT_EQ(r.seen.back().kind, K::Elevation);
  EXPECT_EQ(r.seen.back().value, 1.0f);
  // Starting away from 0 makes the reset a real change. The last entry is checked because the
  // clicks themselves may report a position on the track first.
  r.z = 0.7f;
  r.seen.clear();
  r.d.double_click({30, 98.5f}, r.body());
  ASSERT_FALSE(r.seen.empty());
  EXPECT_EQ(r.seen.back().kind, K::Elevation);
  EXPECT_EQ(r.seen.back().value, 0.0f);

  // Without height speakers there is no "z" row, and nothing has kind 2.
  PannerRig flat;
  flat.speakers = speaker_layout(model::ChannelFormat::Surround51);
  flat.height = false;
  flat.click({30, 98.5f});
  EXPECT_TRUE(flat.seen.empty());
  flat.step({});
  const auto texts = texts_of(flat.out);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "div"), 1);
  EXPECT_EQ(std::count(texts.begin(), texts.end(), "z"), 0);
}

TEST(MixWindowSurroundPanner, HaloAndNames) {
  PannerRig r;
  const auto halo_radius = [&](float divergence) -> std::optional<float> {
    r.divergence = divergence;
    r.step({});
    for (const auto* c : shapes_of_kind<uitk::CircleShape>(r.out))
      if (c->stroke.color == Color32::from_rgb(70, 130, 190)) return c->radius;
    return std::nullopt;
  };
  // A divergence this small draws no halo; at 1 its radius reaches 5 points beyond the field's 34.
  EXPECT_EQ(halo_radius(0.01f), std::nullopt);
  EXPECT_NEAR(*halo_radius(1.0f), 34.0f + 5.0f, 1e-4);

  const auto names = [&](float size) {
    r.size = size;
    r.step({});
    auto t = texts_of(r.out);
    // Drops the slider captions so that only speaker names remain.
    std::erase_if(t, [](const std::string& s) { return s == "div" || s == "z"; });
    return t;
  };
  EXPECT_TRUE(names(60).empty());
  // 7.1.4: the seven bed speakers are named, the four height rings never.
  std::vector<std::string> bed;
  for (const auto& m : r.speakers)
    if (!m.height) bed.push_back(m.name);
  EXPECT_EQ(bed.size(), 7u);
  // The comparison includes order, so names must be drawn in the order of the speaker list.
  EXPECT_EQ(names(70), bed);
  std::size_t rings = 0;
  // Reads the frame left in r.out by names(70).
  for (const auto* c : shapes_of_kind<uitk::CircleShape>(r.out))
    rings += c->stroke.color == Color32::from_rgb(150, 150, 170);
  EXPECT_EQ(rings, 4u);
}

}  // namespace mix_window_controls_test
}  // namespace dravelin::ui::mix_window
