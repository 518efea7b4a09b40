#pragma once
// The vertical peak meter: a clip lamp, a bar in green, yellow and red zones
// on a non-linear dB scale, scale lines and a peak-hold bar. A pure painter.

#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::widgets {

inline constexpr float kGreenTop = 0.58f;    // -12 dB
inline constexpr float kYellowTop = 0.895f;  // -3 dB

// The fraction of the bar height a dB value reaches; 0 for -80 dB and below
// or a value that is not finite, 1 from 0 dB.
float meter_fraction_db(float db) noexcept;
// The same for a linear amplitude (1.0 = 0 dBFS); 0 for 0.000001 and below.
float meter_fraction(float amplitude) noexcept;

void paint_meter(uitk::Painter& painter, float pixels_per_point, uitk::Rect rect, bool clip, float peak, float held);
void paint_meter(uitk::Ui& ui, uitk::Rect rect, bool clip, float peak, float held);

}  // namespace dravelin::ui::widgets
