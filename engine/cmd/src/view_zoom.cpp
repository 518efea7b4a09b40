/*
 * Zooms to the selection on one run and back on the next. A run with no saved state stores the
 * zoom, scroll and track heights in the edit state, resizes the tracks and fits the selection to
 * the width; a run that finds a saved state puts it back. The saved state itself is the record of
 * the toggle being on, so it is emptied on every entry and refilled only when switching on.
 */
#include "cmd/view_zoom.hpp"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string_view>

#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/registry.hpp"
#include "engine/targets.hpp"

namespace dravelin::view {

namespace {

using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

// A finite number under the key, else the fallback.
double size_or(const json& params, std::string_view key, double fallback) {
  if (!params.is_object()) return fallback;
  const auto it = params.find(key);
  if (it == params.end() || !it->is_number()) return fallback;
  const double v = it->get<double>();
  return std::isfinite(v) ? v : fallback;
}

double held_zoom(double samples_per_px) { return std::clamp(samples_per_px, kMinSamplesPerPx, kMaxSamplesPerPx); }

}  // namespace

CommandResult zoom_toggle(Engine& engine, const json& params) {
  model::Session& session = engine.session_mut();
  model::EditState& edit = session.edit;
  std::optional<model::ZoomToggle> stored = std::exchange(edit.zoom_toggle, std::nullopt);

  if (stored) {
    edit.zoom.samples_per_px = held_zoom(stored->samples_per_px);
    edit.zoom.scroll = std::clamp<std::int64_t>(stored->scroll, 0, kMaxRestoredScroll);
    for (auto& t : session.tracks) {
      const auto it = std::ranges::find(stored->heights, t->id, &std::pair<std::uint64_t, model::TrackHeight>::first);
      // Tracks added since the save are not found and keep their height; equal heights skip
      // `mut()`.
      if (it != stored->heights.end() && !(t->height == it->second)) t.mut().height = it->second;
    }
    return json{{"on", false}};
  }

  auto heights = engine::view::zoom_toggle_tracks(session, edit.selected_tracks);
  const double total = size_or(params, "height_px", kDefaultToggleHeightPx);
  // With 600 px and 4 tracks this is 600 / 4 - 1 = 149; the floor of 1 avoids dividing by zero.
  const double share = total / double(std::max<std::size_t>(heights.size(), 1)) - 1.0;
  const auto px = std::uint16_t(std::clamp(share, kMinTrackHeightPx, kMaxTrackHeightPx));
  for (const auto& [id, before] : heights) session.track_by_id_mut(id)->height = model::TrackHeight::fit(px);

  // Save before the lines below overwrite zoom and scroll.
  edit.zoom_toggle = model::ZoomToggle{edit.zoom.samples_per_px, edit.zoom.scroll, std::move(heights)};
  const auto [start, end] = edit.selection;
  // An empty selection keeps the zoom, yet the toggle is still on.
  if (start < end) {
    const double width = std::max(size_or(params, "width_px", kDefaultToggleWidthPx), kMinToggleWidthPx);
    edit.zoom.samples_per_px = held_zoom(double(sat_sub(end, start)) / width);
    edit.zoom.scroll = start;
  }
  return json{{"on", true}};
}

}  // namespace dravelin::view

namespace dravelin::cmd {

std::vector<engine::CommandSpec> view_zoom_toggle_rows() {
  return {engine::inline_rows::view_zoom_toggle(&view::zoom_toggle)};
}

}  // namespace dravelin::cmd
