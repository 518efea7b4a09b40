/*
 * Draws and handles the mixer's vertical fader and round pan knob. Both work in immediate mode:
 * each call takes the current value, applies this frame's input and reports the result, and no
 * value is stored here. The fader works in groove positions and relies on the fader law to turn
 * decibels into positions and back. It paints the incoming level before it reads input, whereas
 * the knob updates its value first and then paints it.
 */
#include "ui/mix_window/fader.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "ui/mix_window/fader_law.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "uitk/containers.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::widgets {

namespace {

using uitk::Color32;
using uitk::Rect;
using uitk::Vec2;

constexpr float kGrooveMargin = 20.0f;
constexpr float kLabelColumn = 10.0f;
constexpr float kFineDrag = 0.1f;
constexpr float kKnobSpeed = 0.01f;
constexpr std::size_t kArcSteps = 24;
constexpr float kDegree = std::numbers::pi_v<float> / 180.0f;

Color32 premultiplied_gray(std::uint8_t level, std::uint8_t alpha) {
  return Color32::from_rgba_premultiplied(level, level, level, alpha);
}

// Any one of the three modifiers turns on the tenfold finer drag.
bool fine_drag(const uitk::Modifiers& m) { return m.ctrl || m.command || m.mac_cmd; }

void paint_fader(uitk::Painter& p, Rect rect, float db, const FaderColors& c) {
  const Vec2 centre = rect.center();
  const float cx = centre.x;
  // The groove is inset at both ends, leaving room for the cap, which reaches about 20 points past
  // its centre. The drag code must use the same margin, or the cap would drift from the pointer.
  const float half_groove = (rect.height() - 2 * kGrooveMargin) / 2;
  const float gy0 = centre.y - half_groove, gy1 = centre.y + half_groove;
  const float g = gy1 - gy0;
  p.rect_filled(Rect::from_min_max({cx - 2, gy0}, {cx + 2, gy1}), 2, c.groove);
  p.line_segment({cx - 1.5f, gy0 + 1}, {cx - 1.5f, gy1 - 1}, {1.0f, premultiplied_gray(0, 120)});
  p.line_segment({cx + 2.5f, gy0 + 2}, {cx + 2.5f, gy1 - 2}, {1.0f, premultiplied_gray(18, 18)});

  // This is half the cap's width: a rect 40 wide gives 16 / 2 = 8.
  const float w = std::clamp(0.4f * rect.width(), 16.0f, 18.0f) / 2;
  const auto& marks = fader_marks();
  for (const FaderMark& m : marks) {
    const float y = gy1 - m.position * g;
    p.line_segment({cx - 8, y}, {cx - 4, y}, {1.0f, c.tick});
  }
  const float label_right = cx - w - 1;
  // Labels need ten points to the left of the cap. A width of 40 leaves 20 - 8 - 1 = 11 and shows
  // them; 36 leaves 9 and hides them, while the ticks remain.
  if (label_right - rect.min.x >= kLabelColumn)
    for (std::size_t i : fader_label_marks(gy0, gy1))
      p.text({label_right, gy1 - marks[i].position * g}, uitk::Align::Max, uitk::Align::Center, marks[i].label,
             uitk::FontId::proportional(8), c.label);

  // The y axis grows downward, so positions are measured up from the groove's bottom.
  const float yc = gy1 - fader_position(db) * g;
  p.rect_filled(Rect::from_min_max({cx - w - 1, yc - 19}, {cx + w + 1, yc + 23}), 4, premultiplied_gray(0, 80));
  p.rect_filled(Rect::from_min_max({cx - w, yc - 20}, {cx + w, yc + 20}), 3, Color32::from_gray(34));
  paint_gradient_rect(p, Rect::from_min_max({cx - w + 1, yc - 19}, {cx + w - 1, yc + 19}), Color32::from_gray(236),
                      Color32::from_gray(104), 2);
  uitk::Mesh band;
  const Color32 band_top = Color32::from_gray(214), band_bottom = Color32::from_gray(150);
  add_gradient_quad(band, Rect::from_min_max({cx - w + 1, yc + 1}, {cx + w - 1, yc + 17}), band_top, band_top,
                    band_bottom, band_bottom);
  p.mesh(std::move(band));
  p.line_segment({cx - w + 3, yc - 17.5f}, {cx + w - 3, yc - 17.5f}, {1.0f, premultiplied_gray(110, 110)});
  p.line_segment({cx - w + 1, yc}, {cx + w - 1, yc}, {2.0f, Color32::from_gray(30)});
  const Color32 grip = Color32::from_gray(34);
  p.polygon({{cx - w, yc - 3}, {cx - w + 2.5f, yc}, {cx - w, yc + 3}}, grip, {});
  p.polygon({{cx + w, yc - 3}, {cx + w - 2.5f, yc}, {cx + w, yc + 3}}, grip, {});
}

}  // namespace

FaderColors fader_colors(bool light) noexcept {
  using C = Color32;
  // The scale's 8-point labels in the strong text ink (see display_colors).
  if (light)
    return {C::from_rgb(120, 123, 129), C::from_rgb(24, 25, 28),  faded(C::from_rgb(68, 70, 76), 0.7f),
            C::from_rgb(52, 54, 58),    C::from_rgb(18, 108, 40), C::from_rgb(232, 233, 236),
            C::from_rgb(116, 120, 128), C::from_rgb(30, 32, 38)};
  return {C::from_rgb(12, 12, 12),    C::from_rgb(240, 240, 240), faded(C::from_rgb(150, 150, 152), 0.7f),
          C::from_rgb(8, 8, 8),       C::from_rgb(104, 220, 120), C::from_rgb(26, 26, 28),
          C::from_rgb(150, 150, 154), C::from_rgb(230, 230, 230)};
}

std::pair<bool, float> fader(uitk::Ui& ui, Rect rect, uitk::Id id, float db) {
  // A disabled fader senses hovering alone, so no click or drag can change the level.
  const uitk::Sense sense = ui.is_enabled() ? uitk::Sense::click_and_drag() : uitk::Sense::hover();
  const uitk::Response r = ui.interact(rect, id, sense);
  paint_fader(ui.painter(), rect, db, fader_colors(light_theme()));

  const uitk::Modifiers mods = ui.ctx().modifiers();
  // Both resets go to 0 dB and come before the drag, so a reset wins if both are reported in one
  // frame.
  if (r.double_clicked) return {true, 0.0f};
  if (r.clicked() && mods.alt) return {true, 0.0f};
  if (r.dragged) {
    // The floor of one point keeps a rect shorter than its margins from dividing by zero or
    // reversing the drag.
    const float groove = std::max(rect.height() - 2 * kGrooveMargin, 1.0f);
    // The drag is a share of the groove. With a 200-point groove, 20 points down from 0 dB moves
    // position 0.75 to 0.65, about -4.8 dB; with a fine modifier it becomes 0.74, about -0.5 dB.
    float step = r.drag_delta().y / groove;
    if (fine_drag(mods)) step *= kFineDrag;
    float p = fader_position(db) - step;
    // NaN is tested first because clamp would pass it on.
    p = std::isnan(p) ? 0.0f : std::clamp(p, 0.0f, 1.0f);
    return {true, fader_db(p)};
  }
  return {false, db};
}

// Angles run clockwise on screen, from 135 degrees at hard left through 270, straight up, to 405
// at hard right. A non-finite pan is treated as centre.
float pan_knob_angle(float pan) noexcept {
  const float v = std::isfinite(pan) ? std::clamp(pan, -1.0f, 1.0f) : 0.0f;
  return (135.0f + (v + 1.0f) / 2.0f * 270.0f) * kDegree;
}

uitk::Response pan_knob(uitk::Ui& ui, float& pan, std::string_view hover_text, float diameter) {
  const float d = std::isfinite(diameter) ? std::clamp(diameter, 0.0f, 4096.0f) : 0.0f;
  auto [rect, r] = ui.allocate_exact_size({d, d}, uitk::Sense::click_and_drag());
  if (r.dragged) {
    const Vec2 delta = r.drag_delta();
    const float from = std::isfinite(pan) ? pan : 0.0f;
    // Moving right or up raises the pan; 100 points cover a change of 1. A non-finite start counts
    // as centre, so the knob can recover.
    pan = std::clamp(from + (delta.x - delta.y) * kKnobSpeed, -1.0f, 1.0f);
  }
  // Tested after the drag so that centring has the last word.
  if (r.double_clicked) pan = 0.0f;

  const FaderColors c = fader_colors(light_theme());
  uitk::Painter& p = ui.painter();
  const Vec2 centre = rect.center();
  const float radius = 0.42f * d;
  const float a = pan_knob_angle(pan);
  const float up = 270.0f * kDegree;
  p.line(rotary_arc_points(0, kArcSteps, kArcSteps, 135.0f * kDegree, 405.0f * kDegree, centre, radius),
         {2.0f, c.knob_track});
  // The value arc runs from the top to the pointer. Sorting the two ends covers pans left of
  // centre, and a centred pan gives an arc of no length.
  p.line(rotary_arc_points(0, kArcSteps, kArcSteps, std::min(a, up), std::max(a, up), centre, radius),
         {2.0f, c.knob_value});
  p.circle_filled({centre.x, centre.y + 1}, radius, premultiplied_gray(0, 90));
  paint_gradient_rect(p, Rect::from_center_size(centre, {2 * radius, 2 * radius}), mix_toward_white(c.knob_body, 0.14f),
                      mix_toward_black(c.knob_body, 0.2f), 2 * radius);
  p.circle_stroke(centre, radius - 0.75f, {1.5f, c.knob_rim});
  const Vec2 dir{std::cos(a), std::sin(a)};
  p.line_segment(centre + dir * (0.15f * radius), centre + dir * (radius - 2.5f), {2.0f, c.knob_pointer});
  if (!hover_text.empty()) uitk::hover_text(ui, r, hover_text);
  return r;
}

}  // namespace dravelin::ui::widgets
