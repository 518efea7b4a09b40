// The theme: the application's palette over the toolkit's own visuals, and
// the light flag, installed together.

#include <gtest/gtest.h>

#include "ui/lib/theme.hpp"
#include "uitk/testing.hpp"
#include "uitk/containers.hpp"
#include "uitk/widgets.hpp"

namespace {

using uitk::Color32;
namespace theme = dravelin::ui::theme;

// One row of the palette table: the flag handed to theme::apply and the colours that must come
// out. A column can stand for several fields: window is compared with window_fill and
// faint_bg_color, inactive with both fills of the inactive state.
struct ThemeLookCase {
  bool light;
  Color32 panel, window, extreme, selection, inactive, hovered_weak, text;
};

// Fields the palette sets are compared with the row's literal colours. Fields it must leave alone
// are compared with the toolkit's visuals for the same mode, so an accidental override fails here.
TEST(PanelsTheme, InstallsEachLookOverTheToolkitsOwn) {
  const ThemeLookCase cases[] = {
      {true, Color32::from_rgb(204, 206, 210), Color32::from_rgb(216, 218, 222), Color32::from_rgb(194, 196, 201),
       Color32::from_rgb(62, 116, 180), Color32::from_rgb(214, 216, 220), Color32::from_rgb(200, 203, 208),
       Color32::from_rgb(24, 25, 28)},
      {false, Color32::from_rgb(37, 37, 38), Color32::from_rgb(44, 44, 45), Color32::from_rgb(28, 28, 29),
       Color32::from_rgb(64, 132, 196), Color32::from_rgb(58, 58, 60), Color32::from_rgb(78, 78, 80),
       Color32::from_rgb(214, 214, 214)},
  };
  for (const ThemeLookCase& c : cases) {
    SCOPED_TRACE(c.light ? "light" : "dark");
    uitk::testing::Harness h;
    // The opposite look goes on first, so the second call has to replace it completely; a colour
    // left over from the other look would fail the comparisons below.
    theme::apply(h.ctx(), !c.light);
    theme::apply(h.ctx(), c.light);
    EXPECT_EQ(theme::is_light(), c.light);
    const uitk::Visuals& v = h.ctx().style().visuals;
    const uitk::Visuals base = c.light ? uitk::Visuals::light() : uitk::Visuals::dark();
    EXPECT_EQ(v.dark_mode, !c.light);
    EXPECT_EQ(v.panel_fill, c.panel);
    EXPECT_EQ(v.window_fill, c.window);
    EXPECT_EQ(v.faint_bg_color, c.window);
    EXPECT_EQ(v.extreme_bg_color, c.extreme);
    EXPECT_EQ(v.selection.bg_fill, c.selection);
    // The dark look keeps the toolkit's whole selection stroke. The light look changes its colour,
    // and only the colour is compared there.
    if (!c.light) {
      EXPECT_EQ(v.selection.stroke, base.selection.stroke);
    } else {
      EXPECT_EQ(v.selection.stroke.color, Color32::white()) << "white on the strong blue";
    }
    EXPECT_EQ(v.widgets.inactive.bg_fill, c.inactive);
    EXPECT_EQ(v.widgets.inactive.weak_bg_fill, c.inactive);
    EXPECT_EQ(v.widgets.hovered.weak_bg_fill, c.hovered_weak);
    // Hovering takes just the weak fill from the palette; the strong fill stays the toolkit's.
    EXPECT_EQ(v.widgets.hovered.bg_fill, base.widgets.hovered.bg_fill);
    // The expected stroke pairs the toolkit's width with the palette's text colour, so a theme
    // that also changed the width would fail.
    EXPECT_EQ(v.widgets.noninteractive.fg_stroke, (uitk::Stroke{base.widgets.noninteractive.fg_stroke.width, c.text}));
    EXPECT_EQ(v.widgets.inactive.fg_stroke, (uitk::Stroke{base.widgets.inactive.fg_stroke.width, c.text}));
    EXPECT_EQ(v.widgets.active.fg_stroke, base.widgets.active.fg_stroke);
    EXPECT_EQ(v.widgets.noninteractive.bg_fill, base.widgets.noninteractive.bg_fill);
    EXPECT_EQ(v.window_stroke, base.window_stroke);
    EXPECT_EQ(v.window_corner_radius, uitk::CornerRadius(6));
    EXPECT_EQ(v.menu_corner_radius, uitk::CornerRadius(4));
  }
  // is_light() takes no context, so the flag is not tied to one harness. This leaves it dark for
  // later tests, whatever the order of the rows above.
  theme::apply(uitk::testing::Harness().ctx(), false);
}

// The light look: every control at rest and under the pointer keeps a frame
// that stands out from the backgrounds (3:1), and text reads (4.5:1) on every
// fill it stands on.
TEST(PanelsTheme, LightControlsShowTheirFramesAndTextReads) {
  uitk::testing::Harness h;
  theme::apply(h.ctx(), true);
  const uitk::Visuals& v = h.ctx().style().visuals;
  const Color32 backgrounds[] = {v.panel_fill, v.window_fill, v.faint_bg_color};
  // The frame is measured against the backgrounds around the control, the text against the
  // control's own two fills.
  for (const uitk::WidgetVisuals* w : {&v.widgets.inactive, &v.widgets.hovered}) {
    EXPECT_GE(w->bg_stroke.width, 1.0f);
    for (const Color32 bg : backgrounds) EXPECT_GE(uitk::contrast_ratio(w->bg_stroke.color, bg), 3.0f);
    EXPECT_GE(uitk::contrast_ratio(w->text_color(), w->weak_bg_fill), 4.5f);
    EXPECT_GE(uitk::contrast_ratio(w->text_color(), w->bg_fill), 4.5f);
  }
  for (const Color32 bg : {v.panel_fill, v.window_fill, v.faint_bg_color, v.extreme_bg_color}) {
    EXPECT_GE(uitk::contrast_ratio(v.text_color(), bg), 4.5f);
    // The weak colour is laid over the background before measuring, so the ratio is that of the
    // blended colour and not of the raw one.
    EXPECT_GE(uitk::contrast_ratio(uitk::over(v.weak_color(), bg), bg), 4.5f) << "weak text";
  }
  EXPECT_GE(uitk::contrast_ratio(v.selection.stroke.color, v.selection.bg_fill), 4.5f) << "selected text";

  // A check box as drawn: its box has a visible frame.
  const uitk::FullOutput out = h.frame([&](uitk::Context& ctx) {
    uitk::window(ctx, uitk::WindowOptions{.title = "Options"}, [&](uitk::Ui& ui) {
      // Set to false again in each frame, so the box is drawn unchecked.
      bool on = false;
      uitk::checkbox(ui, on, "Loop");
    });
  });
  // The box is recognised by its looks: at most 16 points wide and filled like an inactive
  // control. One such rectangle with a strong enough stroke is sufficient.
  bool framed = false;
  for (const uitk::RectShape* r : uitk::testing::find_rects(out.shapes))
    framed |= r->rect.width() <= 16 && r->fill == v.widgets.inactive.bg_fill && r->stroke.width >= 1 &&
              uitk::contrast_ratio(r->stroke.color, v.window_fill) >= 3.0f;
  EXPECT_TRUE(framed);
  theme::apply(h.ctx(), false);
}

// Window and popup share one fill in the dark look, so the corner radius is what tells them apart:
// 6 for the window, 4 for the popup.
TEST(PanelsTheme, MenusTakeTheMenuRadiusAndWindowsTheWindowRadius) {
  uitk::testing::Harness h;
  theme::apply(h.ctx(), false);
  const uitk::Id popup = uitk::Id::root("themed-popup");
  // Opened by id before the frame runs, so a single frame draws both window and popup without a
  // click on the anchor.
  uitk::open_popup(h.ctx(), popup);
  const uitk::FullOutput out = h.frame([&](uitk::Context& ctx) {
    uitk::window(ctx, uitk::WindowOptions{.title = "Themed"}, [&](uitk::Ui& ui) {
      const uitk::Response anchor = uitk::button(ui, "anchor");
      uitk::popup_below_widget(ui, popup, anchor, [](uitk::Ui& inner) { uitk::label(inner, "inside"); });
    });
  });
  // If the popup's label is not drawn, the radius checks below would say nothing about menus, so
  // the test stops here.
  ASSERT_FALSE(uitk::testing::find_texts(out.shapes, "inside").empty());
  bool window_radius = false, menu_radius = false;
  for (const uitk::RectShape* r : uitk::testing::find_rects(out.shapes)) {
    window_radius = window_radius || (r->radius == uitk::CornerRadius(6) && r->fill == Color32::from_rgb(44, 44, 45));
    menu_radius = menu_radius || (r->radius == uitk::CornerRadius(4) && r->fill == Color32::from_rgb(44, 44, 45));
  }
  EXPECT_TRUE(window_radius);
  EXPECT_TRUE(menu_radius);
}

}  // namespace
