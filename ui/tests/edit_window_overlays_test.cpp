#include <gtest/gtest.h>

#include <cmath>

#include "ui/edit_window/overlays.hpp"
#include "uitk/testing.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_overlays_test {

TEST(EditScrollBars, HorizontalThumb) {
  model::Session s;  // no clips: 30 seconds of extent
  EXPECT_EQ(session_extent(s, 30), 30 * 48000);
  s.edit.zoom.samples_per_px = 1440;  // 1000 points show 1,440,000 samples: the whole extent
  const Box c{136, 91, 1136, 786};
  auto bar = hscroll_bar(s, c, 800);
  EXPECT_EQ(bar.thumb, (Box{136, 789, 1136, 797}));
  s.edit.zoom.scroll = 1440000;  // one view width on: half the enlarged span
  bar = hscroll_bar(s, c, 800);
  EXPECT_DOUBLE_EQ(bar.span, 2880000);
  EXPECT_FLOAT_EQ(bar.thumb.left, 636);
  EXPECT_FLOAT_EQ(bar.thumb.right, 1136);
  s.edit.zoom.samples_per_px = 1;  // a tiny view keeps a 24-point thumb
  s.edit.zoom.scroll = 0;
  bar = hscroll_bar(s, c, 800);
  EXPECT_FLOAT_EQ(bar.thumb.right - bar.thumb.left, 24);
  // Dragging the thumb by a point moves the view by span / width samples.
  EXPECT_DOUBLE_EQ(hscroll_drag_px(bar, c, 1, 10) * 1, bar.span * 10 / 1000);
}

TEST(EditScrollBars, VerticalThumb) {
  const Box c{0, 100, 1000, 600};
  EXPECT_EQ(vscroll_thumb(c, 1012, 0, 400), std::nullopt);  // fewer rows than fit: no thumb
  EXPECT_EQ(vscroll_thumb(c, 1012, 0, 1000), (Box{1002, 100, 1010, 350}));
  EXPECT_EQ(vscroll_thumb(c, 1012, 500, 100000)->bottom, 100 + 2.5f + 20);  // at least 20 points
  EXPECT_FLOAT_EQ(vscroll_drag(0, 10, 1000, 500), 20);
  EXPECT_FLOAT_EQ(vscroll_drag(0, 1000, 1000, 500), 540);
  EXPECT_FLOAT_EQ(vscroll_drag(10, -100, 1000, 500), 0);
}

TEST(EditOverlays, MarkerColoursAndBlink) {
  EXPECT_EQ(marker_line_color(std::nullopt), (uitk::Color32{64, 55, 18, 70}));
  EXPECT_EQ(marker_line_color(model::Rgb{255, 100, 1}), (uitk::Color32{102, 40, 0, 102}));
  struct Case {
    double elapsed;
    bool visible;
    double next;
  } cases[] = {{0, true, 0.5}, {0.2, true, 0.3}, {0.5, false, 0.5}, {0.75, false, 0.25}, {1.0, true, 0.5}};
  for (const Case& c : cases) {
    const Blink b = insertion_blink(10, 10 + c.elapsed);
    EXPECT_EQ(b.visible, c.visible) << c.elapsed;
    EXPECT_NEAR(b.next_toggle, c.next, 1e-9) << c.elapsed;
  }
}

TEST(EditOverview, LanesBlocksViewAndClicks) {
  model::Session s;
  const auto a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto hidden = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  const auto b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  s.track_by_id_mut(hidden)->hidden = true;
  model::Clip tiny;
  tiny.id = 100;
  tiny.start = 0;
  tiny.length = 1;
  model::Clip big = tiny;
  big.id = 101;
  big.start = 10 * 48000;
  big.length = 10 * 48000;
  big.color = model::Rgb{1, 2, 3};
  s.track_by_id_mut(a)->playlists[0].clips = {tiny};
  s.track_by_id_mut(b)->playlists[0].clips = {big};
  s.track_by_id_mut(hidden)->playlists[0].clips = {big};
  s.edit.zoom.samples_per_px = 480;

  const Box bar{0, 0, 316, 64};  // area 8..308 x 4..60: 300 points for 30 seconds
  const Overview o = overview(s, bar, 1000, 24 * 48000);
  EXPECT_EQ(o.extent, 30 * 48000);
  ASSERT_EQ(o.clips.size(), 2u);                         // hidden tracks have no lane
  EXPECT_EQ(o.clips[0].rect, (Box{8, 4.5f, 9, 31.5f}));  // a very short clip is 1 point wide
  EXPECT_EQ(o.clips[0].color, s.track_by_id(a)->color);
  EXPECT_EQ(o.clips[1].rect, (Box{108, 32.5f, 208, 59.5f}));
  EXPECT_EQ(o.clips[1].color, (model::Rgb{1, 2, 3}));
  EXPECT_EQ(o.view, (Box{8, 2, 108, 62}));  // 1000 points x 480 samples: 10 seconds
  EXPECT_FLOAT_EQ(*o.playhead, 248);

  EXPECT_EQ(overview_scroll_target(o, s, 1000, 0), 0);
  EXPECT_EQ(overview_scroll_target(o, s, 1000, 308), 30 * 48000 - 5 * 48000);  // T minus half the view
  EXPECT_EQ(overview_scroll_target(o, s, 1000, 158), 10 * 48000);              // centred on the pointer

  uitk::testing::Harness h;
  const auto out = h.frame([&](uitk::Context& ctx) {
    auto painter = ctx.layer_painter(uitk::LayerId::background());
    paint_overview(painter, o, false);
  });
  const auto rects = uitk::testing::find_rects(out.shapes);
  ASSERT_EQ(rects.size(), 3u);  // two clips and the view box
  EXPECT_EQ(rects[1]->fill, (uitk::Color32{1, 2, 3, 255}));
  EXPECT_EQ(rects[2]->stroke.color, (uitk::Color32{255, 255, 255, 255}));
  EXPECT_EQ(rects[2]->stroke_kind, uitk::StrokeKind::Outside);

  model::Session empty;
  for (int i = 0; i < 2; ++i) {
    const auto t = *empty.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    empty.track_by_id_mut(t)->hidden = true;
  }
  const Overview none = overview(empty, bar, 0, std::nullopt);
  EXPECT_TRUE(none.clips.empty());
  EXPECT_FALSE(none.playhead);
  EXPECT_EQ(overview_scroll_target(none, empty, 0, 8), 0);  // a click still scrolls
}

}  // namespace edit_window_overlays_test
}  // namespace dravelin::ui::edit_window
