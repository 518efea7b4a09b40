/*
 * Works out what a pointer position in a track lane touches: a clip, a fade handle, a smart tool
 * zone or corner, or the gain badge. Everything is computed from the arguments and nothing is
 * remembered between calls. LaneView turns samples into x and back, and hit_clip_end gives the
 * clip end that all tests share. The handle position functions feed the matching hit tests, so
 * both sides of a fade follow the same geometry. trim_drag_for and move_drag_for build the
 * starting state of a drag, which the input pass then updates each frame and commits on release.
 */
#include "ui/edit_window/hit_test.hpp"

#include <algorithm>
#include <cmath>

#include "common/arith.hpp"
#include "ui/edit_window/clip_geometry.hpp"

namespace dravelin::ui::edit_window {

namespace {

// The end is exclusive. The sum saturates, so a huge length pins the end at the integer limit
// instead of wrapping to before the start.
std::int64_t hit_clip_end(const model::Clip& c) noexcept { return sat_add(c.start, c.length); }

bool within_lane_x(const Box& lane, float x) noexcept { return x >= lane.left && x <= lane.right; }

// The handle of one side of a clip's fade, when it exists on the lane.
std::optional<float> fade_length_handle_x(const model::Clip& c, const LaneView& view, float line, bool fade_in) {
  const model::Fade& fade = fade_in ? c.fade_in : c.fade_out;
  if (fade.len <= 0 || line < view.lane.top) return std::nullopt;
  // A fade longer than its clip counts as the whole clip. With start 1000, length 500 and a
  // fade-out of 800, span is 500 and the handle sits at 1500 - 500 = 1000, the clip's start.
  const std::int64_t span = std::min(c.length, fade.len);
  const float x = fade_in ? view.x(sat_add(c.start, span)) : view.x(std::max(sat_sub(hit_clip_end(c), span), c.start));
  if (!within_lane_x(view.lane, x)) return std::nullopt;
  return x;
}

}  // namespace

// Walks the list backwards, so where clips overlap the later one in the list wins. The range is
// half-open: a position on the boundary of two adjoining clips belongs to the second, and a clip
// of length 0 is never found. The result points into the caller's span and lives only as long as
// its clips.
const model::Clip* clip_under(std::span<const model::Clip> clips, std::int64_t t) noexcept {
  for (auto it = clips.rbegin(); it != clips.rend(); ++it)
    if (it->start <= t && t < hit_clip_end(*it)) return &*it;
  return nullptr;
}

bool name_bar_shows(const Box& lane, bool clip_names) noexcept { return clip_names && lane.height() >= 40; }

float name_bar_bottom(const Box& lane, bool clip_names) noexcept {
  return name_bar_shows(lane, clip_names) ? lane.top + 14.0f : lane.top;
}

// With the name bar shown, this equals name_bar_bottom. Without it, the line is 1 below the lane's
// top rather than on the edge.
float fade_handle_line(const Box& lane, bool clip_names) noexcept {
  return lane.top + (name_bar_shows(lane, clip_names) ? 14.0f : 1.0f);
}

std::optional<FadeHit> fade_length_hit(std::span<const model::Clip> clips, const LaneView& view, uitk::Vec2 p,
                                       std::int64_t tq, bool clip_names) {
  const float line = fade_handle_line(view.lane, clip_names);
  const bool near_line = line <= view.lane.bottom && std::abs(p.y - line) <= kHandleReach;
  const model::Clip* under = clip_under(clips, tq);
  for (auto it = clips.rbegin(); it != clips.rend(); ++it) {
    const model::Clip& c = *it;
    // With a clip under the pointer, only that clip and those ending exactly at its start stay in
    // play. For clips 0..1000 and 1000..2000, a pointer at 1000 is over the second, yet the first
    // one's fade-out handle can still be caught. Over empty lane, every clip is tried.
    if (under != nullptr && &c != under && hit_clip_end(c) != under->start) continue;
    if (c.length <= 0 || !near_line) continue;
    const auto in_x = fade_length_handle_x(c, view, line, true);
    const auto out_x = fade_length_handle_x(c, view, line, false);
    const bool in_hit = in_x && std::abs(p.x - *in_x) <= kHandleReach;
    const bool out_hit = out_x && std::abs(p.x - *out_x) <= kHandleReach;
    if (!in_hit && !out_hit) continue;
    // On a short clip both handles can be in reach. dy is the same for both, so the nearer x
    // decides, and a tie goes to the fade-in.
    if (in_hit && out_hit) {
      const float dy = p.y - line;
      const float din = (p.x - *in_x) * (p.x - *in_x) + dy * dy;
      const float dout = (p.x - *out_x) * (p.x - *out_x) + dy * dy;
      return FadeHit{c.id, dout < din ? kFadeOutSide : kFadeInSide};
    }
    return FadeHit{c.id, in_hit ? kFadeInSide : kFadeOutSide};
  }
  return std::nullopt;
}

float fade_curve_handle_y(const LaneView& view, const model::Fade& fade, bool clip_names) noexcept {
  const float top = fade_handle_line(view.lane, clip_names);
  const float bottom = view.lane.bottom - 1;
  // half keeps the handle off both ends of the fade's height, and is at most half of that height.
  // When the lane is too short and top lies below bottom, half is 0 and the final min settles on
  // bottom; std::clamp would be undefined with its limits reversed like that.
  const float half = std::min(std::max(bottom - top, 0.0f), kHandleReach) / 2;
  float y = bottom - (bottom - top) * fade_handle_gain(fade);
  y = std::max(y, top + half);
  return std::min(y, bottom - half);
}

std::optional<int> fade_curve_hit(const model::Clip& clip, const LaneView& view, uitk::Vec2 p, bool clip_names) {
  if (clip.length < 1) return std::nullopt;
  // The fade-in is tested first and wins where both handles are in reach.
  for (const int side : {kFadeInSide, kFadeOutSide}) {
    const model::Fade& fade = side == kFadeInSide ? clip.fade_in : clip.fade_out;
    if (fade.len < 1) continue;
    const std::int64_t span = std::min(clip.length, fade.len);
    const std::int64_t end = hit_clip_end(clip);
    const float x0 = side == kFadeInSide ? view.x(clip.start) : view.x(sat_sub(end, span));
    const float x1 = side == kFadeInSide ? view.x(sat_add(clip.start, span)) : view.x(end);
    // Written as a negation so that a NaN width is rejected along with a narrow one.
    if (!(x1 - x0 >= kCurveHandleMinSpan)) continue;
    const float hx = (x0 + x1) / 2;
    const float hy = fade_curve_handle_y(view, fade, clip_names);
    if (!within_lane_x(view.lane, hx) || hy < view.lane.top || hy > view.lane.bottom) continue;
    if (std::abs(p.x - hx) <= kHandleReach && std::abs(p.y - hy) <= kHandleReach) return side;
  }
  return std::nullopt;
}

// The trim strips reach to both sides of each edge and are checked before the halves, so they run
// the full lane height. The exact middle counts as the lower half: in a lane from 0 to 100, y = 50
// gives Grabber.
SmartZone smart_zone(const model::Clip* pressed, const LaneView& view, uitk::Vec2 p) noexcept {
  if (pressed == nullptr) return SmartZone::Selector;
  if (std::abs(p.x - view.x(pressed->start)) < kSmartTrimReach ||
      std::abs(p.x - view.x(hit_clip_end(*pressed))) < kSmartTrimReach)
    return SmartZone::Trim;
  return p.y < (view.lane.top + view.lane.bottom) / 2 ? SmartZone::Selector : SmartZone::Grabber;
}

// Covers the top 28% of the lane, strictly inside the clip, so a point exactly on an edge is no
// corner. On a clip narrow enough for the corners to overlap, the fade-in wins.
std::optional<int> smart_fade_corner(const model::Clip* pressed, const LaneView& view, uitk::Vec2 p) noexcept {
  if (pressed == nullptr) return std::nullopt;
  if (!(p.y < view.lane.top + 0.28f * view.lane.height())) return std::nullopt;
  const float inside_start = p.x - view.x(pressed->start);
  if (inside_start > 0 && inside_start < kSmartCornerReach) return kFadeInSide;
  const float inside_end = view.x(hit_clip_end(*pressed)) - p.x;
  if (inside_end > 0 && inside_end < kSmartCornerReach) return kFadeOutSide;
  return std::nullopt;
}

std::optional<std::uint64_t> clip_gain_badge_hit(const model::Track& track, const LaneView& view, uitk::Vec2 point,
                                                 bool gain_info) {
  if (model::AutoParam::parse(track.view)) return std::nullopt;
  const model::Playlist* playlist = track.active();
  if (playlist == nullptr) return std::nullopt;
  const model::Clip* c = clip_under(playlist->clips, view.t(point.x));
  if (c == nullptr || !std::holds_alternative<model::content::Audio>(c->content)) return std::nullopt;
  if (!gain_info && !(std::abs(c->gain_db) > 0.01f)) return std::nullopt;
  // The badge hangs on the visible part of the clip. If the clip starts at x 80 and the lane at
  // 100, left is 100 and the badge spans 104 to 113.
  const float left = std::max(view.x(c->start), view.lane.left);
  const float right = std::min(view.x(hit_clip_end(*c)), view.lane.right);
  if (!(right - left >= 48) || !(view.lane.height() >= 30)) return std::nullopt;
  const bool inside = point.x >= left + 4 && point.x <= left + 13 && point.y >= view.lane.bottom - 16 &&
                      point.y <= view.lane.bottom - 3;
  if (!inside) return std::nullopt;
  return c->id;
}

std::variant<gesture::TrimStart, gesture::TrimEnd> trim_drag_for(const model::Clip& clip, float px, std::int64_t t,
                                                                 std::uint64_t track, const LaneView& view) {
  const std::int64_t end = hit_clip_end(clip);
  const bool near_start = std::abs(px - view.x(clip.start)) <= kSmartTrimReach;
  const bool near_end = std::abs(px - view.x(end)) <= kSmartTrimReach;
  const gesture::TrimEnd trim_end{clip.id, track, end};
  if (!near_start && near_end) return trim_end;
  // Reached when both edges are in reach, neither is, or just the start is: the edge nearer in
  // time is taken, and a tie goes to the end. The differences are taken in 128 bits because they
  // could overflow 64.
  if (i128(t) - i128(clip.start) < i128(end) - i128(t)) return gesture::TrimStart{clip.id, track, clip.start};
  return trim_end;
}

gesture::Move move_drag_for(std::uint64_t clip, std::int64_t t, std::uint64_t track,
                            std::span<const std::uint64_t> selected_clips) {
  gesture::Move m;
  // Dragging a selected clip takes the whole selection along; dragging an unselected one moves it
  // alone.
  if (std::find(selected_clips.begin(), selected_clips.end(), clip) != selected_clips.end())
    m.clips.assign(selected_clips.begin(), selected_clips.end());
  else
    m.clips = {clip};
  // The input pass measures the offset from this anchor and changes target_track as the pointer
  // crosses rows. Equal tracks at the release mean the clips stay on their track.
  m.anchor = t;
  m.offset = 0;
  m.source_track = track;
  m.target_track = track;
  return m;
}

}  // namespace dravelin::ui::edit_window
