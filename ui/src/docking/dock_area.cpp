// The dock area of a main window: each frame it takes the window's
// workspace, restores it when it is unusable, brings it in line with the
// window flags, draws the tree and the floating windows, carries the panel
// and group drags on, puts the workspace back and replays the frame's
// actions through the dock command.

#include "ui/docking/dock_area.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "docking/geometry.hpp"
#include "docking/layout.hpp"
#include "ui/docking/dock_area_state.hpp"
#include "ui/docking/dock_command.hpp"
#include "ui/edit_window/frame.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/midi_editor/midi_editor.hpp"
#include "ui/mix_window/strip.hpp"
#include "ui/panels/side_panels.hpp"
#include "uitk/painter.hpp"
#include "uitk/style.hpp"
#include "uitk/ui.hpp"

namespace docking {

namespace {

using dravelin::ui::App;

constexpr float kResizeGripSize = 12;
constexpr float kLeastWindowWidth = 40;
// Added to the tab bar height, so a window can't be resized down to its header alone: a tab bar of
// 24 gives a least height of 44.
constexpr float kLeastWindowExtraHeight = 20;
// A panel released closer than this to where it was pressed counts as clicked, not dragged.
constexpr float kClickDistance = 2;
constexpr float kGuardExtent = 4096;

// Whether the window has input focus, followed from the focus events.
struct DockWindowFocus {
  // Starts as true because events report only changes; until the first one arrives, the window is
  // taken to have focus.
  bool focused = true;
};

// The floating windows' stacking order, bottom first, by first panel.
struct FloatingStacking {
  std::vector<Panel> bottom_first;
};

// Puts the taken workspace back when a failure unwinds through the frame,
// unless a command replaced the copy that stood in for it.
class WorkspaceReturn {
 public:
  // Holds references, so the field and both copies have to outlive the guard. show_dock_area
  // declares it after them for that reason, and because it refers to the working copy, repairs
  // made later in the frame are given back too.
  WorkspaceReturn(Workspace& field, const Workspace& taken, const Workspace& stand_in)
      : field_(field), taken_(taken), stand_in_(stand_in) {}
  WorkspaceReturn(const WorkspaceReturn&) = delete;
  WorkspaceReturn& operator=(const WorkspaceReturn&) = delete;
  ~WorkspaceReturn() {
    if (armed_ && field_ == stand_in_) field_ = taken_;
  }
  void dismiss() { armed_ = false; }

 private:
  Workspace& field_;
  const Workspace& taken_;
  const Workspace& stand_in_;
  bool armed_ = true;
};

bool guard_value(float v) { return std::isfinite(v) && v >= 0 && v <= kGuardExtent; }

// Zero is allowed for the separator, gap and stack entry sizes, but not for the tab bar height or
// font size. An infinite or NaN value fails at isfinite.
bool style_usable(const DockStyle& s) {
  return guard_value(s.separator.width) && guard_value(s.tab_bar_height) && guard_value(s.split_gap) &&
         guard_value(s.stack_entry_height) && s.tab_bar_height > 0 && std::isfinite(s.tab_font.size) &&
         s.tab_font.size > 0 && s.tab_font.size <= kGuardExtent;
}

// Finite corners aren't enough: their difference can still overflow to infinity, which the upper
// bound on the extents refuses.
bool area_usable(const uitk::Rect& r) {
  return std::isfinite(r.min.x) && std::isfinite(r.min.y) && std::isfinite(r.max.x) && std::isfinite(r.max.y) &&
         r.width() > 0 && r.height() > 0 && r.width() <= kMaxExtent && r.height() <= kMaxExtent;
}

bool mix_holds_edit_panels(const Workspace& ws) {
  return ws.layout.contains(Panel::clips) || ws.layout.contains(Panel::midi);
}

// The state lives in the context's temporary data under the dock's id, so it lasts between frames
// and each dock keeps its own. If one frame brings several focus events, the last one counts.
bool window_focused(uitk::Context& ctx, uitk::Id dock_id) {
  DockWindowFocus& f = ctx.data().get_temp_mut_or_default<DockWindowFocus>(dock_id.with("window-focus"));
  for (const uitk::Event& e : ctx.events())
    if (e.kind == uitk::Event::Kind::WindowFocused) f.focused = e.pressed;
  return f.focused;
}

// Looks at the frame's events, not the button's state, so a release is noticed even when the
// button is pressed again in the same frame.
bool primary_released(const uitk::Context& ctx) {
  return std::ranges::any_of(ctx.events(), [](const uitk::Event& e) {
    return e.kind == uitk::Event::Kind::PointerButton && e.button == uitk::PointerButton::Primary && !e.pressed;
  });
}

WindowRect as_window_rect(const uitk::Rect& r) { return {r.min.x, r.min.y, r.width(), r.height()}; }

// The floating groups in the order their windows stack, bottom first; new
// groups last, equal ones in the layout's order.
std::vector<const Floating*> stacking_order(uitk::Context& ctx, uitk::Id dock_id, const Layout& layout) {
  FloatingStacking& order = ctx.data().get_temp_mut_or_default<FloatingStacking>(dock_id.with("floating-order"));
  std::vector<const Floating*> groups;
  for (const Floating& f : layout.floating)
    if (!f.panels.empty()) groups.push_back(&f);
  // A group missing from the stored order ranks after all known ones. With memory, history stored
  // and the layout listing history, memory, midi, the ranks are 1, 0, 2, so the windows are drawn
  // as memory, history, midi.
  auto rank = [&](const Floating* f) {
    auto it = std::ranges::find(order.bottom_first, f->panels.front());
    return it == order.bottom_first.end() ? order.bottom_first.size()
                                          : static_cast<std::size_t>(it - order.bottom_first.begin());
  };
  std::ranges::stable_sort(groups, {}, rank);
  return groups;
}

// Rebuilds the stored order from the windows drawn this frame, which also drops closed ones. With
// memory below history, a press inside memory makes the order history, memory for the next frame.
void raise_pressed_window(uitk::Context& ctx, uitk::Id dock_id,
                          const std::vector<std::pair<Panel, uitk::Rect>>& drawn) {
  FloatingStacking& order = ctx.data().get_temp_mut_or_default<FloatingStacking>(dock_id.with("floating-order"));
  std::vector<Panel> now;
  for (const auto& d : drawn) now.push_back(d.first);
  for (const uitk::Event& e : ctx.events()) {
    if (e.kind != uitk::Event::Kind::PointerButton || !e.pressed) continue;
    // drawn is bottom first, so the search runs backwards and stops at the first hit; where
    // windows overlap, just the visible one on top is raised.
    for (auto it = drawn.rbegin(); it != drawn.rend(); ++it)
      if (it->second.contains(e.pos)) {
        std::erase(now, it->first);
        now.push_back(it->first);
        // The toolkit draws the window on top from now on too.
        ctx.move_to_top({uitk::Order::Middle, dock_id.with("floating").with(static_cast<std::uint64_t>(it->first))});
        break;
      }
  }
  order.bottom_first = std::move(now);
}

// Draws each floating group as a window of its own and queues resizes as actions, since the layout
// is read-only during the pass. Windows are drawn bottom first, and the press that raises one is
// handled after the loop, when all rectangles are known.
void show_floating_windows(DockPass& pass, uitk::Ui& ui, const Layout& layout) {
  uitk::Context& ctx = ui.ctx();
  const uitk::Rect screen = ctx.screen_rect();
  if (!valid_rect(screen)) return;
  const DockStyle& st = pass.style;
  std::vector<std::pair<Panel, uitk::Rect>> drawn;
  for (const Floating* group : stacking_order(ctx, pass.dock_id, layout)) {
    const NodeLimits limits = tab_group_limits(pass, group->panels);
    const auto [x, y, w0, h0] = group->rect;
    // The lower limit is applied before the upper one, so if a group's limits conflict, the
    // greatest size wins. The result is then fitted into the screen without changing the stored
    // rectangle.
    const float w = std::min(std::max(w0, limits.least.width), limits.greatest.width);
    const float h = std::min(std::max(h0, limits.least.height), limits.greatest.height);
    const uitk::Rect rect = clamp_rect_inside(uitk::Rect::from_min_size({x, y}, {w, h}), screen);
    const Panel first = group->panels.front();
    // The id comes from the group's first panel, not its position in the layout, so a window keeps
    // its identity when other groups come or go. A resize action names the same panel.
    const uitk::Id window_id = pass.dock_id.with("floating").with(static_cast<std::uint64_t>(first));
    const uitk::LayerId layer{uitk::Order::Middle, window_id};
    uitk::Ui win(ctx, layer, window_id, rect, uitk::Layout::top_down());
    win.set_clip_rect(rect.intersect(screen));
    win.advance_cursor_after_rect(rect);
    show_tab_header(pass, win, group->panels, group->active, rect, true);

    const uitk::Rect grip{
        {rect.max.x - std::min(kResizeGripSize, rect.width()), rect.max.y - std::min(kResizeGripSize, rect.height())},
        rect.max};
    const uitk::Id grip_id = window_id.with("resize");
    pass.record_interaction(grip_id);
    uitk::Response r = win.interact(grip, grip_id, uitk::Sense::drag_only());
    win.widget_info(r, {uitk::WidgetType::Other, r.enabled, st.window_resize_label, {}, {}, {}});
    const uitk::Vec2 moved = ctx.pointer().delta;
    if (r.dragged && (moved.x != 0 || moved.y != 0)) {
      // The least size is the larger of the group's limit and the fixed minimum. The greatest is
      // cut off at the screen's right and bottom edges, measured from the window's top left
      // corner.
      const float least_w = std::max(limits.least.width, kLeastWindowWidth);
      const float least_h = std::max(limits.least.height, st.tab_bar_height + kLeastWindowExtraHeight);
      const float most_w = std::min(limits.greatest.width, screen.max.x - rect.min.x);
      const float most_h = std::min(limits.greatest.height, screen.max.y - rect.min.y);
      // Where the screen leaves less room than the least width, the inner max lets the least width
      // win. With a width of 480, a movement of -500 and a least width of 40, the sum of -20 is
      // raised to 40.
      const float nw = std::min(std::max(rect.width() + moved.x, least_w), std::max(most_w, least_w));
      const float nh = std::min(std::max(rect.height() + moved.y, least_h), std::max(most_h, least_h));
      // Based on the rectangle as drawn, so a resize also stores the position and size that the
      // fitting gave the window.
      pass.actions.push_back(Action::MoveFloating{first, {rect.min.x, rect.min.y, nw, nh}});
    }
    if (r.hovered || r.dragged) {
      win.painter().rect_stroke(grip, 0, {2, st.accent_color});
      ctx.set_cursor_icon(uitk::CursorIcon::ResizeNwSe);
    }
    drawn.emplace_back(first, rect);
  }
  raise_pressed_window(ctx, pass.dock_id, drawn);
}

// Decides when a drag of a whole floating window ends. A release leaves the window where it is,
// while Escape or a loss of focus queues a move back to the rectangle it had at the start.
void handle_group_drag(DockPass& pass, uitk::Context& ctx, const Layout& layout, bool focused) {
  const uitk::Id key = pass.dock_id.with("group-drag");
  const GroupDrag* drag = ctx.data().get_temp<GroupDrag>(key);
  if (!drag) return;
  // Copied because the stored drag is removed below, which would leave the pointer dangling while
  // its values are still needed.
  const GroupDrag state = *drag;
  auto group = std::ranges::find_if(layout.floating, [&](const Floating& f) {
    return std::ranges::find(f.panels, state.first_panel) != f.panels.end();
  });
  // The group may have gone during the drag, or hold a panel that must not move; the drag then
  // ends without an action.
  if (group == layout.floating.end() ||
      !std::ranges::all_of(group->panels, [&](Panel p) { return pass.panel_policy_of(p).can_move; })) {
    ctx.data().remove<GroupDrag>(key);
    return;
  }
  if (ctx.key_pressed(uitk::Key::Escape)) {
    ctx.data().remove<GroupDrag>(key);
    pass.actions.push_back(Action::MoveFloating{state.first_panel, as_window_rect(state.start_rect)});
    return;
  }
  if (focused && ctx.pointer().primary_down()) return;
  ctx.data().remove<GroupDrag>(key);
  if (!focused) pass.actions.push_back(Action::MoveFloating{state.first_panel, as_window_rect(state.start_rect)});
}

// Follows a single panel's drag: while the button is down it draws a preview, and on release it
// turns the pointer position into a move, a floating window or nothing.
void handle_panel_drag(DockPass& pass, uitk::Context& ctx, const Layout& layout, bool focused, bool is_edit) {
  const PanelDrag* found = ctx.data().get_temp<PanelDrag>(pass.dock_id.with("drag"));
  if (!found) return;
  const PanelDrag drag = *found;
  const bool released = primary_released(ctx);
  // In the frame of the release this is false whatever the pointer state says, so the drop is
  // carried out and no further preview is drawn.
  const bool down = ctx.pointer().primary_down() && !released;
  const bool escape = ctx.consume_key({}, uitk::Key::Escape);
  // The last condition covers a button that is up without a release event in this frame: the drag
  // has lost its end, so it is dropped without an action.
  if (escape || !focused || !layout.contains(drag.panel) || (!ctx.pointer().primary_down() && !released)) {
    discard_interaction_state(ctx, is_edit);
    return;
  }
  const std::optional<uitk::Vec2> pos = ctx.pointer().latest_pos;
  // Without a usable position the drag waits for the next frame, unless the button was released,
  // as no later event would end it.
  if (!pos || !std::isfinite(pos->x) || !std::isfinite(pos->y)) {
    if (released) discard_interaction_state(ctx, is_edit);
    return;
  }
  const std::optional<DropTarget> target = drop_target(drag.panel, pass.group_areas, pos->x, pos->y);
  const PanelPolicy policy = pass.panel_policy_of(drag.panel);
  const uitk::Rect screen = ctx.screen_rect();
  // Keeps the panel under the pointer as it was grabbed: a pointer at (500, 300) with a grab
  // offset of (20, 10) puts the corner at (480, 290), before the rectangle is fitted into the
  // screen.
  const uitk::Rect floating_rect =
      clamp_rect_inside(uitk::Rect::from_min_size(*pos - drag.grab_offset, drag.start_rect.size()), screen);
  const DockStyle& st = pass.style;
  if (down) {
    uitk::Painter p = ctx.layer_painter({uitk::Order::Foreground, pass.dock_id.with("drop-preview")});
    if (target) {
      p.rect(target->highlight.shrink(1), 0, drop_preview_fill(st.accent_color), {2, st.accent_color});
      if (target->marker) p.rect_filled(*target->marker, 0, st.accent_color);
    } else if (policy.can_float) {
      p.rect_stroke(floating_rect, 0, {2, st.accent_color});
    }
    return;
  }
  // Released: the drag is over whatever happens next.
  discard_interaction_state(ctx, is_edit);
  if (distance(*pos, drag.press) < kClickDistance) return;
  std::optional<Action> action;
  if (target) {
    action = Action::Move{drag.panel, target->anchor, target->placement};
  } else if (policy.can_float) {
    // A docked panel let go within its starting rectangle stays docked, so a short drag doesn't
    // tear it out. A panel already in a floating group may float again from there.
    const bool in_floating_group = std::ranges::any_of(
        layout.floating, [&](const Floating& f) { return std::ranges::find(f.panels, drag.panel) != f.panels.end(); });
    const uitk::Rect& start = drag.start_rect;
    const bool inside_start =
        pos->x >= start.min.x && pos->x <= start.max.x && pos->y >= start.min.y && pos->y <= start.max.y;
    if (!inside_start || in_floating_group) action = Action::Float{drag.panel, as_window_rect(floating_rect)};
  }
  if (!action) return;
  // The action is tried on a copy under the panel policies first. A refused drop queues nothing
  // and so leaves no status message at the end of the frame.
  Layout trial = layout;
  if (!trial.apply_with_policy(*action, [&](Panel p) { return pass.panel_policy_of(p); }))
    pass.actions.push_back(*action);
}

// Settles the window flags, puts the workspace back and then replays the actions in the order they
// were queued, so each one works on the result of those before it. The field has to be written
// first, because the dock command works on the app and not on ws.
void end_of_frame(App& app, Workspace& field, Workspace& ws, const Workspace& stand_in, bool is_edit,
                  const std::vector<Action>& actions) {
  (void)apply_panel_flags(ws, app.ui, is_edit);
  read_panel_flags(ws, app.ui, is_edit);
  // A command that ran during the frame changed the stand-in: its result
  // stays, and the frame's actions apply to it.
  if (field == stand_in) field = ws;
  for (const Action& a : actions) {
    // An action that can't be converted and one that the command refuses end in the same status
    // message; the remaining actions are still tried.
    std::expected<nlohmann::json, std::string> value = a.to_value();
    std::optional<std::string> failure;
    if (!value) {
      failure = value.error();
    } else {
      const auto applied = apply_dock_command(app, false, nlohmann::json{{"action", std::move(*value)}}, is_edit);
      if (!applied) failure = applied.error();
    }
    if (failure) app.set_status(fmt::format(fmt::runtime(texts::kMoveNotApplied), *failure));
  }
}

}  // namespace

void panel_body(App& app, Panel panel, uitk::Ui& ui, bool is_mix) {
  switch (panel) {
    case Panel::canvas:
      if (!is_mix) {
        dravelin::ui::edit_window::show_panel(app, ui);
        break;
      }
      // The channel strips (Mix) draw over it.
      ui.painter().rect_filled(ui.max_rect(), 0, dock_palette(dravelin::ui::theme::is_light()).canvas);
      if (is_mix) dravelin::ui::mix_window::show_canvas(app, ui);
      break;
    case Panel::midi:
      // The editor is given a least body size of 420 by 260.
      minimum_body(ui, 420, 260, [&app](uitk::Ui& body) { dravelin::ui::midi_editor::show(app, body); });
      break;
    case Panel::tracks: dravelin::ui::panels::tracks_panel(app, ui); break;
    case Panel::clips: dravelin::ui::panels::clips_panel(app, ui); break;
    case Panel::memory: dravelin::ui::panels::memory_panel(app, ui); break;
    case Panel::history: dravelin::ui::panels::history_panel(app, ui); break;
  }
}

// Binds the standard panel bodies; the other overload takes the body function from its caller.
void show_dock_area(App& app, uitk::Ui& ui, bool is_mix) {
  show_dock_area(app, ui, is_mix, [&app, is_mix](Panel p, uitk::Ui& body) { panel_body(app, p, body, is_mix); });
}

// Runs one frame of the dock area in a fixed order: take and repair the workspace, draw the tree
// and floating windows, handle the drags, then write back and replay. The actions gathered while
// drawing wait until the end, so the layout stays the same throughout the pass.
void show_dock_area(App& app, uitk::Ui& ui, bool is_mix, const PanelBodyFn& body) {
  const bool is_edit = !is_mix;
  uitk::Context& ctx = ui.ctx();
  app.dock_context = &ctx;
  const bool light = dravelin::ui::theme::is_light();

  Workspace& field = is_edit ? app.ui.docking : app.ui.mix_docking;
  // The workspace is taken out; a copy of it stands in for panel bodies and
  // commands until the end of the frame.
  Workspace ws = field;
  // Copied before any repair, so that note_workspace_change can compare what was stored with what
  // is used.
  const Workspace before = ws;
  const Workspace stand_in = field;
  WorkspaceReturn give_back(field, ws, stand_in);

  // Each check runs only if those before it found nothing, so the flags are applied to a valid
  // workspace and the first fault is the one reported.
  std::optional<std::string> fault = validate_workspace(ws);
  if (!fault && is_mix && mix_holds_edit_panels(ws)) fault = std::string(texts::kMixPanels);
  if (!fault) fault = apply_panel_flags(ws, app.ui, is_edit);
  if (fault) {
    app.set_status(fmt::format(fmt::runtime(texts::kLayoutNotRestored), *fault));
    // The flags are applied again because the defaults know nothing of them.
    ws = is_edit ? default_workspace() : default_mix_workspace();
    (void)apply_panel_flags(ws, app.ui, is_edit);
  }
  note_workspace_change(app, before, ws, is_edit);

  const DockStyle style = dock_area_style(ctx.style().visuals, light);
  const uitk::Id dock_id = dock_area_id(is_edit);
  const uitk::Rect area = snap_to_32nd(uitk::Rect::from_min_size(ui.cursor(), ui.available_size()));

  std::vector<Action> actions;
  // validate returns an error or nothing, so the negation means a valid layout. It is checked
  // again because the flags may have changed the tree since.
  if (!ws.layout.validate() && style_usable(style) && area_usable(area)) {
    DockPass pass = make_dock_pass(dock_id, style, ws.layout);
    pass.viewer.body = body;
    if (ws.layout.root) {
      std::vector<bool> path;
      show_node(pass, ui, *ws.layout.root, area, path);
      ui.advance_cursor_after_rect(area);
    }
    show_floating_windows(pass, ui, ws.layout);
    const bool focused = window_focused(ctx, dock_id);
    // Both drags are handled after the drawing, as the drop target is looked up in the group areas
    // held by this frame's pass.
    handle_group_drag(pass, ctx, ws.layout, focused);
    handle_panel_drag(pass, ctx, ws.layout, focused, is_edit);
    ctx.data().insert_temp<OwnedInteractions>(owned_interactions_key(is_edit), OwnedInteractions{pass.interaction_ids});
    actions = std::move(pass.actions);
  } else {
    // With nothing drawn, a drag in progress would have no areas to drop on, so it is discarded.
    discard_interaction_state(ctx, is_edit);
  }

  end_of_frame(app, field, ws, stand_in, is_edit, actions);
  // Comes after end_of_frame, so the guard still covers a failure in there; once the workspace is
  // back it must not act again.
  give_back.dismiss();
}

}  // namespace docking
