#pragma once
// The clip gain fader: the law between a clip's gain and the fader's travel,
// where the popup opens, and how a drag moves the knob at coarse and fine
// precision without jumps.

#include <cstdint>
#include <string>

#include "ui/edit_window/gesture.hpp"
#include "uitk/geometry.hpp"

namespace dravelin::ui::edit_window {

// Fader travel in points.
inline constexpr float kClipGainTravel = 200;

// The fader position 0..1 of a gain in dB: 1 above +36 dB, linear from -36 dB
// (0.25) to +36 dB, a curve below down to -144 dB (0); NaN counts as -144.
float clip_gain_to_pos(float db) noexcept;
// The gain in dB of a fader position, held within 0..1; a non-finite
// position counts as 0.
float clip_gain_from_pos(float pos) noexcept;

// The fader that a drag on a clip's gain badge starts: press point `press`
// inside the window's rectangle `screen`, the clip's gain and whether Ctrl
// is held.
gesture::ClipGain clip_gain_start(std::uint64_t clip, std::uint64_t track, float gain_db, uitk::Vec2 press,
                                  const uitk::Rect& screen, bool command) noexcept;

// One frame of the drag with the pointer at `y`: Ctrl pressed or released
// re-anchors where the knob is, then the knob follows at 1 (coarse) or 0.1
// (fine) of the pointer's travel. Returns the gain the position gives.
float clip_gain_drag(gesture::ClipGain& g, float y, bool command) noexcept;

// The readout over the fader: the gain with its sign and one decimal.
std::string clip_gain_readout(float pos);

}  // namespace dravelin::ui::edit_window
