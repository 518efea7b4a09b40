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

struct TrackRowColors {
  uitk::Color32 header;
  uitk::Color32 lane;
  bool operator==(const TrackRowColors&) const = default;
};
// `tint` (the track tint setting) is held within 0..1; channels are rounded.
TrackRowColors track_row_colors(bool light, model::Rgb color, bool selected, float tint) noexcept;

}  // namespace dravelin::ui::theme
