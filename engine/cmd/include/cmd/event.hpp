#pragma once
// The Event menu's command tables: tempo, meter and key, memory locations,
// time operations and MIDI note operations (`event_specs`), and the tempo
// curves, song start, beat detection and MIDI performance operations
// (`event_more_specs`).

#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

std::vector<engine::CommandSpec> event_specs();
std::vector<engine::CommandSpec> event_more_specs();

}  // namespace dravelin::cmd
