#pragma once
// The small collectors through which the edit and clip commands gather their
// targets. Lists keep the input order and repeats; sets hold each value once
// in ascending order. None of them writes the session. Ranges are half-open.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "model/session.hpp"

namespace dravelin::engine {

namespace track {
// Ids of the tracks that are not hidden, in track order.
std::vector<std::uint64_t> visible_track_ids(const model::Session& session);
}  // namespace track

namespace view {
// (id, height) of every track that is not hidden and is listed, in track order.
std::vector<std::pair<std::uint64_t, model::TrackHeight>> zoom_toggle_tracks(const model::Session& session,
                                                                             std::span<const std::uint64_t> ids);
}  // namespace view

namespace edit {
// The members of every active edit-sharing group holding one of the tracks:
// groups in session order, members in group order, repeats kept.
std::vector<std::uint64_t> select_targets(std::span<const model::Group> groups, std::span<const std::uint64_t> tracks);

// Positions in the session's track list of the ids, in the order given;
// ids of no track are dropped.
std::vector<std::size_t> extend_selection_tracks(const model::Session& session, std::span<const std::uint64_t> ids);

// Copies of the points with start <= at < end.
std::vector<model::AutomationPoint> points_in_range(std::span<const model::AutomationPoint> points, std::int64_t start,
                                                    std::int64_t end);

// The points with start <= at < end, each moved by -origin.
std::vector<model::AutomationPoint> points_relative(std::span<const model::AutomationPoint> points, std::int64_t start,
                                                    std::int64_t end, std::int64_t origin);

// Copies of the Marker locations starting in [start, end), start and end
// made relative to the origin; Selection and None locations are left out.
std::vector<model::MemoryLocation> copy_markers_in_range(std::span<const model::MemoryLocation> markers,
                                                         std::int64_t start, std::int64_t end, std::int64_t origin);

// Copies of the clips whose start + offset lies before the fill end; a copy
// reaching past it is cut to end there (length at least 1, a sync point
// outside the new length becomes 0, fades cut to the new length).
std::vector<model::Clip> fill_copies(std::span<const model::Clip> clips, std::int64_t offset, std::int64_t fill_end);

// The id of every source, as a set.
std::set<std::uint64_t> source_id_set(const model::Session& session);
}  // namespace edit

namespace clip {
// The offset by which a clip moves to its grid line, or nothing.
using QuantizeDelta = std::function<std::optional<std::int64_t>(std::uint64_t clip)>;

// (id, offset) for every id that the quantize moves, in the order of the ids.
std::vector<std::pair<std::uint64_t, std::int64_t>> quantize_targets(std::span<const std::uint64_t> ids,
                                                                     const QuantizeDelta& delta);

// The ids of the clips of every playlist of every track.
std::set<std::uint64_t> collect_clip_id_set(const model::Session& session);

// The keys a walk yields, as an ordered set.
template <class Key, class Walk>
std::set<Key> collect_clip_key_set(Walk&& walk) {
  std::set<Key> out;
  std::forward<Walk>(walk)([&](Key key) { out.insert(std::move(key)); });
  return out;
}

// The ids as an ordered set.
std::set<std::uint64_t> collect_ids(std::span<const std::uint64_t> ids);
}  // namespace clip

}  // namespace dravelin::engine
