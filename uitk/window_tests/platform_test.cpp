#include "uitk/painter.hpp"
#include "uitk/platform_sdl.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace platform_test {

using namespace uitk;

std::unique_ptr<sdl::Platform> open_platform(Vec2 size) {
  ViewportBuilder b;
  b.title = "uitk window test";
  b.inner_size = size;
  b.resizable = false;
  auto p = sdl::Platform::create(b);
  return p ? std::move(*p) : nullptr;
}

#define REQUIRE_DISPLAY(var, size)                                                                    \
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)"; \
  auto var = open_platform(size);                                                                     \
  ASSERT_TRUE(var)

bool near(Color32 got, Color32 want) {
  auto d = [](int a, int b) { return std::abs(a - b) <= 2; };
  return d(got.r, want.r) && d(got.g, want.g) && d(got.b, want.b);
}

// Runs frames until every request of the first frame came back (or a few frames passed).
std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<const ColorImage>> shoot(
    sdl::Platform& p, Context& ctx, const std::function<void(Context&, const std::function<void(Context&)>&)>& ui) {
  std::map<std::pair<uint64_t, uint64_t>, std::shared_ptr<const ColorImage>> got;
  for (int frame = 0; frame < 6; frame++) {
    p.pump_events();
    RawInput in = p.prepare_frame(ctx, p.now());
    auto collect = [&](Context& c) {
      for (const auto& e : c.events())
        if (e.kind == Event::Kind::Screenshot) got[{c.viewport_id().value, e.user_id}] = e.image;
    };
    FullOutput out = ctx.run(std::move(in), [&](Context& c) {
      collect(c);
      ui(c, collect);
    });
    p.paint(ctx, out);
    if (!got.empty() && frame > 1) break;
  }
  return got;
}

TEST(Window, ScreenshotsShowPremultipliedBlendingClipEdgesAndInsideStrokes) {
  REQUIRE_DISPLAY(p, Vec2(320, 200));
  auto fonts = make_system_font_backend(FontDefinitions::defaults());
  ASSERT_TRUE(fonts);
  Context ctx(std::move(*fonts));
  bool asked = false;
  auto shots = shoot(*p, ctx, [&](Context& c, const auto&) {
    Painter bg = c.layer_painter(LayerId::background());
    bg.rect_filled({{0, 0}, {320, 200}}, 0, Color32::from_rgb(200, 40, 20));
    // Half-transparent white over the red: 128 + red * (1 - 128/255).
    bg.rect_filled({{20, 20}, {120, 80}}, 0, Color32::from_rgba_unmultiplied(255, 255, 255, 128));
    // A blue disc clipped at x = 200.
    bg.with_clip_rect({{0, 0}, {200, 200}}).rect_filled({{150, 100}, {250, 180}}, 0, Color32::from_rgb(0, 0, 255));
    // A 4-point inside stroke along the whole window's left edge.
    bg.rect_stroke({{0, 0}, {320, 200}}, 0, {4, Color32::from_rgb(0, 255, 0)}, StrokeKind::Inside);
    if (!asked) {
      c.request_screenshot(42);
      asked = true;
    }
  });
  ASSERT_EQ(shots.size(), 1u);
  auto img = shots.at({0, 42});
  ASSERT_EQ(img->width, 320);
  ASSERT_EQ(img->height, 200);
  EXPECT_TRUE(near(img->at(60, 50), Color32::from_rgb(228, 148, 138))) << int(img->at(60, 50).r);
  EXPECT_TRUE(near(img->at(199 - 2, 140), Color32::from_rgb(0, 0, 255)));
  EXPECT_TRUE(near(img->at(201, 140), Color32::from_rgb(200, 40, 20)));
  EXPECT_TRUE(near(img->at(1, 100), Color32::from_rgb(0, 255, 0)));
  EXPECT_TRUE(near(img->at(6, 100), Color32::from_rgb(200, 40, 20)));
}

TEST(Window, SecondWindowsScreenshotComesBackWithItsOwnId) {
  REQUIRE_DISPLAY(p, Vec2(320, 200));
  auto fonts = make_system_font_backend(FontDefinitions::defaults());
  ASSERT_TRUE(fonts);
  Context ctx(std::move(*fonts));
  int frame = 0;
  ViewportId second{77};
  auto shots = shoot(*p, ctx, [&](Context& c, const std::function<void(Context&)>& collect) {
    c.layer_painter(LayerId::background()).rect_filled({{0, 0}, {320, 200}}, 0, Color32::from_rgb(10, 10, 10));
    ViewportBuilder b;
    b.title = "second";
    b.inner_size = Vec2{160, 120};
    c.show_viewport_immediate(second, b, [&](Context& c2) {
      collect(c2);
      c2.layer_painter(LayerId::background()).rect_filled({{0, 0}, {160, 120}}, 0, Color32::from_rgb(0, 200, 0));
      if (frame == 1) c2.request_screenshot(5);
    });
    if (frame == 1) c.request_screenshot(6);
    frame++;
  });
  ASSERT_TRUE(shots.contains({77, 5}));
  ASSERT_TRUE(shots.contains({0, 6}));
  auto img = shots.at({77, 5});
  EXPECT_EQ(img->width, 160);
  EXPECT_EQ(img->height, 120);
  EXPECT_TRUE(near(img->at(80, 60), Color32::from_rgb(0, 200, 0)));
  EXPECT_TRUE(near(shots.at({0, 6})->at(80, 60), Color32::from_rgb(10, 10, 10)));
}

TEST(Window, ReportsItsMonitorAndMaximizedFlagAndClearsWithTheChosenColour) {
  REQUIRE_DISPLAY(p, Vec2(320, 200));
  auto fonts = make_system_font_backend(FontDefinitions::defaults());
  ASSERT_TRUE(fonts);
  Context ctx(std::move(*fonts));
  p->set_clear_color(Rgba::from(Color32::from_rgb(30, 90, 150)));
  std::optional<Vec2> monitor;
  std::optional<bool> maximized;
  std::optional<Rect> inner, room;
  bool asked = false;
  auto shots = shoot(*p, ctx, [&](Context& c, const auto&) {
    monitor = c.monitor_size();
    maximized = c.maximized();
    inner = c.inner_rect();
    room = c.room();
    // Only the left half is painted: the right half shows the clear colour.
    c.layer_painter(LayerId::background()).rect_filled({{0, 0}, {160, 200}}, 0, Color32::from_rgb(200, 40, 20));
    if (!asked) {
      c.request_screenshot(9);
      asked = true;
    }
  });
  // The virtual display is one monitor of the screen's size (scripts/test: 1280 by 800).
  ASSERT_TRUE(monitor);
  EXPECT_EQ(monitor->x, 1280);
  EXPECT_EQ(monitor->y, 800);
  ASSERT_TRUE(maximized);
  EXPECT_FALSE(*maximized);
  // Where the window is and may be, on the screen: with no window manager,
  // the room is the whole screen.
  ASSERT_TRUE(inner && room);
  EXPECT_EQ(inner->size(), Vec2(320, 200));
  EXPECT_EQ(room->size(), *monitor);
  EXPECT_TRUE(room->contains_rect(*inner));
  ASSERT_EQ(shots.size(), 1u);
  auto img = shots.at({0, 9});
  EXPECT_TRUE(near(img->at(80, 100), Color32::from_rgb(200, 40, 20)));
  EXPECT_TRUE(near(img->at(240, 100), Color32::from_rgb(30, 90, 150))) << int(img->at(240, 100).b);
}

}  // namespace platform_test

namespace platform_test {

// A frame repaints only where its shapes differ from the last frame's: what
// went away is cleared, what came is drawn, the rest of the kept picture
// stays; a frame without change draws nothing, and one whose change is a
// thin line tessellates only the few shapes under it.
TEST(Window, AFrameRepaintsWhatChangedAndKeepsTheRest) {
  REQUIRE_DISPLAY(p, Vec2(320, 200));
  auto fonts = make_system_font_backend(FontDefinitions::defaults());
  ASSERT_TRUE(fonts);
  Context ctx(std::move(*fonts));
  const Color32 back = Color32::from_rgb(30, 30, 31), caret = Color32::from_rgb(230, 230, 230),
                square = Color32::from_rgb(0, 120, 255), stripe = Color32::from_rgb(200, 40, 20);
  struct State {
    bool caret = true;
    float square_x = 20;
    bool shoot = false;
  } st;
  std::shared_ptr<const ColorImage> shot;
  auto frame = [&] {
    p->pump_events();
    RawInput in = p->prepare_frame(ctx, p->now());
    FullOutput out = ctx.run(std::move(in), [&](Context& c) {
      for (const auto& e : c.events())
        if (e.kind == Event::Kind::Screenshot) shot = e.image;
      Painter bg = c.layer_painter(LayerId::background());
      bg.rect_filled({{0, 0}, {320, 200}}, 0, back);
      // Many shapes the caret does not touch.
      for (int i = 0; i < 40; ++i)
        bg.rect_filled({{200.0f + float(i) * 2, 10}, {201.0f + float(i) * 2, 190}}, 0, stripe);
      bg.rect_filled({{st.square_x, 120}, {st.square_x + 30, 150}}, 0, square);
      if (st.caret) bg.line_segment({100, 20}, {100, 100}, {1, caret});
      if (st.shoot) c.request_screenshot(1);
    });
    p->paint(ctx, out);
    return p->last_timing();
  };
  // The first frames draw everything (the font atlas comes up meanwhile).
  size_t whole = frame().triangles, last = whole;
  for (int i = 0; i < 5 && last != 0; ++i) last = frame().triangles;
  EXPECT_GT(whole, 80u);
  EXPECT_EQ(last, 0u) << "nothing changed: nothing drawn";
  st.caret = false;
  const size_t blink = frame().triangles;
  EXPECT_LT(blink, whole / 4) << "the caret's change tessellated the shapes it does not touch";
  st.square_x = 60;
  frame();
  st.shoot = true;
  for (int i = 0; i < 4 && !shot; ++i) frame();
  ASSERT_TRUE(shot);
  EXPECT_TRUE(near(shot->at(100, 60), back)) << "the caret's line stays after it went";
  EXPECT_TRUE(near(shot->at(35, 135), back)) << "the square stays where it was";
  EXPECT_TRUE(near(shot->at(75, 135), square));
  EXPECT_TRUE(near(shot->at(200, 100), stripe)) << "the kept picture lost a shape nothing changed";
  EXPECT_TRUE(near(shot->at(150, 60), back));
}

}  // namespace platform_test
