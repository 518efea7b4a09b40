/*
 * Checks what a pointer position on an edit lane means: which clip, fade handle, smart tool zone
 * or gain badge it hits, and which drag a press there starts. Small clips and a view with one
 * sample per point are made by hand, so positions and x coordinates can be read as the same
 * number. Most tables put presses just inside and just outside a limit to pin down whether the
 * limit itself belongs to the target. The last tests follow a clip gain drag, from the conversion
 * between decibels and knob position, through the popup's placement, to a drag state that
 * successive pointer positions change.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "ui/edit_window/clip_gain.hpp"
#include "ui/edit_window/hit_test.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_hit_test_test {

using Clips = std::vector<model::Clip>;

model::Clip hit_clip(std::uint64_t id, std::int64_t start, std::int64_t length, std::int64_t fade_in = 0,
                     std::int64_t fade_out = 0) {
  model::Clip c;
  c.id = id;
  c.start = start;
  c.length = length;
  c.fade_in.len = fade_in;
  c.fade_out.len = fade_out;
  return c;
}

// A lane 88 points tall at one sample per point: x equals the position.
LaneView lane_view(float left = 0, float top = 100, float bottom = 188) {
  // Moving left cuts off part of the view but does not shift the scale: with left at 160, position
  // 150 is still x 150 and so lies outside the lane.
  return LaneView{Box{left, top, 1000, bottom}, 0, 0, 1.0};
}

TEST(LaneHits, ClipUnderTakesTheLatest) {
  const Clips clips{hit_clip(1, 0, 500), hit_clip(2, 300, 500)};
  // A clip covers its start but not its end. At 300 both clips match and the later one is taken,
  // and 800, the end of the second, is empty.
  EXPECT_EQ(clip_under(clips, 299)->id, 1u);
  EXPECT_EQ(clip_under(clips, 300)->id, 2u);
  EXPECT_EQ(clip_under(clips, 799)->id, 2u);
  EXPECT_EQ(clip_under(clips, 800), nullptr);
}

TEST(LaneHits, HandleLineUnderTheNameBar) {
  // With a name bar the line sits 14 points below the top, but a lane under 40 points tall is
  // treated as having no bar, and the line goes back to 1 point below the top.
  EXPECT_EQ(fade_handle_line(Box{0, 100, 10, 140}, true), 114);
  EXPECT_EQ(fade_handle_line(Box{0, 100, 10, 139}, true), 101);
  EXPECT_EQ(fade_handle_line(Box{0, 100, 10, 140}, false), 101);
}

TEST(LaneHits, FadeLengthHandles) {
  const float line = 101;  // no name bar
  using Hit = std::optional<FadeHit>;
  // clang-format off
  struct Case {
    const char* name;
    Clips clips;
    uitk::Vec2 p;
    // The fade-in handle is at start plus fade length and the fade-out handle at end minus fade
    // length. For the clip at 100 with length 20 and fades 10 and 6 they are at 110 and 114, so a
    // press at 112 ties and one at 113 is nearer the fade-out. Where clips touch at 400, the
    // handles at 396 and 408 are both 6 points from 402, and the pressed clip's own wins.
    Hit want;
  } cases[] = {
      {"fade-in handle", {hit_clip(1, 100, 300, 50)}, {157, line}, FadeHit{1, kFadeInSide}},
      {"8 points is still near", {hit_clip(1, 100, 300, 50)}, {158, line + 8}, FadeHit{1, kFadeInSide}},
      {"beyond 8 points vertically", {hit_clip(1, 100, 300, 50)}, {150, line + 8.5f}, std::nullopt},
      {"beyond 8 points horizontally", {hit_clip(1, 100, 300, 50)}, {158.5f, line}, std::nullopt},
      {"fade-out handle", {hit_clip(1, 100, 300, 0, 50)}, {345, line}, FadeHit{1, kFadeOutSide}},
      {"no fade, no handle", {hit_clip(1, 100, 300)}, {100, line}, std::nullopt},
      {"a fade longer than the clip stops at its end", {hit_clip(1, 100, 300, 900)}, {400, line},
       FadeHit{1, kFadeInSide}},
      {"both within reach at equal distance: the fade-in", {hit_clip(1, 100, 20, 10, 6)}, {112, line},
       FadeHit{1, kFadeInSide}},
      {"both within reach: the nearer", {hit_clip(1, 100, 20, 10, 6)}, {113, line}, FadeHit{1, kFadeOutSide}},
      // Touching clips: on the second near its start, the first's fade-out
      // handle is tried after the second's own.
      {"the clip ending at the pressed clip's start", {hit_clip(1, 100, 300, 0, 4), hit_clip(2, 400, 300, 30)},
       {402, line}, FadeHit{1, kFadeOutSide}},
      {"the pressed clip's own handle first", {hit_clip(1, 100, 300, 0, 4), hit_clip(2, 400, 300, 8)},
       {402, line}, FadeHit{2, kFadeInSide}},
      // A clip that ends short of the pressed clip is not tried at all.
      {"other clips are not tried", {hit_clip(1, 100, 295, 0, 1), hit_clip(2, 400, 300, 30)}, {402, line},
       std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    const LaneView view = lane_view();
    // The pressed position is passed beside the point, and it decides which clip's handles are
    // tried first. The last argument turns the name bar off, which puts the handle line at 101.
    EXPECT_EQ(fade_length_hit(c.clips, view, c.p, view.t(c.p.x), false), c.want) << c.name;
  }
  // A handle outside the lane's left and right does not exist.
  const Clips clips{hit_clip(1, 100, 300, 50)};
  EXPECT_EQ(fade_length_hit(clips, lane_view(160), {150, line}, 150, false), std::nullopt);
}

TEST(LaneHits, FadeCurveHandles) {
  // Handle y between top 101 and bottom 187: 187 - 86 * midpoint, held 4
  // points inside.
  auto with_shape = [](model::Clip c, model::FadeShape shape, float curvature) {
    // Both fades get the shape, but a fade of length 0 has no handle, so in each case just the
    // fade with a length can be hit.
    c.fade_in.shape = c.fade_out.shape = shape;
    c.fade_in.curvature = c.fade_out.curvature = curvature;
    return c;
  };
  using model::FadeShape;
  // clang-format off
  struct Case {
    const char* name;
    model::Clip clip;
    uitk::Vec2 p;
    // The handle sits halfway along the fade at the curve's midpoint value. Linear gives 187 - 86
    // * 0.5 = 144, and the exponential's 176.25 matches a midpoint of 0.125. The raised
    // logarithmic curve is held at 105, so a press at 97 is 8 points away and hits, while 96 is 9
    // away and misses.
    std::optional<int> want;
  } cases[] = {
      {"fade-in of 32 points: handle mid-span", with_shape(hit_clip(1, 100, 300, 32), FadeShape::Linear, 0),
       {116, 144}, kFadeInSide},
      {"31 points: no handle", with_shape(hit_clip(1, 100, 300, 31), FadeShape::Linear, 0), {115.5f, 144},
       std::nullopt},
      {"9 points below", with_shape(hit_clip(1, 100, 300, 32), FadeShape::Linear, 0), {116, 153}, std::nullopt},
      {"exponential sits low", with_shape(hit_clip(1, 100, 300, 40), FadeShape::Exponential, 0), {120, 176.25f},
       kFadeInSide},
      {"a lifted curve is held 4 points under the top",
       with_shape(hit_clip(1, 100, 300, 40), FadeShape::Logarithmic, 1), {120, 97}, kFadeInSide},
      {"held, so 9 points above the top misses",
       with_shape(hit_clip(1, 100, 300, 40), FadeShape::Logarithmic, 1), {120, 96}, std::nullopt},
      {"fade-out handle", with_shape(hit_clip(1, 100, 300, 0, 40), FadeShape::Linear, 0), {380, 144},
       kFadeOutSide},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(fade_curve_hit(c.clip, lane_view(), c.p, false), c.want) << c.name;
  // Under the name bar the span starts at top + 14.
  const model::Clip linear = with_shape(hit_clip(1, 100, 300, 32), FadeShape::Linear, 0);
  // With the name bar the span runs from 114 to 187, 73 points instead of 86.
  EXPECT_FLOAT_EQ(fade_curve_handle_y(lane_view(), linear.fade_in, true), 187 - 73 * 0.5f);
}

TEST(LaneHits, SmartZonesAndFadeCorners) {
  const model::Clip c = hit_clip(1, 100, 300);  // x 100..400, middle y 144
  const LaneView v = lane_view();
  struct Case {
    const model::Clip* pressed;
    uitk::Vec2 p;
    SmartZone zone;
    // Zone and corner are answered separately and can both apply: at x 394.1 the point is within 6
    // points of the edge, which means Trim, and also in the fade-out corner. A corner reaches less
    // than 14 points inwards and down 28 % of the lane, 88 * 0.28 = 24.64, so y 124.6 is in and
    // 124.7 is out.
    std::optional<int> corner;
  } cases[] = {
      {&c, {105.9f, 150}, SmartZone::Trim, std::nullopt},
      {&c, {106, 150}, SmartZone::Grabber, std::nullopt},
      {&c, {106, 120}, SmartZone::Selector, kFadeInSide},
      {&c, {394.1f, 120}, SmartZone::Trim, kFadeOutSide},
      {&c, {250, 143.9f}, SmartZone::Selector, std::nullopt},
      {&c, {250, 144}, SmartZone::Grabber, std::nullopt},
      {&c, {113.9f, 124.6f}, SmartZone::Selector, kFadeInSide},
      {&c, {114, 120}, SmartZone::Selector, std::nullopt},     // 14 points inside: no corner
      {&c, {110, 124.7f}, SmartZone::Selector, std::nullopt},  // below the upper 28 %
      {&c, {100, 120}, SmartZone::Trim, std::nullopt},         // on the edge itself: no corner
      {nullptr, {250, 170}, SmartZone::Selector, std::nullopt},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(smart_zone(k.pressed, v, k.p), k.zone) << k.p.x << "," << k.p.y;
    EXPECT_EQ(smart_fade_corner(k.pressed, v, k.p), k.corner) << k.p.x << "," << k.p.y;
  }
}

TEST(LaneHits, ClipGainBadge) {
  auto track_with = [](model::Clip c, std::string view = "waveform") {
    model::Track t;
    // The track's id differs from the clip's id 1, so a hit that returned the track would fail.
    t.id = 7;
    t.view = std::move(view);
    t.playlists.resize(1);
    t.playlists[0].clips.push_back(std::move(c));
    return t;
  };
  model::Clip loud = hit_clip(1, 100, 300);
  loud.gain_db = 3;
  model::Clip midi = loud;
  // The clip keeps its 3 dB, so its content alone is what takes the badge away.
  midi.content = model::content::Midi{};
  model::Clip narrow = loud;
  narrow.length = 47;
  model::Clip just_wide = loud;
  just_wide.length = 48;
  struct Case {
    const char* name;
    model::Track track;
    LaneView view;
    uitk::Vec2 p;
    bool gain_info;
    // The badge box runs from 4 to 13 points right of the clip's visible left edge and from 16 to
    // 3 points above the lane's bottom, borders included. In the 88-point lane that is x 104 to
    // 113 and y 172 to 185.
    bool hit;
  } cases[] = {
      {"top-left corner of the box", track_with(loud), lane_view(), {104, 172}, false, true},
      {"bottom-right corner of the box", track_with(loud), lane_view(), {113, 185}, false, true},
      {"left of the box", track_with(loud), lane_view(), {103.9f, 180}, false, false},
      {"right of the box", track_with(loud), lane_view(), {113.1f, 180}, false, false},
      {"below the box", track_with(loud), lane_view(), {108, 185.1f}, false, false},
      {"0 dB without the gain display", track_with(hit_clip(1, 100, 300)), lane_view(), {108, 180}, false, false},
      {"0 dB with the gain display", track_with(hit_clip(1, 100, 300)), lane_view(), {108, 180}, true, true},
      {"47 points visible", track_with(narrow), lane_view(), {108, 180}, false, false},
      {"48 points visible", track_with(just_wide), lane_view(), {108, 180}, false, true},
      {"the box follows the visible left", track_with(loud), lane_view(200), {208, 180}, false, true},
      {"a lane 29 points tall", track_with(loud), lane_view(0, 100, 129), {108, 120}, false, false},
      {"a lane 30 points tall", track_with(loud), lane_view(0, 100, 130), {108, 120}, false, true},
      {"MIDI clips have no badge", track_with(midi), lane_view(), {108, 180}, false, false},
      {"nor has an automation lane", track_with(loud, "volume"), lane_view(), {108, 180}, false, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(clip_gain_badge_hit(c.track, c.view, c.p, c.gain_info),
              c.hit ? std::optional<std::uint64_t>{1} : std::nullopt)
        << c.name;
}

TEST(LaneDrags, TrimAndMoveStarts) {
  const model::Clip c = hit_clip(4, 100, 300);  // 100..400
  const LaneView v = lane_view();
  using Trim = std::variant<gesture::TrimStart, gesture::TrimEnd>;
  const Trim start = gesture::TrimStart{4, 9, 100};
  const Trim end = gesture::TrimEnd{4, 9, 400};
  EXPECT_EQ(trim_drag_for(c, 120, 120, 9, v), start);
  EXPECT_EQ(trim_drag_for(c, 249, 249, 9, v), start);
  EXPECT_EQ(trim_drag_for(c, 250, 250, 9, v), end);  // exactly midway: the end
  // The x coordinate and the time are separate arguments. Away from the edges the time picks the
  // half of the clip, but an x near one edge overrides it, as the next check shows by pairing x
  // 394 with time 120.
  EXPECT_EQ(trim_drag_for(c, 300, 300, 9, v), end);
  // Within 6 points of the end only: the end, whatever the time says.
  EXPECT_EQ(trim_drag_for(c, 394, 120, 9, v), end);
  // Within 6 points of both edges (a narrow clip): by time.
  const model::Clip tiny = hit_clip(5, 100, 8);
  // The clip spans 100 to 108, so x 103 is near both edges. Time 103 is before the middle at 104,
  // which gives the start.
  EXPECT_EQ(trim_drag_for(tiny, 103, 103, 9, v), (Trim{gesture::TrimStart{5, 9, 100}}));

  const std::vector<std::uint64_t> selected{5, 1, 7};
  // A pressed clip that belongs to the selection takes all selected clips along, in selection
  // order. One outside it moves alone.
  EXPECT_EQ(move_drag_for(1, 1234, 3, selected), (gesture::Move{{5, 1, 7}, 1234, 0, 3, 3}));
  EXPECT_EQ(move_drag_for(2, 1234, 3, selected), (gesture::Move{{2}, 1234, 0, 3, 3}));
}

TEST(ClipGainFader, GainLaw) {
  struct Case {
    // From -36 to 36 dB the knob moves evenly, 96 dB for the whole travel, so 12 dB is 0.625 +
    // 0.125. The lowest quarter is curved and reaches down to -144: -90 dB is halfway there in
    // decibels but sits at about 0.093, not 0.125.
    float db, pos;
  } cases[] = {{0, 0.625f}, {-36, 0.25f}, {36, 1},
               {-144, 0},   {12, 0.75f},  {-90, 0.25f * (1 - std::pow(0.5f, 2.0f / 3))}};
  for (const Case& c : cases) {
    EXPECT_NEAR(clip_gain_to_pos(c.db), c.pos, 1e-6) << c.db;
    EXPECT_NEAR(clip_gain_from_pos(c.pos), c.db, 1e-4) << c.pos;
  }
  EXPECT_EQ(clip_gain_to_pos(40), 1);
  EXPECT_EQ(clip_gain_to_pos(-300), 0);
  EXPECT_EQ(clip_gain_to_pos(NAN), 0);
  EXPECT_EQ(clip_gain_from_pos(NAN), -144);
  EXPECT_EQ(clip_gain_from_pos(-1), -144);
  EXPECT_EQ(clip_gain_from_pos(2), 36);
  // The readout takes a knob position, not decibels, and writes a sign and one decimal.
  EXPECT_EQ(clip_gain_readout(0.625f), "+0.0");
  EXPECT_EQ(clip_gain_readout(0.25f), "-36.0");
}

TEST(ClipGainFader, PopupPlacement) {
  const uitk::Rect screen{{0, 0}, {800, 600}};
  struct Case {
    uitk::Vec2 press;
    float gain;
    // The knob travels 200 points, so the bottom is the press plus 200 times the knob position:
    // 300 + 125 = 425. At 36 dB the press at 550 would need 750, which is held at 590.
    float x, bottom;
  } cases[] = {
      {{300, 300}, 0, 300, 425},   // the knob starts under the pointer
      {{10, 50}, 0, 26, 230},      // pushed right and down near the corner
      {{300, 550}, 36, 300, 590},  // held 10 points above the window bottom
  };
  for (const Case& c : cases) {
    const gesture::ClipGain g = clip_gain_start(1, 2, c.gain, c.press, screen, false);
    EXPECT_EQ(g.popup_x, c.x);
    EXPECT_EQ(g.popup_bottom, c.bottom);
    // The anchor stays at the press even where the popup was pushed away, so the drag does not
    // start with a jump.
    EXPECT_EQ(g.anchor_y, c.press.y);
    EXPECT_EQ(g.fader, clip_gain_to_pos(c.gain));
  }
  EXPECT_TRUE(clip_gain_start(1, 2, 0, {300, 300}, screen, true).fine);
}

TEST(ClipGainFader, CoarseFineAndReanchoring) {
  const uitk::Rect screen{{0, 0}, {800, 600}};
  // 200 points up from -36 dB reach +36 dB and stop there.
  gesture::ClipGain g = clip_gain_start(1, 2, -36, {300, 400}, screen, false);
  // Coarse dragging moves the knob by 0.005 a point, so 200 points from 0.25 would pass the end
  // and stop at 1.
  EXPECT_FLOAT_EQ(clip_gain_drag(g, 200, false), 36);
  EXPECT_FLOAT_EQ(clip_gain_drag(g, 100, false), 36);
  EXPECT_EQ(g.fader, 1);

  // With Ctrl, 200 points move the knob by 0.1: 0 dB to about +9.6 dB.
  g = clip_gain_start(1, 2, 0, {300, 400}, screen, true);
  EXPECT_NEAR(clip_gain_drag(g, 200, true), 9.6f, 1e-4);
  EXPECT_NEAR(g.fader, 0.725f, 1e-6);

  // Pressing Ctrl mid-drag re-anchors: the knob stays, then moves finely.
  g = clip_gain_start(1, 2, 0, {300, 400}, screen, false);
  clip_gain_drag(g, 350, false);
  EXPECT_NEAR(g.fader, 0.875f, 1e-6);
  // The same y with the other precision moves nothing, but it makes 350 the new anchor. Without
  // that, the 50 points already dragged would be counted again at the fine rate and the knob would
  // jump.
  clip_gain_drag(g, 350, true);
  EXPECT_NEAR(g.fader, 0.875f, 1e-6);
  EXPECT_EQ(g.anchor_y, 350);
  clip_gain_drag(g, 150, true);
  EXPECT_NEAR(g.fader, 0.975f, 1e-6);
  // Releasing it re-anchors again at coarse precision.
  clip_gain_drag(g, 150, false);
  // Ten points down at the coarse rate take 0.05 off 0.975. The previous call had moved the anchor
  // to 150.
  clip_gain_drag(g, 160, false);
  EXPECT_NEAR(g.fader, 0.925f, 1e-6);
}

}  // namespace edit_window_hit_test_test
}  // namespace dravelin::ui::edit_window
