/*
 * Paints single mixer slots through MixDriver frames and inspects the shapes that come out, picked
 * by kind or by fill colour. The slot() helper paints at a fixed corner, so the coordinates in the
 * checks are absolute. Found shapes are reached by pointer, which is why a frame's output is kept
 * in a local while they are read. The last test covers label texts and the accessibility nodes a
 * frame leaves behind.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mix_window_driver.hpp"
#include "ui/mix_window/access_labels.hpp"
#include "ui/mix_window/slot_face.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "uitk/painter.hpp"

namespace dravelin::ui::mix_window {
namespace mix_window_slot_test {

using mix_window_testing::MixDriver;
using mix_window_testing::shapes_of_kind;
using mix_window_testing::texts_of;
using uitk::Color32;
using uitk::Rect;

const Color32 kSlotText = Color32::from_rgb(214, 214, 214);

// The corner is fixed at (10, 10) and the height at 15, so a slot of width 60 spans x 10 to 70 and
// y 10 to 25.
uitk::FullOutput slot(MixDriver& d, float width, SlotMark mark, std::string_view name, float fraction, bool bar) {
  return d.frame([&](uitk::Ui& ui) {
    paint_slot(ui.painter(), Rect::from_min_size({10, 10}, {width, 15}), Color32::from_rgb(70, 70, 72),
               Color32::from_rgb(50, 50, 52), mark, name, fraction, kSlotText, bar);
  });
}

// The level bar's fill: the rectangle in the fill colour.
const uitk::RectShape* level_fill(const uitk::FullOutput& out) {
  for (const auto* r : shapes_of_kind<uitk::RectShape>(out))
    if (r->fill == Color32::from_rgb(51, 49, 11)) return r;
  // Null means no bar was drawn at all; a bar at level zero still leaves a rectangle without
  // height.
  return nullptr;
}

// The limit lies between 29 and 30 points: at 29 the name and the bar are left out though both are
// asked for.
TEST(MixWindowSlotFace, NarrowRowsShowFaceAndMarkOnly) {
  MixDriver d;
  const auto narrow = slot(d, 29, SlotMark::arrow(), "Verb", 0.5f, true);
  EXPECT_TRUE(texts_of(narrow).empty());
  EXPECT_EQ(level_fill(narrow), nullptr);
  EXPECT_EQ(shapes_of_kind<uitk::PathShape>(narrow).size(), 2u);  // the face's top line and the arrow head

  const auto wide = slot(d, 30, SlotMark::of_letter('a'), "Verb", 0.5f, true);
  EXPECT_EQ(texts_of(wide), (std::vector<std::string>{"a", "Verb"}));
  ASSERT_NE(level_fill(wide), nullptr);
  // The divider: two lines at min x + 10.5 and + 11.5.
  std::vector<float> verticals;
  // Two points with the same x make a vertical line, which tells the divider from the other paths.
  // With the slot at x 10 they fall at 20.5 and 21.5.
  for (const auto* p : shapes_of_kind<uitk::PathShape>(wide))
    if (p->points.size() == 2 && p->points[0].x == p->points[1].x) verticals.push_back(p->points[0].x);
  EXPECT_EQ(verticals, (std::vector<float>{20.5f, 21.5f}));
}

TEST(MixWindowSlotFace, LevelBarAndName) {
  MixDriver d;
  // Track from y 12 to 23 (11 high).
  const auto full = slot(d, 60, SlotMark::of_letter('b'), "x", 1.5f, true);
  ASSERT_NE(level_fill(full), nullptr);
  // A fraction above 1 is held to the track: 1.5 gives 11 points, not 16.5.
  EXPECT_FLOAT_EQ(level_fill(full)->rect.height(), 11.0f);
  const auto empty = slot(d, 60, SlotMark::of_letter('b'), "x", -0.5f, true);
  ASSERT_NE(level_fill(empty), nullptr);
  EXPECT_FLOAT_EQ(level_fill(empty)->rect.height(), 0.0f);

  // Name area from x 22 to 61 (with the bar): a short name is centred, a
  // long one starts a point in and is clipped at the area's edge.
  const auto find_name = [](const uitk::FullOutput& out, std::string_view name) -> const uitk::TextShape* {
    for (const auto* t : shapes_of_kind<uitk::TextShape>(out))
      if (t->galley->job.text == name) return t;
    return nullptr;
  };
  const auto short_out = slot(d, 60, SlotMark::dot(), "EQ", 0, true);
  const auto* s = find_name(short_out, "EQ");
  ASSERT_NE(s, nullptr);
  // The position is the text's left edge, so half its width is added to reach the middle, expected
  // at 41.5.
  EXPECT_NEAR(s->pos.x + s->galley->size().x / 2, (22.0f + 61.0f) / 2, 1e-3);
  const auto long_out = slot(d, 60, SlotMark::dot(), "A very long plug-in name", 0, true);
  const auto* l = find_name(long_out, "A very long plug-in name");
  ASSERT_NE(l, nullptr);
  EXPECT_FLOAT_EQ(l->pos.x, 23.0f);
  for (const auto& [clip, shape] : uitk::testing::flatten(long_out.shapes))
    if (std::holds_alternative<uitk::TextShape>(shape->v)) {
      // The clip rectangle is checked rather than the text's own width, because a long name is
      // laid out in full and only cut when drawn.
      EXPECT_LE(clip.max.x, 61.0f);
    }
  EXPECT_TRUE(texts_of(slot(d, 60, SlotMark::dot(), "", 0, false)).empty());
}

TEST(MixWindowSlotFace, DotTint) {
  // The dot is dimmer than light text but brighter than dark text: 214 becomes 178, while 24
  // becomes 68.
  EXPECT_EQ(slot_dot_color(Color32::from_rgb(214, 214, 214), false), Color32::from_rgb(178, 178, 178));
  EXPECT_EQ(slot_dot_color(Color32::from_rgb(24, 25, 28), true), Color32::from_rgb(68, 71, 76));
  MixDriver d;
  const auto out = slot(d, 60, SlotMark::dot(), "EQ", 0, false);
  const auto circles = shapes_of_kind<uitk::CircleShape>(out);
  ASSERT_EQ(circles.size(), 1u);
  EXPECT_EQ(circles[0]->fill, Color32::from_rgb(178, 178, 178));
  // The centre is 4.75 points in from the slot's corner on both axes.
  EXPECT_EQ(circles[0]->center, (uitk::Vec2{14.75f, 14.75f}));
  // The name keeps the text colour.
  for (const auto* t : shapes_of_kind<uitk::TextShape>(out)) EXPECT_EQ(t->fallback_color, kSlotText);
}

TEST(MixWindowSlotFace, AccessibilityLabels) {
  EXPECT_EQ(insert_slot_label(0), "Insert A");
  EXPECT_EQ(insert_slot_label(4), "Insert E");
  EXPECT_EQ(send_slot_label(9), "Send J");
  EXPECT_EQ(send_level_label(9), "Send J level");

  MixDriver d;
  d.frame([&](uitk::Ui& ui) {
    const auto r = ui.allocate_response({40, 16}, uitk::Sense::click_only());
    describe(ui, r, uitk::WidgetType::ComboBox, std::string(kOutputLabel));
    const auto b = ui.allocate_response({16, 16}, uitk::Sense::click_only());
    // The two flags are enabled, then selected.
    describe(ui, b, uitk::WidgetType::Button, "R", false, true);
  });
  const auto& nodes = d.ctx().last_accessibility();
  const auto output = std::find_if(nodes.begin(), nodes.end(), [](const auto& n) { return n.info.label == "Output"; });
  ASSERT_NE(output, nodes.end());
  EXPECT_EQ(output->info.type, uitk::WidgetType::ComboBox);
  EXPECT_TRUE(output->info.enabled);
  EXPECT_FALSE(output->info.selected);
  const auto rec = std::find_if(nodes.begin(), nodes.end(), [](const auto& n) { return n.info.label == "R"; });
  ASSERT_NE(rec, nodes.end());
  EXPECT_FALSE(rec->info.enabled);  // a disabled area keeps the on/off state
  EXPECT_EQ(rec->info.selected, true);
}

}  // namespace mix_window_slot_test
}  // namespace dravelin::ui::mix_window
