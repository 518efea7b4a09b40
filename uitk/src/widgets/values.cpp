/*
 * Number formatting, the mapping between slider positions and values, and the slider and
 * drag_value widgets built on them. Each widget lays itself out, applies this frame's input to the
 * caller's value, marks the response as changed if the value differs, then paints, so the new
 * number shows in the same frame. The double versions do the work and the float and int ones
 * convert around them. drag_value has a second mode, typed entry, which lasts as long as a
 * DragEntry is stored under its id.
 */
#include "uitk/values.hpp"

#include "uitk/text_edit.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace uitk {

std::string format_value(double v, bool integer, int decimals, const std::string& prefix, const std::string& suffix) {
  char buf[64];
  if (!std::isfinite(v))
    std::snprintf(buf, sizeof buf, "%s", std::isnan(v) ? "NaN" : v > 0 ? "inf" : "-inf");
  else if (integer)
    std::snprintf(buf, sizeof buf, "%.0f", std::round(v));
  else
    std::snprintf(buf, sizeof buf, "%.*f", std::clamp(decimals, 0, 12), v);
  return prefix + buf + suffix;
}

double slider_fraction(double value, double min, double max, bool logarithmic) {
  // Written as a negation so that NaN limits also end here, along with an empty or reversed range
  // that would divide by zero or less.
  if (!(max > min) || !std::isfinite(value)) return 0;
  value = std::clamp(value, min, max);
  // Equal ratios take equal distances: from 1 to 1000, the value 10 lies at log 10 / log 1000 =
  // 1/3. A minimum of zero or below has no logarithm and falls through to the linear form.
  if (logarithmic && min > 0) return std::log(value / min) / std::log(max / min);
  return (value - min) / (max - min);
}

// The inverse of slider_fraction for a proper range. Fractions outside 0 to 1 are clamped, and one
// that is not finite gives min, so callers may pass a raw pointer position.
double slider_value(double fraction, double min, double max, bool logarithmic) {
  fraction = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
  if (logarithmic && min > 0 && max > min) return min * std::pow(max / min, fraction);
  return min + fraction * (max - min);
}

Response slider(Ui& ui, double& value, double min, double max, const SliderOptions& o) {
  const Style& st = ui.style();
  float w = o.width > 0 ? o.width : st.spacing.slider_width;
  float h = st.spacing.interact_size.y;
  std::string shown = format_value(value, o.integer, o.decimals, o.prefix, o.suffix);
  GalleyRef label = ui.ctx().fonts().layout_no_wrap(shown + (o.text.empty() ? "" : "  " + o.text),
                                                    st.font(TextStyle::Body), Color32::placeholder());
  Rect r = ui.allocate_space({w + st.spacing.item_spacing.x + label->size().x, h});
  // Only the rail takes input; the label to its right is part of the allocated space but not of
  // the response's rect.
  Rect rail{r.min, {r.min.x + w, r.max.y}};
  Id id = ui.next_auto_id();
  Response resp = ui.interact(rail, id, Sense::click_and_drag());
  float knob = h / 2;
  // The knob's centre stays half a row height inside each end. With a rail of 100 and a height of
  // 20 it travels from 10 to 90, so a pointer at 50 means 0.5.
  float x0 = rail.min.x + knob, x1 = rail.max.x - knob;
  double old = value;
  if ((resp.dragged || resp.clicked()) && resp.interact_pointer_pos && x1 > x0) {
    double f = (resp.interact_pointer_pos->x - x0) / (x1 - x0);
    value = slider_value(f, min, max, o.logarithmic);
    if (o.integer) value = std::round(value);
  }
  if (resp.has_focus) {
    double step = o.integer ? 1 : (max - min) / 100;
    if (ui.ctx().key_pressed(Key::ArrowRight) || ui.ctx().key_pressed(Key::ArrowUp))
      value = std::min(max, value + step);
    if (ui.ctx().key_pressed(Key::ArrowLeft) || ui.ctx().key_pressed(Key::ArrowDown))
      value = std::max(min, value - step);
  }
  if (value != old) resp.mark_changed();
  if (ui.is_visible()) {
    const WidgetVisuals& v = st.interact(resp.hovered, resp.dragged, resp.has_focus);
    // Clamped for drawing only: a value outside the range keeps its number in the label until
    // input changes it.
    float f = static_cast<float>(slider_fraction(value, min, max, o.logarithmic));
    float cx = x0 + f * (x1 - x0);
    Rect track = Rect::from_center_size({rail.center().x, rail.center().y}, {rail.width(), h / 4});
    ui.painter().rect_filled(track, h / 8, st.visuals.extreme_bg_color);
    ui.painter().rect_filled({track.min, {cx, track.max.y}}, h / 8, st.visuals.selection.bg_fill);
    ui.painter().circle({cx, rail.center().y}, knob - 1 + v.expansion, v.bg_fill, v.fg_stroke);
    GalleyRef g = ui.ctx().fonts().layout_no_wrap(
        format_value(value, o.integer, o.decimals, o.prefix, o.suffix) + (o.text.empty() ? "" : "  " + o.text),
        st.font(TextStyle::Body), Color32::placeholder());
    ui.painter().galley({rail.max.x + st.spacing.item_spacing.x, r.center().y - g->size().y / 2}, g,
                        st.visuals.text_color());
  }
  WidgetInfo info{WidgetType::Slider, true, o.text, {}, value, {}};
  ui.widget_info(resp, std::move(info));
  return resp;
}

Response slider(Ui& ui, float& value, float min, float max, const SliderOptions& o) {
  double v = value;
  Response r = slider(ui, v, min, max, o);
  value = static_cast<float>(v);
  return r;
}

namespace {
// Text being typed into a drag_value, kept between frames. had_focus records that the field has
// held the focus at least once.
struct DragEntry {
  std::string text;
  bool had_focus = false;
};
}  // namespace

Response drag_value(Ui& ui, double& value, const DragValueOptions& o) {
  const Style& st = ui.style();
  Context& ctx = ui.ctx();
  Id id = ui.next_auto_id();
  Id edit_id = id.with("entry");
  std::string shown = format_value(value, o.integer, o.decimals, o.prefix, o.suffix);
  if (DragEntry* entry = ctx.data().get_temp<DragEntry>(id)) {
    // Typed entry: Enter or leaving the field takes the number, Escape keeps the old value.
    TextEditOptions to;
    to.id = edit_id;
    to.desired_width = std::max(st.spacing.interact_size.x, 60.0f);
    if (!entry->had_focus) ctx.request_focus(edit_id);
    TextEditResult r = text_edit(ui, entry->text, to);
    if (r.response.has_focus) entry->had_focus = true;
    bool escape = ctx.key_pressed(Key::Escape);
    // The focus may arrive after the field first appears; without had_focus that wait would look
    // like leaving the field and end the entry at once.
    bool done = ctx.key_pressed(Key::Enter) || (entry->had_focus && !r.response.has_focus);
    if (escape) {
      ctx.data().remove<DragEntry>(id);
    } else if (done) {
      // A copy, so that stripping a typed prefix leaves the stored text alone.
      std::string t = entry->text;
      if (t.starts_with(o.prefix)) t.erase(0, o.prefix.size());
      char* end = nullptr;
      double parsed = std::strtod(t.c_str(), &end);
      // Fails when no number was read, and for "inf" or "nan", which strtod accepts; the old value
      // then stays. Text after the number is ignored, so "-6 dB" gives -6.
      if (end != t.c_str() && std::isfinite(parsed)) {
        parsed = std::clamp(parsed, o.min, o.max);
        if (o.integer) parsed = std::round(parsed);
        if (parsed != value) r.response.mark_changed();
        value = parsed;
      }
      ctx.data().remove<DragEntry>(id);
    }
    return r.response;
  }
  GalleyRef g = ctx.fonts().layout_no_wrap(shown, st.font(TextStyle::Body), Color32::placeholder());
  Vec2 size{std::max(g->size().x + 2 * st.spacing.button_padding.x, st.spacing.interact_size.x),
            st.spacing.interact_size.y};
  auto [rect, resp] = ui.allocate_exact_size(size, Sense::click_and_drag());
  double old = value;
  if (resp.dragged) {
    double speed = o.speed * (ctx.modifiers().shift ? 0.1 : 1.0);
    value = std::clamp(value + resp.drag_delta().x * speed, o.min, o.max);
    if (o.integer) value = std::round(value);
  }
  if (resp.hovered) ctx.set_cursor_icon(CursorIcon::ResizeHorizontal);
  if (resp.double_clicked || (resp.has_focus && ctx.key_pressed(Key::Enter))) {
    // The text starts without prefix and suffix. The field itself appears on the next call, when
    // the lookup at the top finds this entry.
    ctx.data().insert_temp<DragEntry>(id, {format_value(value, o.integer, o.decimals, "", ""), false});
    ctx.request_focus(edit_id);
  }
  if (value != old) resp.mark_changed();
  if (ui.is_visible()) {
    const WidgetVisuals& v = st.interact(resp.hovered, resp.dragged, resp.has_focus);
    ui.painter().rect(rect.expand(v.expansion), v.corner_radius, v.weak_bg_fill, v.bg_stroke);
    GalleyRef now = ctx.fonts().layout_no_wrap(format_value(value, o.integer, o.decimals, o.prefix, o.suffix),
                                               st.font(TextStyle::Body), Color32::placeholder());
    ui.painter().galley(rect.center() - now->size() / 2, now, v.text_color());
  }
  ui.widget_info(resp, {WidgetType::DragValue, true, {}, {}, value, {}});
  return resp;
}

Response drag_value(Ui& ui, int& value, const DragValueOptions& o) {
  DragValueOptions io = o;
  io.integer = true;
  double v = value;
  Response r = drag_value(ui, v, io);
  // Converting a double outside the range of int is undefined, so the clamp must come before the
  // cast.
  value = static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
  return r;
}

}  // namespace uitk
