/*
 * Tests that drive the sliders, windows, popups, panels, grids, scroll areas and menus through a
 * Harness, one frame at a time. Each test describes its interface in a lambda that is run again
 * for every frame and writes responses and flags to captured locals. A first frame without input
 * usually supplies the rects at which later frames aim their pointer events. Where a result shows
 * only after the input has been handled, another frame runs before the check, so the number of
 * frame calls is part of the test.
 */
#include "uitk/containers.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/testing.hpp"
#include "uitk/values.hpp"
#include "uitk/widgets.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace containers_test {

using namespace uitk;
using uitk::testing::Harness;

// A whole click in the events of one frame: the move comes first so that the press lands at p.
std::vector<Event> click_at(Vec2 p) {
  return {Event::pointer_moved(p), Event::pointer_button(p, PointerButton::Primary, true),
          Event::pointer_button(p, PointerButton::Primary, false)};
}

// Covers the whole screen and uses the same root id in every frame, so that widgets can keep their
// state from one frame to the next.
Ui root_ui(Context& ctx) { return Ui(ctx, LayerId::background(), Id::root("root"), ctx.screen_rect()); }

TEST(Values, SliderMapsLinearLogarithmicAndInteger) {
  struct Case {
    double min, max;
    bool log;
    double value, fraction;
  };
  // The middle case is the geometric mean: the square root of 20 * 20000 is about 632.456, halfway
  // along a logarithmic scale.
  const Case cases[] = {{0, 10, false, 2.5, 0.25}, {20, 20000, true, 632.455532, 0.5}, {1, 1000, true, 10, 1.0 / 3}};
  for (const auto& c : cases) {
    EXPECT_NEAR(slider_fraction(c.value, c.min, c.max, c.log), c.fraction, 1e-6);
    EXPECT_NEAR(slider_value(c.fraction, c.min, c.max, c.log), c.value, 1e-3);
  }
  EXPECT_EQ(format_value(-6.04, false, 1, "", " dB"), "-6.0 dB");
  EXPECT_EQ(format_value(2.6, true, 1, "#", ""), "#3");
  Harness h;
  double v = 0;
  Response r;
  SliderOptions o;
  o.integer = true;
  auto ui = [&](Context& ctx) {
    Ui u = root_ui(ctx);
    r = slider(u, v, 0, 10, o);
  };
  h.frame(ui);
  // The knob's travel spans the rail less half the knob at each end.
  float knob = h.ctx().style().spacing.interact_size.y / 2;
  // The response's rect is the rail without the label. At 0.52 of the travel the raw value is 5.2,
  // so the expected 5 also shows that integer mode rounds.
  Vec2 mid{r.rect.min.x + knob + (r.rect.width() - 2 * knob) * 0.52f, r.rect.center().y};
  h.frame(click_at(mid), ui);
  EXPECT_EQ(v, 5);
  EXPECT_TRUE(r.changed);
}

TEST(Values, DragValueDragsAndTakesATypedEntry) {
  Harness h;
  double v = 1;
  Response r;
  DragValueOptions o;
  o.speed = 0.5;
  auto ui = [&](Context& ctx) {
    Ui u = root_ui(ctx);
    r = drag_value(u, v, o);
  };
  h.frame(ui);
  Vec2 c = r.rect.center();
  // Press, move and release go in separate frames so that the widget sees a drag with a delta, not
  // a click.
  h.frame({Event::pointer_moved(c), Event::pointer_button(c, PointerButton::Primary, true)}, ui);
  h.frame({Event::pointer_moved(c + Vec2{10, 0})}, ui);
  h.frame({Event::pointer_button(c + Vec2{10, 0}, PointerButton::Primary, false)}, ui);
  // 10 points at a speed of 0.5 add 5 to the starting 1.
  EXPECT_DOUBLE_EQ(v, 6);
  h.frame(click_at(c), ui);
  h.frame(click_at(c), ui);  // double click: typed entry
  h.frame(ui);
  Modifiers cmd;
  cmd.command = cmd.ctrl = true;
  // Select all first, so that the typed text replaces the number the field opened with.
  h.frame({Event::key_event(Key::A, true, cmd), Event::text_event("42.5")}, ui);
  h.frame({Event::key_event(Key::Enter, true)}, ui);
  EXPECT_DOUBLE_EQ(v, 42.5);
}

TEST(Containers, WindowCloseButtonClearsItsOpenFlag) {
  Harness h;
  bool open = true;
  WindowOptions o;
  o.title = "Mixer";
  o.open = &open;
  o.default_pos = {100, 100};
  o.default_size = {200, 120};
  std::optional<Response> r;
  bool drawn = false;
  auto ui = [&](Context& ctx) {
    // Cleared in every frame, so that the last check speaks of the final frame and not of an
    // earlier one.
    drawn = false;
    r = window(ctx, o, [&](Ui& w) {
      drawn = true;
      label(w, "inside");
    });
  };
  FullOutput out = h.frame(ui);
  EXPECT_TRUE(drawn);
  EXPECT_EQ(r->rect, (Rect{{100, 100}, {300, 220}}));
  EXPECT_EQ(uitk::testing::find_texts(out.shapes, "Mixer").size(), 1u);
  // The close button, 12 points in from the right edge at 300 and level with the title row.
  h.frame(click_at({300 - 12, 100 + h.ctx().fonts().row_height(h.ctx().style().font(TextStyle::Body)) / 2 + 4}), ui);
  EXPECT_FALSE(open);
  // The click only clears the flag; the next frame shows that a window whose flag is false gives
  // no response and does not run its body.
  h.frame(ui);
  EXPECT_FALSE(r);
  EXPECT_FALSE(drawn);
}

TEST(Containers, WindowsRememberTheirPlaceAcrossRuns) {
  std::string saved;
  WindowOptions o;
  o.title = "Browser";
  o.default_pos = {10, 10};
  {
    Harness h;
    auto ui = [&](Context& ctx) { window(ctx, o, [](Ui&) {}); };
    h.frame(ui);
    // 50 points right of and 5 below the window's corner at (10, 10), which is on its title bar.
    Vec2 title{60, 15};
    h.frame({Event::pointer_moved(title), Event::pointer_button(title, PointerButton::Primary, true)}, ui);
    h.frame({Event::pointer_moved(title + Vec2{100, 50})}, ui);
    h.frame({Event::pointer_button(title + Vec2{100, 50}, PointerButton::Primary, false)}, ui);
    // Only this string outlives the first Harness, so the place found later must come from the
    // saved data.
    saved = h.ctx().data().save_persisted();
  }
  Harness next;
  next.ctx().data().load_persisted(saved);
  std::optional<Response> r;
  next.frame([&](Context& ctx) { r = window(ctx, o, [](Ui&) {}); });
  ASSERT_TRUE(r);
  // The drag of (100, 50) added to the default corner (10, 10).
  EXPECT_EQ(r->rect.min, (Vec2{110, 60}));
}

TEST(Containers, NewWindowsWithoutAPlaceCascadeAndPlacedOnesStay) {
  // Three windows with one default place: the first keeps it, the next
  // open down and right of the one before, in the same frame or a later
  // one; those that have their place already are not moved.
  Harness h({800, 600});
  std::vector<std::string> open = {"A", "B"};
  std::map<std::string, Rect> at;
  auto ui = [&](Context& ctx) {
    for (const std::string& title : open) {
      WindowOptions o;
      o.title = title;
      o.default_pos = {60, 60};
      // Keeps the last rect seen for each title; a window that is no longer drawn leaves its old
      // entry behind.
      if (auto r = window(ctx, o, [](Ui&) {})) at[title] = r->rect;
    }
  };
  // Three frames rather than one, so that a window that kept drifting after it was placed would
  // fail the checks.
  h.frame(ui);
  h.frame(ui);
  h.frame(ui);
  EXPECT_EQ(at["A"].min, (Vec2{60, 60}));
  // Each step of the cascade is 24 points both ways: 60, 84, then 108.
  EXPECT_EQ(at["B"].min, (Vec2{84, 84}));
  open.push_back("C");
  h.frame(ui);
  h.frame(ui);
  h.frame(ui);
  EXPECT_EQ(at["A"].min, (Vec2{60, 60}));
  EXPECT_EQ(at["B"].min, (Vec2{84, 84}));
  EXPECT_EQ(at["C"].min, (Vec2{108, 108}));
  // One opened as another closes takes the default place.
  open = {"A", "B", "D"};
  h.frame(ui);
  open = {"A", "B", "E"};
  h.frame(ui);
  h.frame(ui);
  h.frame(ui);
  // A holds 60 and B holds 84, so the first free step is 108.
  EXPECT_EQ(at["E"].min, (Vec2{108, 108})) << "C's corner is free again, A's and B's are not";
}

TEST(Containers, ComboOpensSelectsAndClosesAndAPressOutsideCloses) {
  Harness h;
  int choice = 0;
  bool open = false;
  Response item;
  auto ui = [&](Context& ctx) {
    Ui u = root_ui(ctx);
    u.add_space(20);
    open = combo_box(u, "rate", choice == 0 ? "44100" : "48000", [&](Ui& p) {
      selectable_value(p, choice, 0, "44100");
      item = selectable_value(p, choice, 1, "48000");
    });
  };
  h.frame(ui);
  // The box begins at y 20 because of the space added above it; only its centre, (50, 29), is
  // used.
  Rect combo{{0, 20}, {100, 38}};
  h.frame(click_at(combo.center()), ui);
  h.frame(ui);
  EXPECT_TRUE(open);
  // The pointer goes to the item in a frame of its own, before the click there.
  h.frame({Event::pointer_moved(item.rect.center())}, ui);
  h.frame(click_at(item.rect.center()), ui);
  EXPECT_EQ(choice, 1);
  h.frame(ui);
  EXPECT_FALSE(open);
  h.frame(click_at(combo.center()), ui);
  h.frame(ui);
  EXPECT_TRUE(open);
  // Far from both the box and its list, so this press can only dismiss the popup.
  h.frame(click_at({700, 500}), ui);
  h.frame(ui);
  EXPECT_FALSE(open);
}

TEST(Containers, ModalTakesTheClicksMeantForWidgetsBelow) {
  Harness h;
  Response below;
  bool show = false;
  auto ui = [&](Context& ctx) {
    Ui u = root_ui(ctx);
    below = button(u, "Below");
    if (show) modal(ctx, "confirm", [](Ui& m) { label(m, "Sure?"); });
  };
  h.frame(ui);
  Vec2 c = below.rect.center();
  // The control: the same click reaches the button while no modal is shown, so the later miss is
  // the modal's doing.
  h.frame(click_at(c), ui);
  EXPECT_TRUE(below.clicked());
  show = true;
  // Lets the modal appear before the click that it has to catch.
  h.frame(ui);
  h.frame(click_at(c), ui);
  EXPECT_FALSE(below.clicked());
}

TEST(Containers, PanelsTakeTheEdgesAndTheCentralPanelTheRest) {
  Harness h;
  Rect central;
  h.frame([&](Context& ctx) {
    top_panel(ctx, "menu", 24, [](Ui&) {});
    bottom_panel(ctx, "status", 20, [](Ui&) {});
    side_panel_left(ctx, "browser", 150, [](Ui&) {});
    // Read after the edge panels and before the central one, when their space is already taken.
    central = available_rect(ctx);
    central_panel(ctx, [](Ui&) {});
  });
  // On a screen of 800 by 600: 150 from the left panel, 24 from the top one, and 600 - 20 = 580
  // above the bottom one.
  EXPECT_EQ(central, (Rect{{150, 24}, {800, 580}}));
}

TEST(Containers, HoverTextOnTheTooltipLayerAndGridColumns) {
  Harness h;
  Response b;
  Rect second;
  auto ui = [&](Context& ctx) {
    Ui u = root_ui(ctx);
    b = button(u, "Gain");
    hover_text(u, b, "Track gain in dB");
    Grid g(u, "g");
    g.cell([](Ui& c) { label(c, "a"); });
    g.cell([](Ui& c) { label(c, "b"); });
    g.end_row();
    g.cell([](Ui& c) { label(c, "wide cell"); });
    g.cell([&](Ui& c) { second = label(c, "x").rect; });
    g.end_row();
  };
  h.frame(ui);
  // The hover text is expected in the very frame in which the pointer arrives.
  FullOutput out = h.frame({Event::pointer_moved(b.rect.center())}, ui);
  EXPECT_EQ(uitk::testing::find_texts(out.shapes, "Track gain in dB").size(), 1u);
  // The second column starts after the widest cell of the first.
  EXPECT_FLOAT_EQ(second.min.x, 9 * 6.5f + h.ctx().style().spacing.item_spacing.x);
}

TEST(Containers, GridCellsStackFromTheTopOverTheirStripes) {
  Harness h;
  Visuals opaque = h.ctx().style().visuals;
  // A colour of its own, so that the search below can tell stripes from other rects by their fill.
  opaque.faint_bg_color = Color32::from_rgb(44, 44, 45);
  h.ctx().set_visuals(opaque);
  auto ui = [&](Context& ctx) {
    Ui u = root_ui(ctx);
    Grid g(u, "striped", true);
    for (const char* text : {"head", "second", "third"}) {
      g.cell([&](Ui& c) { label(c, text); });
      g.end_row();
    }
  };
  h.frame(ui);
  const FullOutput out = h.frame(ui);
  const auto shapes = uitk::testing::flatten(out.shapes);
  const Color32 faint = h.ctx().style().visuals.faint_bg_color;
  std::optional<size_t> stripe, second;
  // Positions in the flattened list stand for paint order: a lower index is drawn first and so
  // lies underneath.
  for (size_t i = 0; i < shapes.size(); ++i) {
    if (const auto* r = std::get_if<RectShape>(&shapes[i].second->v); r && r->fill == faint) stripe = i;
    if (const auto* t = std::get_if<TextShape>(&shapes[i].second->v); t && t->galley->job.text == "second") second = i;
  }
  // One stripe, on the second row, drawn before its text; the rows stack
  // from the grid's top.
  ASSERT_TRUE(stripe && second);
  EXPECT_LT(*stripe, *second);
  // A bound near the top of the screen: a cell centred in the whole remaining height would put its
  // text far lower.
  EXPECT_LT(std::get_if<TextShape>(&shapes[*second].second->v)->pos.y, 60.0f);
  EXPECT_EQ(std::ranges::count_if(shapes,
                                  [&](const auto& s) {
                                    const auto* r = std::get_if<RectShape>(&s.second->v);
                                    return r && r->fill == faint;
                                  }),
            1);
}

}  // namespace containers_test

namespace containers_test {

// The list has 1000 rows, each 17 points high in a view of 100; the body gets the visible range as
// first and one past the last.
TEST(Containers, ScrollRowsBuildOnlyTheVisibleRowsAndTheWheelScrolls) {
  Harness h;
  std::vector<size_t> built;
  Response area;
  auto ui = [&](Context& ctx) {
    Ui u = root_ui(ctx);
    // Emptied in every frame, so it holds just the rows of the latest one.
    built.clear();
    area = scroll_area_rows(u, "rows", 100, 17, 1000, [&](Ui& list, size_t first, size_t end) {
      for (size_t i = first; i < end; i++) {
        built.push_back(i);
        label(list, "row " + std::to_string(i));
      }
    });
  };
  h.frame(ui);
  ASSERT_FALSE(built.empty());
  EXPECT_EQ(built.front(), 0u);
  EXPECT_LE(built.size(), 6u);  // 100 points of 20-point rows, and one more
  EXPECT_FLOAT_EQ(area.rect.height(), 100);
  h.frame({Event::pointer_moved(area.rect.center()), Event::wheel({0, -2000})}, ui);
  EXPECT_EQ(built.front(), 100u);  // 2000 points down: row 100 at the top
  // A scroll far beyond the content, to show that the offset stops where row 999, the last, is
  // still built.
  h.frame({Event::wheel({0, -1e9f})}, ui);
  EXPECT_EQ(built.back(), 999u);  // clamped at the end
}

// Content of 1000 points on a screen 400 wide, so that it has to scroll.
TEST(Containers, HorizontalScrollAreaMovesWideContentSidewaysWithinItsEnds) {
  Harness h({400, 300});
  Response area;
  Rect content;
  auto ui = [&](Context& ctx) {
    Ui u = root_ui(ctx);
    area = scroll_area_horizontal(u, "wide", {1000, 50}, [&](Ui& inner) {
      content = inner.allocate_space({1000, 50});
    });
  };
  h.frame(ui);
  const float bar = h.ctx().style().spacing.scroll_bar_width;
  EXPECT_FLOAT_EQ(area.rect.height(), 50 + bar) << "the bar sits below the content";
  EXPECT_FLOAT_EQ(content.min.x, area.rect.min.x);
  h.frame({Event::pointer_moved(area.rect.center()), Event::wheel({-200, 0})}, ui);
  h.frame(ui);
  EXPECT_FLOAT_EQ(content.min.x, area.rect.min.x - 200);
  // An upright wheel moves it too; the offset stops at either end.
  h.frame({Event::wheel({0, -1e9f})}, ui);
  h.frame(ui);
  // At the far end the content's right edge meets the area's, so no empty strip opens beyond it.
  EXPECT_FLOAT_EQ(content.max.x, area.rect.max.x);
  h.frame({Event::wheel({1e9f, 0})}, ui);
  h.frame(ui);
  EXPECT_FLOAT_EQ(content.min.x, area.rect.min.x);

  // Content that fits has no bar.
  Harness narrow({400, 300});
  narrow.frame([&](Context& ctx) {
    Ui u = root_ui(ctx);
    area = scroll_area_horizontal(u, "fits", {300, 40}, [](Ui&) {});
  });
  // 300 points fit into 400, so the height is the content's 40 with nothing added for a bar.
  EXPECT_FLOAT_EQ(area.rect.height(), 40);
}

TEST(Containers, MenusOpenSubmenusOnHoverAndCloseFromInside) {
  Harness h;
  bool file_open = false, recent_open = false, clicked = false;
  Response recent_button, item;
  auto ui = [&](Context& ctx) {
    Ui u = root_ui(ctx);
    // Reset in every frame: the inner assignment runs only while the File popup is open, so
    // recent_open would otherwise keep an old true.
    file_open = recent_open = false;
    menu_bar(u, [&](Ui& bar) {
      file_open = menu_button(bar, "File", [&](Ui& m) {
        label(m, "New");
        recent_open = menu_button(m, "Recent", [&](Ui& sub) {
          item = button(sub, "song.dravel");
          if (item.clicked()) {
            clicked = true;
            // Called from the inner menu, yet it has to close both levels, as the last two checks
            // confirm.
            close_menu(sub);
          }
        });
      });
    });
  };
  h.frame(ui);
  Vec2 file{10, 8};
  h.frame(click_at(file), ui);
  h.frame(ui);
  ASSERT_TRUE(file_open);
  // Find the submenu's button: it is the selectable under "New" in the File popup.
  FullOutput out = h.frame(ui);
  Rect recent;
  // menu_button returns only whether its menu is open, so the row's rect is looked up by label
  // among the accessibility nodes.
  for (const auto& n : out.platform_output.accessibility)
    if (n.info.label == "Recent") recent = n.rect;
  ASSERT_TRUE(recent.is_positive());
  // The pointer moves without a press: hovering alone has to open the submenu.
  h.frame({Event::pointer_moved(recent.center())}, ui);
  h.frame(ui);
  EXPECT_TRUE(recent_open);
  h.frame({Event::pointer_moved(item.rect.center())}, ui);
  h.frame(click_at(item.rect.center()), ui);
  EXPECT_TRUE(clicked);
  h.frame(ui);
  EXPECT_FALSE(file_open);
  EXPECT_FALSE(recent_open);
}

// Submenus open beside their menu, at its left where the screen ends; rows
// span the menu, labels line up after the check-mark column, and a row that
// opens a submenu carries an arrow.
TEST(Containers, SubmenusOpenBesideTheirMenuWithArrowsAndFullRows) {
  for (const float screen_w : {800.0f, 300.0f}) {
    SCOPED_TRACE(screen_w);
    const bool narrow = screen_w < 400;
    Harness h({screen_w, 400});
    auto ui = [&](Context& ctx) {
      Ui u = root_ui(ctx);
      menu_bar(u, [&](Ui& bar) {
        // Pushes the File button to the right, so that on a screen of 300 points the submenu has
        // no room on that side.
        if (narrow) bar.add_space(150);
        menu_button(bar, "File", [&](Ui& m) {
          menu_entry(m, "New");
          menu_button(m, "Recent", [&](Ui& sub) { menu_entry(sub, "song.dravel"); });
        });
      });
    };
    h.frame(ui);
    const Vec2 file = narrow ? Vec2{160, 8} : Vec2{10, 8};
    h.frame(click_at(file), ui);
    h.frame(ui);
    FullOutput out = h.frame(ui);
    Rect recent_row, new_row;
    for (const auto& n : out.platform_output.accessibility) {
      if (n.info.label == "Recent") recent_row = n.rect;
      if (n.info.label == "New") new_row = n.rect;
    }
    // A label that was not found leaves the rect at its default, and the test stops here instead
    // of aiming at nothing.
    ASSERT_TRUE(recent_row.is_positive());
    EXPECT_FLOAT_EQ(new_row.width(), recent_row.width()) << "every row spans the menu";
    const auto new_text = uitk::testing::find_texts(out.shapes, "New");
    ASSERT_EQ(new_text.size(), 1u);
    EXPECT_GE(new_text[0]->pos.x - new_row.min.x, menu_check_column(h.ctx().style()));
    bool arrow = false;
    for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes))
      if (const auto* path = std::get_if<PathShape>(&shape->v))
        arrow |= path->closed && !path->points.empty() && recent_row.contains(path->points[0]) &&
                 path->points[0].x > recent_row.center().x;
    EXPECT_TRUE(arrow) << "the row that opens a submenu shows an arrow";

    h.frame({Event::pointer_moved(recent_row.center())}, ui);
    h.frame(ui);
    out = h.frame(ui);
    const auto song = uitk::testing::find_texts(out.shapes, "song.dravel");
    ASSERT_EQ(song.size(), 1u);
    if (!narrow) {
      EXPECT_GT(song[0]->pos.x, recent_row.max.x) << "beside the menu, not over it";
    } else {
      EXPECT_LT(song[0]->pos.x + song[0]->galley->size().x, recent_row.min.x) << "flipped to the menu's left";
    }
    EXPECT_GE(song[0]->pos.x, 0.0f);
    // The submenu's first text is centred on the row that opened it, give or take 3 points.
    EXPECT_NEAR(song[0]->pos.y, recent_row.center().y - song[0]->galley->size().y / 2, 3.0f) << "level with its row";
  }
}

// A hover text closes when its widget opens a popup and stays closed while
// the pointer rests there; no hover text shows under an open popup; a
// submenu draws above the hover texts of its menu's entries.
TEST(Containers, HoverTextsGiveWayToPopups) {
  Harness h;
  Response slot;
  const std::string tip = "Comp: right-click to change";
  auto ui = [&](Context& ctx) {
    Ui u = root_ui(ctx);
    slot = button(u, "Comp");
    hover_text(u, slot, tip);
    context_menu(u, slot, [](Ui& m) { menu_entry(m, "Bypass"); });
  };
  h.frame(ui);
  const Vec2 c = slot.rect.center();
  EXPECT_EQ(uitk::testing::find_texts(h.frame({Event::pointer_moved(c)}, ui).shapes, tip).size(), 1u);
  // The press has a frame of its own, and the release comes in the first pass of the loop below.
  h.frame({Event::pointer_button(c, PointerButton::Secondary, true)}, ui);
  // The pointer rests on the button throughout, so a hover text that came back after a frame or
  // two would be caught.
  for (int i = 0; i < 3; ++i) {
    const FullOutput out = h.frame(
        i == 0 ? std::vector<Event>{Event::pointer_button(c, PointerButton::Secondary, false)} : std::vector<Event>{},
        ui);
    EXPECT_EQ(uitk::testing::find_texts(out.shapes, "Bypass").size(), 1u) << i;
    EXPECT_TRUE(uitk::testing::find_texts(out.shapes, tip).empty()) << "frame " << i << " after the menu opened";
  }
  h.frame({Event::key_event(Key::Escape, true)}, ui);
  // 200 points down takes the pointer off the button; returning in the next frame counts as a new
  // hover.
  h.frame({Event::pointer_moved(c + Vec2{0, 200})}, ui);
  EXPECT_EQ(uitk::testing::find_texts(h.frame({Event::pointer_moved(c)}, ui).shapes, tip).size(), 1u)
      << "back once the pointer left and came again";

  Harness m;
  Response entry;
  auto menu = [&](Context& ctx) {
    Ui u = root_ui(ctx);
    menu_bar(u, [&](Ui& bar) {
      menu_button(bar, "Insert", [&](Ui& body) {
        menu_button(body, "Built-in", [](Ui& sub) {
          for (const char* name : {"Compressor", "Gate", "Limiter"}) menu_entry(sub, name);
        });
        entry = button(body, "Bypass");
        hover_text(body, entry, "Bypass the insert");
      });
    });
  };
  m.frame(menu);
  m.frame(click_at({10, 8}), menu);
  FullOutput out = m.frame(menu);
  Rect built_in;
  for (const auto& n : out.platform_output.accessibility)
    if (n.info.label == "Built-in") built_in = n.rect;
  // Hovering opens the submenu; the pointer then moves to a plain entry of the parent menu, so
  // that submenu and hover text are on screen together.
  m.frame({Event::pointer_moved(built_in.center())}, menu);
  m.frame(menu);
  m.frame({Event::pointer_moved(entry.rect.center())}, menu);
  out = m.frame(menu);
  // Places in paint order, with "Gate" standing for the submenu and the tip's text for the hover
  // text.
  std::optional<size_t> tip_at, sub_at;
  size_t i = 0;
  for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes)) {
    if (const auto* t = std::get_if<TextShape>(&shape->v)) {
      if (t->galley->job.text == "Bypass the insert") tip_at = i;
      if (t->galley->job.text == "Gate") sub_at = i;
    }
    ++i;
  }
  ASSERT_TRUE(tip_at && sub_at) << "the submenu stays open while an entry of its menu is hovered";
  EXPECT_LT(*tip_at, *sub_at) << "the submenu draws above the entry's hover text";
}

TEST(Containers, ContextMenuOpensAtThePointerOnASecondaryClick) {
  Harness h;
  Response target;
  bool shown = false;
  auto ui = [&](Context& ctx) {
    Ui u = root_ui(ctx);
    target = button(u, "Clip");
    shown = context_menu(u, target, [](Ui& m) { label(m, "Split"); });
  };
  h.frame(ui);
  Vec2 c = target.rect.center();
  // Press and release share this frame, and the menu must already be drawn in its output.
  FullOutput out = h.frame({Event::pointer_moved(c), Event::pointer_button(c, PointerButton::Secondary, true),
                            Event::pointer_button(c, PointerButton::Secondary, false)},
                           ui);
  EXPECT_TRUE(shown);
  auto split = uitk::testing::find_texts(out.shapes, "Split");
  ASSERT_EQ(split.size(), 1u);
  // The label sits right of and below the pointer, as the menu's corner opens there.
  EXPECT_GE(split[0]->pos.x, c.x);
  EXPECT_GE(split[0]->pos.y, c.y);
  // Escape closes the menu; the frame after it confirms that it stays closed.
  h.frame({Event::key_event(Key::Escape, true)}, ui);
  h.frame(ui);
  EXPECT_FALSE(shown);
}

TEST(Containers, PopupsStayOnTheScreen) {
  Harness h({300, 200});
  Response target;
  auto ui = [&](Context& ctx) {
    Ui u(ctx, LayerId::background(), Id::root("root"), Rect::from_min_size({0, 0}, {300, 200}));
    // Puts the button at y 180 on a screen 200 high, so four entries cannot fit below the pointer.
    u.add_space(180);
    target = button(u, "Name");
    context_menu(u, target, [](Ui& m) {
      for (const char* entry : {"Rename...", "Duplicate...", "Hide", "Delete"}) button(m, entry);
    });
  };
  h.frame(ui);
  const Vec2 c = target.rect.center();
  h.frame({Event::pointer_moved(c), Event::pointer_button(c, PointerButton::Secondary, true),
           Event::pointer_button(c, PointerButton::Secondary, false)},
          ui);
  const FullOutput out = h.frame(ui);  // placed by its size of the frame before
  const auto last = uitk::testing::find_texts(out.shapes, "Delete");
  ASSERT_EQ(last.size(), 1u);
  EXPECT_LE(last[0]->pos.y + last[0]->galley->size().y, 200);
  // Even the last entry starts above the pointer, which shows that the menu was moved up and not
  // merely cut off at the screen's edge.
  EXPECT_LT(last[0]->pos.y, c.y);
}

}  // namespace containers_test
