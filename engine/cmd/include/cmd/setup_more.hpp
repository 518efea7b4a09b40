#pragma once
// The Setup menu's pages: session options, I/O, engine and hardware,
// peripherals, disk allocation, timecode, click, MIDI and sync settings,
// and the keyboard shortcut list.

#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

std::vector<engine::CommandSpec> setup_more_specs();

}  // namespace dravelin::cmd
