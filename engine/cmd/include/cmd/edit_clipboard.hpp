#pragma once
// Cut, copy, paste and clear: the engine's clipboard filled from a range on
// a list of tracks, pasted back onto tracks at a position, and the clear
// commands that remove material (clips, clip gain, automation points)
// without touching it.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/edit_more.hpp"
#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::cmd {

// The clipboard rows of the first edit table, in any order.
std::vector<engine::CommandSpec> edit_clipboard_rows();

}  // namespace dravelin::cmd

namespace dravelin::edit {

// The body of `edit.cut` and `edit.copy`: the clips and automation of the
// tracks over the range, and the markers in it, replace the clipboard; with
// `cut` the range is then cleared from the tracks (closing the gap in
// Shuffle) and the selection collapses to its start. {clips, length}
[[nodiscard]] engine::CommandResult cut_copy(engine::Engine& engine, const nlohmann::json& params, bool cut,
                                             std::string_view id);

// Clears [start, end) on the track, first removing the automation points
// inside when `automation` is set. Returns what `clear_range` removed.
[[nodiscard]] std::expected<std::vector<model::Clip>, std::string> clear_for_cut(model::Session& session,
                                                                                 std::uint64_t track,
                                                                                 std::int64_t start, std::int64_t end,
                                                                                 bool shuffle, bool automation);

// The clips a clear command works on: `clips` or `clip` when given; else,
// when the call names `tracks` or `track`, the selected clips that lie on
// those tracks (or, with no clip selected, their clips under the edit
// selection); else the selected clips, or the clips of the selected tracks
// under the edit selection.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, engine::CommandError> clear_targets(
    const engine::Engine& engine, std::string_view id, const nlohmann::json& params);

// Removes the points with start <= at < end from the track's lanes of the
// kind; the track is written only when a point goes. Returns the count.
std::size_t remove_lane_points(model::Session& work, std::uint64_t track, std::int64_t start, std::int64_t end,
                               LaneKind kind);

}  // namespace dravelin::edit
