// The dock tree drawn in the window-less harness: split and stack geometry
// within the panels' limits, resize handles, tab fitting with the overflow
// menu, floating headers, panel menus, and the drop target's answers.

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "docking/resize_handle.hpp"
#include "ui/docking/dock_area.hpp"
#include "ui/docking/dock_render.hpp"
#include "uitk/containers.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace docking_render_test {

using namespace docking;
using uitk::Event;
using uitk::Rect;
using uitk::Vec2;

Event move_to(Vec2 p) { return Event::pointer_moved(p); }
Event press(Vec2 p, uitk::PointerButton b = uitk::PointerButton::Primary) { return Event::pointer_button(p, b, true); }
Event release(Vec2 p, uitk::PointerButton b = uitk::PointerButton::Primary) {
  return Event::pointer_button(p, b, false);
}
Event key(uitk::Key k) { return Event::key_event(k, true); }

Node tabs_of(std::vector<Panel> panels, std::size_t active = 0) { return Node::tabs(std::move(panels), active); }

// Draws one layout's root into a rectangle, frame by frame, with this
// system's titles and policies; limits may be replaced per panel.
struct DockFrames {
  uitk::testing::Harness h{{800, 600}};
  Layout layout;
  Rect rect{{0, 0}, {600, 400}};
  std::map<Panel, PanelLimits> limits;
  DockPass pass;
  uitk::FullOutput out;

  const DockPass& frame(std::vector<Event> events = {}) {
    out = h.frame(std::move(events), [&](uitk::Context& ctx) {
      pass = make_dock_pass(uitk::Id::root("dock"), dock_area_style(ctx.style().visuals, false), layout);
      pass.limits = [this](Panel p) {
        auto it = limits.find(p);
        return it == limits.end() ? PanelLimits{} : it->second;
      };
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("root"), ctx.screen_rect());
      std::vector<bool> path;
      if (layout.root) show_node(pass, ui, *layout.root, rect, path);
      for (const Floating& f : layout.floating)
        show_tab_header(pass, ui, f.panels, f.active,
                        Rect::from_min_size({f.rect[0], f.rect[1]}, {f.rect[2], f.rect[3]}), true);
    });
    return pass;
  }
  const GroupArea* area_of(Panel p) const {
    for (const GroupArea& a : pass.group_areas)
      if (a.panel == p) return &a;
    return nullptr;
  }
};

TEST(DockSplitGeometry, FirstChildStaysWithinBothChildrensLimits) {
  struct Case {
    float least_first, least_second, greatest_first;
    float first_width;
  };
  // 600 wide, gap 4: 596 to share.
  const Case cases[] = {
      {400, 150, kMaxExtent, 400},  // the ratio's 298 is raised to the first child's least width
      {400, 400, kMaxExtent, 298},  // both do not fit: each least width scaled by 596 / 800
      {0, 0, 200, 200},             // the greatest width stops the first child
      {0, 500, kMaxExtent, 96},     // the second child's least width pushes back
  };
  for (const Case& c : cases) {
    DockFrames f;
    f.layout.root =
        Node::split(SplitAxis::Horizontal, SizeKind::Ratio, tabs_of({Panel::tracks}), tabs_of({Panel::history}), 0.5f);
    f.limits[Panel::tracks] = {c.least_first, 0, c.greatest_first, kMaxExtent};
    f.limits[Panel::history] = {c.least_second, 0, kMaxExtent, kMaxExtent};
    f.frame();
    ASSERT_NE(f.area_of(Panel::tracks), nullptr);
    EXPECT_FLOAT_EQ(f.area_of(Panel::tracks)->rect.width(), c.first_width) << c.least_first << "/" << c.least_second;
    EXPECT_FLOAT_EQ(f.area_of(Panel::history)->rect.min.x, c.first_width + 4);
  }
  EXPECT_EQ(split_bounds(596, 400, 150, kMaxExtent, kMaxExtent), std::make_pair(400.0f, 446.0f));
}

TEST(DockSplitGeometry, DraggingOrArrowingTheHandleEmitsAResizeOfTheSameKind) {
  DockFrames f;
  f.layout.root = Node::split(SplitAxis::Horizontal, SizeKind::Ratio, tabs_of({Panel::tracks}),
                              Node::split(SplitAxis::Vertical, SizeKind::FixedSecond, tabs_of({Panel::memory}),
                                          tabs_of({Panel::history}), 150.0f),
                              0.5f);
  const Vec2 gap{300, 200};  // the outer split's gap runs from 298 to 302
  f.frame({move_to(gap)});
  f.frame({press(gap)});
  const DockPass& p = f.frame({move_to(gap + Vec2{10, 0})});
  ASSERT_EQ(p.actions.size(), 1u);
  const auto* resize = std::get_if<Action::ResizeSplit>(&p.actions[0].v);
  ASSERT_NE(resize, nullptr);
  EXPECT_TRUE(resize->path.empty());
  EXPECT_EQ(resize->size.kind, SizeKind::Ratio);
  EXPECT_FLOAT_EQ(resize->size.value, 308.0f / 596.0f);
  f.frame({release(gap + Vec2{10, 0})});

  // The inner split: memory above, history a fixed 150 below; the handle
  // keeps the focus the press gave it, and arrows move it by 8 per frame.
  const Vec2 inner{450, 400 - 150 - 2};
  f.frame({move_to(inner)});
  f.frame({press(inner), release(inner)});
  const struct {
    std::vector<uitk::Key> keys;
    std::optional<float> second;  // the new FixedSecond value, none for no action
  } presses[] = {
      {{uitk::Key::ArrowDown}, 142},
      {{uitk::Key::ArrowDown, uitk::Key::ArrowDown, uitk::Key::ArrowDown}, 142},
      {{uitk::Key::ArrowUp}, 158},
      {{uitk::Key::ArrowLeft}, std::nullopt},
      {{uitk::Key::ArrowUp, uitk::Key::ArrowDown}, std::nullopt},
  };
  for (const auto& c : presses) {
    std::vector<Event> events;
    for (uitk::Key k : c.keys) events.push_back(key(k));
    const DockPass& q = f.frame(events);
    if (!c.second) {
      EXPECT_TRUE(q.actions.empty());
      continue;
    }
    ASSERT_EQ(q.actions.size(), 1u);
    const auto& r = std::get<Action::ResizeSplit>(q.actions[0].v);
    EXPECT_EQ(r.path, std::vector<bool>{true});
    EXPECT_EQ(r.size.kind, SizeKind::FixedSecond);
    EXPECT_FLOAT_EQ(r.size.value, *c.second);
  }
}

TEST(DockStackGeometry, EntriesShareTheBodySpaceByWeight) {
  DockFrames f;
  f.rect = {{0, 0}, {300, 300}};
  f.layout.root = Node::stack({{Panel::tracks, true, {}}, {Panel::memory, false, {}}, {Panel::history, true, {}}});
  f.frame();
  ASSERT_EQ(f.pass.group_areas.size(), 3u);
  EXPECT_EQ(f.pass.group_areas[0].rect, (Rect{{0, 0}, {300, 26 + 111}}));
  EXPECT_EQ(f.pass.group_areas[1].rect, (Rect{{0, 137}, {300, 163}}));
  EXPECT_EQ(f.pass.group_areas[2].rect, (Rect{{0, 163}, {300, 300}}));
  EXPECT_EQ(f.pass.group_areas[1].header, f.pass.group_areas[1].rect) << "a closed entry is only its header";

  // "−" on an open entry collapses it, "+" on a closed one opens it.
  for (const auto& [at, panel, open] :
       {std::tuple{Vec2{295, 10}, Panel::tracks, false}, std::tuple{Vec2{295, 150}, Panel::memory, true}}) {
    f.frame({move_to(at)});
    const DockPass& p = f.frame({press(at), release(at)});
    ASSERT_EQ(p.actions.size(), 1u);
    EXPECT_EQ(p.actions[0], Action(Action::SetStackOpen{panel, open}));
  }

  // Dragging the boundary between the two open entries (the closed one is
  // skipped) gives two weights whose sum stays 192, upper entry first.
  f.layout.root = Node::stack({{Panel::tracks, true, {}}, {Panel::history, true, {}}});
  f.frame();
  const float boundary = 26 + 124;  // 248 of body space shared equally
  f.frame({move_to({100, boundary})});
  f.frame({press({100, boundary})});
  const DockPass& p = f.frame({move_to({100, boundary + 20})});
  ASSERT_EQ(p.actions.size(), 2u);
  const auto& up = std::get<Action::ResizeStack>(p.actions[0].v);
  const auto& down = std::get<Action::ResizeStack>(p.actions[1].v);
  EXPECT_EQ(up.panel, Panel::tracks);
  EXPECT_EQ(down.panel, Panel::history);
  EXPECT_NEAR(*up.height + *down.height, 192.0f, 1e-3);
  EXPECT_GT(*up.height, 96.0f);

  // Twenty entries in 300 points: 15-point headers and no body space.
  std::vector<StackEntry> many;
  for (int i = 0; i < 20; ++i) many.push_back({i % 2 ? Panel::tracks : Panel::history, true, {}});
  f.layout.root = Node::stack(many);
  f.frame();
  ASSERT_EQ(f.pass.group_areas.size(), 20u);
  EXPECT_FLOAT_EQ(f.pass.group_areas[19].rect.min.y, 285);
  EXPECT_FLOAT_EQ(f.pass.group_areas[19].rect.height(), 15);
}

TEST(DockNodeLimits, GroupsStacksAndSplits) {
  DockPass pass = make_dock_pass(uitk::Id::root("dock"), dock_area_style(uitk::Style{}.visuals, false), Layout{});
  const NodeLimits group = node_limits(pass, tabs_of({Panel::tracks, Panel::canvas}));
  EXPECT_EQ(group.least, (DockSize{300, 266})) << "the larger least size plus the tab bar";
  EXPECT_EQ(group.greatest.width, 520);
  EXPECT_EQ(node_limits(pass, tabs_of({Panel::canvas})).least, (DockSize{300, 240}))
      << "the document view has no tab bar";
  const NodeLimits stack = node_limits(pass, Node::stack({{Panel::tracks, true, {}}, {Panel::history, false, {}}}));
  EXPECT_EQ(stack.least, (DockSize{200, 26 + 120 + 26}));
  EXPECT_EQ(stack.greatest.width, 520);
  const NodeLimits split = node_limits(pass, Node::split(SplitAxis::Horizontal, SizeKind::Ratio,
                                                         tabs_of({Panel::tracks}), tabs_of({Panel::canvas}), 0.5f));
  EXPECT_EQ(split.least, (DockSize{140 + 300 + 4, 240}));
  EXPECT_EQ(split.greatest.height, kMaxExtent);
}

TEST(DockTabBar, TabsOverflowIntoAMenuThatActivates) {
  DockFrames f;
  // Five tabs' 40-point floors fill exactly 200 points; 190 makes them overflow.
  f.rect = {{0, 0}, {190, 300}};
  f.layout.root = tabs_of({Panel::tracks, Panel::clips, Panel::midi, Panel::memory, Panel::history}, 0);
  f.frame();
  const GroupArea* area = f.area_of(Panel::tracks);
  ASSERT_NE(area, nullptr);
  ASSERT_EQ(area->tabs.size(), 5u);
  float last_right = 0;
  std::vector<Panel> hidden;
  for (const auto& [panel, r] : area->tabs) {
    if (r == Rect::nothing())
      hidden.push_back(panel);
    else
      last_right = std::max(last_right, r.max.x);
  }
  ASSERT_FALSE(hidden.empty());
  EXPECT_LE(last_right, 168.0f + 1e-3f);
  const auto dots = uitk::testing::find_texts(f.out.shapes, "\u2026");
  ASSERT_EQ(dots.size(), 1u);
  EXPECT_NEAR(dots[0]->visual_rect().center().x, last_right + 11, 1.0);

  const Vec2 button{last_right + 11, 13};
  f.frame({move_to(button)});
  f.frame({press(button), release(button)});
  f.frame();
  f.frame();
  const auto entries = uitk::testing::find_texts(f.out.shapes, std::string(panel_title(hidden.back())));
  ASSERT_FALSE(entries.empty()) << "the menu lists the overflowed panels";
  const Vec2 entry = entries.back()->visual_rect().center();
  f.frame({move_to(entry)});
  const DockPass& p = f.frame({press(entry), release(entry)});
  ASSERT_EQ(p.actions.size(), 1u);
  EXPECT_EQ(p.actions[0], Action(Action::Activate{hidden.back()}));
}

TEST(DockTabBar, FloatingHeadersDocumentViewAndClicks) {
  DockFrames f;
  f.layout.root = tabs_of({Panel::canvas});
  f.layout.floating = {Floating{{Panel::history}, 0, {400, 300, 200, 150}}};
  f.frame();
  const GroupArea* canvas = f.area_of(Panel::canvas);
  ASSERT_NE(canvas, nullptr);
  EXPECT_FALSE(canvas->header) << "the document view alone has no tab bar";
  EXPECT_TRUE(canvas->tabs.empty());
  EXPECT_EQ(canvas->rect, f.rect);
  const GroupArea* floating = f.area_of(Panel::history);
  ASSERT_NE(floating, nullptr);
  EXPECT_FALSE(floating->docked);
  ASSERT_EQ(floating->tabs.size(), 1u);
  EXPECT_FLOAT_EQ(floating->tabs[0].second.min.x, 412) << "the move handle takes the first 12 points";
  EXPECT_EQ(floating->header, (Rect{{412, 300}, {600, 326}}));

  // A click on the tab activates; moving the move handle moves the group.
  const Vec2 tab = floating->tabs[0].second.center();
  f.frame({move_to(tab)});
  EXPECT_EQ(f.frame({press(tab), release(tab)}).actions, std::vector<Action>{Action::Activate{Panel::history}});
  f.frame({move_to({406, 310})});
  f.frame({press({406, 310})});
  const DockPass& p = f.frame({move_to({426, 320})});
  ASSERT_EQ(p.actions.size(), 1u);
  EXPECT_EQ(p.actions[0], Action(Action::MoveFloating{Panel::history, {420, 310, 200, 150}}));
}

TEST(DockPanelMenu, EntriesFollowThePanelsPolicy) {
  DockFrames f;
  f.layout.root = Node::split(SplitAxis::Horizontal, SizeKind::Ratio, tabs_of({Panel::tracks, Panel::memory}),
                              tabs_of({Panel::canvas}), 0.5f);
  f.frame();
  const Vec2 tab = f.area_of(Panel::tracks)->tabs[0].second.center();
  f.frame({move_to(tab)});
  f.frame({press(tab, uitk::PointerButton::Secondary), release(tab, uitk::PointerButton::Secondary)});
  f.frame();
  for (const char* text : {"Float panel", "Move to group", "Close panel"})
    EXPECT_EQ(uitk::testing::find_texts(f.out.shapes, text).size(), 1u) << text;

  // Hovering "Move to group" opens the other panels that share tabs: not
  // the panel itself, not the document view.
  const Vec2 move = uitk::testing::find_texts(f.out.shapes, "Move to group")[0]->visual_rect().center();
  f.frame({move_to(move)});
  f.frame();
  EXPECT_EQ(uitk::testing::find_texts(f.out.shapes, "Memory Locations").size(), 2u) << "its tab and its entry";
  EXPECT_TRUE(uitk::testing::find_texts(f.out.shapes, "Session").empty());
  EXPECT_EQ(uitk::testing::find_texts(f.out.shapes, "Tracks and Groups").size(), 1u) << "its tab only";
  const Vec2 entry = uitk::testing::find_texts(f.out.shapes, "Memory Locations").back()->visual_rect().center();
  f.frame({move_to(entry)});
  const DockPass& p = f.frame({press(entry), release(entry)});
  ASSERT_EQ(p.actions.size(), 1u);
  EXPECT_EQ(p.actions[0], Action(Action::Move{Panel::tracks, Panel::memory, TabPlacement{}}));

  // "Close panel" and "Float panel" emit their actions; Float moves the
  // group's rectangle by 24 points.
  for (const char* text : {"Close panel", "Float panel"}) {
    f.frame({move_to(tab)});
    f.frame({press(tab, uitk::PointerButton::Secondary), release(tab, uitk::PointerButton::Secondary)});
    f.frame();
    const auto items = uitk::testing::find_texts(f.out.shapes, text);
    ASSERT_EQ(items.size(), 1u);
    const Vec2 at = items[0]->visual_rect().center();
    f.frame({move_to(at)});
    const DockPass& q = f.frame({press(at), release(at)});
    ASSERT_EQ(q.actions.size(), 1u) << text;
    if (std::string_view(text) == "Close panel")
      EXPECT_EQ(q.actions[0], Action(Action::Close{Panel::tracks}));
    else
      EXPECT_EQ(q.actions[0], Action(Action::Float{Panel::tracks, {24, 24, 298, 400}}));
  }
}

TEST(DockDropTarget, AnswersOverTabBarsSidesAndCentres) {
  // A docked group of two tabs (tracks 0..100, memory 100..200) over
  // (0, 0, 400, 300), and the document view beside it.
  const std::vector<GroupArea> areas = {
      {{{Panel::tracks, {{0, 0}, {100, 26}}}, {Panel::memory, {{100, 0}, {200, 26}}}},
       {{0, 0}, {400, 300}},
       Rect{{0, 0}, {400, 26}},
       true,
       true,
       Panel::tracks},
      {{}, {{404, 0}, {800, 300}}, std::nullopt, true, false, Panel::canvas},
      {{{Panel::clips, {{0, 310}, {100, 336}}}},
       {{0, 310}, {400, 600}},
       Rect{{0, 310}, {400, 336}},
       true,
       true,
       Panel::clips},
  };
  struct Case {
    Panel dragged;
    Vec2 at;
    std::optional<DropTarget> want;
  };
  const Case cases[] = {
      // Between the centres of the first and second tab: before the second.
      {Panel::history,
       {80, 10},
       DropTarget{Rect{{99, 0}, {101, 26}}, {{0, 0}, {400, 300}}, TabPlacement{Panel::memory}, Panel::tracks}},
      {Panel::history,
       {20, 10},
       DropTarget{Rect{{0, 0}, {1, 26}}, {{0, 0}, {400, 300}}, TabPlacement{Panel::tracks}, Panel::tracks}},
      {Panel::history,
       {300, 10},
       DropTarget{Rect{{199, 0}, {201, 26}}, {{0, 0}, {400, 300}}, TabPlacement{}, Panel::tracks}},
      // 10 % from the right edge of the body: the right half.
      {Panel::history,
       {360, 150},
       DropTarget{std::nullopt, {{200, 0}, {400, 300}}, SplitPlacement{Zone::Right}, Panel::tracks}},
      {Panel::history,
       {200, 150},
       DropTarget{std::nullopt, {{0, 0}, {400, 300}}, SplitPlacement{Zone::Center}, Panel::tracks}},
      // The centre of a group that holds the dragged panel: nothing.
      {Panel::memory, {200, 150}, std::nullopt},
      // The anchor is the first other panel when the area's panel is dragged.
      {Panel::tracks,
       {360, 150},
       DropTarget{std::nullopt, {{200, 0}, {400, 300}}, SplitPlacement{Zone::Right}, Panel::memory}},
      // The document view: sides only.
      {Panel::history,
       {780, 150},
       DropTarget{std::nullopt, {{602, 0}, {800, 300}}, SplitPlacement{Zone::Right}, Panel::canvas}},
      {Panel::history, {600, 150}, std::nullopt},
      // A group the dragged panel occupies alone: nothing anywhere.
      {Panel::clips, {200, 450}, std::nullopt},
      {Panel::clips, {20, 450}, std::nullopt},
      // Outside every area, or a pointer that is not a number.
      {Panel::history, {402, 150}, std::nullopt},
      {Panel::history, {NAN, 10}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(drop_target(c.dragged, areas, c.at.x, c.at.y), c.want) << c.at.x << "," << c.at.y;
  }
  EXPECT_EQ(drop_target(Panel::history, {}, 10, 10), std::nullopt);
}

TEST(DockMinimumBody, SmallAreasScrollOverTheMinimum) {
  struct Case {
    Rect area;
    Vec2 content;  // the size the body is drawn at
    bool scrolls;
  };
  const Case cases[] = {
      {{{0, 0}, {300, 200}}, {420, 260}, true},
      {{{0, 0}, {500, 200}}, {500, 260}, true},
      {{{0, 0}, {500, 400}}, {500, 400}, false},
  };
  for (const Case& c : cases) {
    uitk::testing::Harness h{{800, 600}};
    Rect drawn;
    auto frame = [&](std::vector<Event> events) {
      h.frame(std::move(events), [&](uitk::Context& ctx) {
        uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("body"), c.area);
        minimum_body(ui, 420, 260, [&](uitk::Ui& content) { drawn = content.max_rect(); });
      });
    };
    frame({move_to({100, 100})});
    EXPECT_EQ(drawn.size(), c.content) << c.area.width();
    frame({Event::wheel({-50, -30})});
    frame({});
    EXPECT_EQ(drawn.min != Vec2(0, 0), c.scrolls) << c.area.width();
    if (c.scrolls) {
      EXPECT_GE(drawn.max.x, c.area.max.x) << "never scrolled past the content";
      EXPECT_GE(drawn.max.y, c.area.max.y);
    }
  }
}

// The handle alone: its grab band, its keys and its invalid parameters.
struct HandleFrames {
  uitk::testing::Harness h{{800, 600}};
  ResizeHandle handle;
  ResizeOutcome last;
  uitk::FullOutput out;
  HandleFrames() {
    handle.id = uitk::Id::root("handle");
    handle.label = "Resize panels";
    handle.rect = {{100, 0}, {104, 300}};
    handle.hover_color = uitk::Color32::from_rgb(1, 1, 1);
    handle.drag_color = uitk::Color32::from_rgb(2, 2, 2);
    handle.focus_color = uitk::Color32::from_rgb(3, 3, 3);
    handle.keyboard_step = 8;
    handle.grab_margin = 3;
  }
  float frame(std::vector<Event> events = {}) {
    out = h.frame(std::move(events), [&](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("root"), ctx.screen_rect());
      last = resize_handle(ui, handle);
    });
    return last.delta;
  }
  bool painted(uitk::Color32 c) {
    for (const uitk::RectShape* r : uitk::testing::find_rects(out.shapes))
      if (r->fill == c) return true;
    return false;
  }
};

TEST(DockResizeHandle, GrabBandKeysAndInertParameters) {
  // 3 points either side of the strip grab it, 4 do not.
  for (const auto& [x, grabbed] :
       {std::pair{97.0f, true}, std::pair{106.9f, true}, std::pair{96.0f, false}, std::pair{108.0f, false}}) {
    HandleFrames f;
    f.frame({move_to({x, 100})});
    f.frame({press({x, 100})});
    EXPECT_EQ(f.frame({move_to({x + 5, 100})}), grabbed ? 5.0f : 0.0f) << x;
    EXPECT_EQ(f.painted(f.handle.drag_color), grabbed) << x;
  }

  HandleFrames f;
  f.frame();
  EXPECT_FALSE(f.painted(f.handle.hover_color) || f.painted(f.handle.focus_color)) << "idle: nothing painted";
  f.frame({move_to({102, 50})});
  EXPECT_TRUE(f.painted(f.handle.hover_color));
  f.frame({press({102, 50}), release({102, 50})});
  // The grab asks for the focus: it has it from the next frame.
  f.frame({move_to({500, 500})});
  EXPECT_TRUE(f.last.response.has_focus);
  EXPECT_TRUE(f.painted(f.handle.focus_color));
  EXPECT_EQ(f.frame({key(uitk::Key::ArrowRight)}), 8);
  EXPECT_TRUE(f.last.response.changed);
  EXPECT_EQ(f.frame({key(uitk::Key::ArrowRight), key(uitk::Key::ArrowRight), key(uitk::Key::ArrowRight)}), 8);
  EXPECT_EQ(f.frame({key(uitk::Key::ArrowUp)}), 0);
  EXPECT_FALSE(f.last.response.changed);
  EXPECT_EQ(f.frame({key(uitk::Key::ArrowLeft), key(uitk::Key::ArrowRight)}), 0);
  EXPECT_EQ(f.frame({key(uitk::Key::ArrowLeft)}), -8);

  // Parameters that make the handle inert: it neither senses nor paints.
  const std::function<void(ResizeHandle&)> spoil[] = {
      [](ResizeHandle& h) { h.grab_margin = 5000; },
      [](ResizeHandle& h) { h.keyboard_step = 0; },
      [](ResizeHandle& h) {
        h.value_range = ResizeValueRange{200, 400, 100};
      },
      [](ResizeHandle& h) { h.rect.max.x = h.rect.min.x; },
      [](ResizeHandle& h) { h.rect.min.y = NAN; },
  };
  for (const auto& s : spoil) {
    HandleFrames g;
    s(g.handle);
    EXPECT_FALSE(resize_handle_valid(g.handle));
    g.frame({move_to({102, 50})});
    g.frame({press({102, 50})});
    EXPECT_EQ(g.frame({move_to({120, 50})}), 0);
    EXPECT_FALSE(g.painted(g.handle.drag_color) || g.painted(g.handle.hover_color));
  }
}

}  // namespace docking_render_test
