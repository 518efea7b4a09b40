/*
 * Checks the size, placement, colours and click handling of the right-to-left label and button.
 * Each case draws one or more harness frames, then compares the widget's response with the shapes
 * and accessibility nodes of the same frame. The expected numbers rest on the test font's fixed
 * advance, so a different font size would change nearly all the label sizes. Button frames share
 * one harness, because hover and press carry over from one frame to the next.
 */
#include "nv_dialogs/rtl_label.hpp"
#include "uitk/testing.hpp"

#include <gtest/gtest.h>

namespace rtl_label_test {

using namespace uitk;
using namespace nv_dialogs;

const FontId kLabelFont = FontId::proportional(14);  // 7 per character, lines 16 high

struct Placed {
  Response r;
  FullOutput out;
};

// Draws one label in a Ui that starts at (20, 10), so positions read from the output include that
// offset. `avail` is the width the label may use; the default clip leaves the Ui's own clip as it
// is.
Placed label_in(uitk::testing::Harness& h, float avail, std::string_view text, LineAlign align,
                Rect clip = Rect::everything()) {
  Placed p;
  p.out = h.frame([&](Context& ctx) {
    Ui ui(ctx, LayerId::background(), Id::root("ui"), Rect::from_min_size({20, 10}, {avail, 500}));
    ui.set_clip_rect(ui.clip_rect().intersect(clip));
    p.r = rtl_label(ui, text, true, kLabelFont, TextTone::Normal, align);
  });
  return p;
}

TEST(RtlLabel, SizeFollowsAlignmentAndWrapWidth) {
  uitk::testing::Harness h;
  struct Case {
    const char* name;
    float avail;
    std::string text;
    LineAlign align;
    Vec2 size;
  };
  // Widths are characters times 7, heights are lines times 16. Empty text still takes one line. In
  // the narrow case each Arabic word is 14 wide, more than the minimum wrap width of 10, so the
  // two words take two lines: 10 by 32.
  const std::vector<Case> cases = {
      {"empty text", 200, "", LineAlign::Right, {0, 16}},
      {"empty text centred takes the wrap width", 200, "", LineAlign::Center, {200, 16}},
      {"a short line takes its width", 200, "abc", LineAlign::Left, {21, 16}},
      {"an available width below 10 wraps at 10", 4, "\u0645\u0646 \u0645\u0646", LineAlign::Left, {10, 32}},
      {"a word wider than the wrap width: the label is the wrap width", 30, "abcdefgh", LineAlign::Right, {30, 16}},
  };
  for (const auto& c : cases) {
    Placed p = label_in(h, c.avail, c.text, c.align);
    EXPECT_EQ(p.r.rect.size(), c.size) << c.name;
  }
  // The over-long line overflows to the left when aligned right.
  Placed p = label_in(h, 30, "abcdefgh", LineAlign::Right);
  auto t = uitk::testing::find_texts(p.out.shapes, "abcdefgh");
  ASSERT_EQ(t.size(), 1u);
  // The text is 8 x 7 = 56 wide and its right edge stays at 20 + 30 = 50, so it starts at -6, left
  // of the Ui.
  EXPECT_FLOAT_EQ(t[0]->pos.x, 20 + 30 - 56);
  ASSERT_FALSE(p.out.platform_output.accessibility.empty());
  EXPECT_EQ(p.out.platform_output.accessibility.back().info.label, "abcdefgh");
}

TEST(RtlLabel, OutsideTheClipItAllocatesAndReportsButPaintsNothing) {
  uitk::testing::Harness h;
  // The clip lies far from the label near (20, 10), yet the size and the accessibility node must
  // be the same as for a visible label, so that scrolling does not shift the layout.
  Placed p = label_in(h, 200, "abc", LineAlign::Left, {{500, 500}, {600, 600}});
  EXPECT_EQ(p.r.rect.size(), (Vec2{21, 16}));
  EXPECT_TRUE(uitk::testing::find_texts(p.out.shapes, "abc").empty());
  EXPECT_EQ(p.out.platform_output.accessibility.size(), 1u);
}

TEST(RtlLabel, WeakToneFadesTheNormalColourByTheStylesFactor) {
  Style st;
  st.visuals.override_text_color = Color32{200, 100, 50, 255};
  st.visuals.weak_text_factor = 0.5f;
  // The factor scales alpha as well as the colour channels: 255 x 0.5 = 127.5 rounds to 128.
  EXPECT_EQ(tone_color(st, TextTone::Weak), (Color32{100, 50, 25, 128}));
  // A tone outside the enumeration is treated as weak.
  EXPECT_EQ(tone_color(st, static_cast<TextTone>(7)), (Color32{100, 50, 25, 128}));
  // An explicit weak colour takes precedence over the factor and leaves the normal tone alone.
  st.visuals.weak_text_color = Color32{1, 2, 3, 4};
  EXPECT_EQ(tone_color(st, TextTone::Weak), (Color32{1, 2, 3, 4}));
  EXPECT_EQ(tone_color(st, TextTone::Normal), (Color32{200, 100, 50, 255}));
}

TEST(RtlButton, KindsPaintTheirFramesAndCaptions) {
  uitk::testing::Harness h;
  Response r;
  // Returns the function that draws one frame. It holds `kind` and `text` by value, since the
  // parameters are gone by the time the harness runs it, and writes to the shared `r`, which
  // therefore describes the latest frame.
  auto ui_of = [&](ButtonKind kind, std::string text) {
    return [&r, kind, text](Context& ctx) {
      Ui ui(ctx, LayerId::background(), Id::root("ui"), ctx.screen_rect());
      r = rtl_button(ui, text, true, kind, 84, 28);
    };
  };
  FullOutput out = h.frame(ui_of(ButtonKind::Standard, ""));
  // With no caption to widen it, the button has exactly the minimum size passed in.
  EXPECT_EQ(r.rect.size(), (Vec2{84, 28}));
  // Not selected and not hovered: no frame, only the caption.
  out = h.frame(ui_of(ButtonKind::Selectable, "Copy all"));
  EXPECT_TRUE(uitk::testing::find_rects(out.shapes).empty());
  EXPECT_EQ(uitk::testing::find_texts(out.shapes, "Copy").size(), 1u);
  out = h.frame(ui_of(ButtonKind::SelectableSelected, "Copy"));
  ASSERT_EQ(uitk::testing::find_rects(out.shapes).size(), 1u);
  EXPECT_EQ(uitk::testing::find_rects(out.shapes)[0]->fill, h.ctx().style().visuals.selection.bg_fill);
  // Accent, pressed and hovered at once: the pressed fill.
  Vec2 c{40, 14};
  // The pointer arrives in a frame of its own, so the button is already hovered when the press
  // comes.
  h.frame({Event::pointer_moved(c)}, ui_of(ButtonKind::Accent, "Go"));
  out = h.frame({Event::pointer_button(c, PointerButton::Primary, true)}, ui_of(ButtonKind::Accent, "Go"));
  ASSERT_EQ(uitk::testing::find_rects(out.shapes).size(), 1u);
  EXPECT_EQ(uitk::testing::find_rects(out.shapes)[0]->fill, kAccentPressedFill);
  EXPECT_EQ(uitk::testing::find_texts(out.shapes, "Go").at(0)->fallback_color, kAccentCaption);
  // The click is reported on release. The pointer is still over the button, so the fill goes back
  // to hover and not to the resting colour.
  out = h.frame({Event::pointer_button(c, PointerButton::Primary, false)}, ui_of(ButtonKind::Accent, "Go"));
  EXPECT_TRUE(r.clicked());
  EXPECT_EQ(uitk::testing::find_rects(out.shapes)[0]->fill, kAccentHoverFill);
  // A caption with U+000A: one line per segment, centred as a block.
  out = h.frame(ui_of(ButtonKind::Standard, "ab\nabcd"));
  auto a = uitk::testing::find_texts(out.shapes, "ab"), b = uitk::testing::find_texts(out.shapes, "abcd");
  ASSERT_EQ(a.size(), 1u);
  ASSERT_EQ(b.size(), 1u);
  // The lines have different widths, so equal centres, not equal left edges, show that they are
  // centred.
  EXPECT_FLOAT_EQ(a[0]->pos.x + a[0]->galley->rect.width() / 2, b[0]->pos.x + b[0]->galley->rect.width() / 2);
  // Together the two checks put the second line below the first, but by less than 21 points.
  EXPECT_GT(a[0]->pos.y + 1, b[0]->pos.y - 20);
  EXPECT_LT(a[0]->pos.y, b[0]->pos.y);
}

}  // namespace rtl_label_test
