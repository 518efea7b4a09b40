#pragma once
// Memory locations: creating, editing, deleting and recalling them, and
// moving to the next or previous one. Recalling and moving set the edit
// selection and the playhead and queue a `Locate` request for the front end.
// Their rows belong to `event_specs` (cmd/event.hpp).

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <expected>
#include <string_view>
#include <vector>

#include "engine/command.hpp"
#include "model/markers.hpp"

namespace dravelin::event {

inline constexpr std::string_view kUnknownLocation = "unknown memory location (give `number`, `id` or `name`)";
inline constexpr std::string_view kDefaultMarkerName = "Marker {}";

// The index of the location the parameters name: a non-negative integer
// `number`, else `id`, else a string `name` (exact), each without fallback
// to the next once given; refused under the command's id otherwise.
[[nodiscard]] std::expected<std::size_t, engine::CommandError> find_location(
    const std::vector<model::MemoryLocation>& locations, std::string_view command, const nlohmann::json& params);

// Removes the locations whose start lies in [start, end); returns how many.
std::size_t remove_markers_in_range(std::vector<model::MemoryLocation>& locations, std::int64_t start,
                                    std::int64_t end);

// `markers.add` {name?, at?, start?, end?, kind?, ruler?} -> {"id", "number"}.
[[nodiscard]] engine::CommandResult add(engine::Engine& engine, const nlohmann::json& params);
// `markers.delete` {number | id | name} -> {}.
[[nodiscard]] engine::CommandResult remove(engine::Engine& engine, const nlohmann::json& params);
// `markers.edit` {number | id | name, rename?, comments?, at?} -> {}: a new
// start keeps the location's length.
[[nodiscard]] engine::CommandResult edit(engine::Engine& engine, const nlohmann::json& params);
// `markers.recall` {number | id | name} -> {"at"}.
[[nodiscard]] engine::CommandResult recall(engine::Engine& engine, const nlohmann::json& params);
// `markers.next` / `markers.previous` {} -> {"at"} or {"moved": false}: the
// nearest location start after (before) the edit selection's start.
[[nodiscard]] engine::CommandResult go_to_adjacent_location(engine::Engine& engine, int direction);
[[nodiscard]] engine::CommandResult next(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult previous(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::event
