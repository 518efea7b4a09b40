#pragma once
// The Edit window's layout record between frames (`EditLayout`): the canvas
// and rows last drawn, the vertical scroll, the zoom toggle's saved offset and
// the follow-playback state; with the operations on it that need no toolkit
// frame: its JSON snapshot, the zoom toggle memory, the follow rules,
// vertical clamping and horizontal pixel scrolling.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "ui/edit_window/timeline.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::ui::edit_window {

struct EditLayout {
  Box timeline;                // the canvas of the last frame
  std::vector<TrackRow> rows;  // every laid-out row, in session track order
  float scroll_y = 0;          // points, >= 0
  float content_h = 0;         // all rows with their gaps
  std::optional<float> zoom_back;
  bool follow_hold = false;
  std::int64_t last_scroll = 0;
  std::optional<std::int64_t> last_follow_to;
  double scroll_remainder = 0;  // fraction of a sample left by pixel scrolling
  float axis_acc_x = 0, axis_acc_y = 0;
  bool operator==(const EditLayout&) const = default;
};

// The `edit_layout` object of `ui.inspect`, its keys in this order: timeline,
// rows, scroll_y, content_h, zoom_back, follow_hold, last_scroll,
// last_follow_to; coordinates widened to 64-bit numbers, non-finite ones null.
nlohmann::ordered_json layout_snapshot(const EditLayout& layout);

// The `view.zoom_toggle` parameters for the canvas last drawn: its width and
// height in points (null when not finite; zeros before the first frame).
nlohmann::json zoom_toggle_params(const EditLayout& layout);

// `view.zoom_fit` parameters that fit the session to the canvas last drawn:
// `params` with `width_px` set to the canvas width when they name none and a
// canvas was drawn; nothing when they are to be sent as they are.
std::optional<nlohmann::json> fit_to_canvas_params(const EditLayout& layout, const nlohmann::json& params);

// The largest vertical scroll: the last row's bottom 40 points above the
// canvas bottom, never below 0.
float max_scroll_y(float content_h, float canvas_height) noexcept;
// `scroll_y` moved by `dy` and held within 0..max_scroll_y.
float clamp_scroll_y(float scroll_y, float dy, float content_h, float canvas_height) noexcept;

// Zoom toggle memory, once per frame before the rows are rebuilt: switching
// the toggle on saves `scroll_y` and brings the first toggled track's row to
// the top; switching it off restores the saved offset.
void zoom_toggle_memory(EditLayout& layout, const std::optional<model::ZoomToggle>& toggle);

// The axis lock of a scroll gesture: the accumulators start from 0 unless the
// gesture continues, and grow by |dx| and |dy| while both are below 6 points.
// True when the gesture scrolls horizontally.
bool axis_lock(EditLayout& layout, float dx, float dy, bool continues) noexcept;

// Horizontal pixel scrolling: the target sample of scrolling `px` pixels from
// `scroll` at `spp`, with the remainder kept in the layout (the target is
// held within 0..2^40; NaN changes nothing). The new scroll position, or
// nothing when it stays.
std::optional<std::int64_t> scroll_target(EditLayout& layout, std::int64_t scroll, double spp, double px) noexcept;
// Scrolls the engine's session by `px` pixels through `view.scroll`, straight
// on the engine (the result is dropped).
void scroll_by_px(engine::Engine& engine, EditLayout& layout, double px);

// Whether a scrolling mode follows playback in view: "continuous", "center"
// and "page".
bool scrolling_follows(std::string_view mode) noexcept;
// Follow playback, once per playing frame: `x` is the playhead's x, `scroll`
// the view's scroll position and `playhead` the transport position. Updates
// the follow state and gives the position to scroll to, if any.
std::optional<std::int64_t> follow_playback(EditLayout& layout, const Box& canvas, float x, std::int64_t scroll,
                                            std::int64_t playhead, std::string_view mode);
// What the shell does when playback starts (and on the follow resets): the
// view counts as unmoved, so a playhead out of view is followed at once.
void reset_follow(EditLayout& layout, std::int64_t scroll) noexcept;

}  // namespace dravelin::ui::edit_window
