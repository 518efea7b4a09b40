#pragma once
// Pure functions that turn a pan setting into speaker gains: the four stereo
// pan laws, and constant-power surround panning onto a layout of up to 16
// speakers (pairs of neighbouring speakers of one height layer, spread round
// the circle toward the panner's centre, lifted into the upper layer by z,
// with centre-speaker energy optionally moved into the front pair).

#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>

namespace dravelin::dsp::pan {

inline constexpr std::size_t kMaxSpeakers = 16;

// One speaker of a layout, in channel order. Azimuth in degrees: 0 front,
// negative left, positive right, +-180 behind. A speaker whose elevation is
// above 1 degree belongs to the upper layer. LFE speakers never receive
// panned energy.
struct Speaker {
  float azimuth = 0.0f;
  float elevation = 0.0f;
  bool lfe = false;
};
using Layout = std::span<const Speaker>;

// A position on the panner square: x from -1 (left) to 1 (right), y from -1
// (back) to 1 (front), z from 0 (ear level) to 1 (top), divergence 0..1 and
// the centre level as a fraction 0..1 (a stored panner's percent / 100).
struct Position {
  float x = 0.0f;
  float y = 1.0f;
  float z = 0.0f;
  float divergence = 0.0f;
  float center = 1.0f;
};

// Stereo pan law: 0, 1, 2 equal power with -3, -4.5, -6 dB in the centre;
// 3 linear balance; any other law behaves as 0. Pan -1 (left) .. 1 (right),
// NaN as 0. Answers (left, right).
std::pair<float, float> stereo_gains(std::uint8_t law, float pan) noexcept;

// The azimuth in degrees that the square position (x, y) stands for in this
// layout: the corners are warped onto the layout's front (30 or 45 degrees)
// and rear speakers (the widest surround, else 135).
float warp_azimuth(Layout layout, float x, float y) noexcept;
// The same: the panner's azimuth of a position.
inline float surround_gains(Layout layout, float x, float y) noexcept { return warp_azimuth(layout, x, y); }

// Adds `amount` of energy to the one or two speakers of the chosen layer
// around the azimuth; false when the layer has no speaker.
bool pair_energy(Layout layout, bool upper, std::span<float, kMaxSpeakers> energies, float azimuth,
                 float amount) noexcept;

// The gains of one signal panned to `position`; every entry of `gains` is
// set, at most the first 16 non-zero.
void surround_pan(Layout layout, const Position& position, std::span<float> gains) noexcept;

// The gains of a point source at the given angles; an elevation above 1
// degree goes into the upper layer, or at half energy into the ear-level
// layer when the layout has no upper speaker.
void point_gains(Layout layout, std::span<float> gains, float azimuth, float elevation) noexcept;
// The same: the direction gains the mixer uses to map one format's speakers
// onto another's.
inline void surround_gains_divergent(Layout layout, std::span<float> gains, float azimuth, float elevation) noexcept {
  point_gains(layout, gains, azimuth, elevation);
}

// The point on the edge of the panner square at which a speaker of this
// azimuth is drawn (the inverse of warp_azimuth). Answers (x, y).
std::pair<float, float> surround_display(Layout layout, float azimuth) noexcept;

}  // namespace dravelin::dsp::pan
