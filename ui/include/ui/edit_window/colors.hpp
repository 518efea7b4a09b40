#pragma once
// The colours of clips and track rows, derived from a user-chosen track or
// clip colour for the light or the dark theme. Every result is opaque.

#include "model/color.hpp"
#include "uitk/color.hpp"

namespace dravelin::ui::theme {

struct ClipColors {
  uitk::Color32 body;
  uitk::Color32 name_bar;
  uitk::Color32 waveform;
  bool operator==(const ClipColors&) const = default;
};
// Channels truncated toward zero and held within 0..255.
ClipColors clip_colors(bool light, model::Rgb color, bool selected) noexcept;

// What a clip's body of `fill` (opaque or not) shows over the lane behind it.
uitk::Color32 shown_clip_body(uitk::Color32 fill, bool light) noexcept;
// The colour of the lines drawn across a clip's body (the fade curves, the
// sync point): of a dark and a light ink, the one that stands out more from
// the body as shown, at least 3:1 whatever the clip's colour.
uitk::Color32 clip_line_color(uitk::Color32 fill, bool light) noexcept;

struct TrackRowColors {
  uitk::Color32 header;
  uitk::Color32 lane;
  bool operator==(const TrackRowColors&) const = default;
};
// `tint` (the track tint setting) is held within 0..1; channels are rounded.
TrackRowColors track_row_colors(bool light, model::Rgb color, bool selected, float tint) noexcept;

}  // namespace dravelin::ui::theme
