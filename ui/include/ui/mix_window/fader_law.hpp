#pragma once
// The volume fader's law between a gain in dB (-144..+12, -144 standing for
// silence) and a position 0..1 on the groove, its scale marks, and the points
// of the value arc drawn round a rotary control.

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "uitk/geometry.hpp"

namespace dravelin::ui::widgets {

inline constexpr float kFaderMinDb = -144.0f;
inline constexpr float kFaderMaxDb = 12.0f;

// dB -> position: 0 at -144 dB and below (a value that is not finite counts
// as -144), a straight line from -24 dB at 0.25 to +12 dB at 1, and a curve
// below -24 dB.
float fader_position(float db) noexcept;
// position -> dB, the inverse: -144 for 0 and below or a position that is not
// finite; the result limited to -144..+12.
float fader_db(float position) noexcept;

struct FaderMark {
  float db;
  float position;
  std::string_view label;  // without a minus sign
};
// The ten marks of the fader scale, from the top (+12) down.
const std::array<FaderMark, 10>& fader_marks() noexcept;

// Which marks get a label on a groove from `groove_top` to `groove_bottom`:
// the indices into fader_marks(), from the top; a label is dropped when it
// lies less than 9 points below the last one kept.
std::vector<std::size_t> fader_label_marks(float groove_top, float groove_bottom);

// The points i = first..last (both included) of an arc in n steps from
// angle a0 (at i = 0) to a1 (at i = n), radians, 2.5 points outside `radius`.
std::vector<uitk::Vec2> rotary_arc_points(std::size_t first, std::size_t last, std::size_t steps, float a0, float a1,
                                          uitk::Vec2 centre, float radius);

}  // namespace dravelin::ui::widgets
