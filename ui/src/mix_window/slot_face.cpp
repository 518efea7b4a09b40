/*
 * Paints the face of a filled slot and the small parts it is made of. paint_slot works from back
 * to front: button face, mark, divider, optional level bar, then the name, and below
 * kSlotDetailWidth it stops after the mark. The face colour returned by the button painter feeds
 * the divider, so both follow the same gradient. Nothing is kept between calls; callers pass in
 * all colours and handle clicks themselves.
 */
#include "ui/mix_window/slot_face.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/mix_window/strip_widgets.hpp"
#include "uitk/painter.hpp"

namespace dravelin::ui::mix_window {

namespace {

using uitk::Color32;
using uitk::Rect;

constexpr float kSlotFontSize = 9.5f;

// Clamping comes before the cast because converting a float outside 0 to 255 to a byte is
// undefined.
std::uint8_t slot_channel(float v) noexcept { return std::uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); }

uitk::FontId slot_font() { return {kSlotFontSize, "bold"}; }

}  // namespace

// Fades the text colour towards a theme grey, 35% text to 65% grey. On the dark theme a text
// channel of 214 gives 74.9 + 103.35 = 178.25, so 178.
Color32 slot_dot_color(Color32 text, bool light) noexcept {
  const Color32 grey = light ? Color32::from_rgb(92, 95, 102) : Color32::from_rgb(159, 159, 159);
  const auto mix = [](std::uint8_t t, std::uint8_t g) { return slot_channel(0.35f * t + 0.65f * g); };
  return {mix(text.r, grey.r), mix(text.g, grey.g), mix(text.b, grey.b), mix(text.a, grey.a)};
}

void paint_slot_mark(uitk::Painter& p, Rect rect, SlotMark mark, Color32 color) {
  const float x = rect.min.x, y = rect.min.y;
  switch (mark.kind) {
    case SlotMark::Kind::Dot: p.circle_filled({x + 4.75f, y + 4.75f}, 2.0f, color); break;
    case SlotMark::Kind::Letter:
      p.text({x + 2.5f, rect.center().y}, uitk::Align::Min, uitk::Align::Center, std::string(1, mark.letter),
             slot_font(), color);
      break;
    case SlotMark::Kind::Arrow:
      p.rect_filled(Rect::from_min_max({x + 2.25f, y + 3.75f}, {x + 4.75f, y + 6.75f}), 0, color);
      p.polygon({{x + 4.25f, y + 1.75f}, {x + 7.5f, y + 5.25f}, {x + 4.25f, y + 8.75f}}, color, {});
      break;
  }
}

// The groove is a dark line beside a light one. Dark keeps 58% of the colour and light moves it
// 12% towards 255, so a channel of 92 gives 53 and 112. The 107.1 added to the dark alpha is 42%
// of 255, which keeps an opaque colour opaque.
void paint_slot_divider(uitk::Painter& p, Color32 c, float x, float top, float bottom) {
  const Color32 dark{slot_channel(c.r * 0.58f), slot_channel(c.g * 0.58f), slot_channel(c.b * 0.58f),
                     slot_channel(c.a * 0.58f + 107.1f)};
  const auto lift = [](std::uint8_t v) { return slot_channel(v * 0.88f + 30.6f); };
  const Color32 light{lift(c.r), lift(c.g), lift(c.b), lift(c.a)};
  p.line_segment({x, top}, {x, bottom}, {1.0f, dark});
  p.line_segment({x + 1, top}, {x + 1, bottom}, {1.0f, light});
}

void paint_slot(uitk::Painter& p, Rect rect, Color32 top, Color32 bottom, SlotMark mark, std::string_view name,
                float fraction, Color32 text_color, bool level_bar) {
  const Color32 face_top = widgets::paint_button_face(p, rect.expand(1), top, bottom, false);
  const Color32 mark_color =
      mark.kind == SlotMark::Kind::Dot ? slot_dot_color(text_color, widgets::light_theme()) : text_color;
  paint_slot_mark(p, rect, mark, mark_color);
  // Written as a negated test so that a NaN width also takes the short form.
  if (!(rect.width() >= kSlotDetailWidth)) return;
  paint_slot_divider(p, face_top, rect.min.x + 10.5f, rect.min.y, rect.max.y);
  if (level_bar) {
    p.rect_filled(Rect::from_min_max({rect.max.x - 8, rect.min.y + 1}, {rect.max.x - 3, rect.max.y - 1}), 1,
                  Color32::from_rgb(0, 0, 0));
    const Rect track = Rect::from_min_max({rect.max.x - 7, rect.min.y + 2}, {rect.max.x - 4, rect.max.y - 2});
    p.rect_filled(track, 0, Color32::from_rgb(36, 38, 8));
    // std::clamp lets NaN through, so a fraction that is not finite is turned into an empty bar
    // first. The fill grows from the bottom: with a track 11 high, 0.5 covers the lower 5.5.
    const float f = std::isfinite(fraction) ? std::clamp(fraction, 0.0f, 1.0f) : 0.0f;
    p.rect_filled(Rect::from_min_max({track.min.x, track.max.y - f * track.height()}, track.max), 0,
                  Color32::from_rgb(51, 49, 11));
  }
  if (name.empty()) return;
  const Rect area =
      Rect::from_min_max({rect.min.x + 12, rect.min.y}, {level_bar ? rect.max.x - 9 : rect.max.x, rect.max.y});
  uitk::GalleyRef galley = p.layout_no_wrap(std::string(name), slot_font(), text_color);
  const uitk::Vec2 size = galley->size();
  // A name that fits is centred. A longer one starts at the left edge, so the clip cuts its end
  // and the beginning stays readable.
  const float x = area.width() >= size.x ? area.center().x - size.x / 2 : area.min.x + 1;
  p.with_clip_rect(area).galley({x, rect.center().y - size.y / 2}, std::move(galley), text_color);
}

}  // namespace dravelin::ui::mix_window
