// The dock area over a whole frame in the window-less harness: drags that
// dock, float or change nothing, Escape, the drop preview, the restore
// notice, the stand-in workspace that panel bodies see, and a failure
// unwinding through the frame.

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "docking/layout.hpp"
#include "ui/docking/dock_area.hpp"
#include "ui/docking/dock_area_state.hpp"
#include "ui/docking/dock_command.hpp"
#include "ui/lib/app.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace docking_area_test {

using namespace docking;
using dravelin::ui::App;
using uitk::Event;
using uitk::Rect;
using uitk::Vec2;

Event moved(Vec2 p) { return Event::pointer_moved(p); }
Event pressed(Vec2 p) { return Event::pointer_button(p, uitk::PointerButton::Primary, true); }
Event released(Vec2 p) { return Event::pointer_button(p, uitk::PointerButton::Primary, false); }
Event escape() { return Event::key_event(uitk::Key::Escape, true); }

// The Edit window's default layout in 1200 x 800: tracks 0..168, the
// document view 172..966, clips 970..1200; the undo history floats at
// (680, 120) 260 x 300.
struct AreaFrames {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  uitk::testing::Harness h{{1200, 800}};
  uitk::FullOutput out;
  PanelBodyFn body;
  bool mix = false;

  AreaFrames() { app.ui.show_undo_history = true; }
  void frame(std::vector<Event> events = {}) {
    out = h.frame(std::move(events), [&](uitk::Context& ctx) {
      uitk::Ui root(ctx, uitk::LayerId::background(), uitk::Id::root("root"), ctx.screen_rect());
      if (body)
        show_dock_area(app, root, mix, body);
      else
        show_dock_area(app, root, mix);
    });
  }
  // Presses on `from`, moves past the drag threshold, then to `to`.
  void drag(Vec2 from, Vec2 to) {
    frame({moved(from)});
    frame({pressed(from)});
    frame({moved(from + Vec2{12, 0})});
    frame({moved(to)});
  }
  const Workspace& ws() const { return app.ui.docking; }
  bool dragging() { return h.ctx().data().get_temp<PanelDrag>(drag_key(true)) != nullptr; }
};

const Vec2 kHistoryTab{720, 133};

// The split whose children are exactly these two tab groups.
const Split* split_of(const Node& n, Panel first, Panel second) {
  if (const Split* s = n.as_split()) {
    const Tabs* a = s->first->as_tabs();
    const Tabs* b = s->second->as_tabs();
    if (a && b && a->panels == std::vector<Panel>{first} && b->panels == std::vector<Panel>{second}) return s;
    if (const Split* in = split_of(*s->first, first, second)) return in;
    return split_of(*s->second, first, second);
  }
  return nullptr;
}

TEST(DockAreaDrag, DroppingOnTheDocumentViewsRightEdgeDocksThePanelThere) {
  AreaFrames f;
  f.frame();
  ASSERT_EQ(f.ws().layout.floating.size(), 1u) << "the history floats, the memory panel is closed";
  f.drag(kHistoryTab, {950, 600});
  EXPECT_TRUE(f.dragging());
  // The preview: the right half of the document view at 15 % accent.
  const uitk::Color32 accent = uitk::Color32::from_rgb(64, 132, 196);
  bool preview = false;
  for (const uitk::RectShape* r : uitk::testing::find_rects(f.out.shapes))
    if (r->fill == drop_preview_fill(accent) && r->stroke.color == accent)
      preview = r->rect == Rect{{172 + 397 + 1, 1}, {966 - 1, 799}};
  EXPECT_TRUE(preview);
  EXPECT_EQ(drop_preview_fill(accent), uitk::Color32::from_rgba_premultiplied(10, 20, 29, 38));

  f.frame({released({950, 600})});
  EXPECT_FALSE(f.dragging());
  EXPECT_TRUE(f.ws().layout.floating.empty());
  ASSERT_TRUE(f.ws().layout.root);
  const Split* s = split_of(*f.ws().layout.root, Panel::canvas, Panel::history);
  ASSERT_NE(s, nullptr) << f.ws().to_value().dump();
  EXPECT_EQ(s->axis, SplitAxis::Horizontal);
  EXPECT_TRUE(f.app.ui.show_undo_history);
}

TEST(DockAreaDrag, EscapeClicksAndOwnAreaDropsChangeNothing) {
  const struct {
    const char* what;
    std::function<void(AreaFrames&)> gesture;
  } cases[] = {
      {"Escape mid-drag",
       [](AreaFrames& f) {
         f.drag(kHistoryTab, {950, 600});
         f.frame({escape()});
         EXPECT_FALSE(f.dragging());
         f.frame({released({950, 600})});
       }},
      {"released within 2 points of the press",
       [](AreaFrames& f) {
         f.drag(kHistoryTab, kHistoryTab + Vec2{1, 1});
         f.frame({released(kHistoryTab + Vec2{1, 1})});
       }},
      {"a docked panel alone in its group, dropped inside its own area",
       [](AreaFrames& f) {
         f.drag({40, 13}, {80, 400});
         f.frame({released({80, 400})});
       }},
      {"the window loses focus",
       [](AreaFrames& f) {
         f.drag(kHistoryTab, {950, 600});
         Event lost;
         lost.kind = Event::Kind::WindowFocused;
         lost.pressed = false;
         f.frame({lost});
         EXPECT_FALSE(f.dragging());
         f.frame({released({950, 600})});
       }},
  };
  for (const auto& c : cases) {
    AreaFrames f;
    f.frame();
    const Workspace before = f.ws();
    c.gesture(f);
    f.frame();
    EXPECT_EQ(f.ws(), before) << c.what;
    EXPECT_FALSE(f.dragging()) << c.what;
  }
}

TEST(DockAreaDrag, DraggingADockedPanelAwayFloatsItAtThePointerLessTheGrabOffset) {
  AreaFrames f;
  f.app.ui.show_undo_history = false;
  f.frame();
  // The clips tab is pressed 20 points into its group (970, 0).
  f.drag({990, 13}, {500, 500});
  f.frame({released({500, 500})});
  ASSERT_EQ(f.ws().layout.floating.size(), 1u);
  const Floating& g = f.ws().layout.floating[0];
  EXPECT_EQ(g.panels, std::vector<Panel>{Panel::clips});
  // The document view's centre is no target (it shares no tabs), so the
  // panel floats with its former area's size, held inside the screen: the
  // full-height group cannot move down.
  EXPECT_EQ(g.rect, (WindowRect{500 - 20, 0, 230, 800}));
}

TEST(DockAreaGroupDrag, EscapePutsTheWindowBackWhereTheDragBegan) {
  AreaFrames f;
  f.frame();
  const Vec2 handle{686, 133};
  f.frame({moved(handle)});
  f.frame({pressed(handle)});
  f.frame({moved(handle + Vec2{30, 20})});
  ASSERT_EQ(f.ws().layout.floating.size(), 1u);
  EXPECT_EQ(f.ws().layout.floating[0].rect, (WindowRect{710, 140, 260, 300}));
  f.frame({escape()});
  EXPECT_EQ(f.ws().layout.floating[0].rect, (WindowRect{680, 120, 260, 300}));
  EXPECT_EQ(f.h.ctx().data().get_temp<GroupDrag>(group_drag_key(true)), nullptr);
}

TEST(DockAreaFloating, WindowsKeepTheirPanelsLimits) {
  AreaFrames f;
  f.app.ui.show_undo_history = false;
  f.app.ui.show_memory_locations = true;
  f.app.ui.docking.layout.floating = {Floating{{Panel::memory}, 0, {300, 200, 100, 50}}};
  f.frame();
  f.frame();
  // Drawn at the memory panel's least size (260 x 160 and its tab bar); the
  // stored rectangle stays until an action rewrites it.
  const auto texts = uitk::testing::find_texts(f.out.shapes, "Memory Locations");
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(f.ws().layout.floating[0].rect, (WindowRect{300, 200, 100, 50}));
  // The resize grip, 12 points at the bottom-right corner, shrinks the
  // window no further than those limits.
  const Vec2 grip{300 + 260 - 4, 200 + 186 - 4};
  f.frame({moved(grip)});
  f.frame({pressed(grip)});
  f.frame({moved(grip - Vec2{500, 500})});
  EXPECT_EQ(f.ws().layout.floating[0].rect, (WindowRect{300, 200, 260, 186}));
  f.frame({released(grip - Vec2{500, 500})});
}

TEST(DockAreaFrame, AClearedWindowFlagClosesThePanelAndEndsTheDrag) {
  AreaFrames f;
  f.frame();
  f.drag({990, 13}, {500, 500});
  ASSERT_TRUE(f.dragging());
  ASSERT_TRUE(f.app.run_command("window.undo_history", nlohmann::json::object()));
  EXPECT_FALSE(f.app.ui.show_undo_history);
  f.frame({moved({510, 500})});
  EXPECT_FALSE(f.ws().layout.contains(Panel::history));
  EXPECT_FALSE(f.dragging()) << "the layout changed under the drag";
  f.frame({released({510, 500})});
  EXPECT_TRUE(f.ws().layout.floating.empty()) << "nothing dropped: the clips stay docked";
  EXPECT_TRUE(f.ws().layout.contains(Panel::clips));
}

TEST(DockAreaFrame, AnUnusableMixLayoutIsReplacedWithANotice) {
  AreaFrames f;
  f.mix = true;
  f.app.ui.mix_docking = default_workspace();  // holds clips and MIDI
  f.frame();
  EXPECT_EQ(f.app.ui.status, "Panel layout could not be restored: Clips and MIDI panels belong to the Edit window");
  Workspace want = default_mix_workspace();
  ASSERT_FALSE(apply_panel_flags(want, f.app.ui, false));
  EXPECT_EQ(f.app.ui.mix_docking, want);
}

TEST(DockAreaFrame, BodiesSeeTheWorkspaceAndKeepWhatACommandChanged) {
  AreaFrames f;
  f.frame();
  // A body that closes the clips panel through the dock command while the
  // frame is drawn: the command works on the real layout (not a default),
  // and its change survives the end of the frame.
  bool ran = false;
  f.body = [&](Panel p, uitk::Ui&) {
    if (p != Panel::canvas || ran) return;
    ran = true;
    EXPECT_TRUE(f.app.ui.docking.layout.contains(Panel::history)) << "the stand-in is the workspace, not the default";
    auto answer = run_dock_command(f.app, false, nlohmann::json{{"operation", "close"}, {"panel", "clips"}});
    EXPECT_TRUE(answer) << answer.error();
  };
  f.frame();
  EXPECT_TRUE(ran);
  EXPECT_FALSE(f.ws().layout.contains(Panel::clips));
  EXPECT_FALSE(f.app.ui.show_clip_list);
  f.body = nullptr;
  f.frame();
  EXPECT_FALSE(f.ws().layout.contains(Panel::clips)) << "and stays closed";
}

TEST(DockAreaFrame, AFailureUnwindingThroughTheFrameLeavesTheWorkspace) {
  AreaFrames f;
  f.frame();
  const Workspace before = f.ws();
  f.body = [](Panel p, uitk::Ui&) {
    if (p == Panel::canvas) throw std::runtime_error("body failed");
  };
  EXPECT_THROW(f.frame(), std::runtime_error);
  EXPECT_EQ(f.ws(), before);
}

TEST(DockAreaFrame, AnAreaOfZeroWidthDrawsNothing) {
  AreaFrames f;
  f.frame();
  f.drag(kHistoryTab, {950, 600});
  f.out = f.h.frame({released({950, 600})}, [&](uitk::Context& ctx) {
    uitk::Ui root(ctx, uitk::LayerId::background(), uitk::Id::root("root"), Rect{{0, 0}, {0, 800}});
    show_dock_area(f.app, root, false);
  });
  EXPECT_TRUE(uitk::testing::find_rects(f.out.shapes).empty());
  EXPECT_EQ(f.ws().layout.floating.size(), 1u) << "no drop was applied";
  EXPECT_FALSE(f.dragging());
}

}  // namespace docking_area_test
