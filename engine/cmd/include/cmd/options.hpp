#pragma once
// The Options and Setup > Session commands: record and playback options,
// the session's frame rate, bit depth, timecode start and name, and the
// preferences.

#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

std::vector<engine::CommandSpec> options_specs();

}  // namespace dravelin::cmd
