#pragma once
// The Video track commands: online state, start offset and the movie list.

#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

std::vector<engine::CommandSpec> video_specs();

}  // namespace dravelin::cmd
