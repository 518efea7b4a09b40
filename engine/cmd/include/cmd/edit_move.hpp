#pragma once
// Moving clips and their edges by exact numbers: Move Clips (by an offset or
// to a position, optionally onto other tracks), Nudge (the selected clips
// and the edit selection by the nudge value) and Trim Clip (one clip's start
// or end, the way the Trim tool moves it). How they move depends on the
// edit mode: Shuffle closes and opens gaps, the other modes overwrite.

#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

// The rows of `edit.nudge`, `edit.move_clips` and `edit.trim_clip`.
std::vector<engine::CommandSpec> edit_move_rows();

}  // namespace dravelin::cmd
