/*
 * Runs small interfaces through the harness and checks what the widgets draw, report and change.
 * Each test builds its interface in a lambda that is called again for every frame, while responses
 * and values such as the checkbox's flag are kept outside it. A first frame without input yields
 * the rectangles, and later frames aim pointer events at them.
 */
#include "uitk/testing.hpp"
#include "uitk/widgets.hpp"

#include <gtest/gtest.h>

namespace widgets_test {

using namespace uitk;
using uitk::testing::Harness;

TEST(Widgets, ButtonFaceAtItsRectAndColourAndItClicks) {
  Harness h;
  Response r;
  auto ui = [&](Context& ctx) {
    Ui root(ctx, LayerId::background(), Id::root("root"), ctx.screen_rect());
    root.add_space(10);
    r = button(root, "Press");
  };
  FullOutput out = h.frame(ui);
  const Style& st = h.ctx().style();
  auto rects = uitk::testing::find_rects(out.shapes);
  ASSERT_EQ(rects.size(), 1u);
  // The painted face is larger than the response's rectangle by the style's expansion, while the
  // position and width checked below are those of the unexpanded rectangle.
  EXPECT_EQ(rects[0]->rect, r.rect.expand(st.visuals.widgets.inactive.expansion));
  EXPECT_EQ(rects[0]->fill, st.visuals.widgets.inactive.weak_bg_fill);
  EXPECT_EQ(r.rect.min, (Vec2{0, 10}));
  // Caption: 5 characters of half the 13-pixel size, plus the padding on both sides.
  EXPECT_FLOAT_EQ(r.rect.width(), 5 * 6.5f + 2 * st.spacing.button_padding.x);
  ASSERT_EQ(uitk::testing::find_texts(out.shapes, "Press").size(), 1u);
  Vec2 c = r.rect.center();
  // The pointer arrives in a frame of its own; the press and release then share the next one and
  // must still count as a click.
  h.frame({Event::pointer_moved(c)}, ui);
  out = h.frame(
      {Event::pointer_button(c, PointerButton::Primary, true), Event::pointer_button(c, PointerButton::Primary, false)},
      ui);
  EXPECT_TRUE(r.clicked());
  ASSERT_FALSE(out.platform_output.accessibility.empty());
  EXPECT_EQ(out.platform_output.accessibility.back().info.label, "Press");
  EXPECT_EQ(out.platform_output.accessibility.back().info.type, WidgetType::Button);
}

TEST(Widgets, TopDownLayoutStacksWithItemSpacingAndCheckboxToggles) {
  Harness h;
  bool on = false;
  Response a, b;
  auto ui = [&](Context& ctx) {
    Ui root(ctx, LayerId::background(), Id::root("root"), ctx.screen_rect());
    a = label(root, "first");
    b = checkbox(root, on, "second");
  };
  h.frame(ui);
  // The vertical gap comes from the style, so the test holds if the default spacing changes.
  EXPECT_FLOAT_EQ(b.rect.min.y, a.rect.max.y + h.ctx().style().spacing.item_spacing.y);
  Vec2 c = b.rect.center();
  h.frame({Event::pointer_moved(c), Event::pointer_button(c, PointerButton::Primary, true),
           Event::pointer_button(c, PointerButton::Primary, false)},
          ui);
  EXPECT_TRUE(on);
  EXPECT_TRUE(b.changed);
}

TEST(Widgets, CollapsingHeaderRemembersItsState) {
  Harness h;
  Response header;
  bool body = false;
  auto ui = [&](Context& ctx) {
    Ui root(ctx, LayerId::background(), Id::root("root"), ctx.screen_rect());
    // Cleared on every frame, so the flag tells whether the body ran in the latest frame and not
    // in some earlier one.
    body = false;
    header = collapsing_header(root, "Inserts", false, [&](Ui& b) {
      body = true;
      label(b, "EQ");
    });
  };
  h.frame(ui);
  EXPECT_FALSE(body);
  Vec2 c = header.rect.center();
  h.frame({Event::pointer_moved(c), Event::pointer_button(c, PointerButton::Primary, true),
           Event::pointer_button(c, PointerButton::Primary, false)},
          ui);
  // The body is checked one frame after the click, so the test doesn't depend on whether it
  // already shows in the click's own frame.
  h.frame(ui);
  EXPECT_TRUE(body);
}

TEST(Widgets, SelectableTextCopiesTheDraggedRange) {
  Harness h;
  Response r;
  auto ui = [&](Context& ctx) {
    Ui root(ctx, LayerId::background(), Id::root("root"), ctx.screen_rect());
    r = selectable_text(root, "abcdefgh", FontId::proportional(14), Color32::white());
  };
  h.frame(ui);
  // 7 points per character: press at the start of "c", drag to the start of "f".
  Vec2 from{r.rect.min.x + 14 + 1, r.rect.center().y}, to{r.rect.min.x + 35 + 1, r.rect.center().y};
  // The drag runs from x = 15 to x = 36 within the text, each 1 point past a character boundary: 2
  // * 7 and 5 * 7. The selection is therefore characters 2 up to but not including 5. Press, move
  // and release come in separate frames, so the drag's start has to be remembered between them.
  h.frame({Event::pointer_moved(from), Event::pointer_button(from, PointerButton::Primary, true)}, ui);
  h.frame({Event::pointer_moved(to)}, ui);
  h.frame({Event::pointer_button(to, PointerButton::Primary, false)}, ui);
  // The copy comes a frame after the release, so the selection has to outlast the drag.
  Event copy;
  copy.kind = Event::Kind::Copy;
  FullOutput out = h.frame({copy}, ui);
  EXPECT_EQ(out.platform_output.copied_text, "cde");
}

}  // namespace widgets_test
