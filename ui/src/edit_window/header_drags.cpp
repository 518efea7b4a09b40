/*
 * Turns pointer positions from the header drags into values for commands, without running any
 * command itself. For a height drag, the start height and distance give a new height, the
 * modifiers give the tracks, and both become parameters only if something would change. For a
 * reorder drag, the same rows give the line to draw and the index to drop at. Distances are
 * compared in whole tenths of a point.
 */
#include "ui/edit_window/header_drags.hpp"

#include <algorithm>
#include <array>
#include <cmath>

#include <nlohmann/json.hpp>

#include "ui/menus/bodies.hpp"

namespace dravelin::ui::edit_window {

namespace {

using HeightKind = model::TrackHeight::Kind;

// The first entry is the starting candidate when snapping, so it also wins when no preset is
// nearer.
constexpr std::array<HeightKind, 7> kHeightPresets = {HeightKind::Micro,  HeightKind::Mini,  HeightKind::Small,
                                                      HeightKind::Medium, HeightKind::Large, HeightKind::Jumbo,
                                                      HeightKind::Extreme};

// Distances in tenths of a point, truncated.
std::int64_t tenths_apart(float a, float b) noexcept {
  const double d = std::abs(double(a) - double(b)) * 10.0;
  // The cap keeps the cast within 64 bits. A distance that isn't finite counts as the farthest.
  return std::isfinite(d) ? std::int64_t(std::min(d, 1e18)) : std::int64_t(1e18);
}

std::optional<std::size_t> track_index_of(const model::Session& session, std::uint64_t id) {
  for (std::size_t i = 0; i < session.tracks.size(); ++i)
    if (session.tracks[i]->id == id) return i;
  return std::nullopt;
}

}  // namespace

// Snaps to the nearest preset, or with `command` held allows any whole height from 16 to 440.
model::TrackHeight dragged_height(const model::TrackHeight& start, float dy, bool command) noexcept {
  const float h = start.pixels() + dy;
  if (command) {
    const float held = std::isfinite(h) ? std::clamp(h, 16.0f, 440.0f) : 16.0f;
    const auto px = static_cast<std::uint16_t>(std::round(held));
    // A free height that equals a preset is stored as that preset, not as a custom value.
    for (HeightKind k : kHeightPresets)
      if (model::TrackHeight::preset(k).pixels() == float(px)) return model::TrackHeight::preset(k);
    return model::TrackHeight::custom(px);
  }
  HeightKind best = kHeightPresets[0];
  std::int64_t best_distance = tenths_apart(model::TrackHeight::preset(best).pixels(), h);
  for (HeightKind k : kHeightPresets) {
    const std::int64_t d = tenths_apart(model::TrackHeight::preset(k).pixels(), h);
    // Strictly less, so a tie keeps the earlier preset.
    if (d < best_distance) {
      best = k;
      best_distance = d;
    }
  }
  return model::TrackHeight::preset(best);
}

std::vector<std::uint64_t> height_drag_targets(const model::Session& session, std::uint64_t dragged, bool alt,
                                               bool shift) {
  const std::uint64_t given[] = {dragged};
  return menus::height_targets(session, given, alt, shift);
}

std::optional<nlohmann::json> height_drag_params(const model::Session& session, std::span<const std::uint64_t> targets,
                                                 const model::TrackHeight& height) {
  // Ids not in the session don't count as a difference.
  const bool differs = std::any_of(targets.begin(), targets.end(), [&](std::uint64_t id) {
    const model::Track* t = session.track_by_id(id);
    return t != nullptr && !(t->height == height);
  });
  if (!differs) return std::nullopt;
  nlohmann::json tracks = nlohmann::json::array();
  for (std::uint64_t id : targets) tracks.push_back(id);
  return nlohmann::json{{"tracks", std::move(tracks)}, {"height", std::lround(height.pixels())}};
}

// Candidates are each row's top and the last row's bottom. Without rows, y is returned as is.
float reorder_line_y(std::span<const TrackRow> rows, float y) noexcept {
  if (rows.empty()) return y;
  float best = rows.front().top;
  std::int64_t best_distance = tenths_apart(best, y);
  auto consider = [&](float candidate) {
    const std::int64_t d = tenths_apart(candidate, y);
    if (d < best_distance) {
      best = candidate;
      best_distance = d;
    }
  };
  for (const TrackRow& r : rows) consider(r.top);
  consider(rows.back().bottom);
  return best;
}

std::optional<std::size_t> reorder_target(const model::Session& session, std::span<const TrackRow> rows,
                                          std::uint64_t dragged, float y) {
  std::size_t target = session.tracks.size();
  for (const TrackRow& r : rows) {
    if ((r.top + r.bottom) / 2 > y) {
      // An index into the whole session, since the rows may not list every track.
      target = track_index_of(session, r.track).value_or(session.tracks.size());
      break;
    }
  }
  const std::size_t source = track_index_of(session, dragged).value_or(0);
  // Removing the dragged track shifts later ones down by one. Dragging index 0 to just before
  // index 3 gives 2; dragging 1 to just before 2 gives 1, which is no move.
  if (source < target) --target;
  if (target == source) return std::nullopt;
  return target;
}

}  // namespace dravelin::ui::edit_window
