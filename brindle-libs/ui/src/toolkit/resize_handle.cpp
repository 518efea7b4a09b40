/*
 * Runs one divider for one frame: it checks the parameters, registers the hit area, sums pointer
 * and key movement, reports the widget and then paints it. The interaction has to come first,
 * because its drag, focus and changed flags steer all later steps. The returned delta is not
 * limited to the value range, so the caller must clamp it.
 */
#include "docking/resize_handle.hpp"

#include <cmath>

#include "uitk/painter.hpp"
#include "uitk/ui.hpp"

namespace docking {

namespace {

bool finite_rect(const uitk::Rect& r) {
  return std::isfinite(r.min.x) && std::isfinite(r.min.y) && std::isfinite(r.max.x) && std::isfinite(r.max.y);
}

}  // namespace

uitk::Rect resize_grab_rect(const ResizeHandle& h) noexcept {
  const uitk::Vec2 grow = h.axis == SplitAxis::Horizontal ? uitk::Vec2{h.grab_margin, 0} : uitk::Vec2{0, h.grab_margin};
  return h.rect.expand2(grow);
}

bool resize_handle_valid(const ResizeHandle& h) noexcept {
  if (!finite_rect(h.rect) || !(h.rect.width() > 0) || !(h.rect.height() > 0)) return false;
  if (!std::isfinite(h.grab_margin) || h.grab_margin < 0 || h.grab_margin > 4096) return false;
  if (!finite_rect(resize_grab_rect(h))) return false;
  if (!std::isfinite(h.keyboard_step) || !(h.keyboard_step > 0)) return false;
  if (h.value_range) {
    const ResizeValueRange& v = *h.value_range;
    // Equal bounds pass, and the value itself may lie outside them.
    if (!std::isfinite(v.value) || !std::isfinite(v.lower) || !std::isfinite(v.upper) || v.lower > v.upper)
      return false;
  }
  return true;
}

ResizeOutcome resize_handle(uitk::Ui& ui, const ResizeHandle& h) {
  uitk::Context& ctx = ui.ctx();
  ResizeOutcome out;
  if (!resize_handle_valid(h)) {
    // Inert, but the id stays known to the toolkit.
    out.response = ctx.interact(uitk::Rect{h.rect.min, h.rect.min}, h.id, uitk::Sense::hover(), ui.layer());
    // Keeps non-finite coordinates from reaching the caller through the response.
    if (!finite_rect(out.response.rect)) out.response.rect = {};
    return out;
  }
  const bool active = ui.is_enabled();
  const uitk::Rect grab = resize_grab_rect(h).intersect(ui.clip_rect());
  // Clipping stops hidden parts from being grabbed. When nothing is left, a rectangle of zero size
  // still goes to interact under the same id.
  const uitk::Rect hit = grab.is_positive() ? grab : uitk::Rect{grab.min, grab.min};
  uitk::Response r = ctx.interact(hit, h.id, active ? uitk::Sense::drag_only() : uitk::Sense::hover(), ui.layer());
  r.enabled = active;
  const bool horizontal = h.axis == SplitAxis::Horizontal;
  float delta = 0;
  if (active) {
    // Grabbing also takes the focus, so the arrow keys can move the handle afterwards.
    if (r.drag_started) ctx.request_focus(h.id);
    if (r.dragged) {
      const uitk::Vec2 d = r.drag_delta();
      delta += horizontal ? d.x : d.y;
    }
    // Keys add to the drag: a drag of 5 and a right arrow at step 8 give 13. Opposite arrows in
    // one frame cancel out.
    if (r.has_focus) {
      // However many presses the frame holds, each direction moves one step.
      const bool back = ctx.consume_key({}, horizontal ? uitk::Key::ArrowLeft : uitk::Key::ArrowUp);
      const bool forth = ctx.consume_key({}, horizontal ? uitk::Key::ArrowRight : uitk::Key::ArrowDown);
      if (back) delta -= h.keyboard_step;
      if (forth) delta += h.keyboard_step;
    }
  }
  // Must precede mark_changed, so that an overflowing sum counts as no movement.
  if (!std::isfinite(delta)) delta = 0;
  if (delta != 0) r.mark_changed();
  out.delta = delta;

  uitk::WidgetInfo info;
  info.label = h.label;
  info.enabled = active;
  if (h.value_range && active) {
    info.type = uitk::WidgetType::Slider;
    // This is the position passed in, without this frame's delta, and the events below carry it
    // too.
    info.value = h.value_range->value;
  }
  ui.widget_info(r, info);
  if (r.changed && h.value_range) {
    uitk::OutputEvent e;
    e.kind = uitk::OutputEvent::Kind::ValueChanged;
    e.info = info;
    ctx.output_event(std::move(e));
  }
  if (r.gained_focus) {
    uitk::OutputEvent e;
    e.kind = uitk::OutputEvent::Kind::FocusGained;
    e.info = info;
    ctx.output_event(std::move(e));
  }

  if (active) {
    const bool dragged = r.dragged || ctx.is_being_dragged(h.id);
    std::optional<uitk::Color32> fill;
    // Dragging wins over focus, and focus over hover.
    if (dragged)
      fill = h.drag_color;
    else if (r.has_focus)
      fill = h.focus_color;
    else if (r.hovered)
      fill = h.hover_color;
    // Fills the visible strip only, although the pointer also reacts within the grab margin.
    if (fill) ui.painter().rect_filled(h.rect, 0, *fill);
    if (r.hovered || dragged)
      ctx.set_cursor_icon(horizontal ? uitk::CursorIcon::ResizeHorizontal : uitk::CursorIcon::ResizeVertical);
  }
  out.response = r;
  return out;
}

}  // namespace docking
