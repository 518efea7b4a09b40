#pragma once
// Geometry of the Edit window's scroll bars, overlays and session overview
// strip that needs no toolkit frame: thumb rectangles and drag rates, marker
// line colours, the insertion point's blink, and the overview's lanes, clip
// blocks, view box and click target.

#include <cstdint>
#include <optional>
#include <vector>

#include "model/session.hpp"
#include "ui/edit_window/timeline.hpp"
#include "uitk/color.hpp"
#include "uitk/painter.hpp"

namespace dravelin::ui::edit_window {

// The session's extent plus `seconds` of room, at least 1 sample.
std::int64_t session_extent(const model::Session& session, double seconds) noexcept;

// The horizontal scroll bar: the thumb, and the samples one point of pointer
// travel scrolls (D / W, to be divided by spp for `scroll_by_px`).
struct HScrollBar {
  Box thumb;
  double span = 0;  // D: the larger of the view's end and the extent
};
HScrollBar hscroll_bar(const model::Session& session, const Box& canvas, float panel_bottom);
// The same with the session's extent plus 30 seconds already known.
HScrollBar hscroll_bar(const model::EditState& edit, std::int64_t extent, const Box& canvas, float panel_bottom);
// The pixels to scroll for a drag of `dx` points on the bar.
double hscroll_drag_px(const HScrollBar& bar, const Box& canvas, double spp, float dx) noexcept;

// The vertical thumb, shown only when the rows are taller than the canvas.
std::optional<Box> vscroll_thumb(const Box& canvas, float panel_right, float scroll_y, float content_h);
// `scroll_y` after a drag of `dy` points on the vertical bar.
float vscroll_drag(float scroll_y, float dy, float content_h, float canvas_height) noexcept;

// A marker line's colour: its colour at 40 % and alpha 102, or the default.
uitk::Color32 marker_line_color(const std::optional<model::Rgb>& color) noexcept;

// The insertion point's blink from the time it last moved: whether the line
// shows now, and the seconds until it toggles.
struct Blink {
  bool visible = true;
  double next_toggle = 0.5;
  bool operator==(const Blink&) const = default;
};
Blink insertion_blink(double since, double now) noexcept;

// The session overview strip in the bar `bar`.
struct OverviewBlock {
  Box rect;
  model::Rgb color;
  bool operator==(const OverviewBlock&) const = default;
};
struct Overview {
  Box area;                          // the bar inset by 8 and 4
  std::int64_t extent = 1;           // T: the session's extent plus 10 s
  std::vector<OverviewBlock> clips;  // one per clip of the shown tracks
  Box view;                          // the visible part of the timeline
  std::optional<float> playhead;     // x while the transport plays
};
Overview overview(const model::Session& session, const Box& bar, float timeline_width,
                  std::optional<std::int64_t> playhead);
// Paints the overview: opaque clip blocks, the view box outline and the
// playhead.
void paint_overview(uitk::Painter& painter, const Overview& o, bool light);

// The scroll position a click or drag at `x` on the overview asks for.
std::int64_t overview_scroll_target(const Overview& o, const model::Session& session, float timeline_width, float x);

}  // namespace dravelin::ui::edit_window
