// What the user touches in a dock: the tab bar of a group with its tabs,
// overflow button and (floating) move handle, the panel menu, the panel body
// area, and bodies that scroll over a working minimum.

#include <algorithm>
#include <cmath>

#include "docking/geometry.hpp"
#include "ui/docking/dock_area_state.hpp"
#include "ui/docking/dock_render.hpp"
#include "uitk/containers.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"

namespace docking {

namespace {

// Draws a tab group from its header down to the panel body and turns the user's input into queued
// actions. show_tab_header reserves room for the move handle and the viewer's extras, fits the
// tabs into the rest and puts the others in an overflow menu. It then records a drop area, which
// drop_target can search, and draws the active body. show_tab is shared with the stack code, and
// it leaves a started drag in the context's temporary data. Permissions come from the panel policy
// and are asked for again on each pass.
constexpr float kMoveHandleWidth = 12;
constexpr float kTabPadding = 24;
constexpr float kTabMinWidth = 40;
constexpr float kOverflowWidth = 22;
constexpr float kFloatOffset = 24;

// One line of a dock menu: its text in the style's text colour, a hover
// fill, and a menu button for assistive technology.
uitk::Response dock_menu_item(DockPass& pass, uitk::Ui& ui, std::string_view text) {
  uitk::Painter& p = ui.painter();
  uitk::GalleyRef g =
      p.layout_no_wrap(std::string(text), ui.style().font(uitk::TextStyle::Body), pass.style.text_color);
  const uitk::Vec2 pad = ui.style().spacing.button_padding;
  // The row fills the width the menu offers, so hovering and clicking work beside the text as
  // well; height never falls below the toolkit's interaction size.
  const float w = std::max(g->size().x + 2 * pad.x, ui.available_width());
  const float h = std::max(g->size().y + 2 * pad.y, ui.style().spacing.interact_size.y);
  auto [rect, r] = ui.allocate_exact_size({w, h}, uitk::Sense::click_only());
  if (r.hovered) p.rect_filled(rect, 2, pass.style.active_tab_fill);
  p.galley({rect.min.x + pad.x, rect.center().y - g->size().y / 2}, g, pass.style.text_color);
  ui.widget_info(r, {uitk::WidgetType::Button, r.enabled, std::string(text), {}, {}, {}});
  return r;
}

uitk::Rect screen_of(uitk::Ui& ui) { return ui.ctx().screen_rect(); }

WindowRect window_rect_of(const uitk::Rect& r) { return {r.min.x, r.min.y, r.width(), r.height()}; }

// Entries appear only where the policy allows them, after any the viewer adds. Choosing one queues
// an action and closes the menu; the layout stays as it is during this pass.
void panel_menu(DockPass& pass, uitk::Ui& menu, Panel panel, uitk::Rect area) {
  const PanelPolicy policy = pass.panel_policy_of(panel);
  if (pass.viewer.menu_extras) pass.viewer.menu_extras(panel, menu);
  if (policy.can_move && policy.can_float) {
    if (dock_menu_item(pass, menu, pass.menu_text(panel, pass.style.float_label)).clicked()) {
      // The new window opens 24 units right of and below the place the panel came from, so it is
      // seen to have come loose, and is then moved inside the screen.
      const uitk::Rect moved = clamp_rect_inside(area.translate({kFloatOffset, kFloatOffset}), screen_of(menu));
      pass.actions.push_back(Action::Float{panel, window_rect_of(moved)});
      uitk::close_menu(menu);
    }
  }
  if (policy.can_move) {
    uitk::menu_button(menu, pass.menu_text(panel, pass.style.move_label), [&](uitk::Ui& sub) {
      // The layout pointer is optional in the pass; without it the submenu opens with no targets.
      if (!pass.layout) return;
      for (Panel other : panels(*pass.layout)) {
        // Moving here means joining another panel's tabs, so only panels that share tabs are
        // offered as targets.
        if (other == panel || !pass.panel_policy_of(other).can_share_tabs) continue;
        if (panel_menu_entry(pass, sub, other).clicked()) {
          pass.actions.push_back(Action::Move{panel, other, TabPlacement{}});
          uitk::close_menu(sub);
        }
      }
    });
  }
  if (policy.can_close) {
    if (dock_menu_item(pass, menu, pass.menu_text(panel, pass.style.close_label)).clicked()) {
      pass.actions.push_back(Action::Close{panel});
      uitk::close_menu(menu);
    }
  }
}

}  // namespace

uitk::Response panel_menu_entry(DockPass& pass, uitk::Ui& ui, Panel panel) {
  return dock_menu_item(pass, ui, pass.tab_label(panel));
}

uitk::Response show_tab(DockPass& pass, uitk::Ui& ui, Panel panel, uitk::Rect tab, bool selected, uitk::Rect area) {
  const DockStyle& st = pass.style;
  const PanelPolicy policy = pass.panel_policy_of(panel);
  const std::string label = pass.tab_label(panel);
  const uitk::Id id = dock_widget_id(pass.dock_id, "tab", panel);
  pass.record_interaction(id);
  // A panel that may not move does not sense drags at all, so the drag branch below cannot start
  // for it.
  const uitk::Sense sense = policy.can_move ? uitk::Sense::click_and_drag() : uitk::Sense::click_only();
  uitk::Response r = ui.interact(tab, id, sense);
  ui.widget_info(r, {uitk::WidgetType::SelectableLabel, r.enabled, label, selected, {}, {}});

  // Clipping to the tab keeps a long centred label from running over its neighbours.
  uitk::Painter p = ui.painter().with_clip_rect(tab);
  p.rect_filled(tab, 0, selected || r.hovered ? st.active_tab_fill : st.tab_bar_fill);
  p.text(tab.center(), uitk::Align::Center, uitk::Align::Center, label, st.tab_font,
         selected ? st.text_color : st.weak_text_color);
  // The ring sits 2 units inside each edge, so a tab of 4 or less would leave nothing to draw. The
  // stroke is also held to half of the shorter side.
  if (r.has_focus && tab.width() > 4 && tab.height() > 4) {
    const uitk::Rect inner = tab.shrink(2);
    p.rect_stroke(inner, 0, {std::min(1.0f, std::min(inner.width(), inner.height()) / 2), st.accent_color});
  }

  if (r.clicked()) pass.actions.push_back(Action::Activate{panel});
  if (policy.can_move && r.drag_started) {
    uitk::Context& ctx = ui.ctx();
    // A drag can be recognised after the pointer has already travelled, so the place of the press
    // is preferred to the current position.
    const uitk::Vec2 press = ctx.pointer().press_origin.value_or(ctx.pointer().interact_pos());
    PanelDrag drag;
    drag.panel = panel;
    drag.press = press;
    drag.start_rect = area;
    const uitk::Vec2 off = press - area.min;
    // Records where in the area the panel was grabbed: a press at (130, 40) in an area starting at
    // (100, 30) gives (30, 10). The inner max keeps the upper bound from falling below 0, which
    // std::clamp does not allow.
    drag.grab_offset = {std::clamp(off.x, 0.0f, std::max(area.width(), 0.0f)),
                        std::clamp(off.y, 0.0f, std::max(area.height(), 0.0f))};
    // One slot per dock, keyed by the dock id, so a new drag replaces an older record.
    ctx.data().insert_temp<PanelDrag>(pass.dock_id.with("drag"), drag);
  }
  uitk::context_menu(ui, r, [&](uitk::Ui& menu) { panel_menu(pass, menu, panel, area); });
  return r;
}

void show_panel_body(DockPass& pass, uitk::Ui& ui, Panel panel, uitk::Rect rect) {
  if (!valid_rect(rect)) return;
  ui.painter().rect_filled(rect, 0, pass.style.body_fill);
  uitk::Ui body(ui.ctx(), ui.layer(), dock_widget_id(pass.dock_id, "body", panel), rect, uitk::Layout::top_down());
  // Clips to the parent's clip as well as the body, so a partly hidden dock does not let its
  // panels paint outside.
  body.set_clip_rect(rect.intersect(ui.clip_rect()));
  if (pass.viewer.body) pass.viewer.body(panel, body);
}

void show_tab_header(DockPass& pass, uitk::Ui& ui, std::span<const Panel> group, std::size_t active, uitk::Rect rect,
                     bool floating) {
  // This also covers an empty group, for which any active index is out of range. Everything below
  // may index group[0] and group[active].
  if (active >= group.size() || !valid_rect(rect)) return;
  const DockStyle& st = pass.style;
  const Panel active_panel = group[active];
  // A lone panel with no permissions gets the whole rectangle and no tab bar. Its area is still
  // recorded, without a header or tab sharing, so other panels can be docked at its sides.
  if (group.size() == 1 && [&] {
        const PanelPolicy p = pass.panel_policy_of(group[0]);
        return !p.can_move && !p.can_float && !p.can_close && !p.can_share_tabs;
      }()) {
    show_panel_body(pass, ui, group[0], rect);
    pass.group_areas.push_back(GroupArea{{}, rect, std::nullopt, !floating, false, group[0]});
    return;
  }
  uitk::Context& ctx = ui.ctx();
  const float header_bottom = std::min(rect.min.y + st.tab_bar_height, rect.max.y);
  const uitk::Rect header{rect.min, {rect.max.x, header_bottom}};
  ui.painter().rect_filled(header, 0, st.tab_bar_fill);

  float tabs_start = rect.min.x;
  if (floating) {
    const uitk::Rect handle{rect.min, {std::min(rect.min.x + kMoveHandleWidth, rect.max.x), header_bottom}};
    tabs_start = handle.max.x;
    // Keyed by the group's first panel, which is also the panel the MoveFloating action names to
    // identify the group.
    const uitk::Id id = dock_widget_id(pass.dock_id, "move-group", group[0]);
    pass.record_interaction(id);
    uitk::Response r = ui.interact(handle, id, uitk::Sense::drag_only());
    ui.widget_info(r, {uitk::WidgetType::Button, r.enabled, st.move_label, {}, {}, {}});
    if (r.hovered) ctx.set_cursor_icon(uitk::CursorIcon::Grab);
    // One panel that may not move holds the whole group in place, though the handle is still
    // drawn.
    const bool all_move = std::ranges::all_of(group, [&](Panel p) { return pass.panel_policy_of(p).can_move; });
    const uitk::Id key = pass.dock_id.with("group-drag");
    if (all_move && r.drag_started) {
      GroupDrag drag;
      drag.first_panel = group[0];
      drag.press = ctx.pointer().press_origin.value_or(ctx.pointer().interact_pos());
      drag.start_rect = rect;
      ctx.data().insert_temp<GroupDrag>(key, drag);
    }
    // The move needs the record stored when the drag began, so a drag that never went through the
    // branch above has no effect.
    if (all_move && r.dragged && ctx.data().get_temp<GroupDrag>(key) && ctx.pointer().primary_down() &&
        !ctx.key_pressed(uitk::Key::Escape)) {
      const uitk::Vec2 d = ctx.pointer().delta;
      if (d.x != 0 || d.y != 0) {
        // Moves by this frame's pointer delta from the rectangle just drawn: a group at (100, 80)
        // with a delta of (5, -3) asks for (105, 77), then is kept on screen.
        const uitk::Rect moved = clamp_rect_inside(rect.translate(d), ctx.screen_rect());
        pass.actions.push_back(Action::MoveFloating{group[0], window_rect_of(moved)});
      }
    }
    const float mid_x = handle.center().x, mid_y = header.center().y;
    ui.painter().line_segment({mid_x, mid_y - 5}, {mid_x, mid_y + 5}, st.separator);
  }

  float extras = 0;
  if (pass.viewer.header_extras_width) {
    const float w = pass.viewer.header_extras_width(group, active_panel, floating);
    // The viewer's width is held to the room right of the handle, and a non-finite answer counts
    // as no extras. Without this the tab width worked out below could be wrong or negative.
    extras = std::isfinite(w) ? std::clamp(w, 0.0f, std::max(rect.max.x - tabs_start, 0.0f)) : 0.0f;
  }
  if (extras > 0 && pass.viewer.header_extras) {
    const uitk::Rect er{{rect.max.x - extras, rect.min.y}, {rect.max.x, header_bottom}};
    uitk::Ui extra(ctx, ui.layer(), dock_widget_id(pass.dock_id, "header", active_panel), er,
                   uitk::Layout::left_to_right());
    extra.set_clip_rect(er.intersect(ui.clip_rect()));
    pass.viewer.header_extras(group, active_panel, floating, extra);
  }

  std::vector<float> widths;
  widths.reserve(group.size());
  // Widths stay in group order because the fit refers to tabs by index.
  for (Panel p : group)
    widths.push_back(ui.painter().layout_no_wrap(pass.tab_label(p), st.tab_font, st.text_color)->size().x +
                     kTabPadding);
  // The tabs get what the handle and extras leave: a floating group 400 wide with 60 of extras has
  // 400 - 60 - 12 = 328.
  const TabFit fit =
      fit_tabs(widths, active, std::max(rect.max.x - extras - tabs_start, 0.0f), kTabMinWidth, kOverflowWidth);

  GroupArea area;
  area.rect = rect;
  // The header starts after the move handle, so a drop over the handle is not treated as a
  // position between tabs.
  area.header = uitk::Rect{{tabs_start, rect.min.y}, {rect.max.x, header_bottom}};
  area.docked = !floating;
  // The active panel alone decides whether the group accepts another tab.
  area.can_share_tabs = pass.panel_policy_of(active_panel).can_share_tabs;
  area.panel = active_panel;
  float x = tabs_start;
  for (const auto& [index, width] : fit.visible) {
    const uitk::Rect tab{{x, rect.min.y}, {x + width, header_bottom}};
    // The whole group's rectangle is passed as the area, so a dragged tab starts with the size of
    // the group and not of the tab.
    show_tab(pass, ui, group[index], tab, index == active, rect);
    area.tabs.emplace_back(group[index], tab);
    x += width;
  }
  if (!fit.overflow.empty() && fit.overflow_width > 0) {
    const uitk::Rect button{{x, rect.min.y}, {x + fit.overflow_width, header_bottom}};
    const uitk::Id id = dock_widget_id(pass.dock_id, "overflow", active_panel);
    pass.record_interaction(id);
    uitk::Response r = ui.interact(button, id, uitk::Sense::click_only());
    ui.widget_info(r, {uitk::WidgetType::Button, r.enabled, st.overflow_label, {}, {}, {}});
    ui.painter().text(button.center(), uitk::Align::Center, uitk::Align::Center, "\u2026", st.tab_font, st.text_color);
    const uitk::Id popup = id.with("menu");
    if (r.clicked()) uitk::open_popup(ctx, popup);
    uitk::popup_below_widget(ui, popup, r, [&](uitk::Ui& menu) {
      // Tabs that did not fit are reached here; choosing one queues the same Activate action as a
      // click on a visible tab.
      for (std::size_t index : fit.overflow) {
        if (panel_menu_entry(pass, menu, group[index]).clicked()) {
          pass.actions.push_back(Action::Activate{group[index]});
          uitk::close_menu(menu);
        }
      }
    });
  }
  // Hidden tabs are listed too, with an empty rectangle. drop_target needs them to see that a
  // dragged panel already belongs to this group and to pick another panel as anchor.
  for (std::size_t i = 0; i < group.size(); ++i)
    if (std::ranges::none_of(fit.visible, [&](const auto& v) { return v.first == i; }))
      area.tabs.emplace_back(group[i], uitk::Rect::nothing());
  pass.group_areas.push_back(std::move(area));

  show_panel_body(pass, ui, active_panel, {{rect.min.x, header_bottom}, rect.max});
  // Drawn after the body so that the panel's fill does not cover the outline.
  ui.painter().rect_stroke(rect, 0, st.separator);
}

// Calls content directly when the area is large enough on both axes. Otherwise content gets a
// larger child ui that is clipped to the area and shifted by a scroll offset kept between frames.
void minimum_body(uitk::Ui& ui, float least_width, float least_height, const std::function<void(uitk::Ui&)>& content) {
  const uitk::Rect area = ui.max_rect();
  if (area.width() >= least_width && area.height() >= least_height) {
    content(ui);
    return;
  }
  // A scroll area in both directions over a content of the larger size.
  struct MinimumBodyScroll {
    uitk::Vec2 offset;
  };
  uitk::Context& ctx = ui.ctx();
  const uitk::Id id = ui.make_id("minimum-body");
  MinimumBodyScroll& st = ctx.data().get_temp_mut_or_default<MinimumBodyScroll>(id);
  // Each axis grows by itself: an area of 300 by 500 with a minimum of 420 by 260 gives 420 by
  // 500, which scrolls sideways by up to 120 and not at all vertically.
  const uitk::Vec2 size{std::max(area.width(), least_width), std::max(area.height(), least_height)};
  const uitk::Response hover = ui.interact(area, id, uitk::Sense::hover());
  if (hover.contains_pointer) {
    const uitk::Vec2 d = ctx.scroll_delta();
    // Holding shift swaps the axes, so an ordinary vertical wheel can scroll sideways.
    st.offset -= ctx.modifiers().shift ? uitk::Vec2{d.y, d.x} : d;
  }
  auto clamp_axis = [](float v, float limit) {
    return std::isfinite(v) ? std::clamp(v, 0.0f, std::max(limit, 0.0f)) : 0.0f;
  };
  // Clamped on each pass that scrolls, not only after wheel input, so an offset that is too large
  // after the area has grown is pulled back. A non-finite offset restarts at 0.
  st.offset = {clamp_axis(st.offset.x, size.x - area.width()), clamp_axis(st.offset.y, size.y - area.height())};
  const uitk::Rect inner = uitk::Rect::from_min_size(area.min - st.offset, size);
  uitk::Ui child(ctx, ui.layer(), id.with("content"), inner, uitk::Layout::top_down());
  child.set_clip_rect(area.intersect(ui.clip_rect()));
  content(child);
  // The parent moves on by the visible area and not by the larger content, so what follows is not
  // pushed away.
  ui.advance_cursor_after_rect(area);
}

}  // namespace docking
