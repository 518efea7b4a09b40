#pragma once
// The surround panner of a strip that feeds a surround destination: a square
// field seen from above with the destination's speakers, a puck for the
// position and a halo for the divergence, then a "div" slider and, for
// layouts with height speakers, a "z" slider. It shows the values it is given
// and reports at most one change a frame.

#include <span>

#include "ui/mix_window/display_lists.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::mix_window {

struct SurroundChange {
  enum class Kind : int { None = -1, Position = 0, Divergence = 1, Elevation = 2 };
  Kind kind = Kind::None;
  float x = 0.0f, y = 0.0f;  // Position
  float value = 0.0f;        // Divergence or Elevation
};

// Height of one slider row and the space above each.
inline constexpr float kPannerRowHeight = 11.0f;
inline constexpr float kPannerRowGap = 1.0f;

// Allocates a field of `size` x `size` and the slider rows below it.
SurroundChange surround_panner(uitk::Ui& ui, std::span<const SpeakerMarker> speakers, bool has_height, float size,
                               float x, float y, float divergence, float z);

}  // namespace dravelin::ui::mix_window
