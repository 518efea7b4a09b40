#include <gtest/gtest.h>

#include <variant>

#include "ui/edit_window/clip_paint.hpp"
#include "ui/edit_window/colors.hpp"
#include "uitk/testing.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_clip_paint_test {

using uitk::Color32;

constexpr Color32 kGainLineColor{170, 170, 170, 170};
constexpr Color32 kShadowColor{0, 0, 0, 70};

struct ClipRig {
  model::Session s;
  model::Track track =
      model::Track::create(1, "Audio 1", model::TrackKind::Audio, model::ChannelFormat::Mono, {100, 150, 200});
  model::Clip clip;
  std::optional<Gesture> gesture;
  ClipRig() {
    s.edit.zoom.samples_per_px = 100;
    clip.id = 7;
    clip.name = "Kick";
    clip.start = 0;
    clip.length = 10000;  // 100 points
    clip.gain_db = -6;
    clip.content = model::content::Audio{3, 0};
    track.playlists[0].clips = {clip};
  }
  uitk::FullOutput paint(float lane_height, const model::Playlist* playlist = nullptr, bool dimmed = false,
                         bool light = false) {
    uitk::testing::Harness h;
    const Box lane{0, 0, 1000, lane_height};
    return h.frame([&](uitk::Context& ctx) {
      auto p = ctx.layer_painter(uitk::LayerId::background())
                   .with_clip_rect(uitk::Rect::from_min_max({lane.left, lane.top}, {lane.right, lane.bottom}));
      const ClipPaintContext pc{light, &gesture, std::nullopt, 1};
      paint_clip(p, pc, s, track, playlist ? *playlist : track.playlists[0], clip, Box{0, 0, 1000, 500}, lane, dimmed);
    });
  }
};

std::size_t count_paths(const uitk::FullOutput& out, Color32 c) {
  std::size_t n = 0;
  for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes))
    if (const auto* p = std::get_if<uitk::PathShape>(&shape->v); p && p->stroke.color == c) ++n;
  return n;
}
Color32 body_of(const ClipRig& r, bool light = false) { return theme::clip_colors(light, r.track.color, false).body; }

// The fade curves: the paths 1.2 points wide, in the line colour of the
// clip's body.
std::size_t count_fades(const uitk::FullOutput& out, Color32 body, bool light = false) {
  std::size_t n = 0;
  for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes))
    if (const auto* p = std::get_if<uitk::PathShape>(&shape->v); p && p->stroke.width == 1.2f) {
      EXPECT_EQ(p->stroke.color, theme::clip_line_color(body, light));
      ++n;
    }
  return n;
}
std::size_t count_fills(const uitk::FullOutput& out, Color32 c) {
  std::size_t n = 0;
  for (const auto* r : uitk::testing::find_rects(out.shapes)) n += r->fill == c ? 1 : 0;
  return n;
}
std::size_t count_handles(const uitk::FullOutput& out) {
  std::size_t n = 0;
  for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes))
    if (const auto* c = std::get_if<uitk::CircleShape>(&shape->v); c && c->radius == 3.5f) ++n;
  return n;
}
bool has_text(const uitk::FullOutput& out, std::string_view text) {
  return !uitk::testing::find_texts(out.shapes, text).empty();
}

// The gain badge reads on its clip in both themes, whatever the clip's
// colour: its text stands out from the body at 4.5:1 at least.
TEST(ClipPaint, GainBadgeReadsOnEveryBody) {
  for (const bool light : {true, false})
    for (const model::Rgb colour : {model::Rgb{100, 150, 200}, model::Rgb{240, 230, 120}, model::Rgb{40, 40, 60}}) {
      SCOPED_TRACE(::testing::Message() << (light ? "light " : "dark ") << int(colour.r) << "," << int(colour.g));
      ClipRig r;
      r.track.color = colour;
      const auto out = r.paint(60, nullptr, false, light);
      const auto badge = uitk::testing::find_texts(out.shapes, "-6.0 dB");
      ASSERT_EQ(badge.size(), 1u);
      const Color32 body = theme::clip_colors(light, colour, false).body;
      const Color32 behind = uitk::over(body, light ? Color32{210, 212, 216, 255} : Color32{36, 36, 37, 255});
      EXPECT_GE(uitk::contrast_ratio(uitk::over(badge[0]->fallback_color, behind), behind), 4.5f);
    }
}

TEST(ClipPaint, FeatureThresholds) {
  ClipRig r;
  r.s.edit.flags.insert("view.clip.time.current");
  const std::string stamp = r.s.format_position(0, r.s.edit.main_counter);
  struct Case {
    float lane;
    bool name, gain_line, badge, stamp;
  } cases[] = {
      {40, true, true, true, true},                                       // body 40 - 2 - 13 = 25
      {39, false, true, true, true},                                      // no name bar: body 37
      {32, false, true, true, false},                                     // 30 points from top to bottom: no stamp
      {30, false, true, true, false},   {29, false, true, false, false},  // the badge needs a 30-point lane
      {14, false, false, false, false},                                   // body of 12 points: no gain line
      {15, false, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lane);
    const auto out = r.paint(c.lane);
    EXPECT_EQ(has_text(out, "Kick"), c.name);
    EXPECT_EQ(count_paths(out, kGainLineColor), c.gain_line ? 1u : 0u);
    EXPECT_EQ(has_text(out, "-6.0 dB"), c.badge);
    EXPECT_EQ(has_text(out, stamp), c.stamp);
    EXPECT_TRUE(has_text(out, "media offline"));  // the source has no loaded audio
  }
  r.clip.length = 4700;  // 47 points: too narrow for the badge
  EXPECT_FALSE(has_text(r.paint(60), "-6.0 dB"));
  r.clip.length = 4800;
  EXPECT_TRUE(has_text(r.paint(60), "-6.0 dB"));
}

TEST(ClipPaint, FadeHandlesNeed32Points) {
  ClipRig r;
  for (auto [len, handles] : {std::pair{3200, 1u}, std::pair{3100, 0u}}) {
    r.clip.fade_in = {len, model::FadeShape::Linear, 0};
    const auto out = r.paint(60);
    EXPECT_EQ(count_handles(out), handles) << len;
    EXPECT_EQ(count_fades(out, body_of(r)), 1u);
  }
  r.s.edit.tool = model::Tool::Grabber;  // only the Smart tool shows handles
  r.clip.fade_in = {5000, model::FadeShape::Linear, 0};
  EXPECT_EQ(count_handles(r.paint(60)), 0u);
}

TEST(ClipPaint, DraggedFadeShowsLive) {
  ClipRig r;
  r.gesture = gesture::FadeLength{7, 1, 5000, kFadeInSide};
  const auto out = r.paint(60);
  std::vector<const uitk::PathShape*> fades;
  for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes))
    if (const auto* p = std::get_if<uitk::PathShape>(&shape->v); p && p->stroke.width == 1.2f) fades.push_back(p);
  ASSERT_EQ(fades.size(), 1u);  // the clip has no fade: the drag shows one
  EXPECT_FLOAT_EQ(fades[0]->points.front().x, 0);
  EXPECT_FLOAT_EQ(fades[0]->points.back().x, 50);
  EXPECT_EQ(fades[0]->points.size() % 2, 1u);                                       // an even number of segments
  EXPECT_EQ(count_fades(r.paint(60, nullptr, true), body_of(r).faded(0.45f)), 0u);  // a dimmed clip shows its own fades
}

TEST(ClipPaint, OverlapShadowsComeFromThePaintedPlaylist) {
  ClipRig r;
  model::Clip later;
  later.id = 8;
  later.start = 5000;  // overlaps the second half
  later.length = 10000;
  r.track.playlists[0].clips = {r.clip, later};
  model::Playlist take{"take 2", {r.clip}};  // the same clip in another playlist, without the overlap
  take.clips[0].id = 9;
  EXPECT_EQ(count_fills(r.paint(60), kShadowColor), 1u);
  model::Clip on_take = take.clips[0];
  std::swap(r.clip, on_take);
  EXPECT_EQ(count_fills(r.paint(60, &take), kShadowColor), 0u);
}

TEST(ClipPaint, MutedClipAndMidiNotes) {
  ClipRig r;
  r.clip.muted = true;
  const auto muted = r.paint(60);
  EXPECT_EQ(count_fills(muted, Color32{70, 70, 70, 255}), 1u);  // the grey name bar
  EXPECT_TRUE(has_text(muted, "Kick"));

  ClipRig m;
  m.s.edit.flags.clear();
  model::content::Midi midi;
  midi.sequence.notes.push_back({.pitch = 60, .start = 0, .length = 960});
  m.clip.content = midi;
  const auto out = m.paint(46);  // body 44: usable 38
  std::vector<const uitk::RectShape*> notes;
  for (const auto* rect : uitk::testing::find_rects(out.shapes))
    if (rect->radius == uitk::CornerRadius(1)) notes.push_back(rect);
  ASSERT_EQ(notes.size(), 1u);
  const float centre = (notes[0]->rect.min.y + notes[0]->rect.max.y) / 2;
  EXPECT_FLOAT_EQ(centre, (45 - 3) - 0.5f * 38);  // pitch 60 in 58..62: half-way up
  EXPECT_FLOAT_EQ(notes[0]->rect.max.x, 100);     // a quarter note (24,000 samples) is cut at the clip end
}

TEST(ClipPaint, FadeCurvesStandOutFromEveryBody) {
  // Every clip colour, plain, selected, dimmed or transparent, in both
  // themes: the curve reaches 3:1 against the body as it shows.
  for (const bool light : {false, true})
    for (int r = 0; r < 256; r += 15)
      for (int g = 0; g < 256; g += 15)
        for (int b = 0; b < 256; b += 15)
          for (const bool selected : {false, true})
            for (const float alpha : {1.0f, 0.55f, 0.45f}) {
              const model::Rgb color{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)};
              const Color32 fill = theme::clip_colors(light, color, selected).body.faded(alpha);
              const float ratio =
                  uitk::contrast_ratio(theme::clip_line_color(fill, light), theme::shown_clip_body(fill, light));
              ASSERT_GE(ratio, 3.0f) << r << "," << g << "," << b << " light " << light << " selected " << selected
                                     << " alpha " << alpha;
            }
  // The dark theme's usual bodies take the light ink, the light theme's the dark.
  ClipRig rig;
  EXPECT_GT(theme::clip_line_color(body_of(rig), false).r, 200);
  EXPECT_LT(theme::clip_line_color(body_of(rig, true), true).r, 50);
}

}  // namespace edit_window_clip_paint_test
}  // namespace dravelin::ui::edit_window
