#pragma once
// Routing folders: moving tracks into a new or an existing folder, taking
// them out again, opening and closing a folder, and the rules that keep a
// folder's members in one block below it and route their outputs to the
// folder's bus.
//
// The parent of a track is the track its `folder` names; ancestor chains are
// followed for at most `kMaxFolderDepth` steps, so a cycle in stored data
// cannot loop. A folder's block is the folder and the run of tracks directly
// after it that descend from it.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::cmd::track {

inline constexpr std::size_t kMaxFolderDepth = 64;

// Whether the folder is among the track's ancestors.
bool descends_from(const model::Session& session, std::uint64_t track, std::uint64_t folder);

// The ids of the list, in list order, that do not descend from another id of
// the same list.
std::vector<std::uint64_t> folder_members(const model::Session& session, std::span<const std::uint64_t> ids);

// The bus feeding the folder: its input when that is a bus route.
std::optional<model::route::Bus> folder_bus(const model::Session& session, std::uint64_t folder);

// The index one past the folder's block, or nothing when no track has the id.
std::optional<std::size_t> folder_block_end(const model::Session& session, std::uint64_t folder);

// The tracks other than the folder whose id is listed or that descend from a
// listed track, in session order.
std::vector<model::Cow<model::Track>> clone_folder_tracks(const model::Session& session, std::uint64_t folder,
                                                          std::span<const std::uint64_t> ids);

// The track and the tracks that descend from it, in session order.
std::vector<model::Cow<model::Track>> clone_unfoldered_tracks(const model::Session& session, std::uint64_t track);

// Moves the listed tracks and their descendants, in their order, to the end
// of the folder's block. The callers set their `folder` first.
void reorder_into_folder(model::Session& session, std::uint64_t folder, std::span<const std::uint64_t> ids);

// `track.move_to_new_folder` {tracks?, name?} -> {"folder", "bus"}.
[[nodiscard]] engine::CommandResult move_to_new_folder(engine::Engine& engine, const nlohmann::json& params);
// `track.move_to_folder` {tracks?, folder} -> {"folder", "moved"}.
[[nodiscard]] engine::CommandResult move_to_folder(engine::Engine& engine, const nlohmann::json& params);
// `track.remove_from_folder` {tracks?} -> {"removed"}: each member moves up
// one level, to just after its former folder's block.
[[nodiscard]] engine::CommandResult remove_from_folder(engine::Engine& engine, const nlohmann::json& params);
// `track.folder_toggle` {track, open?} -> {"open"}; any track's flag is set.
[[nodiscard]] engine::CommandResult folder_toggle(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::cmd::track
