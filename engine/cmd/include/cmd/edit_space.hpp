#pragma once
// Spacing clips at a fixed gap and snapping clips to their neighbours, the
// routines behind `edit.space_clips`, `edit.snap_next` and
// `edit.snap_previous` of the second edit table. Edit- and time-locked clips
// never move.

#include <nlohmann/json_fwd.hpp>

#include <string_view>

#include "engine/command.hpp"

namespace dravelin::edit {

// Spaces the listed clips of each track by `gap` (a position used as a
// length, 0 when absent): `mode` "end_to_start" (the default) starts each
// clip `gap` after the previous one's end, "start_to_start" `gap` after the
// previous one's start. Placement overwrites. {clips, gap}
[[nodiscard]] engine::CommandResult space_clips(engine::Engine& engine, const nlohmann::json& params,
                                                std::string_view id);

// Next: moves each listed clip so its end meets the start of the nearest
// clip after it; previous: so its start meets the end of the nearest clip
// before it. Parameter errors are reported under `id`. {moved}
[[nodiscard]] engine::CommandResult snap_to_neighbour(engine::Engine& engine, const nlohmann::json& params, bool next,
                                                      std::string_view id);

}  // namespace dravelin::edit
