/*
 * Paints a level meter with a clip lamp, a three-colour bar, scale lines and a held-peak marker.
 * Amplitudes are turned into decibels and then into a fraction of the bar's height, and the same
 * fraction scale places the bar, the lines and the marker. No state is kept, so the caller
 * supplies the peak, the held peak and the clip flag on each call.
 */
#include "ui/mix_window/meter.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include "ui/mix_window/strip_widgets.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::widgets {

namespace {

using uitk::Color32;

constexpr float kSilence = 0.000001f;
constexpr std::array<float, 8> kScaleDb{0, -5, -10, -15, -20, -30, -40, -60};
constexpr float kScaleGap = 9.0f;

struct MeterColors {
  Color32 background, green, yellow, red, lamp_off;
};

MeterColors meter_colors(bool light) {
  if (light)
    return {Color32::from_rgb(52, 54, 58), Color32::from_rgb(36, 160, 58), Color32::from_rgb(190, 162, 20),
            Color32::from_rgb(195, 42, 35), Color32::from_rgb(92, 54, 54)};
  return {Color32::from_rgb(8, 8, 8), Color32::from_rgb(60, 200, 80), Color32::from_rgb(230, 210, 60),
          Color32::from_rgb(230, 50, 40), Color32::from_rgb(60, 20, 20)};
}

}  // namespace

// Three straight pieces that meet at their ends: -80 to -40 dB fills 0 to 0.1, -40 to -20 fills
// 0.1 to 0.3, and -20 to 0 fills 0.3 to 1. So -10 dB gives 0.65. Non-finite levels give zero.
float meter_fraction_db(float db) noexcept {
  if (!std::isfinite(db) || db <= -80.0f) return 0.0f;
  if (db >= 0.0f) return 1.0f;
  if (db < -40.0f) return (db + 80.0f) / 40.0f * 0.1f;
  if (db < -20.0f) return 0.1f + (db + 40.0f) / 20.0f * 0.2f;
  return 0.3f + (db + 20.0f) / 20.0f * 0.7f;
}

float meter_fraction(float amplitude) noexcept {
  // Written as a negated comparison so that NaN, zero and negative amplitudes all return before
  // the logarithm.
  if (!(amplitude > kSilence)) return 0.0f;
  return meter_fraction_db(20.0f * std::log10(amplitude));
}

void paint_meter(uitk::Painter& painter, float ppp, uitk::Rect rect, bool clip, float peak, float held) {
  const MeterColors c = meter_colors(light_theme());
  const float left = rect.min.x, top = rect.min.y, right = rect.max.x, bottom = rect.max.y;
  painter.rect_filled(uitk::Rect::from_min_max({left, top}, {right, top + 3}), 1, clip ? c.red : c.lamp_off);
  painter.rect_filled(uitk::Rect::from_min_max({left, top + 4}, {right, bottom}), 0, c.background);

  const float bl = left + 1, br = right - 1, bt = top + 5, bb = bottom - 1;
  const float height = bb - bt;
  const auto y_of = [&](float f) { return bb - f * height; };

  const float f = std::clamp(meter_fraction(peak), 0.0f, 1.0f);
  uitk::Mesh mesh;
  const auto band = [&](float from, float to, Color32 col) {
    add_gradient_quad(mesh, uitk::Rect::from_min_max({bl, y_of(to)}, {br, y_of(from)}), col, col, col, col);
  };
  // Each colour zone is split at the level: the lit part below it, a faded part above. The clamps
  // make a zone the level has not reached start fully faded, and one it has passed fully lit.
  const float g = std::min(f, kGreenTop);
  const float y = std::clamp(f, kGreenTop, kYellowTop);
  const float r = std::clamp(f, kYellowTop, 1.0f);
  band(0, g, c.green);
  band(g, kGreenTop, faded(c.green, 0.18f));
  band(kGreenTop, y, c.yellow);
  band(y, kYellowTop, faded(c.yellow, 0.18f));
  band(kYellowTop, r, c.red);
  band(r, 1.0f, faded(c.red, 0.18f));
  painter.mesh(std::move(mesh));

  const uitk::Stroke line{1.0f, Color32::from_rgba_premultiplied(0, 0, 0, 90)};
  bool first = true;
  float last = 0;
  for (float db : kScaleDb) {
    const float ly = y_of(meter_fraction_db(db));
    // The levels run from loud to soft, so ly grows downward, and a line less than nine points
    // below the last drawn one is left out.
    if (!first && ly < last + kScaleGap) continue;
    first = false;
    last = ly;
    // Moves the line to the centre of a device pixel so that it stays sharp: at one pixel per
    // point, 10.2 becomes 10.5.
    const float snapped = (std::round(ly * ppp - 0.5f) + 0.5f) / ppp;
    painter.line_segment({bl, snapped}, {br, snapped}, line);
  }

  const float h = meter_fraction(held);
  // Marks at or below one hundredth of the height, about -76 dB, are not drawn. The marker takes
  // the colour of the zone it stands in.
  if (h > 0.01f) {
    const Color32 col = h <= kGreenTop ? c.green : h <= kYellowTop ? c.yellow : c.red;
    painter.rect_filled(uitk::Rect::from_min_max({bl, y_of(h) - 1}, {br, y_of(h) + 1}), 0, col);
  }
}

void paint_meter(uitk::Ui& ui, uitk::Rect rect, bool clip, float peak, float held) {
  paint_meter(ui.painter(), ui.ctx().pixels_per_point(), rect, clip, peak, held);
}

}  // namespace dravelin::ui::widgets
