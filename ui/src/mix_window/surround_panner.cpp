/*
 * Draws a square surround-pan field with a puck, plus one or two slider rows below it, and hands
 * the user's edit back as a SurroundChange instead of storing it. On each call the given values
 * are cleaned into shown_ copies, the mouse is read, the copies touched by the gesture are
 * replaced, and the painting uses those copies, so the picture follows the edit in the same frame.
 * The field is read first and the sliders after it; a later change overwrites an earlier one, so
 * one call reports at most one change. Pan y grows towards the front while screen y grows
 * downwards, hence the subtractions in the y conversions.
 */
#include "ui/mix_window/surround_panner.hpp"

#include <algorithm>
#include <cmath>

#include "ui/mix_window/strip_widgets.hpp"
#include "uitk/containers.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::mix_window {

namespace {

using uitk::Color32;
using uitk::Rect;
using uitk::Vec2;

constexpr std::string_view kFieldHover =
    "Surround pan: drag the puck \u00b7 double-click: front centre \u00b7 Alt-drag: divergence";
constexpr std::string_view kDivergenceHover = "Divergence (0 = point source)";
constexpr std::string_view kElevationHover = "Elevation (height speakers)";
constexpr float kNamedFieldSize = 70.0f;
constexpr float kDivergenceSpeed = 0.01f;

struct PannerColors {
  Color32 background = Color32::from_rgb(14, 18, 22);
  Color32 border = Color32::from_rgb(70, 74, 80);
  Color32 cross = Color32::from_rgb(38, 44, 50);
  Color32 front = Color32::from_rgb(90, 110, 130);
  Color32 dot = Color32::from_rgb(170, 170, 176);
  Color32 ring = Color32::from_rgb(150, 150, 170);
  Color32 label, puck;
  Color32 halo_fill = Color32::from_rgba_premultiplied(9, 18, 25, 28);
  Color32 halo_line = Color32::from_rgb(70, 130, 190);
  Color32 track = Color32::from_rgb(24, 26, 30);
};

PannerColors panner_colors() {
  PannerColors c;
  const bool light = widgets::light_theme();
  c.label = light ? Color32::from_rgb(68, 70, 76) : Color32::from_rgb(150, 150, 152);
  c.puck = light ? Color32::from_rgb(18, 108, 40) : Color32::from_rgb(104, 220, 120);
  return c;
}

// Non-finite input becomes 0, because std::clamp would let NaN through into the drawing
// coordinates.
float unit(float v) { return std::isfinite(v) ? std::clamp(v, -1.0f, 1.0f) : 0.0f; }
float fraction(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f; }

// Prefers the position held in the response and falls back to the latest pointer position. The
// result can still be empty, so callers test it before use.
std::optional<Vec2> pointer_of(uitk::Ui& ui, const uitk::Response& r) {
  if (r.interact_pointer_pos) return r.interact_pointer_pos;
  return ui.ctx().pointer().latest_pos;
}

void paint_speakers(uitk::Painter& p, std::span<const SpeakerMarker> speakers, Vec2 c, float radius, float size,
                    const PannerColors& col) {
  for (const SpeakerMarker& s : speakers) {
    if (s.height) {
      // Height speakers are unnamed rings pulled in to 55 % of their distance, which keeps them
      // apart from a floor speaker with the same x and y. With radius 50 and x = 1 the ring sits
      // 27.5 from the centre, the floor dot 50.
      p.circle_stroke({c.x + 0.55f * s.x * radius, c.y - 0.55f * s.y * radius}, 2.5f, {1.0f, col.ring});
      continue;
    }
    const Vec2 at{c.x + s.x * radius, c.y - s.y * radius};
    p.circle_filled(at, 3.0f, col.dot);
    if (size < kNamedFieldSize) continue;
    Vec2 label = at;
    // Names shift towards the centre when the speaker is in the outer half of an axis: x = -1
    // moves the name 9 to the right, y = 1 moves it 7 down the screen, which is inwards too.
    if (std::fabs(s.x) > 0.5f) label.x -= std::copysign(9.0f, s.x);
    if (std::fabs(s.y) > 0.5f) label.y += std::copysign(7.0f, s.y);
    p.text(label, uitk::Align::Center, uitk::Align::Center, s.name, uitk::FontId::proportional(7.5f), col.label);
  }
}

// One slider row; writes `value` and returns true when it changed.
bool slider_row(uitk::Ui& ui, Rect row, std::string_view label, std::string_view hover, float& value,
                const PannerColors& col) {
  const uitk::Response r = ui.interact(row, ui.next_auto_id(), uitk::Sense::click_and_drag());
  const float cy = row.center().y;
  const Rect track = Rect::from_min_max({row.min.x + 16, cy - 2}, {row.max.x - 2, cy + 2});
  bool changed = false;
  if (r.dragged || r.clicked()) {
    if (const auto pos = pointer_of(ui, r)) {
      // The track is 18 narrower than the row, so a row under that width gives a negative track;
      // the lower bound of 1 keeps the division defined. In a row 100 wide, a pointer 41 past the
      // track's start gives 41 / 82 = 0.5.
      value = std::clamp((pos->x - track.min.x) / std::max(track.width(), 1.0f), 0.0f, 1.0f);
      changed = true;
    }
  }
  // Tested after the click branch, so the reset to 0 replaces a position that the same click may
  // just have written.
  if (r.double_clicked) {
    value = 0.0f;
    changed = true;
  }
  uitk::Painter& p = ui.painter();
  p.text({row.min.x + 1, cy}, uitk::Align::Min, uitk::Align::Center, label, uitk::FontId::proportional(8), col.label);
  p.rect_filled(track, 1, col.track);
  p.rect_filled(Rect::from_min_max(track.min, {track.min.x + fraction(value) * track.width(), track.max.y}), 1,
                col.puck);
  uitk::hover_text(ui, r, hover);
  return changed;
}

}  // namespace

SurroundChange surround_panner(uitk::Ui& ui, std::span<const SpeakerMarker> speakers, bool has_height, float size,
                               float x, float y, float divergence, float z) {
  // NaN, infinity and negative sizes collapse to 0, and the cap bounds the space that is allocated
  // below.
  const float s = std::isfinite(size) ? std::clamp(size, 0.0f, 4096.0f) : 0.0f;
  const int rows = has_height ? 2 : 1;
  const auto [area, ignored] =
      ui.allocate_exact_size({s, s + float(rows) * (kPannerRowHeight + kPannerRowGap)}, uitk::Sense::hover());
  const Rect field = Rect::from_min_size(area.min, {s, s});
  const PannerColors col = panner_colors();
  SurroundChange change;

  const Vec2 c = field.center();
  // The margin of 6 leaves room for the puck's radius of 5 and its outline at the field's edge.
  // The result is 0 or negative for sizes up to 12, which is why the pointer branch checks radius
  // > 0 before dividing.
  const float radius = s / 2 - 6;
  float shown_x = unit(x), shown_y = unit(y), shown_div = fraction(divergence), shown_z = fraction(z);

  const uitk::Response r = ui.interact(field, ui.next_auto_id(), uitk::Sense::click_and_drag());
  const bool alt = ui.ctx().modifiers().alt;
  if (r.double_clicked) {
    change = {SurroundChange::Kind::Position, 0.0f, 1.0f, 0.0f};
  } else if (r.dragged && alt) {
    // Upward drags have a negative delta, so they raise the divergence: 25 units up from 0.2 gives
    // 0.45. The step is added to the value passed in, so a drag only adds up if the caller applies
    // each change and passes it back.
    shown_div = std::clamp(shown_div - r.drag_delta().y * kDivergenceSpeed, 0.0f, 1.0f);
    change = {SurroundChange::Kind::Divergence, 0.0f, 0.0f, shown_div};
  } else if ((r.dragged || r.clicked()) && !alt && radius > 0) {
    // With s = 112 the radius is 50, and a pointer 25 right of and 10 above the centre gives x =
    // 0.5, y = 0.2. Positions outside the square are held at its edge.
    if (const auto pos = pointer_of(ui, r))
      change = {SurroundChange::Kind::Position, std::clamp((pos->x - c.x) / radius, -1.0f, 1.0f),
                std::clamp((c.y - pos->y) / radius, -1.0f, 1.0f), 0.0f};
  }
  if (change.kind == SurroundChange::Kind::Position) {
    shown_x = change.x;
    shown_y = change.y;
  }

  // The clip keeps the halo off the slider rows: at full divergence its radius is larger than that
  // of the field's inner square.
  uitk::Painter p = ui.painter().with_clip_rect(field.expand(1));
  p.rect(field, 2, col.background, {1.0f, col.border}, uitk::StrokeKind::Inside);
  const uitk::Stroke cross{1.0f, col.cross};
  p.line_segment({c.x - radius, c.y}, {c.x + radius, c.y}, cross);
  p.line_segment({c.x, c.y + radius}, {c.x, c.y - radius}, cross);
  p.rect_stroke(Rect::from_center_size(c, {2 * radius, 2 * radius}), 0, cross, uitk::StrokeKind::Middle);
  p.line_segment({c.x - 5, field.min.y + 2}, {c.x + 5, field.min.y + 2}, {2.0f, col.front});
  paint_speakers(p, speakers, c, radius, s, col);
  const Vec2 puck{c.x + shown_x * radius, c.y - shown_y * radius};
  if (shown_div > 0.01f) p.circle(puck, radius * shown_div + 5, col.halo_fill, {1.0f, col.halo_line});
  p.circle(puck, 5, col.puck, {1.0f, Color32::from_rgb(0, 0, 0)});
  uitk::hover_text(ui, r, kFieldHover);

  Rect row = Rect::from_min_size({area.min.x, field.max.y + kPannerRowGap}, {s, kPannerRowHeight});
  // The slider receives the copy that an Alt-drag may already have altered, so its bar moves
  // together with the halo.
  if (slider_row(ui, row, "div", kDivergenceHover, shown_div, col))
    change = {SurroundChange::Kind::Divergence, 0.0f, 0.0f, shown_div};
  if (has_height) {
    row = Rect::from_min_size({area.min.x, row.max.y + kPannerRowGap}, {s, kPannerRowHeight});
    if (slider_row(ui, row, "z", kElevationHover, shown_z, col))
      change = {SurroundChange::Kind::Elevation, 0.0f, 0.0f, shown_z};
  }
  return change;
}

}  // namespace dravelin::ui::mix_window
