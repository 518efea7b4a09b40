#pragma once
// Texts, the always-available check and the parameter refusal that many
// command files share.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "engine/command.hpp"
#include "engine/params.hpp"

namespace dravelin::cmd {

inline constexpr std::string_view kTrackRequired = "`track` required";
inline constexpr std::string_view kNoTrack = "no track";
inline constexpr std::string_view kUnknownFormat = "unknown format `{}`";
inline constexpr std::string_view kFolderBusName = "{} Bus";
inline constexpr std::string_view kEmptySlot = "empty slot";
inline constexpr std::string_view kNoSuchPlaylist = "no such playlist";

// The check of the commands that are always available.
inline std::optional<std::string> (*const always)(const engine::Engine&) = &engine::check::always;
inline std::optional<std::string> (*const has_selection)(const engine::Engine&) = &engine::check::has_selection;
inline std::optional<std::string> (*const has_edit_selection)(const engine::Engine&) =
    &engine::check::has_edit_selection;
inline std::optional<std::string> (*const has_tracks)(const engine::Engine&) = &engine::check::has_tracks;

inline std::unexpected<engine::CommandError> refuse(std::string_view id, std::string message) {
  return std::unexpected(engine::CommandError::bad_params(id, std::move(message)));
}

}  // namespace dravelin::cmd

namespace dravelin::edit {
using cmd::refuse;
}  // namespace dravelin::edit
