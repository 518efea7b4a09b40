#pragma once
// Session data import: tracks of another session file copied into the open
// session with their playlists, clips, mixer, automation and instrument,
// and the audio and movies their clips use. Everything that comes across is
// renumbered with the open session's ids and moved to its sample rate.

#include <nlohmann/json_fwd.hpp>

#include "engine/command.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::io {

// The handler of `file.import_session_data`: {path, tracks?: [names]} ->
// {missing, sources, tracks}.
[[nodiscard]] engine::CommandResult import_session_data(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::io
