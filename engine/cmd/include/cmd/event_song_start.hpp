#pragma once
// The song start: where the music begins on the timeline, kept in the edit
// state. Moving it moves the later tempo and meter changes and the clips of
// tick-based tracks by the same distance.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>

#include "engine/command.hpp"
#include "model/edit_state.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::event {

// The `EditState.values` entry holding the song start in samples.
inline constexpr std::string_view kSongStartKey = "song.start";

// The stored song start: the whole samples of a finite stored value (0 when
// negative), else 0.
std::int64_t song_start(const model::EditState& edit) noexcept;

// `event.move_song_start`: {to}. Nothing is written when the start does not move.
[[nodiscard]] engine::CommandResult move_song_start(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::event
