// Dock geometry's worked numbers, and the dock style's defaults.

#include "docking/geometry.hpp"
#include "docking/style.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace dock_geometry_test {

using namespace docking;
using uitk::Rect;

// Takes two corners, not a position and a size: rect(10, 20, 110, 124) is 100 wide and 104 high.
Rect rect(float x0, float y0, float x1, float y1) { return {{x0, y0}, {x1, y1}}; }

TEST(DockGeometry, SplitRectDividesTheLength) {
  // The width is 400 plus the gap of 4, so the expected lengths are whole numbers and can be
  // compared exactly.
  const Rect r = rect(0, 0, 404, 100);
  auto half = split_rect(r, SplitAxis::Horizontal, SizeKind::Ratio, 0.5f, 4, 0);
  ASSERT_TRUE(half);
  // The gap comes off before the ratio applies: 404 - 4 = 400, and half of that is 200.
  EXPECT_EQ(half->available, 400);
  EXPECT_EQ(half->first_length, 200);
  EXPECT_EQ(half->first, rect(0, 0, 200, 100));
  EXPECT_EQ(half->gap, rect(200, 0, 204, 100));
  EXPECT_EQ(half->second, rect(204, 0, 404, 100));

  auto fixed_second = split_rect(r, SplitAxis::Horizontal, SizeKind::FixedSecond, 100, 4, 0);
  ASSERT_TRUE(fixed_second);
  // The fixed size belongs to the second part, so the first gets the rest: 400 - 100 = 300.
  EXPECT_EQ(fixed_second->first.width(), 300);
  auto too_wide = split_rect(r, SplitAxis::Horizontal, SizeKind::FixedFirst, 1000, 4, 0);
  ASSERT_TRUE(too_wide);
  // A fixed size of 1000 is cut to the 400 available, which leaves the second part empty but still
  // valid.
  EXPECT_EQ(too_wide->first.width(), 400);
  EXPECT_EQ(too_wide->second.width(), 0);
  // A minimum above half the available length becomes half of it.
  for (float v : {0.0f, 0.9f}) {
    // The minimum of 300 drops to 200, and since it holds for both parts, 200 is the only length
    // left for either ratio.
    auto clamped = split_rect(r, SplitAxis::Horizontal, SizeKind::Ratio, v, 4, 300);
    ASSERT_TRUE(clamped);
    EXPECT_EQ(clamped->first_length, 200);
  }
  // Vertical divides the height; a zero-height rectangle is allowed.
  auto vertical = split_rect(rect(10, 20, 110, 124), SplitAxis::Vertical, SizeKind::FixedFirst, 30, 4, 0);
  ASSERT_TRUE(vertical);
  // Of the height of 104, the gap takes 4. The first part runs from 20 to 50, the gap to 54, and
  // the second part to 124.
  EXPECT_EQ(vertical->first, rect(10, 20, 110, 50));
  EXPECT_EQ(vertical->second, rect(10, 54, 110, 124));
  EXPECT_TRUE(split_rect(rect(0, 0, 100, 0), SplitAxis::Horizontal, SizeKind::Ratio, 0.5f, 4, 0));

  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Bad input gives an empty result instead of a repaired one: reversed corners, a negative gap, a
  // negative minimum and a NaN value in turn.
  EXPECT_FALSE(split_rect(rect(10, 0, 5, 10), SplitAxis::Horizontal, SizeKind::Ratio, 0.5f, 4, 0));
  EXPECT_FALSE(split_rect(r, SplitAxis::Horizontal, SizeKind::Ratio, 0.5f, -1, 0));
  EXPECT_FALSE(split_rect(r, SplitAxis::Horizontal, SizeKind::Ratio, 0.5f, 4, -1));
  EXPECT_FALSE(split_rect(r, SplitAxis::Horizontal, SizeKind::Ratio, nan, 4, 0));
  // Negative zero compares equal to zero, so it must pass; a check of the sign bit would wrongly
  // refuse it.
  EXPECT_TRUE(split_rect(r, SplitAxis::Horizontal, SizeKind::Ratio, 0.5f, -0.0f, -0.0f));
}

TEST(DockGeometry, SplitValueAtFollowsTheDrag) {
  auto s = split_rect(rect(0, 0, 404, 100), SplitAxis::Horizontal, SizeKind::Ratio, 0.5f, 4, 0);
  ASSERT_TRUE(s);
  // The first part grows from 200 to 250, and 250 / 400 = 0.625.
  EXPECT_EQ(split_value_at(*s, SizeKind::Ratio, 0.5f, 50, 0), SplitSize::ratio(0.625f));
  // The same drag shrinks a fixed second part: 200 - 50 = 150.
  EXPECT_EQ(split_value_at(*s, SizeKind::FixedSecond, 200, 50, 0), SplitSize::fixed_second(150));
  // 200 - 1000 is far below zero, so the minimum of 20 takes over.
  EXPECT_EQ(split_value_at(*s, SizeKind::FixedFirst, 200, -1000, 20), SplitSize::fixed_first(20));
  EXPECT_FALSE(split_value_at(*s, SizeKind::Ratio, 0.5f, std::numeric_limits<float>::infinity(), 0));
  EXPECT_FALSE(split_value_at(*s, SizeKind::Ratio, 0.5f, 10, -1));
  SplitRects empty;
  EXPECT_FALSE(split_value_at(empty, SizeKind::Ratio, 0.5f, 10, 0));
}

TEST(DockGeometry, DropZones) {
  // Both sides are 200 long, so 0.25 of a side is 50 points and the left zone reaches x = 150.
  const Rect r = rect(100, 100, 300, 300);
  struct Case {
    float header, x, y;
    std::optional<Zone> zone;
  };
  // In the first row x = 100 lies on the left edge, yet y = 110 is inside the band from 100 to
  // 126, so the header wins. At (120, 120) both edges are 0.1 away, hence the tie. A negative
  // header height gives no zone.
  const Case cases[] = {
      {26, 100, 110, Zone::Center},                             // the header band, whatever x
      {26, 140, 200, Zone::Left},                               // 0.2 from the left
      {26, 150, 200, Zone::Left},                               // exactly 0.25
      {26, 160, 200, Zone::Center},                             // 0.3
      {26, 200, 200, Zone::Center}, {0, 120, 120, Zone::Left},  // a tie: left before top
      {0, 280, 280, Zone::Right},                               // a tie: right before bottom
      {0, 200, 290, Zone::Bottom},  {0, 200, 101, Zone::Top},  {26, 300, 300, Zone::Right},  // edges included
      {26, 301, 200, std::nullopt},                                                          // outside
      {-1, 200, 200, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(drop_zone_at(r, c.header, c.x, c.y), c.zone) << c.x << "," << c.y;
  // A rectangle without width has no zones, even for a point on its edge.
  EXPECT_FALSE(drop_zone_at(rect(0, 0, 0, 10), 0, 0, 5));

  // A side zone previews the half of the target that the panel would take; the centre previews all
  // of it.
  EXPECT_EQ(drop_zone_rect(rect(0, 0, 200, 100), Zone::Right), rect(100, 0, 200, 100));
  EXPECT_EQ(drop_zone_rect(rect(0, 0, 200, 100), Zone::Bottom), rect(0, 50, 200, 100));
  EXPECT_EQ(drop_zone_rect(rect(0, 0, 200, 100), Zone::Left), rect(0, 0, 100, 100));
  EXPECT_EQ(drop_zone_rect(rect(0, 0, 200, 100), Zone::Top), rect(0, 0, 200, 50));
  EXPECT_EQ(drop_zone_rect(rect(0, 0, 200, 100), Zone::Center), rect(0, 0, 200, 100));
  // The corners are finite and in order, but the size alone is enough for a refusal.
  EXPECT_FALSE(drop_zone_rect(rect(0, 0, 2e6f, 100), Zone::Center));
}

TEST(DockGeometry, FitTabs) {
  // Everything fits at its preferred width.
  const float small[] = {50, 60};
  // The arguments after the widths are the active index, the available width, the floor per tab
  // and the width of the overflow button. Here 50 + 60 = 110 fits in 200.
  EXPECT_EQ(fit_tabs(small, 0, 200, 40, 22), (TabFit{{{0, 50.0f}, {1, 60.0f}}, {}, 0}));
  // The floors fit: the water level shares the width.
  const float three[] = {100, 100, 100};
  // The tabs want 300 and have 250, but three floors need only 120, so nothing overflows.
  TabFit shared = fit_tabs(three, 2, 250, 40, 22);
  ASSERT_EQ(shared.visible.size(), 3u);
  for (const auto& [i, w] : shared.visible) EXPECT_NEAR(w, 250.0 / 3, 1e-3);
  EXPECT_TRUE(shared.overflow.empty());
  EXPECT_EQ(shared.overflow_width, 0);
  // Overflow: the active tab first, then the others in order while they fit.
  const float seven[] = {100, 100, 100, 100, 100, 100, 100};
  // Seven floors need 280, more than 200, so the button takes 22 and leaves 178. Four floors (160)
  // fit, a fifth doesn't, and 178 / 4 = 44.5 each. Tab 5 is chosen first but listed last, because
  // the result keeps index order.
  TabFit over = fit_tabs(seven, 5, 200, 40, 22);
  ASSERT_EQ(over.visible.size(), 4u);
  EXPECT_EQ(over.visible[0].first, 0u);
  EXPECT_EQ(over.visible[1].first, 1u);
  EXPECT_EQ(over.visible[2].first, 2u);
  EXPECT_EQ(over.visible[3].first, 5u);
  for (const auto& [i, w] : over.visible) EXPECT_NEAR(w, 44.5, 1e-3);
  EXPECT_EQ(over.overflow, (std::vector<std::size_t>{3, 4, 6}));
  EXPECT_EQ(over.overflow_width, 22);
  // An active index beyond the last counts as the last.
  TabFit last = fit_tabs(seven, 99, 200, 40, 22);
  EXPECT_EQ(last.visible.back().first, 6u);
  // A single tab takes exactly the available width.
  const float one[] = {500};
  // The available 120 wins over both the preferred 500 and the floor of 200.
  EXPECT_EQ(fit_tabs(one, 0, 120, 200, 22), (TabFit{{{0, 120.0f}}, {}, 0}));
  // Non-finite and negative widths count as 0; no tabs give nothing.
  const float odd[] = {std::numeric_limits<float>::quiet_NaN(), -5};
  // The floor of 4 doesn't widen a tab that asks for less.
  EXPECT_EQ(fit_tabs(odd, 0, 10, 4, 2), (TabFit{{{0, 0.0f}, {1, 0.0f}}, {}, 0}));
  EXPECT_EQ(fit_tabs({}, 0, 100, 40, 22), TabFit{});
  // When not even the active floor fits the budget, the last get what is left.
  const float wide[] = {100, 100, 100};
  TabFit tight = fit_tabs(wide, 1, 30, 40, 22);
  ASSERT_EQ(tight.visible.size(), 1u);
  // After the button, 30 - 22 = 8 is left, and the active tab takes it although its floor is 40.
  EXPECT_EQ(tight.visible[0], (std::pair<std::size_t, float>{1, 8.0f}));
  EXPECT_EQ(tight.overflow, (std::vector<std::size_t>{0, 2}));
}

TEST(DockGeometry, ClampRectInside) {
  const Rect bounds = rect(0, 0, 1000, 800);
  // The size of 400 by 300 fits, so the window only moves, 300 left and 200 up.
  EXPECT_EQ(clamp_rect_inside(rect(900, 700, 1300, 1000), bounds), rect(600, 500, 1000, 800));
  // A width of 2000 can't fit, so it is cut to 1000; the vertical position stays.
  EXPECT_EQ(clamp_rect_inside(rect(-300, 100, 1700, 400), bounds), rect(0, 100, 1000, 400));
  EXPECT_EQ(clamp_rect_inside(rect(10, 10, 10, 10), bounds), rect(10, 10, 11, 11));  // at least 1 point
  const float inf = std::numeric_limits<float>::infinity();
  // An infinite corner makes the window span the bounds in x, while the finite y values are kept.
  EXPECT_EQ(clamp_rect_inside(rect(inf, 10, 20, 30), bounds), rect(0, 10, 1000, 30));
  const Rect window = rect(900, 700, 1300, 1000);
  // Bounds without width leave no room to clamp into, so the window comes back unchanged.
  EXPECT_EQ(clamp_rect_inside(window, rect(0, 0, 0, 800)), window);
}

// The colours come from the toolkit's default visuals, so a change to that theme shows up here as
// well.
TEST(DockGeometry, StyleDefaultsOfTheDarkTheme) {
  DockStyle s;
  EXPECT_EQ(s.tab_font, uitk::FontId::proportional(12.0f));
  EXPECT_EQ(s.float_label, "Float panel");
  EXPECT_EQ(s.close_label, "Close panel");
  EXPECT_EQ(s.move_label, "Move to group");
  EXPECT_EQ(s.overflow_label, "Panels");
  EXPECT_EQ(s.resize_label, "Resize panels");
  EXPECT_EQ(s.window_resize_label, "Resize panel window");
  EXPECT_EQ(s.separator, (uitk::Stroke{1.0f, uitk::Color32::from_gray(60)}));
  EXPECT_EQ(s.tab_bar_height, 26.0f);
  EXPECT_EQ(s.split_gap, 4.0f);
  EXPECT_EQ(s.stack_entry_height, 40.0f);
  EXPECT_EQ(s.body_fill, uitk::Color32::from_gray(27));
  EXPECT_EQ(s.tab_bar_fill, uitk::Color32::from_gray(10));
  EXPECT_EQ(s.active_tab_fill, uitk::Color32::from_gray(55));
  EXPECT_EQ(s.accent_color, uitk::Color32::from_rgb(192, 222, 255));
  // Text: the override colour when the theme has one; weak text: the text
  // colour faded by the weak-text factor unless the theme names one.
  uitk::Visuals v = uitk::Visuals::dark();
  v.override_text_color = uitk::Color32::from_rgb(200, 100, 50);
  v.weak_text_factor = 0.5f;
  DockStyle o(v);
  EXPECT_EQ(o.text_color, uitk::Color32::from_rgb(200, 100, 50));
  // The factor scales every channel of the text colour, alpha too: 200, 100, 50 become 100, 50,
  // 25, and 255 * 0.5 = 127.5 rounds to 128.
  EXPECT_EQ(o.weak_text_color, (uitk::Color32{100, 50, 25, 128}));
  v.weak_text_color = uitk::Color32::from_gray(9);
  // The factor is still 0.5 here, so this shows that a named weak colour is used without fading.
  EXPECT_EQ(DockStyle(v).weak_text_color, uitk::Color32::from_gray(9));
}

}  // namespace dock_geometry_test
