/*
 * Draws a record-arm button and reports what the pointer did to it. The button checks the
 * requested size, reserves the space, picks one look from the armed flag and the pointer state,
 * and has record_fill turn that look into a face colour for the light or dark theme. It keeps no
 * state of its own: the caller supplies the armed flag and must act on the returned response to
 * change it.
 */
#include "ui/mix_window/record_button.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/mix_window/access_labels.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "uitk/containers.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::mix_window {

namespace {

using uitk::Color32;
using uitk::Rect;

constexpr float kRecordMaxSide = 4096.0f;

// NaN, infinite, zero and negative sides are refused, while a side of exactly 4096 still passes.
bool record_size_usable(uitk::Vec2 s) {
  return std::isfinite(s.x) && std::isfinite(s.y) && s.x > 0 && s.y > 0 && s.x <= kRecordMaxSide &&
         s.y <= kRecordMaxSide;
}

}  // namespace

Color32 record_fill(RecordLook look, bool light) noexcept {
  switch (look) {
    case RecordLook::Normal: return light ? Color32::from_rgb(214, 216, 220) : Color32::from_rgb(58, 58, 60);
    case RecordLook::Hovered: return light ? Color32::from_rgb(200, 203, 208) : Color32::from_rgb(78, 78, 80);
    case RecordLook::Pressed: return light ? Color32::from_rgb(193, 194, 198) : Color32::from_rgb(52, 52, 54);
    case RecordLook::Armed: return light ? Color32::from_rgb(190, 42, 38) : Color32::from_rgb(214, 52, 46);
  }
  return Color32::from_rgb(58, 58, 60);
}

uitk::Response record_button(uitk::Ui& ui, uitk::Vec2 size, bool armed, std::string_view hover_text) {
  // An unusable size still makes an empty allocation so that there is a response to return, but
  // nothing is painted or described.
  if (!record_size_usable(size)) return ui.allocate_exact_size({0, 0}, uitk::Sense::hover()).second;
  auto [rect, r] = ui.allocate_exact_size(size, uitk::Sense::click_only());
  const bool light = widgets::light_theme();
  // Armed is tested first, so hovering over or pressing an armed button does not change its fill.
  const RecordLook look = armed                         ? RecordLook::Armed
                          : r.is_pointer_button_down_on ? RecordLook::Pressed
                          : r.hovered                   ? RecordLook::Hovered
                                                        : RecordLook::Normal;
  const Color32 outline = light ? Color32::from_rgb(108, 111, 117) : Color32::from_rgb(20, 20, 20);
  uitk::Painter& p = ui.painter();
  // Caps the outline at half the shorter side: a button 1 high gets an outline of 0.5 rather than
  // 1.
  const float half = std::min(rect.width(), rect.height()) / 2;
  p.rect(rect, 2, record_fill(look, light), {std::min(1.0f, half), outline});
  widgets::paint_top_highlight(p, rect.shrink(1));

  const float radius = 0.24f * rect.height();
  const uitk::Vec2 c = rect.center();
  if (armed)
    p.circle_filled(c, radius, Color32::from_rgb(255, 255, 255));
  else
    widgets::paint_gradient_rect(p, Rect::from_center_size(c, {2 * radius, 2 * radius}),
                                 Color32::from_rgb(218, 112, 106), Color32::from_rgb(176, 76, 72), 2 * radius);
  p.circle_stroke(c, radius, {1.0f, Color32::from_rgba_premultiplied(0, 0, 0, 90)});
  // The ring is inset by 2 on every side, so a side must exceed 4 for anything to be left; a side
  // of 5 leaves 1.
  if (r.has_focus && rect.width() > 4 && rect.height() > 4)
    p.rect_stroke(rect.shrink(2), 2, {1.0f, light ? Color32::from_rgb(62, 116, 180) : Color32::from_rgb(64, 132, 196)});
  describe(ui, r, uitk::WidgetType::Button, std::string(hover_text), ui.is_enabled(), armed);
  if (!hover_text.empty()) uitk::hover_text(ui, r, hover_text);
  return r;
}

}  // namespace dravelin::ui::mix_window
