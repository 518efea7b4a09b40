/*
 * Keeps the edit window's scroll and zoom bookkeeping in EditLayout between frames and turns it
 * into JSON for commands and snapshots. Horizontal scrolling goes through the engine in whole
 * samples, with the fraction left over stored in the layout; vertical scrolling is a plain float
 * clamped here. Playback following and the zoom toggle both work by comparing the present state
 * with what the previous call stored, so they rely on being called regularly with the same layout.
 */
#include "ui/edit_window/layout.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "common/arith.hpp"
#include "engine/engine.hpp"

namespace dravelin::ui::edit_window {

namespace {

using nlohmann::json;

constexpr double kScrollLimit = 1099511627776.0;  // 2^40 samples
// Travel, summed over events, after which a scroll gesture's direction is fixed.
constexpr float kAxisLockPoints = 6;
constexpr float kScrollSlack = 40;

}  // namespace

// Floats that aren't finite become null, as do optional values that are unset. The ordered JSON
// type matters, since the plain one sorts its keys.
nlohmann::ordered_json layout_snapshot(const EditLayout& layout) {
  using ordered = nlohmann::ordered_json;
  const auto number = [](float v) { return std::isfinite(v) ? ordered(double(v)) : ordered(nullptr); };
  const auto box = [&](float l, float t, float r, float b) {
    return ordered::array({number(l), number(t), number(r), number(b)});
  };
  ordered rows = ordered::array();
  for (const TrackRow& r : layout.rows)
    rows.push_back(ordered::array({r.track, box(r.left, r.top, r.right, r.bottom)}));
  // Inserted in the order the snapshot's readers are promised.
  ordered out = ordered::object();
  out["timeline"] = box(layout.timeline.left, layout.timeline.top, layout.timeline.right, layout.timeline.bottom);
  out["rows"] = std::move(rows);
  out["scroll_y"] = number(layout.scroll_y);
  out["content_h"] = number(layout.content_h);
  out["zoom_back"] = layout.zoom_back ? number(*layout.zoom_back) : ordered(nullptr);
  out["follow_hold"] = layout.follow_hold;
  out["last_scroll"] = layout.last_scroll;
  out["last_follow_to"] = layout.last_follow_to ? ordered(*layout.last_follow_to) : ordered(nullptr);
  return out;
}

// An edge that isn't finite gives null for that size instead of a number JSON can't hold.
json zoom_toggle_params(const EditLayout& layout) {
  const auto size = [](float a, float b) {
    const double d = double(b) - double(a);
    return std::isfinite(d) ? json(d) : json(nullptr);
  };
  return json{{"width_px", size(layout.timeline.left, layout.timeline.right)},
              {"height_px", size(layout.timeline.top, layout.timeline.bottom)}};
}

// Empty means the caller's parameters should be used unchanged: the canvas has no usable width, a
// width was already given, or the parameters are neither an object nor null. Null counts as an
// empty object.
std::optional<json> fit_to_canvas_params(const EditLayout& layout, const json& params) {
  const double width = double(layout.timeline.right) - double(layout.timeline.left);
  if (!(std::isfinite(width) && width > 0)) return std::nullopt;
  if (params.is_object() && params.contains("width_px")) return std::nullopt;
  if (!params.is_object() && !params.is_null()) return std::nullopt;
  json sized = params.is_object() ? params : json::object();
  sized["width_px"] = width;
  return sized;
}

// Leaves 40 points of space below the last row. Content of 1000 in a canvas of 500 scrolls to 540;
// content of 300 gives 0.
float max_scroll_y(float content_h, float canvas_height) noexcept {
  return std::max(content_h - canvas_height + kScrollSlack, 0.0f);
}

float clamp_scroll_y(float scroll_y, float dy, float content_h, float canvas_height) noexcept {
  return std::min(max_scroll_y(content_h, canvas_height), std::max(0.0f, scroll_y + dy));
}

// `zoom_back` doubles as the mark that the toggle was already seen, so each change acts once. When
// the toggle appears, the old scroll is saved and the view jumps to the first toggled row, its
// offset measured from the first row's top. When it goes, the saved scroll returns.
void zoom_toggle_memory(EditLayout& layout, const std::optional<model::ZoomToggle>& toggle) {
  if (toggle && !layout.zoom_back) {
    layout.zoom_back = layout.scroll_y;
    if (layout.rows.empty()) return;
    for (const TrackRow& row : layout.rows) {
      const bool toggled = std::any_of(toggle->heights.begin(), toggle->heights.end(),
                                       [&](const auto& h) { return h.first == row.track; });
      if (toggled) {
        layout.scroll_y = row.top - layout.rows.front().top;
        return;
      }
    }
  } else if (!toggle && layout.zoom_back) {
    layout.scroll_y = *layout.zoom_back;
    layout.zoom_back.reset();
  }
}

// True means horizontal; a tie counts as vertical. Steps of (3, 1) and (4, 2) sum to 7 against 3,
// which passes 6 points, so later vertical movement can't change the answer until a new gesture
// resets the sums.
bool axis_lock(EditLayout& layout, float dx, float dy, bool continues) noexcept {
  if (!continues) layout.axis_acc_x = layout.axis_acc_y = 0;
  if (std::max(layout.axis_acc_x, layout.axis_acc_y) < kAxisLockPoints) {
    layout.axis_acc_x += std::fabs(dx);
    layout.axis_acc_y += std::fabs(dy);
  }
  return layout.axis_acc_x > layout.axis_acc_y;
}

// Carries the rounding error over, so slow scrolling at high zoom isn't lost. At scroll 100 with
// 0.25 samples per pixel, one pixel gives 100.25: no move, 0.25 kept. The next gives 100.5, which
// rounds to 101 and keeps -0.5. NaN leaves the remainder untouched.
std::optional<std::int64_t> scroll_target(EditLayout& layout, std::int64_t scroll, double spp, double px) noexcept {
  double target = double(scroll) + layout.scroll_remainder + px * spp;
  if (std::isnan(target)) return std::nullopt;
  target = std::clamp(target, 0.0, kScrollLimit);
  const double n = std::round(target);
  layout.scroll_remainder = target - n;
  const auto to = std::int64_t(n);
  if (to == scroll) return std::nullopt;
  return to;
}

void scroll_by_px(engine::Engine& engine, EditLayout& layout, double px) {
  const model::ZoomState& zoom = engine.session().edit.zoom;
  if (const auto to = scroll_target(layout, zoom.scroll, zoom.samples_per_px, px))
    (void)engine.execute("view.scroll", json{{"to", *to}});
}

bool scrolling_follows(std::string_view mode) noexcept {
  return mode == "continuous" || mode == "center" || mode == "page";
}

// Asks for a scroll only when `x` is off the canvas and the view still stands where the last call
// saw it or where following sent it. Any other scroll position means something else moved the
// view, so following holds off until `x` is back on the canvas or reset_follow runs.
std::optional<std::int64_t> follow_playback(EditLayout& layout, const Box& canvas, float x, std::int64_t scroll,
                                            std::int64_t playhead, std::string_view mode) {
  const bool following = scrolling_follows(mode);
  bool request = false;
  if (canvas.left <= x && x <= canvas.right) {
    layout.follow_hold = false;
  } else if (scroll == layout.last_scroll || (layout.last_follow_to && scroll == *layout.last_follow_to)) {
    request = following && !layout.follow_hold;
  } else {
    layout.follow_hold = following;
  }
  layout.last_scroll = scroll;
  layout.last_follow_to = request ? std::optional(playhead) : std::nullopt;
  if (!request) return std::nullopt;
  return playhead;
}

// Recording the present scroll keeps the next follow_playback call from taking it for a move made
// by hand.
void reset_follow(EditLayout& layout, std::int64_t scroll) noexcept {
  layout.follow_hold = false;
  layout.last_scroll = scroll;
  layout.last_follow_to.reset();
}

}  // namespace dravelin::ui::edit_window
