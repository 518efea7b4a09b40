/*
 * Checks the functions that turn a drag in the Edit window into a fade preview, command
 * parameters, a zoom, a trimmed range, a clip order, an automation value or a scroll step. They
 * are called directly with plain numbers, so no window is drawn and no command is run. Tests that
 * need clips build a GestureRig, and their expected positions and lengths follow from where its
 * clips lie.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "edit_window_fixtures.hpp"
#include "ui/edit_window/gesture.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_gesture_test {

using nlohmann::json;

// Clips 1 and 2 lie on track a at 1000..2000 and 5000..6000, clip 3 on track b at 0..1000. Moving
// any of them changes the numbers expected below.
struct GestureRig {
  model::Session s;
  std::uint64_t a = 0, b = 0;
  GestureRig() {
    a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    add(a, 1, 1000, 1000);
    add(a, 2, 5000, 1000);
    add(b, 3, 0, 1000);
  }
  model::Clip& add(std::uint64_t track, std::uint64_t id, std::int64_t start, std::int64_t length) {
    return edit_window_fixtures::put_clip(s, track, id, start, length);
  }
  // Looks only in each track's first playlist and throws for an unknown id, so a mistyped id ends
  // the test instead of yielding a wrong clip.
  model::Clip& clip(std::uint64_t id) {
    for (auto& t : s.tracks)
      for (auto& c : t.mut().playlists[0].clips)
        if (c.id == id) return c;
    throw std::runtime_error("no clip");
  }
};

TEST(GesturePreview, DraggedFadesShowBeforeTheirCommand) {
  GestureRig r;
  model::Clip& c = r.clip(1);  // 1000..2000
  c.fade_out = {200, model::FadeShape::Exponential, 0.3f};
  // clang-format off
  struct Case {
    const char* name;
    // A FadeLength holds the dragged boundary as a timeline position, not a length. For clip 1 a
    // fade-in at 1300 is 1300 - 1000 = 300 long; a fade-out at 2500 would be 2000 - 2500 = -500
    // and is held to 1.
    Gesture g;
    bool dimmed;
    model::Fade in, out;
  } cases[] = {
      {"fade-in without a fade: S-Curve, curvature 0", gesture::FadeLength{1, r.a, 1300, kFadeInSide}, false,
       {300, model::FadeShape::SCurve, 0}, c.fade_out},
      {"fade-in dragged before the start: 1 sample", gesture::FadeLength{1, r.a, 500, kFadeInSide}, false,
       {1, model::FadeShape::SCurve, 0}, c.fade_out},
      {"fade-in dragged past the end: the whole clip", gesture::FadeLength{1, r.a, 9000, kFadeInSide}, false,
       {1000, model::FadeShape::SCurve, 0}, c.fade_out},
      {"fade-out keeps its shape", gesture::FadeLength{1, r.a, 2500, kFadeOutSide}, false, c.fade_in,
       {1, model::FadeShape::Exponential, 0.3f}},
      {"fade-out to the start", gesture::FadeLength{1, r.a, 0, kFadeOutSide}, false, c.fade_in,
       {1000, model::FadeShape::Exponential, 0.3f}},
      {"curvature of the dragged side", gesture::FadeCurve{1, 0, 0.5f, -0.4f, 30, kFadeOutSide}, false, c.fade_in,
       {200, model::FadeShape::Exponential, -0.4f}},
      {"another clip's drag", gesture::FadeLength{2, r.a, 5300, kFadeInSide}, false, c.fade_in, c.fade_out},
      {"a dimmed clip shows its own", gesture::FadeLength{1, r.a, 1300, kFadeInSide}, true, c.fade_in, c.fade_out},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const auto [in, out] = preview_fades(c, k.g, k.dimmed);
    EXPECT_EQ(in, k.in);
    EXPECT_EQ(out, k.out);
  }
  // With no gesture the stored fades come back unchanged.
  EXPECT_EQ(preview_fades(c, std::nullopt, false), (std::pair{c.fade_in, c.fade_out}));
}

TEST(GestureRelease, Fades) {
  GestureRig r;
  r.clip(1).fade_in = {100, model::FadeShape::Linear, 0.25f};
  // The release position 1400 wins over the 0 stored in the gesture: 1400 - 1000 = 400. Shape and
  // curvature come from the clip's own fade-in.
  const auto in = fade_length_release(r.s, {1, r.a, 0, kFadeInSide}, 1400);
  ASSERT_TRUE(in);
  EXPECT_EQ(*in, json::parse(R"({"clip":1,"side":"in","length":400,"shape":"Linear","curvature":0.25})"));
  const auto out = fade_length_release(r.s, {1, r.a, 3000, kFadeOutSide}, std::nullopt);  // the stored boundary
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, json::parse(R"({"clip":1,"side":"out","length":1,"shape":"S-Curve","curvature":0.0})"));
  // A clip that no longer exists yields no command.
  EXPECT_FALSE(fade_length_release(r.s, {99, r.a, 0, kFadeInSide}, 10));

  gesture::FadeCurve g{1,     40, model::fade_warp(model::fade_midpoint(model::FadeShape::Linear), 0.25f),
                       0.25f, 20, kFadeInSide};
  EXPECT_FALSE(fade_curve_release(r.s, g, 40.0f));  // back where it started
  // Releasing 10 above the start at 40 bends the curve upwards; only the direction of the change
  // is checked, not its exact size.
  const auto bent = fade_curve_release(r.s, g, 30.0f);
  ASSERT_TRUE(bent);
  // Still the stored 100, not the 400 from above: a release function returns parameters and leaves
  // the session alone.
  EXPECT_EQ((*bent)["length"], 100);
  EXPECT_GT((*bent)["curvature"].get<double>(), 0.25);
  g.side = kFadeOutSide;  // no fade-out to bend
  EXPECT_FALSE(fade_curve_release(r.s, g, 10.0f));
}

TEST(GestureRelease, ZoomRectangle) {
  const Box c{0, 0, 1000, 500};
  using Zoom = std::optional<std::pair<double, std::int64_t>>;
  // Dragging leftwards counts too. The 100 px span is a tenth of the 1000 px box, so 1024 samples
  // per pixel become 102.4, and the view starts at the left edge, 200 * 1024 = 204800 samples
  // after 5000.
  EXPECT_EQ(zoom_rect_release(300, 200, c, 1024, 5000), (Zoom{{102.4, 5000 + 204800}}));
  EXPECT_EQ(zoom_rect_release(300, 300, c, 1024, 0), std::nullopt);
  EXPECT_EQ(zoom_rect_release(300, std::nullopt, c, 1024, 0), std::nullopt);
  // 10 px of 1000 would give 0.01 samples per pixel; the zoom stops at 0.25.
  EXPECT_EQ(zoom_rect_release(300, 310, c, 1, 0), (Zoom{{0.25, 300}}));
}

TEST(GestureRules, TrimSnappingAndResults) {
  GestureRig r;
  r.s.edit.grid = model::GridValue{model::grid::Note{model::NoteValue::Quarter, false, false}};  // 24000
  struct Case {
    model::EditMode mode;
    // The command modifier inverts the mode's snapping: Grid stops snapping 30000 to 24000, while
    // Slip and Shuffle start to.
    bool command;
    std::int64_t p;
  } cases[] = {{model::EditMode::Grid, false, 24000},         {model::EditMode::Grid, true, 30000},
               {model::EditMode::GridRelative, false, 24000}, {model::EditMode::Slip, false, 30000},
               {model::EditMode::Slip, true, 24000},          {model::EditMode::Shuffle, true, 24000}};
  for (const Case& k : cases) {
    r.s.edit.edit_mode = k.mode;
    EXPECT_EQ(trim_edge_position(r.s, 30000, k.command), k.p) << int(k.mode) << k.command;
  }
  using Trim = std::optional<std::pair<std::int64_t, std::int64_t>>;
  // The result is start and length. Trimming the left edge keeps the end at 2000, so 1200 leaves
  // 800; past the end, one sample remains at 1999.
  EXPECT_EQ(trim_result(r.s, 1, true, 1200), (Trim{{1200, 800}}));
  EXPECT_EQ(trim_result(r.s, 1, true, 9000), (Trim{{1999, 1}}));
  EXPECT_EQ(trim_result(r.s, 1, false, 1500), (Trim{{1000, 500}}));
  EXPECT_EQ(trim_result(r.s, 1, false, 0), (Trim{{1000, 1}}));
  EXPECT_EQ(trim_result(r.s, 77, false, 0), std::nullopt);
}

TEST(GestureRules, FinishedMoveOrder) {
  GestureRig r;
  // Clips on the given track come first, then the others, and both groups keep the order they were
  // passed in.
  EXPECT_EQ(finished_drag_order(r.s, {3, 1, 2}, r.a), (std::vector<std::uint64_t>{1, 2, 3}));
  EXPECT_EQ(finished_drag_order(r.s, {1, 3, 2}, r.b), (std::vector<std::uint64_t>{3, 1, 2}));
  // A clip deleted meanwhile counts as elsewhere and keeps its place among those.
  EXPECT_EQ(finished_drag_order(r.s, {9, 3, 1}, r.a), (std::vector<std::uint64_t>{1, 9, 3}));
}

TEST(GestureRules, PencilAndAutoscroll) {
  const model::Mixer mixer;
  EXPECT_EQ(pencil_range(mixer, model::auto_param::Volume{}), (std::pair{-60.0f, 12.0f}));
  EXPECT_EQ(pencil_range(mixer, model::auto_param::SendPan{1}), (std::pair{-1.0f, 1.0f}));
  EXPECT_EQ(pencil_range(mixer, model::auto_param::SendMute{0}), (std::pair{0.0f, 1.0f}));
  EXPECT_EQ(pencil_range(mixer, model::auto_param::Plugin{0, "gain"}), (std::pair{0.0f, 1.0f}));  // empty slot
  const std::pair<float, float> vol{-60, 12};
  // The lane runs from 100 to 188 with a 4 px margin at both ends, so 80 px cover the 72 dB range.
  // The middle, 144, gives 12 - 36 = -24, and positions outside are clamped.
  EXPECT_FLOAT_EQ(pencil_value(vol, 100, 88, 100 + 4), 12);
  EXPECT_FLOAT_EQ(pencil_value(vol, 100, 88, 188 - 4), -60);
  EXPECT_FLOAT_EQ(pencil_value(vol, 100, 88, 144), -24);
  EXPECT_FLOAT_EQ(pencil_value(vol, 100, 88, 500), -60);

  // The step grows with the distance past the edge and with time: 50 px for 1/60 s gives 10, that
  // is 12 px per second for each pixel outside. Half a second would give 300 but is held to 60,
  // and a pointer inside the box scrolls nothing.
  const Box c{100, 50, 1100, 650};
  struct Case {
    float x, y, dt;
    double px;
    float dy;
  } cases[] = {{1150, 300, 1.0f / 60, 10, 0}, {1150, 300, 0.5f, 60, 0}, {500, 40, 0.1f, 0, -12}, {500, 300, 1, 0, 0}};
  for (const Case& k : cases) {
    const auto [px, dy] = autoscroll_step(k.x, k.y, c, k.dt);
    EXPECT_NEAR(px, k.px, 1e-4);
    EXPECT_NEAR(dy, k.dy, 1e-4);
  }
}

}  // namespace edit_window_gesture_test
}  // namespace dravelin::ui::edit_window
