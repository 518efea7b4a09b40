#include <gtest/gtest.h>

#include <optional>

#include "ui/lib/window_fit.hpp"
#include "uitk/context.hpp"
#include "uitk/testing.hpp"

namespace window_fit_test {

using uitk::Rect;
using uitk::Vec2;

Rect box(float x, float y, float w, float h) { return Rect::from_min_size({x, y}, {w, h}); }

// The size and place the output asks the root window to take.
struct Asked {
  std::optional<Vec2> size, position;
  bool maximized = false;
};
Asked asked(const uitk::FullOutput& out) {
  Asked a;
  for (const auto& c : out.viewport_output.at(uitk::ViewportId::root()).commands) {
    if (c.kind == uitk::ViewportCommand::Kind::InnerSize) a.size = c.size;
    if (c.kind == uitk::ViewportCommand::Kind::InnerPosition) a.position = c.size;
    if (c.kind == uitk::ViewportCommand::Kind::Maximized && c.flag) a.maximized = true;
  }
  return a;
}

// A 1280 by 800 screen with a 24-point panel at its top; the window manager
// frames windows with a 27-point title bar and 1-point sides: the room for
// an inner area is the work area (0, 24)-(1280, 800) less the frame.
const Rect kRoom = box(1, 24 + 27, 1278, 800 - 24 - 27 - 1);

TEST(WindowFit, AWindowOutsideItsRoomIsCutAndMovedTheLeast) {
  struct Case {
    const char* what;
    Rect inner;
    std::optional<Rect> fitted;
  };
  const Case cases[] = {
      {"inside", box(100, 100, 800, 500), std::nullopt},
      {"exactly the room", kRoom, std::nullopt},
      // The title bar pushed the status line off the bottom.
      {"as large as the screen", box(0, 0, 1280, 800), kRoom},
      {"a saved size larger than the screen", box(40, 60, 2560, 1440), kRoom},
      {"taller only, placed low", box(300, 200, 900, 760), box(300, 51, 900, 748)},
      {"off the right edge", box(900, 100, 800, 500), box(479, 100, 800, 500)},
      {"above the panel", box(100, 0, 800, 500), box(100, 51, 800, 500)},
      {"off the left and bottom", box(-50, 500, 400, 400), box(1, 399, 400, 400)},
      {"fractional sizes cut to whole points", box(0, 0, 1400.5f, 300.5f), box(1, 51, 1278, 300)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<Rect> got = dravelin::ui::fitted_window_rect(c.inner, kRoom);
    ASSERT_EQ(got.has_value(), c.fitted.has_value());
    if (!got) continue;
    EXPECT_EQ(*got, *c.fitted);
    EXPECT_TRUE(kRoom.contains_rect(*got));
  }
  EXPECT_FALSE(dravelin::ui::fitted_window_rect(box(0, 0, 0, 0), kRoom));
  EXPECT_FALSE(dravelin::ui::fitted_window_rect(box(0, 0, 1600, 900), box(0, 0, 0, 0)));
}

TEST(WindowFit, OnlyTheFirstFrameOfAWindowOutsideItsRoomIsSizedAndMoved) {
  uitk::testing::Harness h({1280, 800});
  h.inner_rect = box(0, 0, 1280, 800);
  h.room = kRoom;
  h.monitor_size = kRoom.size();
  const auto fit = [](uitk::Context& ctx) { dravelin::ui::fit_window_to_monitor(ctx); };
  const Asked first = asked(h.frame(fit));
  EXPECT_FALSE(first.maximized);
  ASSERT_TRUE(first.size && first.position);
  EXPECT_EQ(*first.size, kRoom.size());
  EXPECT_EQ(*first.position, kRoom.min);
  // Later frames leave the window alone, wherever it is.
  h.inner_rect = box(-500, -500, 4000, 3000);
  const Asked later = asked(h.frame(fit));
  EXPECT_FALSE(later.size || later.position);

  // Inside its room, or maximized (the window manager's to fit): left alone.
  for (const bool maximized : {false, true}) {
    uitk::testing::Harness m({800, 500});
    m.inner_rect = maximized ? box(0, 0, 1280, 800) : box(100, 100, 800, 500);
    m.room = kRoom;
    m.maximized = maximized;
    const Asked a = asked(m.frame(fit));
    EXPECT_FALSE(a.size || a.position || a.maximized) << maximized;
  }
}

TEST(WindowFit, WhereOnlySizesAreKnownTheWindowIsCutToTheRoom) {
  struct Case {
    const char* what;
    Vec2 inner;
    std::optional<Vec2> room;
    float zoom;
    std::optional<Vec2> sized;
  };
  const Case cases[] = {
      {"larger both ways", {1600, 1000}, Vec2{1280, 800}, 1, Vec2{1280, 800}},
      {"taller only", {1000, 900}, Vec2{1280, 800}, 1, Vec2{1000, 800}},
      {"as large as the screen under a title bar", {1280, 800}, Vec2{1280, 773}, 1, Vec2{1280, 773}},
      {"exactly the room", {1280, 773}, Vec2{1280, 773}, 1, std::nullopt},
      {"no room known", {1600, 1000}, std::nullopt, 1, std::nullopt},
      // The window system's points, not the zoomed ones, are compared.
      {"zoomed out but fits", {1200, 700}, Vec2{1280, 800}, 0.5f, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uitk::testing::Harness h(c.inner);
    h.monitor_size = c.room;
    h.ctx().set_zoom_factor(c.zoom);
    const Asked a = asked(h.frame([](uitk::Context& ctx) { dravelin::ui::fit_window_to_monitor(ctx); }));
    EXPECT_FALSE(a.position);
    ASSERT_EQ(a.size.has_value(), c.sized.has_value());
    if (a.size) {
      EXPECT_EQ(*a.size, *c.sized);
    }
  }
}

}  // namespace window_fit_test
