#pragma once
// Small button icons drawn in code by name, in one colour, scaled to the
// rectangle given: "play", "stop", "record", "rewind", "ffwd", "rtz", "end",
// "loop", "zoom", "trim", "link", "plus", "minus", "note", "gear", "lock",
// "wave", "click", "speaker", "scrubber", "pencil", "grabber", "selector",
// "zoom_toggle", "triangle_down", "tab_transient". Any other name draws a
// small square.

#include <string_view>

#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::icons {

// The stroke width of an icon that wide: width / 14 within 1.2 to 2.4.
float stroke_width(float width) noexcept;

void paint_icon(uitk::Painter& painter, uitk::Rect rect, std::string_view name, uitk::Color32 color);

}  // namespace dravelin::ui::icons
