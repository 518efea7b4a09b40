/*
 * Covers what is painted and what is remembered: the order, clipping and fading of shapes, the
 * making of ids, the map that stores values by id and type, and plugins. The painting and plugin
 * tests run one harness frame and look at the shapes in its output. The map tests need no frame
 * and work on IdTypeMap directly, with ids as keys.
 */
#include "uitk/testing.hpp"

#include <gtest/gtest.h>

namespace shapes_test {

using namespace uitk;
using uitk::testing::Harness;

TEST(Shapes, LayersAreOutputInOrderWhateverTheOrderOfPainting) {
  Harness h;
  FullOutput out = h.frame([](Context& ctx) {
    // The grey level is the expected place in the output. Painting goes 4, 3, 1, 2, so the sorted
    // result can come only from the layers' order.
    ctx.layer_painter({Order::Tooltip, Id::root("tip")}).rect_filled({{0, 0}, {1, 1}}, 0, Color32::from_gray(4));
    ctx.layer_painter({Order::Foreground, Id::root("a")}).rect_filled({{0, 0}, {1, 1}}, 0, Color32::from_gray(3));
    ctx.layer_painter(LayerId::background()).rect_filled({{0, 0}, {1, 1}}, 0, Color32::from_gray(1));
    ctx.layer_painter({Order::Middle, Id::root("m")}).rect_filled({{0, 0}, {1, 1}}, 0, Color32::from_gray(2));
  });
  std::vector<uint8_t> order;
  for (const auto* r : uitk::testing::find_rects(out.shapes)) order.push_back(r->fill.r);
  EXPECT_EQ(order, (std::vector<uint8_t>{1, 2, 3, 4}));
}

TEST(Shapes, NestedClipRectanglesIntersect) {
  Harness h;
  FullOutput out = h.frame([](Context& ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    // The result takes the larger of the minimums and the smaller of the maximums: x from 50 to
    // 100 and y from 10 to 60. The circle lies wholly inside that.
    Painter inner = p.with_clip_rect({{10, 10}, {100, 100}}).with_clip_rect({{50, 0}, {200, 60}});
    inner.circle_filled({60, 30}, 5, Color32::white());
  });
  ASSERT_EQ(out.shapes.size(), 1u);
  EXPECT_EQ(out.shapes[0].clip, (Rect{{50, 10}, {100, 60}}));
}

TEST(Shapes, PainterOpacityFadesEveryColour) {
  Harness h;
  FullOutput out = h.frame([](Context& ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    // Set before painting, since it applies to what the painter draws afterwards. Colours are
    // premultiplied, so alpha and channels fade together: 255 becomes 128 and the stroke's red 200
    // becomes 100.
    p.set_opacity(0.5f);
    p.rect({{0, 0}, {10, 10}}, 2, Color32::white(), {1, Color32::from_rgb(200, 0, 0)});
  });
  auto rects = uitk::testing::find_rects(out.shapes);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0]->fill, (Color32{128, 128, 128, 128}));
  EXPECT_EQ(rects[0]->stroke.color, (Color32{100, 0, 0, 128}));
}

TEST(Shapes, IdsAreStableAndSaltsSeparate) {
  Id a = Id::root("window").with("row").with(3);
  EXPECT_EQ(a, Id::root("window").with("row").with(3));
  EXPECT_NE(a, Id::root("window").with("row").with(4));
  // Joined up, both paths would read "abc". The ids must still differ, so where one salt ends and
  // the next begins has to count.
  EXPECT_NE(Id::root("ab").with("c"), Id::root("a").with("bc"));
}

TEST(Memory, TemporaryEntriesGoPersistedStayTypesSeparate) {
  IdTypeMap m;
  Id id = Id::root("w");
  // One id carries a temporary int and a persisted string side by side. Asking for a float under
  // it finds nothing rather than reading the int's bytes.
  m.insert_temp<int>(id, 5);
  m.insert_persisted<std::string>(id, "kept");
  ASSERT_NE(m.get_temp<int>(id), nullptr);
  EXPECT_EQ(*m.get_temp<int>(id), 5);
  EXPECT_EQ(m.get_temp<float>(id), nullptr);
  m.clear_temp();
  EXPECT_EQ(m.get_temp<int>(id), nullptr);
  ASSERT_NE(m.get_persisted<std::string>(id), nullptr);
  EXPECT_EQ(*m.get_persisted<std::string>(id), "kept");
}

struct Point2 {
  int x = 0, y = 0;
};

TEST(Memory, PersistedEntriesSaveAndLoadBackLazily) {
  // Gives the type a name and a pair of functions to and from text. It must come before saving and
  // loading, and the reader returns no value when the text has no comma.
  IdTypeMap::register_persisted_type<Point2>(
      "test.point", [](const Point2& p) { return std::to_string(p.x) + "," + std::to_string(p.y); },
      [](std::string_view t) -> std::optional<Point2> {
        auto comma = t.find(',');
        if (comma == std::string_view::npos) return std::nullopt;
        return Point2{std::stoi(std::string(t.substr(0, comma))), std::stoi(std::string(t.substr(comma + 1)))};
      });
  IdTypeMap a;
  a.insert_persisted<Point2>(Id::root("window"), {3, -4});
  a.insert_temp<Point2>(Id::root("gone"), {1, 1});
  // This type is given no text form here, so the entry is left out of the saved text. With the
  // temporary one left out as well, loading counts a single entry.
  a.insert_persisted<int>(Id::root("no codec"), 7);
  std::string saved = a.save_persisted();
  IdTypeMap b;
  // Lines that cannot be read are passed over.
  EXPECT_EQ(b.load_persisted(saved + "zz bad line\n\n0123 x\n" + std::string(16, 'g') + " t v\n"), 1u);
  EXPECT_EQ(b.get_persisted<Point2>(Id::root("gone")), nullptr);
  ASSERT_NE(b.get_persisted<Point2>(Id::root("window")), nullptr);
  EXPECT_EQ(b.get_persisted<Point2>(Id::root("window"))->y, -4);
  EXPECT_EQ(b.save_persisted(), saved);
}

// Counts its hook calls and also leaves a mark at both ends of the frame: it adds a key press to
// the input and empties the shapes of the output.
struct CountingPlugin : Plugin {
  int setups = 0, begins = 0, ends = 0, inputs = 0, outputs = 0;
  const char* debug_name() const override { return "CountingPlugin"; }
  void setup(Context&) override { setups++; }
  void on_begin_pass(Context&) override { begins++; }
  void on_end_pass(Context&) override { ends++; }
  void input_hook(RawInput& in) override {
    inputs++;
    in.events.push_back(Event::key_event(Key::B, true));
  }
  void output_hook(Context&, FullOutput& out) override {
    outputs++;
    out.shapes.clear();
  }
};

TEST(Plugins, OneOfATypeWithEveryHook) {
  Harness h;
  // The raw pointer is kept because the context takes ownership, and the counters are read through
  // it later. It stays valid only while the harness lives.
  auto* first = new CountingPlugin;
  EXPECT_TRUE(h.ctx().add_plugin(std::unique_ptr<CountingPlugin>(first)));
  EXPECT_FALSE(h.ctx().add_plugin(std::make_unique<CountingPlugin>()));
  EXPECT_EQ(h.ctx().plugin<CountingPlugin>(), first);
  bool saw_injected = false;
  FullOutput out = h.frame([&](Context& ctx) {
    // The key was never sent by the test, so seeing it proves that the input hook runs before the
    // pass reads its events.
    saw_injected = ctx.key_pressed(Key::B);
    ctx.layer_painter(LayerId::background()).rect_filled({{0, 0}, {4, 4}}, 0, Color32::white());
  });
  EXPECT_TRUE(saw_injected);
  EXPECT_TRUE(out.shapes.empty());
  EXPECT_EQ((std::vector<int>{first->setups, first->begins, first->ends, first->inputs, first->outputs}),
            (std::vector<int>{1, 1, 1, 1, 1}));
}

}  // namespace shapes_test
