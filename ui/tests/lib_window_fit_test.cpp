#include <gtest/gtest.h>

#include <optional>

#include "ui/lib/window_fit.hpp"
#include "uitk/context.hpp"
#include "uitk/testing.hpp"

namespace window_fit_test {

using uitk::Vec2;

bool asked_to_maximize(const uitk::FullOutput& out) {
  for (const auto& c : out.viewport_output.at(uitk::ViewportId::root()).commands)
    if (c.kind == uitk::ViewportCommand::Kind::Maximized && c.flag) return true;
  return false;
}

TEST(WindowFit, OnlyTheFirstFrameOfAWindowLargerThanItsMonitorIsZoomed) {
  struct Case {
    const char* what;
    Vec2 inner;
    std::optional<Vec2> monitor;
    float zoom;
    bool zoomed;
  };
  const Case cases[] = {
      {"larger both ways", {1600, 1000}, Vec2{1280, 800}, 1, true},
      {"wider only", {1600, 700}, Vec2{1280, 800}, 1, true},
      {"taller only", {1000, 900}, Vec2{1280, 800}, 1, true},
      {"exactly the monitor", {1280, 800}, Vec2{1280, 800}, 1, false},
      // The room is the work area less the frame: a window as large as a
      // 1280 by 800 screen under a 27-point title bar does not fit.
      {"as large as the screen under a title bar", {1280, 800}, Vec2{1280, 773}, 1, true},
      {"smaller", {960, 600}, Vec2{1280, 800}, 1, false},
      {"half a point wider", {1280.5f, 800}, Vec2{1280, 800}, 1, true},
      {"no monitor size", {1600, 1000}, std::nullopt, 1, false},
      {"no inner size", {0, 0}, Vec2{1280, 800}, 1, false},
      // The window system's points, not the zoomed ones, are compared.
      {"zoomed out but fits", {1200, 700}, Vec2{1280, 800}, 0.5f, false},
  };
  for (const Case& c : cases) {
    uitk::testing::Harness h(c.inner);
    h.monitor_size = c.monitor;
    h.ctx().set_zoom_factor(c.zoom);
    const auto first = h.frame([](uitk::Context& ctx) { dravelin::ui::fit_window_to_monitor(ctx); });
    EXPECT_EQ(asked_to_maximize(first), c.zoomed) << c.what;
    // Later frames leave the window alone, whatever its size.
    h.screen = {4000, 3000};
    const auto later = h.frame([](uitk::Context& ctx) { dravelin::ui::fit_window_to_monitor(ctx); });
    EXPECT_FALSE(asked_to_maximize(later)) << c.what;
  }
}

TEST(WindowFit, DecisionNeedsTheFirstFrameAndBothSizes) {
  EXPECT_TRUE(dravelin::ui::window_needs_fit(true, Vec2{1281, 800}, Vec2{1280, 800}));
  EXPECT_FALSE(dravelin::ui::window_needs_fit(false, Vec2{1281, 800}, Vec2{1280, 800}));
  EXPECT_FALSE(dravelin::ui::window_needs_fit(true, std::nullopt, Vec2{1280, 800}));
  EXPECT_FALSE(dravelin::ui::window_needs_fit(true, Vec2{1281, 800}, std::nullopt));
}

}  // namespace window_fit_test
