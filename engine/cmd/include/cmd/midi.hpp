#pragma once
// The note-level commands on one MIDI clip: list, add, edit, delete and move
// notes by index, and a new empty MIDI clip.

#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

std::vector<engine::CommandSpec> midi_specs();

}  // namespace dravelin::cmd
