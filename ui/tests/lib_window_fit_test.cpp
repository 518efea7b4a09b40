#include <gtest/gtest.h>

#include <optional>

#include "ui/lib/window_fit.hpp"
#include "uitk/context.hpp"
#include "uitk/testing.hpp"

namespace window_fit_test {

using uitk::Vec2;

// The inner size the output asks the root window to take, if any.
std::optional<Vec2> asked_size(const uitk::FullOutput& out) {
  for (const auto& c : out.viewport_output.at(uitk::ViewportId::root()).commands) {
    if (c.kind == uitk::ViewportCommand::Kind::Maximized) ADD_FAILURE() << "the fit maximizes";
    if (c.kind == uitk::ViewportCommand::Kind::InnerSize) return c.size;
  }
  return std::nullopt;
}

TEST(WindowFit, OnlyTheFirstFrameOfAWindowThatDoesNotFitItsRoomIsSized) {
  // The room is what the window manager leaves for the inner area: a
  // 1280 by 800 screen with a 24-point panel and a 27-point title bar
  // leaves 1280 by 749, so a window as large as the screen is cut.
  struct Case {
    const char* what;
    Vec2 inner;
    std::optional<Vec2> room;
    float zoom;
    std::optional<Vec2> sized;
  };
  const Case cases[] = {
      {"larger both ways", {1600, 1000}, Vec2{1280, 800}, 1, Vec2{1280, 800}},
      {"wider only", {1600, 700}, Vec2{1280, 800}, 1, Vec2{1280, 700}},
      {"taller only", {1000, 900}, Vec2{1280, 800}, 1, Vec2{1000, 800}},
      {"as large as the screen under a title bar", {1280, 800}, Vec2{1280, 749}, 1, Vec2{1280, 749}},
      {"exactly the room", {1280, 749}, Vec2{1280, 749}, 1, std::nullopt},
      {"smaller", {960, 600}, Vec2{1280, 800}, 1, std::nullopt},
      {"half a point wider", {1280.5f, 800}, Vec2{1280, 800}, 1, Vec2{1280, 800}},
      {"no room known", {1600, 1000}, std::nullopt, 1, std::nullopt},
      {"no inner size", {0, 0}, Vec2{1280, 800}, 1, std::nullopt},
      // The window system's points, not the zoomed ones, are compared.
      {"zoomed out but fits", {1200, 700}, Vec2{1280, 800}, 0.5f, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    uitk::testing::Harness h(c.inner);
    h.monitor_size = c.room;
    h.ctx().set_zoom_factor(c.zoom);
    const auto first = h.frame([](uitk::Context& ctx) { dravelin::ui::fit_window_to_monitor(ctx); });
    const std::optional<Vec2> sized = asked_size(first);
    EXPECT_EQ(sized.has_value(), c.sized.has_value());
    if (sized && c.sized) {
      EXPECT_EQ(sized->x, c.sized->x);
      EXPECT_EQ(sized->y, c.sized->y);
    }
    // Later frames leave the window alone, whatever its size.
    h.screen = {4000, 3000};
    const auto later = h.frame([](uitk::Context& ctx) { dravelin::ui::fit_window_to_monitor(ctx); });
    EXPECT_FALSE(asked_size(later));
  }
}

}  // namespace window_fit_test
