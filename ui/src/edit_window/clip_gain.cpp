/*
 * Converts clip gain between decibels and a fader position from 0 to 1, and runs the drag of the
 * popup fader. A press builds the gesture with clip_gain_start, and each pointer move goes through
 * clip_gain_drag, which updates the gesture and returns the new gain.
 */
#include "ui/edit_window/clip_gain.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace dravelin::ui::edit_window {

namespace {

// The 0.75 and 108 in the two conversions are 1 - kGainLawKnee and kGainLawLowDb -
// kGainLawFloorDb, so they must change with these constants.
constexpr float kGainLawKnee = 0.25f;
constexpr float kGainLawSpanDb = 72.0f;
constexpr float kGainLawLowDb = -36.0f;
constexpr float kGainLawFloorDb = -144.0f;
constexpr float kFineScale = 0.1f;

}  // namespace

// Linear from -36 to +36 dB over the upper three quarters (0 dB gives 0.625), and curved below
// that down to 0 at -144 dB.
float clip_gain_to_pos(float db) noexcept {
  if (std::isnan(db)) db = kGainLawFloorDb;
  if (db > -kGainLawLowDb) return 1.0f;
  if (db >= kGainLawLowDb) return (db - kGainLawLowDb) / kGainLawSpanDb * 0.75f + kGainLawKnee;
  db = std::max(db, kGainLawFloorDb);
  const double depth = (double(kGainLawLowDb) - db) / 108.0;
  return float((1.0 - std::pow(depth, 2.0 / 3.0)) * kGainLawKnee);
}

// The inverse of clip_gain_to_pos; 0.125 gives about -74.2 dB.
float clip_gain_from_pos(float pos) noexcept {
  // Outside the travel the law has no meaning: held to 0..1.
  pos = std::isfinite(pos) ? std::clamp(pos, 0.0f, 1.0f) : 0.0f;
  if (pos >= kGainLawKnee) return (pos - kGainLawKnee) / 0.75f * kGainLawSpanDb + kGainLawLowDb;
  const double rest = 1.0 - 4.0 * double(pos);
  return float(-108.0 * std::pow(rest, 1.5) + kGainLawLowDb);
}

gesture::ClipGain clip_gain_start(std::uint64_t clip, std::uint64_t track, float gain_db, uitk::Vec2 press,
                                  const uitk::Rect& screen, bool command) noexcept {
  const float pos = clip_gain_to_pos(gain_db);
  gesture::ClipGain g;
  g.clip = clip;
  g.track = track;
  g.anchor_y = press.y;
  g.anchor_fader = pos;
  g.popup_x = std::max(press.x, screen.min.x + 26);
  // Puts the knob under the pointer, unless the screen limits below move the popup. The drag is
  // measured from anchor_y, so such a move does not change the gain.
  float bottom = press.y + kClipGainTravel * pos;
  bottom = std::max(bottom, screen.min.y + 230);
  bottom = std::min(bottom, screen.max.y - 10);
  g.popup_bottom = bottom;
  g.fader = pos;
  g.fine = command;
  return g;
}

float clip_gain_drag(gesture::ClipGain& g, float y, bool command) noexcept {
  // Switching fine mode starts a new anchor at the current knob; without it the new scale would
  // apply to the whole travel so far and the knob would jump.
  if (command != g.fine) {
    g.fine = command;
    g.anchor_y = y;
    g.anchor_fader = g.fader;
  }
  const float scale = g.fine ? kFineScale : 1.0f;
  float pos = g.anchor_fader + (g.anchor_y - y) / kClipGainTravel * scale;
  pos = std::isfinite(pos) ? std::clamp(pos, 0.0f, 1.0f) : g.fader;
  g.fader = pos;
  return clip_gain_from_pos(pos);
}

std::string clip_gain_readout(float pos) { return fmt::format("{:+.1f}", clip_gain_from_pos(pos)); }

}  // namespace dravelin::ui::edit_window
