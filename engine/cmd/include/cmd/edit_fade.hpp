#pragma once
// Edit > Fades: fade-ins, fade-outs and crossfades made from the edit range,
// one fade of one clip set exactly, removing fades, and fading a clip from
// its start or to its end at the insertion point.

#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

// The rows of the fade commands of the first edit table.
std::vector<engine::CommandSpec> edit_fade_rows();

}  // namespace dravelin::cmd
