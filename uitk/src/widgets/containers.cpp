/*
 * Places content in areas, windows, panels, popups, menus, modals and grids, each of which builds
 * a Ui on a chosen layer and runs the caller's function in it. Since a size is known only once the
 * contents have run, frames are drawn from the size stored last time, and popups, modals and grids
 * ask for the pass to be discarded when it turns out different. Panels share one remaining
 * rectangle, so the order of their calls decides the layout. Popups and menus share one chain of
 * open ids with matching rectangles, which opening, closing and the outside-press test all work
 * on.
 */
#include "uitk/containers.hpp"

#include "uitk/widgets.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace uitk {

namespace {

// For areas, popups and modals the size is what the contents used last time; for windows it is the
// outer size, title bar included. The known flag is false until a position has been chosen or
// restored.
struct AreaState {
  Vec2 pos;
  Vec2 size;
  bool collapsed = false;
  bool known = false;
};

// Windows remember where they were, between runs too.
struct WindowState {
  AreaState area;
};

// Teaches the id map to save and load window state as text. Callers run it through a static local,
// so it happens once, and before they touch persisted windows.
bool register_window_state() {
  IdTypeMap::register_persisted_type<WindowState>(
      "uitk.window",
      [](const WindowState& w) {
        char buf[128];
        // Five numbers separated by spaces, for example "100 50 320 240 0" for an expanded window.
        // The reader below needs the same order and count, so both must change together.
        std::snprintf(buf, sizeof buf, "%g %g %g %g %d", w.area.pos.x, w.area.pos.y, w.area.size.x, w.area.size.y,
                      w.area.collapsed ? 1 : 0);
        return std::string(buf);
      },
      [](std::string_view t) -> std::optional<WindowState> {
        WindowState w;
        int collapsed = 0;
        // The view need not end in a zero byte, which sscanf relies on, hence the copy.
        std::string s(t);
        if (std::sscanf(s.c_str(), "%f %f %f %f %d", &w.area.pos.x, &w.area.pos.y, &w.area.size.x, &w.area.size.y,
                        &collapsed) != 5)
          return std::nullopt;
        // "nan" and "inf" are valid input for %f, so they are refused here along with negative
        // sizes. Returning nothing rejects the stored entry as a whole rather than in part.
        if (!std::isfinite(w.area.pos.x) || !std::isfinite(w.area.pos.y) || !std::isfinite(w.area.size.x) ||
            !std::isfinite(w.area.size.y) || w.area.size.x < 0 || w.area.size.y < 0)
          return std::nullopt;
        w.area.collapsed = collapsed != 0;
        // Not stored, but implied: a restored window has a place, so window() must not give it the
        // default one.
        w.area.known = true;
        return w;
      });
  return true;
}

// What the panels of the current frame have left over. The initial frame number is the largest
// possible value, so the first use does not match and starts from the full screen.
struct PanelState {
  uint64_t frame = ~0ull;
  ViewportId viewport;
  Rect available;
};

// The two lists run in parallel: rects[k] belongs to open[k]. The second may be shorter, since a
// popup has no rectangle until it has been drawn once.
struct PopupState {
  std::vector<Id> open;     // the chain: a menu, its submenu, ...
  std::vector<Rect> rects;  // their rectangles of the last frame
};

PopupState& popups(Context& ctx) { return ctx.data().get_temp_mut_or_default<PopupState>(Id::root("uitk_popups")); }

PanelState& panels(Context& ctx) {
  PanelState& p = ctx.data().get_temp_mut_or_default<PanelState>(Id::root("uitk_panels").with(ctx.viewport_id().value));
  // The first use in a new frame starts again from the whole screen; later calls in that frame see
  // what earlier panels left.
  if (p.frame != ctx.frame_nr() || p.viewport != ctx.viewport_id()) {
    p.frame = ctx.frame_nr();
    p.viewport = ctx.viewport_id();
    p.available = ctx.screen_rect();
  }
  return p;
}

Response panel(Context& ctx, std::string_view salt, Rect r, const std::function<void(Ui&)>& add) {
  Id id = Id::root(salt);
  LayerId layer{Order::Background, Id::root("uitk_panels")};
  Painter p = ctx.layer_painter(layer);
  p.rect_filled(r, 0, ctx.style().visuals.panel_fill);
  // The horizontal window margin is used on all four sides. Clipping goes to the full rectangle,
  // so contents may still paint into the margin.
  Ui ui(ctx, layer, id, r.shrink(ctx.style().spacing.window_margin.x));
  ui.set_clip_rect(r);
  add(ui);
  return ctx.interact(r, id, Sense::hover(), layer);
}

// Draws a popup frame on the foreground layer at pos and runs its contents; returns its rectangle.
Rect popup_frame(Context& ctx, Id id, Vec2 pos, float min_width, const std::function<void(Ui&)>& add) {
  LayerId layer{Order::Foreground, id};
  ctx.move_to_top(layer);
  const Style& st = ctx.style();
  // The stored size is the content's without margins, hence the two margins added wherever an
  // outer rectangle is needed.
  AreaState& a = ctx.data().get_temp_mut_or_default<AreaState>(id);
  float m = st.spacing.menu_margin;
  // Kept on the screen: a popup that would pass its right or bottom edge
  // (at its size of the last frame) moves back inside.
  const Rect screen = ctx.screen_rect();
  const Vec2 outer{std::max(a.size.x, min_width) + 2 * m, a.size.y + 2 * m};
  // On a screen 800 wide, a popup 200 wide asked for at x 700 moves to 600. One wider than the
  // screen starts at the screen's left edge, so its beginning stays visible.
  if (pos.x + outer.x > screen.max.x) pos.x = std::max(screen.min.x, screen.max.x - outer.x);
  if (pos.y + outer.y > screen.max.y) pos.y = std::max(screen.min.y, screen.max.y - outer.y);
  // Height is practically unbounded so that the contents can take what they need; min_rect() tells
  // afterwards how much that was.
  Rect content = Rect::from_min_size(pos + Vec2{m, m}, {std::max(a.size.x, min_width), 1e6f});
  Painter bg = ctx.layer_painter(layer);
  Rect last = Rect::from_min_size(pos, a.size + Vec2{2 * m, 2 * m});
  RectShape frame;
  frame.rect = last;
  frame.radius = st.visuals.menu_corner_radius;
  frame.fill = st.visuals.window_fill;
  frame.stroke = st.visuals.window_stroke;
  // Added before the contents so that it lies behind them, which is why it has to use the last
  // size.
  bg.add(frame);
  Ui ui(ctx, layer, id, content);
  ui.set_clip_rect(ctx.screen_rect());
  add(ui);
  Vec2 used = ui.min_rect().size();
  used.x = std::max(used.x, min_width);
  // The frame above was painted at the wrong size, so the pass is to be thrown away. Asking in the
  // first pass alone keeps contents whose size never settles from asking without end.
  if (used != a.size && ctx.pass_index() == 0) ctx.request_discard("popup size");
  a.size = used;
  return Rect::from_min_size(pos, used + Vec2{2 * m, 2 * m});
}

// Closes the popups when the pointer was pressed outside all of them (and outside the opener).
void close_on_outside_press(Context& ctx, Rect opener) {
  PopupState& ps = popups(ctx);
  if (!ctx.pointer().any_pressed || !ctx.pointer().press_origin) return;
  Vec2 p = *ctx.pointer().press_origin;
  // A press on the opener is left to the opener's own click handling; closing here as well would
  // let that click open the popup again.
  if (opener.contains(p)) return;
  // A press inside one popup of the chain keeps the whole chain, so using a submenu does not close
  // its parent.
  for (const Rect& r : ps.rects)
    if (r.contains(p)) return;
  ps.open.clear();
  ps.rects.clear();
}

}  // namespace

// Interaction uses the stored rectangle, a drag then moves the position, and only after that is
// the Ui built, so the contents follow the pointer in the same frame. The first call has a size of
// zero and thus nothing to grab until the contents have been measured.
Response area(Context& ctx, std::string_view salt, const AreaOptions& o, const std::function<void(Ui&)>& add) {
  Id id = Id::root(salt);
  AreaState& a = ctx.data().get_temp_mut_or_default<AreaState>(id);
  if (!a.known) {
    a.pos = o.fixed_pos.value_or(o.default_pos);
    a.known = true;
  }
  // Applied on each call, so a fixed place can be changed by the caller while the area is shown.
  if (o.fixed_pos) a.pos = *o.fixed_pos;
  LayerId layer{o.order, id};
  Rect r = Rect::from_min_size(a.pos, a.size);
  Response resp =
      ctx.interact(r, id.with("move"), o.movable && !o.fixed_pos ? Sense::drag_only() : Sense::hover(), layer);
  if (resp.dragged) a.pos += resp.drag_delta();
  Ui ui(ctx, layer, id, Rect::from_min_size(a.pos, ctx.screen_rect().size()));
  add(ui);
  a.size = ui.min_rect().size();
  resp.rect = ui.min_rect();
  return resp;
}

// Returns nothing when the caller's flag says closed, without touching the stored state, so a
// reopened window still has its old size and place. Otherwise it settles the position, draws the
// frame and title, and runs the contents unless collapsed.
std::optional<Response> window(Context& ctx, const WindowOptions& o, const std::function<void(Ui&)>& add) {
  if (o.open && !*o.open) return std::nullopt;
  static const bool registered = register_window_state();
  (void)registered;
  // The salt lets a title change, such as one holding a file name, without the window losing its
  // stored state.
  Id id = Id::root("window").with(o.id_salt.empty() ? o.title : o.id_salt);
  const Style& st = ctx.style();
  WindowState* ws = ctx.data().get_persisted<WindowState>(id);
  if (!ws) {
    ctx.data().insert_persisted<WindowState>(id, {});
    ws = ctx.data().get_persisted<WindowState>(id);
  }
  AreaState& a = ws->area;
  Rect screen = ctx.screen_rect();
  // Where the windows shown in this frame and the one before begin, and the
  // windows opened without a place of their own whose place is not settled.
  struct Corner {
    Id window;
    Vec2 pos;
    bool settled = true;
  };
  struct Shown {
    uint64_t frame = 0;
    std::vector<Corner> now, before;
    std::vector<Id> unsettled;
  };
  // Shared by all windows of the context, so that one which opens can see where the others are.
  Shown& shown = ctx.data().get_temp_mut_or_default<Shown>(Id::root("uitk_windows_shown"));
  if (shown.frame != ctx.frame_nr()) {
    // Frames without any window in between leave nothing shown before.
    shown.before = std::exchange(shown.now, {});
    if (shown.frame + 1 != ctx.frame_nr()) shown.before.clear();
    shown.frame = ctx.frame_nr();
  }
  bool settled = true;
  if (!a.known) {
    a.pos = o.default_pos;
    a.size = o.default_size;
    a.known = true;
    // Only windows at the toolkit's own default place cascade: one given a
    // place of its own opens there.
    if (o.anchor == Anchor::None && o.default_pos == WindowOptions{}.default_pos) {
      // Not moved yet: in this frame it may come before windows it should avoid. The branch for
      // unsettled windows places it next time.
      shown.unsettled.push_back(id);
      settled = false;
    }
  } else if (const auto is_this = [&](const Corner& c) { return c.window == id; };
             o.anchor == Anchor::None && std::none_of(shown.before.begin(), shown.before.end(), is_this) &&
             std::none_of(shown.now.begin(), shown.now.end(), is_this) &&
             std::find(shown.unsettled.begin(), shown.unsettled.end(), id) == shown.unsettled.end()) {
    // A window opening at a place it remembers is settled like a new one: when that place is another
    // window's, it opens down and right of it rather than exactly on top.
    shown.unsettled.push_back(id);
    settled = false;
  } else if (auto it = std::find(shown.unsettled.begin(), shown.unsettled.end(), id); it != shown.unsettled.end()) {
    // A window opened without a place of its own on another's corner moves
    // down and right of it (within the screen) in its second frame, when
    // the windows still shown are known: new windows do not hide one
    // another, and one opened as another closes takes the default place.
    shown.unsettled.erase(it);
    // Corners closer than 8 on both axes count as the same place. Unsettled windows are ignored,
    // so of two opened together at the default place the first stays, is recorded as settled, and
    // the second then moves by 24, 24.
    const auto taken = [&](Vec2 at) {
      const auto near = [&](const Corner& c) {
        return c.window != id && c.settled && std::abs(c.pos.x - at.x) < 8 && std::abs(c.pos.y - at.y) < 8;
      };
      return std::any_of(shown.now.begin(), shown.now.end(), near) ||
             std::any_of(shown.before.begin(), shown.before.end(), near);
    };
    constexpr Vec2 kCascade{24, 24};
    // The limit of 32 steps ends the search on a crowded screen, and the window then stays where
    // the last step put it.
    for (int i = 0; i < 32 && taken(a.pos); ++i) {
      a.pos += kCascade;
      // Past the right or bottom edge the cascade starts over 12, 12 from the default place. That
      // is half a step, so the new diagonal falls between the corners of the first instead of on
      // them.
      if (a.pos.x + a.size.x > screen.max.x || a.pos.y + a.size.y > screen.max.y)
        a.pos = o.default_pos + kCascade * 0.5f;
    }
  }
  // Recorded after settling, so windows drawn later in this frame avoid the new place. Anchored
  // windows are left out and do not push others away.
  if (o.anchor == Anchor::None) shown.now.push_back({id, a.pos, settled});
  if (o.anchor != Anchor::None) {
    Vec2 s = a.size;
    // Worked out again on each call from the screen and the window's size, so an anchored window
    // follows both. The default case centres it.
    switch (o.anchor) {
      case Anchor::LeftTop: a.pos = screen.min; break;
      case Anchor::RightTop: a.pos = {screen.max.x - s.x, screen.min.y}; break;
      case Anchor::LeftBottom: a.pos = {screen.min.x, screen.max.y - s.y}; break;
      case Anchor::RightBottom: a.pos = screen.max - s; break;
      default: a.pos = screen.center() - s / 2; break;
    }
    a.pos += o.anchor_offset;
  }
  LayerId layer{Order::Middle, id};
  float title_h = ctx.fonts().row_height(st.font(TextStyle::Body)) + 8;
  // Collapsing changes the drawn height alone; the stored size is kept, so expanding brings the
  // old height back.
  Rect outer = Rect::from_min_size(a.pos, {a.size.x, a.collapsed ? title_h : a.size.y});
  Painter p = ctx.layer_painter(layer);
  Response frame = ctx.interact(outer, id, Sense::click_only(), layer);
  p.rect(outer, st.visuals.window_corner_radius, st.visuals.window_fill, st.visuals.window_stroke);
  Rect title{outer.min, {outer.max.x, outer.min.y + title_h}};
  Response drag = ctx.interact(title, id.with("title"), Sense::click_and_drag(), layer);
  // The outer rectangle is already fixed for this frame, so a drag shows in the next one. An
  // anchored window ignores it, as its place is recomputed anyway.
  if (drag.dragged && o.anchor == Anchor::None) a.pos += drag.drag_delta();
  if (drag.double_clicked && o.collapsible) a.collapsed = !a.collapsed;
  p.text({title.min.x + 8 + (o.collapsible ? 14 : 0), title.center().y}, Align::Min, Align::Center, o.title,
         st.font(TextStyle::Body), st.visuals.strong_text_color());
  if (o.collapsible) {
    Rect tri = Rect::from_center_size({title.min.x + 12, title.center().y}, {8, 8});
    // The triangle is 8 wide but reacts over 14, so it can be hit without precise aim; the close
    // cross below grows from 10 to 16 in the same way.
    Response c = ctx.interact(tri.expand(3), id.with("collapse"), Sense::click_only(), layer);
    if (c.clicked()) a.collapsed = !a.collapsed;
    std::vector<Vec2> pts = a.collapsed
                                ? std::vector<Vec2>{tri.left_top(), tri.left_bottom(), {tri.max.x, tri.center().y}}
                                : std::vector<Vec2>{tri.left_top(), tri.right_top(), {tri.center().x, tri.max.y}};
    p.polygon(pts, st.visuals.text_color(), {});
  }
  if (o.open) {
    Rect close = Rect::from_center_size({title.max.x - 12, title.center().y}, {10, 10});
    Response c = ctx.interact(close.expand(3), id.with("close"), Sense::click_only(), layer);
    Stroke s{1.5f, c.hovered ? st.visuals.strong_text_color() : st.visuals.text_color()};
    p.line_segment(close.left_top(), close.right_bottom(), s);
    p.line_segment(close.right_top(), close.left_bottom(), s);
    // The window is still drawn to its end in this frame; the next call sees the flag and returns
    // early.
    if (c.clicked()) *o.open = false;
  }
  if (!a.collapsed) {
    Rect content{{outer.min.x + st.spacing.window_margin.x, title.max.y + st.spacing.window_margin.y},
                 outer.max - st.spacing.window_margin};
    Ui ui(ctx, layer, id.with("content"), content);
    // Contents larger than the window are cut at its inner edge and do not make it grow: the
    // window's size changes through the grip, not through what is inside.
    ui.set_clip_rect(content.intersect(screen));
    add(ui);
    if (o.resizable) {
      Rect grip = Rect::from_center_size(outer.max - Vec2{5, 5}, {10, 10});
      Response g = ctx.interact(grip, id.with("resize"), Sense::drag_only(), layer);
      if (g.hovered || g.dragged) ctx.set_cursor_icon(CursorIcon::ResizeNwSe);
      // Each axis stops at its own minimum, so dragging far inwards cannot turn the window inside
      // out. The new size is drawn from the next frame on.
      if (g.dragged)
        a.size = {std::max(o.min_size.x, a.size.x + g.drag_delta().x),
                  std::max(o.min_size.y, a.size.y + g.drag_delta().y)};
      p.line_segment(outer.max - Vec2{9, 2}, outer.max - Vec2{2, 9}, st.visuals.widgets.noninteractive.fg_stroke);
    }
  }
  ctx.add_widget_info(id, outer, {WidgetType::Window, true, o.title, {}, {}, {}});
  // The caller gets the response of the whole frame, with the rectangle as drawn in this frame,
  // before any drag or resize above takes effect.
  frame.rect = outer;
  return frame;
}

// The type is registered here too, since this may run before a window was ever shown. With their
// state gone, windows go back to the default position and size at their next call.
void forget_window_areas(Context& ctx) {
  static const bool registered = register_window_state();
  (void)registered;
  ctx.data().remove_all<WindowState>();
}

// The answer depends on when it is asked: panels added later in the frame are not yet taken off.
Rect available_rect(Context& ctx) { return panels(ctx).available; }

// Cuts a strip off the remaining rectangle before running the contents. With 800 by 600 left and a
// height of 30, later panels begin at y 30. A side panel called before this one would keep the
// full height, and this one would be narrower.
Response top_panel(Context& ctx, std::string_view salt, float height, const std::function<void(Ui&)>& add) {
  PanelState& ps = panels(ctx);
  Rect r{ps.available.min, {ps.available.max.x, ps.available.min.y + height}};
  ps.available.min.y = r.max.y;
  return panel(ctx, salt, r, add);
}
Response bottom_panel(Context& ctx, std::string_view salt, float height, const std::function<void(Ui&)>& add) {
  PanelState& ps = panels(ctx);
  Rect r{{ps.available.min.x, ps.available.max.y - height}, ps.available.max};
  ps.available.max.y = r.min.y;
  return panel(ctx, salt, r, add);
}
Response side_panel_left(Context& ctx, std::string_view salt, float width, const std::function<void(Ui&)>& add) {
  PanelState& ps = panels(ctx);
  Rect r{ps.available.min, {ps.available.min.x + width, ps.available.max.y}};
  ps.available.min.x = r.max.x;
  return panel(ctx, salt, r, add);
}
// Takes all that is left without reducing it, so it belongs after the other panels; a panel added
// later would overlap it.
Response central_panel(Context& ctx, const std::function<void(Ui&)>& add) {
  PanelState& ps = panels(ctx);
  Rect r = ps.available;
  return panel(ctx, "uitk_central", r, add);
}

// Replaces the whole chain, so at most one root popup is open. The rectangles go too, as they
// belong to the old chain and would wrongly shield presses.
void open_popup(Context& ctx, Id id) {
  PopupState& ps = popups(ctx);
  ps.open = {id};
  ps.rects.clear();
}
void close_popups(Context& ctx) {
  PopupState& ps = popups(ctx);
  ps.open.clear();
  ps.rects.clear();
}
bool is_popup_open(Context& ctx, Id id) {
  const auto& open = popups(ctx).open;
  return std::find(open.begin(), open.end(), id) != open.end();
}

bool any_popup_open(Context& ctx) { return !popups(ctx).open.empty(); }
void toggle_popup(Context& ctx, Id id) {
  if (is_popup_open(ctx, id))
    close_popups(ctx);
  else
    open_popup(ctx, id);
}

// Tests twice because the outside press may close the popup in between. The popup is at least as
// wide as the widget it hangs from.
void popup_below_widget(Ui& ui, Id popup_id, const Response& widget, const std::function<void(Ui&)>& add) {
  Context& ctx = ui.ctx();
  if (!is_popup_open(ctx, popup_id)) return;
  close_on_outside_press(ctx, widget.rect);
  if (!is_popup_open(ctx, popup_id)) return;
  Rect r = popup_frame(ctx, popup_id, widget.rect.left_bottom(), widget.rect.width(), add);
  PopupState& ps = popups(ctx);
  // Searched again after the contents have run, as they may have closed the popup or changed the
  // chain; a rectangle is stored only while the id is still in it.
  auto it = std::find(ps.open.begin(), ps.open.end(), popup_id);
  if (it != ps.open.end()) {
    size_t k = static_cast<size_t>(it - ps.open.begin());
    if (ps.rects.size() <= k) ps.rects.resize(k + 1);
    ps.rects[k] = r;
  }
  if (ctx.key_pressed(Key::Escape)) close_popups(ctx);
}

// Opens at a secondary click on the widget and returns whether the menu was shown in this call,
// which is still true in the frame where Escape closes it.
bool context_menu(Ui& ui, const Response& widget, const std::function<void(Ui&)>& add) {
  Context& ctx = ui.ctx();
  Id id = widget.id.with("context_menu");
  struct At {
    Vec2 pos;
  };
  if (widget.secondary_clicked()) {
    open_popup(ctx, id);
    // The click position is kept, so the menu stays put while the pointer moves into it.
    ctx.data().insert_temp<At>(id, {ctx.pointer().interact_pos()});
  }
  if (!is_popup_open(ctx, id)) return false;
  close_on_outside_press(ctx, Rect{});
  // There is no opener to exempt, so the press behind this very click may just have emptied the
  // chain. Setting it again keeps the new menu open.
  if (widget.secondary_clicked()) popups(ctx).open = {id};
  if (!is_popup_open(ctx, id)) return false;
  At* at = ctx.data().get_temp<At>(id);
  Rect r = popup_frame(ctx, id, at ? at->pos : widget.rect.center(), 120, add);
  PopupState& ps = popups(ctx);
  if (!ps.open.empty()) {
    // A context menu is the root of its chain, so its rectangle has index 0; submenus opened from
    // it store theirs behind it.
    if (ps.rects.empty()) ps.rects.resize(1);
    ps.rects[0] = r;
  }
  if (ctx.key_pressed(Key::Escape)) close_popups(ctx);
  return true;
}

void menu_bar(Ui& ui, const std::function<void(Ui&)>& add) { ui.horizontal(add); }

// Room for the tick is kept in each row, checked or not, so that the texts of a menu line up.
float menu_check_column(const Style& style) { return style.spacing.icon_width + style.spacing.icon_spacing; }

// One row of a menu, for entries and submenus alike. The highlight keeps a submenu's row marked
// while the submenu is open and the pointer has moved off the row.
Response menu_row(Ui& ui, std::string_view text, bool checked, bool submenu, bool highlighted) {
  const Style& st = ui.style();
  GalleyRef g = ui.ctx().fonts().layout_no_wrap(std::string(text), st.font(TextStyle::Button), Color32::placeholder());
  const Vec2 pad = st.spacing.button_padding;
  const float column = menu_check_column(st);
  const float arrow = submenu ? st.spacing.icon_spacing + st.spacing.icon_width / 2 : 0.0f;
  // Stretches to the menu's width so that the whole line reacts, but asks for what tick column,
  // text and arrow need, which is how the widest row sets the menu's width.
  const Vec2 size{std::max(ui.available_width(), 2 * pad.x + column + g->size().x + arrow),
                  std::max(g->size().y + 2 * pad.y, st.spacing.interact_size.y)};
  auto [rect, resp] = ui.allocate_exact_size(size, Sense::click_only());
  if (ui.is_visible()) {
    const WidgetVisuals& v = st.interact(resp.hovered, resp.is_pointer_button_down_on, resp.has_focus);
    if (resp.hovered || highlighted) ui.painter().rect_filled(rect, v.corner_radius, v.weak_bg_fill);
    const Color32 ink = v.text_color();
    if (checked) {
      const Rect box = Rect::from_center_size({rect.min.x + pad.x + st.spacing.icon_width / 2, rect.center().y},
                                              {st.spacing.icon_width, st.spacing.icon_width})
                           .shrink(3);
      ui.painter().line({{box.min.x, box.center().y}, {box.center().x, box.max.y}, {box.max.x, box.min.y}},
                        {1.5f, ink});
    }
    ui.painter().galley(Vec2{rect.min.x + pad.x + column, rect.center().y - g->size().y / 2} - g->rect.min, g, ink);
    if (submenu) {
      const float w = st.spacing.icon_width / 2;
      const Rect tri = Rect::from_center_size({rect.max.x - pad.x - w / 2, rect.center().y}, {w / 2, w});
      ui.painter().polygon({tri.left_top(), {tri.max.x, tri.center().y}, tri.left_bottom()}, ink, {});
    }
  }
  WidgetInfo info{submenu ? WidgetType::SelectableLabel : WidgetType::Button, true, std::string(text), {}, {}, {}};
  // A submenu row reports whether it is open, true or false. A plain row sets the field when
  // ticked and otherwise leaves it unset.
  if (submenu)
    info.selected = highlighted;
  else if (checked)
    info.selected = true;
  ui.widget_info(resp, std::move(info));
  return resp;
}

// Closes the menu before returning true, so the caller just acts on the choice.
bool menu_entry(Ui& ui, std::string_view text) {
  if (!menu_row(ui, text, false, false).clicked()) return false;
  close_menu(ui);
  return true;
}

// Serves as a menu bar button or, inside an open popup, as a submenu row; it tells which by
// looking for its own layer in the chain. Returns whether the menu was shown in this call.
bool menu_button(Ui& ui, std::string_view text, const std::function<void(Ui&)>& add) {
  Context& ctx = ui.ctx();
  Id id = ui.id().with("menu").with(text);
  bool open = is_popup_open(ctx, id);
  PopupState& ps = popups(ctx);
  // A menu inside an open popup is a submenu: it opens on hover, beside it.
  auto parent = std::find(ps.open.begin(), ps.open.end(), ui.layer().id);
  bool sub = parent != ps.open.end();
  // Kept as an index because changing the chain below can invalidate the iterator.
  const size_t parent_index = static_cast<size_t>(parent - ps.open.begin());
  Response b = sub ? menu_row(ui, text, false, true, open) : selectable_label(ui, open, text);
  if (sub) {
    if (b.hovered && !open) {
      // Drops whatever was open beyond the parent, then adds this one: with A and B open, hovering
      // C inside A leaves A and C. Rectangles past the new length go as well.
      ps.open.erase(parent + 1, ps.open.end());
      ps.open.push_back(id);
      ps.rects.resize(std::min(ps.rects.size(), ps.open.size()));
    }
  } else if (b.clicked()) {
    if (open)
      close_popups(ctx);
    else
      open_popup(ctx, id);
  } else if (b.hovered && !ps.open.empty() && !open) {
    // Moving along the menu bar switches the open menu.
    bool bar_menu_open = false;
    for (Id o : ps.open) bar_menu_open |= o != id;
    // Opening replaces the chain, so the neighbour's menu closes without a click. With nothing
    // open, hovering the bar does nothing.
    if (bar_menu_open && ps.open.size() >= 1) open_popup(ctx, id);
  }
  if (!is_popup_open(ctx, id)) return false;
  // A submenu leaves this to the root button, whose test already covers the rectangles of the
  // whole chain.
  if (!sub) close_on_outside_press(ctx, b.rect);
  if (!is_popup_open(ctx, id)) return false;
  Vec2 pos = b.rect.left_bottom();
  if (sub) {
    // Beside the parent menu, its first row level with this one; at the
    // parent's left when it would pass the screen's right edge.
    const PopupState& now = popups(ctx);
    // The parent stores its rectangle after its contents have run, so this is the one from last
    // time. If there is none yet, the row itself stands in.
    const Rect beside = parent_index < now.rects.size() ? now.rects[parent_index] : b.rect;
    const float m = ctx.style().spacing.menu_margin;
    // The minimum of 100 must match the one passed to popup_frame below, or the side would be
    // chosen for a different width than the one drawn.
    const float width = std::max(ctx.data().get_temp_mut_or_default<AreaState>(id).size.x, 100.0f) + 2 * m;
    // popup_frame adds the margin above its contents, so it is taken off here to bring the first
    // row level.
    pos = {beside.max.x, b.rect.min.y - m};
    const Rect screen = ctx.screen_rect();
    // With a screen 800 wide, a parent from 650 to 780 and a width of 120, the right side would
    // end at 900, so the submenu starts at 530.
    if (pos.x + width > screen.max.x) pos.x = std::max(screen.min.x, beside.min.x - width);
  }
  Rect r = popup_frame(ctx, id, pos, 100, add);
  PopupState& ps2 = popups(ctx);
  auto it = std::find(ps2.open.begin(), ps2.open.end(), id);
  if (it != ps2.open.end()) {
    size_t k = static_cast<size_t>(it - ps2.open.begin());
    if (ps2.rects.size() <= k) ps2.rects.resize(k + 1);
    ps2.rects[k] = r;
  }
  if (ctx.key_pressed(Key::Escape)) close_popups(ctx);
  return true;
}

// Draws the closed box with the current choice and hangs the list below it. The click is handled
// first, so the list appears in the same frame.
bool combo_box(Ui& ui, std::string_view salt, std::string_view selected_text, const std::function<void(Ui&)>& add) {
  Context& ctx = ui.ctx();
  const Style& st = ui.style();
  Id id = ui.id().with("combo").with(salt);
  GalleyRef g =
      ctx.fonts().layout_no_wrap(std::string(selected_text), st.font(TextStyle::Button), Color32::placeholder());
  // The style's width is a minimum: a long choice widens the box, and the extra 16 keeps the text
  // clear of the arrow.
  Vec2 size{std::max(st.spacing.combo_width, g->size().x + 2 * st.spacing.button_padding.x + 16),
            st.spacing.interact_size.y};
  auto [rect, resp] = ui.allocate_exact_size(size, Sense::click_only());
  if (resp.clicked()) {
    if (is_popup_open(ctx, id))
      close_popups(ctx);
    else
      open_popup(ctx, id);
  }
  if (ui.is_visible()) {
    const WidgetVisuals& v = st.interact(resp.hovered, resp.is_pointer_button_down_on, resp.has_focus);
    ui.painter().rect(rect.expand(v.expansion), v.corner_radius, v.weak_bg_fill, v.bg_stroke);
    ui.painter().galley({rect.min.x + st.spacing.button_padding.x, rect.center().y - g->size().y / 2}, g,
                        v.text_color());
    Rect tri = Rect::from_center_size({rect.max.x - 9, rect.center().y}, {8, 5});
    ui.painter().polygon({tri.left_top(), tri.right_top(), {tri.center().x, tri.max.y}}, v.text_color(), {});
  }
  ui.widget_info(resp, {WidgetType::ComboBox, true, std::string(selected_text), {}, {}, {}});
  // Read before the list runs, so the result is still true in the frame where a choice or an
  // outside press closes it.
  bool open = is_popup_open(ctx, id);
  popup_below_widget(ui, id, resp, add);
  return open;
}

Response selectable_value_impl(Ui& ui, bool selected, std::string_view text) {
  return selectable_label(ui, selected, text);
}

void hover_text(Ui& ui, const Response& widget, std::string_view text) {
  if (!widget.hovered || ui.ctx().pointer().primary_down()) return;
  Context& ctx = ui.ctx();
  // A click closes the widget's hover text (it may have opened a popup or a
  // window there) until the pointer has left the widget.
  struct Closed {
    Id widget;
    uint64_t frame = 0;
  };
  Closed& closed = ctx.data().get_temp_mut_or_default<Closed>(Id::root("uitk_hover_text_closed"));
  // One record for the context is enough, as it concerns the widget under the pointer.
  if (widget.clicked() || widget.secondary_clicked()) closed = {widget.id, ctx.frame_nr()};
  // Renewed on each hovered frame, so the text stays away however long the pointer rests. Clicked
  // in frame 10 and hovered until 12, it shows again on a return in frame 15, because 12 + 1 is
  // less than 15.
  if (closed.widget == widget.id && closed.frame + 1 >= ctx.frame_nr()) {
    closed.frame = ctx.frame_nr();
    return;
  }
  // Under an open popup no hover text shows; inside one, the popups opened
  // from it stay above the text.
  const PopupState& ps = popups(ctx);
  const auto own = std::find(ps.open.begin(), ps.open.end(), ui.layer().id);
  if (!ps.open.empty() && own == ps.open.end()) return;
  Vec2 at = ctx.pointer().interact_pos() + Vec2{12, 16};
  Id id = widget.id.with("hover_text");
  // Text for a widget inside a popup joins the popups' own order, so that it can be placed between
  // two of them below.
  LayerId layer{ps.open.empty() ? Order::Tooltip : Order::Foreground, id};
  const Style& st = ctx.style();
  GalleyRef g = ctx.fonts().layout(std::string(text), st.font(TextStyle::Body), Color32::placeholder(), 300);
  // The growth by 4 is the padding, matched by the offset of the text below.
  Rect r = Rect::from_min_size(at, g->size()).expand(4).moved_inside(ctx.screen_rect());
  Painter p = ctx.layer_painter(layer);
  p.rect(r, 4, st.visuals.window_fill, st.visuals.window_stroke);
  p.galley(r.min + Vec2{4, 4}, g, st.visuals.text_color());
  if (own != ps.open.end()) {
    ctx.move_to_top(layer);
    // Raising the text put it above the whole chain, so the popups opened from this one are raised
    // again, in order, to end up above it.
    for (auto later = own + 1; later != ps.open.end(); ++later) ctx.move_to_top({Order::Foreground, *later});
  }
}

// Shows a box over a dimmed screen. The returned response belongs to the backdrop, so a caller can
// notice clicks beside the box, while its rectangle is replaced by that of the box.
Response modal(Context& ctx, std::string_view salt, const std::function<void(Ui&)>& add, Vec2 offset,
               uint8_t backdrop_alpha) {
  Id id = Id::root(salt);
  LayerId backdrop{Order::Foreground, id.with("backdrop")};
  LayerId layer{Order::Foreground, id};
  // The backdrop is raised first and the box second; the other way round the backdrop would cover
  // the box.
  ctx.move_to_top(backdrop);
  ctx.move_to_top(layer);
  ctx.set_modal_layer(layer);
  Rect s = ctx.screen_rect();
  ctx.layer_painter(backdrop).rect_filled(s, 0, Color32{0, 0, 0, backdrop_alpha});
  Response blocker = ctx.interact(s, id.with("blocker"), Sense::click_and_drag(), backdrop);
  const Style& st = ctx.style();
  AreaState& a = ctx.data().get_temp_mut_or_default<AreaState>(id);
  Vec2 size = a.size;
  Rect box = Rect::from_center_size(s.center() + offset, size + st.spacing.window_margin * 2);
  // A box too tall for the screen keeps its top visible: 700 high on a screen of 600, centred, it
  // would start at -50 and is moved to 0.
  if (box.min.y < s.min.y) box = box.translate({0, s.min.y - box.min.y});
  ctx.layer_painter(layer).rect(box, st.visuals.window_corner_radius, st.visuals.window_fill, st.visuals.window_stroke);
  Ui ui(ctx, layer, id, Rect::from_min_size(box.min + st.spacing.window_margin, s.size()));
  add(ui);
  Vec2 used = ui.min_rect().size();
  if (used != a.size && ctx.pass_index() == 0) ctx.request_discard("modal size");
  a.size = used;
  blocker.rect = box;
  return blocker;
}

// Cells are placed by the column widths of the last run while the new ones are measured, since a
// column's width is known only after its last row. The first run has none and puts columns just a
// spacing apart; the destructor then asks for another pass.
Grid::Grid(Ui& ui, std::string_view salt, bool striped)
    : ui_(&ui), id_(ui.id().with("grid").with(salt)), striped_(striped) {
  if (auto* w = ui.ctx().data().get_temp<std::vector<float>>(id_)) prev_ = *w;
  if (auto* h = ui.ctx().data().get_temp<std::vector<float>>(id_.with("rows"))) prev_rows_ = *h;
  origin_ = ui.cursor();
}

void Grid::cell(const std::function<void(Ui&)>& add) {
  const Style& st = ui_->style();
  // Every second row is striped, behind its cells, at the size the row had in the last frame.
  if (col_ == 0 && striped_ && row_ % 2 == 1 && row_ < prev_rows_.size() && ui_->is_visible()) {
    float w = 0;
    for (float x : prev_) w += x + st.spacing.item_spacing.x;
    ui_->painter().rect_filled({{origin_.x, origin_.y + y_}, {origin_.x + w, origin_.y + y_ + prev_rows_[row_]}}, 0,
                               st.visuals.faint_bg_color);
  }
  float x = origin_.x;
  // With stored widths 40 and 60 and a spacing of 8, the third column begins 116 right of the
  // origin.
  for (size_t c = 0; c < col_; c++) x += (c < prev_.size() ? prev_[c] : 0) + st.spacing.item_spacing.x;
  if (col_ >= widths_.size()) widths_.resize(col_ + 1, 0);
  Rect max{{x, origin_.y + y_}, {ui_->max_rect().max.x, origin_.y + y_ + 1e6f}};
  // Top-down: a row laid out left to right would centre its widgets on the cell's unbounded height.
  Ui c = ui_->child(max, Layout::top_down());
  add(c);
  widths_[col_] = std::max(widths_[col_], c.min_rect().width());
  row_h_ = std::max(row_h_, c.min_rect().height());
  col_++;
}

// Raises the widths being measured, so it takes effect in the next run, as placement uses the
// stored ones. Wider cells still win.
void Grid::min_widths(std::span<const float> widths) {
  if (widths_.size() < widths.size()) widths_.resize(widths.size(), 0);
  for (size_t c = 0; c < widths.size(); ++c) widths_[c] = std::max(widths_[c], widths[c]);
}

// The row's height is that of its tallest cell. Calling this without any cell adds an empty row
// that still costs one spacing.
void Grid::end_row() {
  const Style& st = ui_->style();
  rows_.push_back(row_h_);
  y_ += row_h_ + st.spacing.item_spacing.y;
  row_h_ = 0;
  col_ = 0;
  row_++;
}

// Finishing happens here, so the parent Ui must outlive the grid, and widgets meant to follow it
// belong after its scope. A last row left open is closed first.
Grid::~Grid() {
  if (col_ > 0) end_row();
  float w = 0;
  for (float x : widths_) w += x + ui_->style().spacing.item_spacing.x;
  // The spacing after the last row is taken off again; the lower bound of zero covers a grid
  // without rows.
  ui_->advance_cursor_after_rect(
      Rect::from_min_size(origin_, {w, std::max(0.0f, y_ - ui_->style().spacing.item_spacing.y)}));
  // Row heights matter just for the stripes, so a plain grid ignores changes in them. After the
  // first pass a repaint is asked for instead, which puts the correction into a later frame.
  if (widths_ != prev_ || (striped_ && rows_ != prev_rows_)) {
    if (ui_->ctx().pass_index() == 0) {
      ui_->ctx().request_discard("grid columns");
    } else {
      ui_->ctx().request_repaint();
    }
  }
  // Stored after the comparison, which needs the old values; the next grid with this id reads them
  // in its constructor.
  ui_->ctx().data().insert_temp<std::vector<float>>(id_, widths_);
  ui_->ctx().data().insert_temp<std::vector<float>>(id_.with("rows"), rows_);
}

}  // namespace uitk
