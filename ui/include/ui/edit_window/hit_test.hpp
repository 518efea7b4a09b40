#pragma once
// What lies under the pointer on a track lane: the clip under a time, fade
// length and fade curve handles, the Smart tool's zones and fade corners,
// the clip gain badge; the trim and move drags a press starts; and the value
// range a plug-in parameter's automation lane spans.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "model/session.hpp"
#include "ui/edit_window/gesture.hpp"
#include "ui/edit_window/timeline.hpp"
#include "uitk/geometry.hpp"

namespace dravelin::ui::edit_window {

// A lane with the timeline mapping it is drawn with.
struct LaneView {
  Box lane;
  float origin = 0;  // the canvas's left edge
  std::int64_t scroll = 0;
  double spp = 1;
  float x(std::int64_t p) const noexcept { return x_of(p, origin, scroll, spp); }
  std::int64_t t(float px) const noexcept { return position_at(px, origin, scroll, spp); }
};

// Handles and badges reach this far from their centre, in points.
inline constexpr float kHandleReach = 8;
// A fade curve handle needs a fade this wide.
inline constexpr float kCurveHandleMinSpan = 32;
// The Smart tool trims this close to a clip edge (strictly nearer).
inline constexpr float kSmartTrimReach = 6;
// A Smart fade corner reaches this far inside a clip edge.
inline constexpr float kSmartCornerReach = 14;

// The clip under a time (start <= t < end); of several the latest in order.
const model::Clip* clip_under(std::span<const model::Clip> clips, std::int64_t t) noexcept;

// Whether the name bar shows: the lane at least 40 points tall with
// "view.clip.name" set.
bool name_bar_shows(const Box& lane, bool clip_names) noexcept;
// The bottom of the clips' name bars in the lane; its top when it shows none.
float name_bar_bottom(const Box& lane, bool clip_names) noexcept;
// The y of the fade handle line: under the name bar when it shows.
float fade_handle_line(const Box& lane, bool clip_names) noexcept;

// A fade handle that was hit: the clip and the side (1 fade-in, 0 fade-out).
struct FadeHit {
  std::uint64_t clip = 0;
  int side = kFadeInSide;
  bool operator==(const FadeHit&) const = default;
};

// The fade length handle under the press point `p`, `tq` the time under it.
// When a clip lies under tq only it and a clip ending at its start are tried.
std::optional<FadeHit> fade_length_hit(std::span<const model::Clip> clips, const LaneView& view, uitk::Vec2 p,
                                       std::int64_t tq, bool clip_names);

// The y of a fade's curve handle between the handle line and the lane bottom.
float fade_curve_handle_y(const LaneView& view, const model::Fade& fade, bool clip_names) noexcept;
// The side of the clip's fade curve handle under `p`, if any.
std::optional<int> fade_curve_hit(const model::Clip& clip, const LaneView& view, uitk::Vec2 p, bool clip_names);

enum class SmartZone : std::uint8_t { Trim, Selector, Grabber };
// The Smart tool's zone at `p`: Trim near an edge of the pressed clip, else
// Selector in the upper half and Grabber in the lower half of the lane;
// Selector without a pressed clip.
SmartZone smart_zone(const model::Clip* pressed, const LaneView& view, uitk::Vec2 p) noexcept;
// The Smart fade corner at `p` (the side), with no length handle hit: the
// upper 28 % of the lane, within 14 points inside the clip's start or end.
std::optional<int> smart_fade_corner(const model::Clip* pressed, const LaneView& view, uitk::Vec2 p) noexcept;

// The clip whose gain badge lies under `point`: an audio clip in clip view
// whose gain shows ("view.clip.gain_info" or a gain off 0 dB), at least 48
// points visible, on a lane at least 30 points tall; the badge is the box
// from 4 to 13 points right of the visible left and 16 to 3 points above the
// lane bottom.
std::optional<std::uint64_t> clip_gain_badge_hit(const model::Track& track, const LaneView& view, uitk::Vec2 point,
                                                 bool gain_info);

// The trim a press at `px` (time `t`) on a clip starts: the end when only the
// end is within 6 points, else the nearer edge by time (a tie trims the end).
std::variant<gesture::TrimStart, gesture::TrimEnd> trim_drag_for(const model::Clip& clip, float px, std::int64_t t,
                                                                 std::uint64_t track, const LaneView& view);
// The move a press on a clip starts: the selected clips when the clip is one
// of them, else the clip alone, anchored at the press time.
gesture::Move move_drag_for(std::uint64_t clip, std::int64_t t, std::uint64_t track,
                            std::span<const std::uint64_t> selected_clips);

}  // namespace dravelin::ui::edit_window
