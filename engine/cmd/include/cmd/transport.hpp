#pragma once
// The transport commands: requests queued for the front end, playhead moves
// and the mirrored transport state.

#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

std::vector<engine::CommandSpec> transport_specs();

}  // namespace dravelin::cmd
