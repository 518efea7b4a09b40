#pragma once
// The second track command table: object/bed routing, aux to folder, MIDI
// extraction, track presets, the bypass and mute families, real-time
// properties, trim automation and coalescing, target playlists.

#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

// The 21 rows, in catalogue order.
std::vector<engine::CommandSpec> track_more_specs();

}  // namespace dravelin::cmd
