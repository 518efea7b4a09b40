/*
 * Draws the mix window's small widgets through a test harness and inspects the shapes each frame
 * produced, next to direct checks of the scale and colour arithmetic behind them. The drawing
 * tests pick shapes by their position in paint order, so a widget that paints its parts in another
 * order fails here even if it looks the same. Pointer tests spread a gesture over several frames,
 * because the widgets react to state kept from one frame to the next.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "ui/mix_window/meter.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "uitk/painter.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::widgets {
namespace mix_window_widgets_test {

using uitk::Color32;
using uitk::Event;
using uitk::Rect;
using uitk::Vec2;

// Turns decibels into linear amplitude: 0 dB is 1 and -20 dB is 0.1.
float db_amp(float db) { return std::pow(10.0f, db / 20.0f); }

// Lists the shapes in paint order without their clip rectangles. The pointers refer to shapes
// owned by out, so out must outlive the list.
std::vector<const uitk::Shape*> shapes_of(const uitk::FullOutput& out) {
  std::vector<const uitk::Shape*> s;
  for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes)) s.push_back(shape);
  return s;
}

Event move(Vec2 p) {
  Event e;
  e.kind = Event::Kind::PointerMoved;
  e.pos = p;
  return e;
}

Event button(Vec2 p, bool pressed) {
  Event e;
  e.kind = Event::Kind::PointerButton;
  e.pos = p;
  e.pressed = pressed;
  return e;
}

// The scale bends at -12 dB, which sits at 0.58; -3 dB is three quarters of the way from there to
// 0 dB, so 0.58 + 0.75 * 0.42 = 0.895. Amplitudes above 1 stay at full scale, while zero, negative
// and NaN input read as empty.
TEST(MixWindowWidgets, MeterScale) {
  struct Case {
    float amplitude;
    float fraction;
  };
  const Case cases[] = {
      {1.0f, 1.0f},        {4.0f, 1.0f},        {db_amp(-12), 0.58f}, {db_amp(-3), 0.895f},
      {db_amp(-20), 0.3f}, {db_amp(-40), 0.1f}, {db_amp(-60), 0.05f}, {db_amp(-80), 0.0f},
      {0.000001f, 0.0f},   {0.0f, 0.0f},        {-1.0f, 0.0f},        {std::nanf(""), 0.0f},
  };
  for (const auto& c : cases) EXPECT_NEAR(meter_fraction(c.amplitude), c.fraction, 1e-4) << c.amplitude;
  // Infinity given directly in dB counts as bad input and reads as empty, not as full.
  EXPECT_EQ(meter_fraction_db(std::numeric_limits<float>::infinity()), 0.0f);
}

struct MeterParts {
  const uitk::RectShape* lamp = nullptr;
  const uitk::Mesh* bar = nullptr;
  std::vector<float> lines;
  const uitk::RectShape* hold = nullptr;
};

// Paints one meter and sorts its shapes into parts. The output is static so that the pointers stay
// valid after the return, but the next call overwrites it: use one result up before asking for
// another.
MeterParts meter(uitk::testing::Harness& h, Rect rect, bool clip, float peak, float held) {
  static uitk::FullOutput out;
  out = h.frame([&](uitk::Context& ctx) {
    auto p = ctx.layer_painter(uitk::LayerId::background());
    paint_meter(p, 1.0f, rect, clip, peak, held);
  });
  MeterParts parts;
  const auto shapes = shapes_of(out);
  // Paint order is the lamp first and the bar third; from the fourth on, paths are scale lines and
  // a rectangle is the hold bar. at() and get() throw if that order changes.
  parts.lamp = &std::get<uitk::RectShape>(shapes.at(0)->v);
  parts.bar = &std::get<uitk::Mesh>(shapes.at(2)->v);
  for (std::size_t i = 3; i < shapes.size(); ++i) {
    if (const auto* path = std::get_if<uitk::PathShape>(&shapes[i]->v)) parts.lines.push_back(path->points[0].y);
    if (const auto* r = std::get_if<uitk::RectShape>(&shapes[i]->v)) parts.hold = r;
  }
  return parts;
}

// The bar's mesh has four vertices per band, in the order green, yellow, red, each lit and then
// unlit. Band n therefore starts at vertex 4n: 16 is the top of lit red and 12 that of unlit
// yellow. A band whose first and third vertices share a y is empty.
TEST(MixWindowWidgets, MeterBarZonesLinesAndHold) {
  uitk::testing::Harness h;
  // A tall meter: 400 points of bar from y 15 to 415.
  const Rect tall = Rect::from_min_max({10, 10}, {20, 416});
  auto m = meter(h, tall, true, 1.0f, 0.0f);
  EXPECT_EQ(m.lamp->fill, Color32::from_rgb(230, 50, 40));  // clip lamp lit, dark theme
  ASSERT_EQ(m.bar->vertices.size(), 24u);                   // six bands, empty ones too
  // Full scale: every unlit band is empty, the red band reaches the top.
  EXPECT_FLOAT_EQ(m.bar->vertices[16].pos.y, 15.0f);
  EXPECT_EQ(m.bar->vertices[16].color, Color32::from_rgb(230, 50, 40));
  for (int band : {1, 3, 5}) EXPECT_FLOAT_EQ(m.bar->vertices[band * 4].pos.y, m.bar->vertices[band * 4 + 2].pos.y);
  EXPECT_EQ(m.lines.size(), 8u);
  EXPECT_FLOAT_EQ(m.lines.front(), 15.5f);  // 0 dB, on a pixel's middle
  EXPECT_EQ(m.hold, nullptr);

  // -12 dBFS fills exactly the green zone; the held peak is drawn in its zone.
  m = meter(h, tall, false, db_amp(-12), db_amp(-6));
  EXPECT_EQ(m.lamp->fill, Color32::from_rgb(60, 20, 20));
  // 0.58 of 400 is 232, so the lit green ends at y 183.
  EXPECT_NEAR(m.bar->vertices[0].pos.y, 415.0f - 0.58f * 400.0f, 1e-3);  // green lit top
  EXPECT_FLOAT_EQ(m.bar->vertices[4].pos.y, m.bar->vertices[6].pos.y);   // green unlit empty
  EXPECT_EQ(m.bar->vertices[12].color, faded(Color32::from_rgb(230, 210, 60), 0.18f));
  ASSERT_NE(m.hold, nullptr);
  EXPECT_EQ(m.hold->fill, Color32::from_rgb(230, 210, 60));

  // A held peak at the floor draws no hold bar; a short meter keeps some lines, 0 dB first.
  m = meter(h, Rect::from_min_max({0, 0}, {8, 60}), false, 0.0f, db_amp(-79));
  EXPECT_EQ(m.hold, nullptr);
  EXPECT_LT(m.lines.size(), 8u);
  EXPECT_GE(m.lines.size(), 2u);
  EXPECT_FLOAT_EQ(m.lines.front(), 5.5f);
  // Lines closer than 8 points to the one before would crowd the scale, so a short meter has to
  // leave some out.
  for (std::size_t i = 1; i < m.lines.size(); ++i) EXPECT_GE(m.lines[i] - m.lines[i - 1], 8.0f);
}

TEST(MixWindowWidgets, ColourArithmetic) {
  const Color32 c{100, 50, 0, 255};
  // Half way to white, 100 becomes 177.5 and rounds up to 178. Mixing leaves an opaque alpha at
  // 255.
  EXPECT_EQ(mix_toward_white(c, 0.5f), (Color32{178, 153, 128, 255}));
  EXPECT_EQ(mix_toward_black(c, 0.5f), (Color32{50, 25, 0, 255}));
  // Fading scales alpha together with the colour channels: 255 * 0.18 = 45.9 gives 46.
  EXPECT_EQ(faded(c, 0.18f), (Color32{18, 9, 0, 46}));
  EXPECT_EQ(palette(false).raised_border, (Color32{30, 30, 30, 255}));
  EXPECT_EQ(palette(true).raised_border, (Color32{148, 150, 153, 255}));
  EXPECT_FLOAT_EQ(text_button_font_size(12.9f), 8.0f);
  EXPECT_FLOAT_EQ(text_button_font_size(21.0f), 13.0f);

  // Hovering mixes alpha too.
  uitk::testing::Harness h;
  Color32 top;
  h.frame([&](uitk::Context& ctx) {
    auto p = ctx.layer_painter(uitk::LayerId::background());
    top = paint_button_face(p, Rect::from_min_size({0, 0}, {40, 20}), Color32{}, Color32{}, true);
  });
  EXPECT_EQ(top.a, 15);
}

TEST(MixWindowWidgets, GradientQuadAndRect) {
  uitk::Mesh mesh;
  // Two vertices are already there, so the new indices must start at 2 and not at 0; this is how
  // several quads can share one mesh.
  mesh.vertices.resize(2);
  const Color32 a{1, 1, 1, 1}, b{2, 2, 2, 2}, c{3, 3, 3, 3}, d{4, 4, 4, 4};
  add_gradient_quad(mesh, Rect::from_min_max({0, 0}, {10, 5}), a, b, c, d);
  ASSERT_EQ(mesh.vertices.size(), 6u);
  // Two triangles share the diagonal 3-4. The vertices run top left, top right, bottom left,
  // bottom right.
  EXPECT_EQ(mesh.indices, (std::vector<std::uint32_t>{2, 3, 4, 3, 4, 5}));
  EXPECT_EQ(mesh.vertices[3].pos, (Vec2{10, 0}));
  EXPECT_EQ(mesh.vertices[5].color, d);

  uitk::testing::Harness h;
  const auto out = h.frame([&](uitk::Context& ctx) {
    auto p = ctx.layer_painter(uitk::LayerId::background());
    paint_gradient_rect(p, Rect::from_min_max({10, 10}, {30, 50}), Color32::from_rgb(200, 0, 0),
                        Color32::from_rgb(0, 0, 200), 4);
  });
  const auto& grad = std::get<uitk::Mesh>(shapes_of(out).at(0)->v);
  // Looks for vertices by place and colour and not by index, so the test does not fix how the
  // rectangle is cut into triangles.
  bool top_red = false, bottom_blue = false, fringe = false;
  for (const auto& v : grad.vertices) {
    if (v.pos.y <= 10.5f && v.color.a == 255 && v.color.r > 190) top_red = true;
    if (v.pos.y >= 49.5f && v.color.a == 255 && v.color.b > 190) bottom_blue = true;
    // A vertex with alpha 0 must have no colour left either, as a colour that kept its red or blue
    // would tint the edge.
    if (v.color.a == 0) fringe = fringe || (v.color.r == 0 && v.color.b == 0);  // faded out
  }
  EXPECT_TRUE(top_red);
  EXPECT_TRUE(bottom_blue);
  EXPECT_TRUE(fringe);
}

TEST(MixWindowWidgets, FaceSinksWhileHeld) {
  uitk::testing::Harness h;
  const Vec2 at{20, 10};
  const auto draw = [&](std::vector<Event> events) {
    return h.frame(std::move(events), [&](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("ui"), ctx.screen_rect());
      text_button(ui, "M", false, palette().accent, {40, 20}, "");
    });
  };
  // The pointer arrives one frame before the press, so the button is already hovered when it goes
  // down.
  draw({move(at)});
  auto held = draw({button(at, true)});
  const auto* sunk = std::get_if<uitk::Mesh>(&shapes_of(held).at(0)->v);
  ASSERT_NE(sunk, nullptr);
  // Vertex 0 lies on the top edge and vertex 2 on the bottom one.
  EXPECT_LT(sunk->vertices[0].color.r, sunk->vertices[2].color.r);  // darker at the top
  auto released = draw({button(at, false)});
  const auto shapes = shapes_of(released);
  EXPECT_TRUE(std::holds_alternative<uitk::RectShape>(shapes.at(0)->v));  // flat face
  EXPECT_TRUE(std::holds_alternative<uitk::PathShape>(shapes.at(1)->v));  // its highlight
}

TEST(MixWindowWidgets, DropdownElidesLongText) {
  // A fixed-advance font makes the text's width predictable, so the result does not hang on a real
  // font's metrics.
  uitk::testing::Harness h(Vec2{800, 600}, uitk::testing::fixed_advance_font());
  const auto out = h.frame([&](uitk::Context& ctx) {
    uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("ui"), ctx.screen_rect());
    dropdown_button(ui, "A very long name for one output bus", palette().text, "", {60, 20});
  });
  const uitk::TextShape* text = nullptr;
  for (const auto* s : shapes_of(out))
    if (const auto* t = std::get_if<uitk::TextShape>(&s->v)) text = t;
  ASSERT_NE(text, nullptr);
  EXPECT_TRUE(text->galley->elided) << text->galley->job.text << " " << text->galley->size().x << " " << text->pos.x;
  // Text area: 3 to 60 - 0.8 * 20 - 2 = 42; the text stays left of the arrow.
  EXPECT_LE(text->pos.x + text->galley->size().x, 42.0f + 0.01f);
}

TEST(MixWindowWidgets, SweepSetsEveryToggleItPasses) {
  uitk::testing::Harness h;
  // Kept outside the frames, as the toggles are laid out anew in each one while their values must
  // last through the gesture.
  std::array<bool, 5> values{};
  int changes = 0;
  const auto draw = [&](std::vector<Event> events) {
    h.frame(std::move(events), [&](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("ui"), Rect::from_min_size({0, 0}, {800, 20}),
                  uitk::Layout::left_to_right());
      for (std::size_t i = 0; i < values.size(); ++i) {
        auto [rect, r] = ui.allocate_exact_size({20, 20}, uitk::Sense::click_and_drag());
        if (sweep_toggle(ui, r, values[i])) ++changes;
      }
    });
  };
  const float y = 10;
  draw({move({5, y})});
  draw({button({5, y}, true)});
  // Steps of 4 are much smaller than a toggle's 20, so the pointer is seen on each toggle it
  // crosses.
  for (float x = 8; x < 140; x += 4) draw({move({x, y})});
  EXPECT_EQ(values, (std::array<bool, 5>{true, true, true, true, true}));
  for (float x = 136; x > 0; x -= 4) draw({move({x, y})});  // back over them: no second flip
  draw({button({5, y}, false)});
  EXPECT_EQ(values, (std::array<bool, 5>{true, true, true, true, true}));
  // Five changes for five toggles: the way back and the release added none.
  EXPECT_EQ(changes, 5);

  // A click flips one toggle alone.
  draw({move({30, y})});
  draw({button({30, y}, true)});
  draw({button({30, y}, false)});
  // The second toggle was on and is now off, so what the first sweep had passed no longer blocks a
  // new press.
  EXPECT_EQ(values, (std::array<bool, 5>{true, false, true, true, true}));
}

TEST(MixWindowWidgets, ToggleButtonLooksAndBadSizes) {
  uitk::testing::Harness h;
  const auto out = h.frame([&](uitk::Context& ctx) {
    uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("ui"), ctx.screen_rect());
    toggle_button(ui, "loop", true, "", {24, 24});
    // A NaN width and one of 5000 must draw nothing and not fail, which the shape count at the end
    // confirms: its four shapes belong to the first button alone.
    toggle_button(ui, "loop", false, "", {std::nanf(""), 24});
    toggle_button(ui, "loop", false, "", {5000, 24});
  });
  const auto shapes = shapes_of(out);
  ASSERT_FALSE(shapes.empty());
  const auto& face = std::get<uitk::RectShape>(shapes[0]->v);
  EXPECT_EQ(face.fill, palette().accent);
  EXPECT_EQ(face.radius, uitk::CornerRadius(3));
  // The loop icon is white on a selected toggle; nothing else is drawn.
  std::size_t white = 0;
  for (const auto* s : shapes)
    if (const auto* p = std::get_if<uitk::PathShape>(&s->v)) white += p->fill == Color32::from_rgb(255, 255, 255);
  EXPECT_EQ(white, 1u);
  EXPECT_EQ(shapes.size(), 4u);  // face, highlight, the icon's frame and arrow
}

}  // namespace mix_window_widgets_test
}  // namespace dravelin::ui::widgets
