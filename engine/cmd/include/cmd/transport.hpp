#pragma once
// The transport commands: requests queued for the front end, playhead moves
// and the mirrored transport state.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <vector>

#include "engine/command.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::cmd {

std::vector<engine::CommandSpec> transport_specs();

// Moves the playhead to the position (the session taken for writing): the
// edit selection collapses there unless the position lies inside a non-empty
// selection, and a Locate request is queued. Result: {"at": position}.
nlohmann::json move_playhead(engine::Engine& engine, std::int64_t position);

}  // namespace dravelin::cmd
