#pragma once
// Inserting and cutting time across the whole timeline: the clips of every
// track's active playlist, the points of every automation lane and the
// memory locations move; the tempo map, meters, key changes and the clips of
// inactive playlists stay. Their rows belong to `event_specs` (cmd/event.hpp).
//
// Only the tracks that change are copied for writing, and a command that
// would move nothing does not take the session for writing at all.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>

#include "engine/command.hpp"
#include "model/automation.hpp"

namespace dravelin::event {

inline constexpr std::string_view kInsertNeedsRange = "give `start` and `length` or `end`";
inline constexpr std::string_view kCutNeedsRange = "selection is empty";

// Points at or after `from` move by `delta` (saturating, never below 0); the
// lane is then ordered by position, the first of equal positions kept (as
// `AutomationLane::shift_points`, without sorting a lane that stays ordered).
void shift_lane(model::AutomationLane& lane, std::int64_t from, std::int64_t delta);
// Points in [start, end) go, later ones move earlier by end - start.
void cut_lane(model::AutomationLane& lane, std::int64_t start, std::int64_t end);

// `event.insert_time` {start?, length | end} -> {"inserted"}: a gap of
// end - start at start; a clip that holds start is cut there first.
[[nodiscard]] engine::CommandResult insert_time(engine::Engine& engine, const nlohmann::json& params);
// `event.cut_time` {start?, end?} -> {"removed"}: the range is taken out and
// everything after it closes up; locations starting inside it are removed.
[[nodiscard]] engine::CommandResult cut_time(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::event
