#pragma once
// The read-only displays of a strip: the dB scale beside a mono or stereo
// meter column, the multichannel meter with its turned channel labels, the
// gain-reduction readout and the EQ curve box.

#include <span>
#include <string>

#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::model {
struct Track;
}

namespace dravelin::ui::mix_window {

struct DisplayColors {
  uitk::Color32 scale_label, scale_tick, gain_reduction, channel_label, eq_fill, eq_curve, eq_flat;
};
DisplayColors display_colors(bool light) noexcept;

// The scale left of a column from `column.min.y` to `column.max.y`: labels
// right-aligned at x - 3 and ticks from x - 2 to x, the marks 9 points apart.
void meter_scale(uitk::Painter& painter, uitk::Rect column, float x);

// One bar per peak (peak and hold both the bar's value), the last 16 points
// of the column holding each bar's label turned to read upwards.
void multichannel_meter(uitk::Ui& ui, uitk::Rect column, std::span<const float> peaks,
                        std::span<const std::string> labels, bool clip);

// "-6" for 5.6 dB of gain reduction, centred over the column with its bottom
// 3 points above the column's top; nothing at 0.1 dB or less.
void gain_reduction_readout(uitk::Painter& painter, uitk::Rect column, float reduction_db);

// The box with the response of the track's first equaliser insert, or a flat
// line without one.
void eq_curve_box(uitk::Painter& painter, uitk::Rect box, const model::Track& track);

}  // namespace dravelin::ui::mix_window
