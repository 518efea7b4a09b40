#include "ui/mix_window/strip_displays.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "model/track.hpp"
#include "ui/mix_window/display_lists.hpp"
#include "ui/mix_window/meter.hpp"
#include "ui/mix_window/strip_meter.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "ui/mix_window/value_text.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::mix_window {

namespace {

using uitk::Color32;
using uitk::Rect;

constexpr float kLabelRoom = 16.0f;
// What a label turned upright takes across: the capital height of the 7-point
// labels; labels closer than this would run into each other.
constexpr float kLabelAcross = 5.0f;

}  // namespace

DisplayColors display_colors(bool light) noexcept {
  const Color32 label = light ? Color32::from_rgb(68, 70, 76) : Color32::from_rgb(150, 150, 152);
  // The scale's and channels' small labels in a strong ink: drawn at 7 and 8
  // points their strokes are thinner than a pixel, and in the weak ink they
  // would not reach 4.5:1 on the strip (a selected one included).
  const Color32 small_label = light ? Color32::from_rgb(24, 25, 28) : Color32::from_rgb(240, 240, 240);
  return {small_label,
          widgets::faded(label, 0.7f),
          light ? Color32::from_rgb(190, 162, 20) : Color32::from_rgb(230, 210, 60),
          small_label,
          Color32::from_rgb(14, 18, 22),
          light ? Color32::from_rgb(18, 108, 40) : Color32::from_rgb(104, 220, 120),
          Color32::from_rgb(60, 70, 80)};
}

void meter_scale(uitk::Painter& p, Rect column, float x) {
  const DisplayColors c = display_colors(widgets::light_theme());
  for (const ScaleMark& m : meter_scale_marks(column.min.y, column.max.y)) {
    p.text({x - 3, m.y}, uitk::Align::Max, uitk::Align::Center, m.label, uitk::FontId::proportional(8), c.scale_label);
    p.line_segment({x - 2, m.y}, {x, m.y}, {1.0f, c.scale_tick});
  }
}

void multichannel_meter(uitk::Ui& ui, Rect column, std::span<const float> peaks, std::span<const std::string> labels,
                        bool clip) {
  const std::size_t m = peaks.size();
  if (m == 0) return;
  const DisplayColors c = display_colors(widgets::light_theme());
  const float b = std::max((column.width() - float(m - 1)) / float(m), 1.0f);
  const uitk::FontId font = uitk::FontId::proportional(7);
  // Bars and labels stay inside the column; labels too close to the last one
  // drawn are left out, so that the ones shown stay readable.
  uitk::Ui inside = ui.child(column, uitk::Layout::top_down());
  inside.set_clip_rect(column.intersect(ui.clip_rect()));
  float free_from = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < m; ++i) {
    const float left = column.min.x + float(i) * (b + 1);
    widgets::paint_meter(inside, Rect::from_min_max({left, column.min.y}, {left + b, column.max.y - kLabelRoom}), clip,
                         peaks[i], peaks[i]);
    if (i >= labels.size() || labels[i].empty()) continue;
    const float centre = left + b / 2;
    const float from = centre - kLabelAcross / 2, to = centre + kLabelAcross / 2;
    if (from < free_from || from < column.min.x - 1 || to > column.max.x + 1) continue;
    free_from = centre + kLabelAcross / 2;
    uitk::GalleyRef g = inside.painter().layout_no_wrap(labels[i], font, c.channel_label);
    const uitk::Vec2 size = g->size();
    uitk::TextShape text;
    // Turned a quarter counter-clockwise: the text's height runs to the right
    // of its starting point, so that point sits half a height left of centre.
    text.pos = {left + b / 2 - size.y / 2, column.max.y - 14 + std::min(size.x, 14.0f)};
    text.galley = std::move(g);
    text.fallback_color = c.channel_label;
    text.angle = -std::numbers::pi_v<float> / 2;
    inside.painter().add(uitk::Shape(std::move(text)));
  }
}

void gain_reduction_readout(uitk::Painter& p, Rect column, float reduction_db) {
  const std::string text = gain_reduction_text(reduction_db);
  if (text.empty()) return;
  p.text({column.center().x, column.min.y - 3}, uitk::Align::Center, uitk::Align::Max, text,
         uitk::FontId::proportional(8), display_colors(widgets::light_theme()).gain_reduction);
}

void eq_curve_box(uitk::Painter& p, Rect box, const model::Track& track) {
  const DisplayColors c = display_colors(widgets::light_theme());
  p.rect_filled(box, 2, c.eq_fill);
  const model::Insert* eq = first_eq_insert(track);
  if (!eq) {
    const float y = box.center().y;
    p.line_segment({box.min.x + 2, y}, {box.max.x - 2, y}, {1.0f, c.eq_flat});
    return;
  }
  const std::vector<float> db = eq_curve_response(*eq);
  p.line(curve_points(db, box, 0, db.size()), {1.5f, c.eq_curve});
}

}  // namespace dravelin::ui::mix_window
