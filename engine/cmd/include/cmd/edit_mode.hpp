#pragma once
// The edit mode, the edit tool, snap to grid and the shuffle lock. They
// change only the edit state and leave no undo step; undo and redo carry the
// mode and its switches over into the session they restore.

#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

// The rows of the group, for the first edit table.
std::vector<engine::CommandSpec> edit_mode_rows();

}  // namespace dravelin::cmd
