#pragma once
// The two continuous controls of a channel strip: the vertical volume fader
// with its dB scale (law in fader_law.hpp) and the rotary pan knob. They only
// edit a value; the caller turns a change into its command.

#include <string_view>
#include <utility>

#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/id.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::widgets {

struct FaderColors {
  uitk::Color32 groove, label, tick, knob_track, knob_value, knob_body, knob_rim, knob_pointer;
};
FaderColors fader_colors(bool light) noexcept;

// Senses and draws the fader in `rect` for the value `db`. Returns (true,
// new dB) on a double-click or Alt-click (0 dB) and on every frame of a
// drag (relative, a tenth as fast with Ctrl or Command held); otherwise
// (false, db). The cap shows the value passed in.
std::pair<bool, float> fader(uitk::Ui& ui, uitk::Rect rect, uitk::Id id, float db);

// The knob's pointer angle in radians for a pan value: down-left at -1,
// straight up at 0, down-right at +1 (screen angles, 90 degrees down).
float pan_knob_angle(float pan) noexcept;
// A square knob of the diameter: a drag moves `pan` by (right - down) x 0.01
// per point within -1..1, a double-click centres it. The caller compares the
// value before and after.
uitk::Response pan_knob(uitk::Ui& ui, float& pan, std::string_view hover_text, float diameter);

}  // namespace dravelin::ui::widgets
