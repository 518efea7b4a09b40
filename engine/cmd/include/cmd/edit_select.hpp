#pragma once
// Undo and redo, and the commands that set or change the edit selection: the
// general setter, select all and none, the copies between the edit and the
// timeline selection, moving, halving and doubling the range, growing and
// shrinking the track selection, and going back to the selection that the
// last command replaced. None of them leaves an undo step.

#include <optional>
#include <string>
#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

// The rows of the group, for the first edit table.
std::vector<engine::CommandSpec> edit_select_rows();

namespace check {
// "no previous selection to restore" while the engine remembers none.
std::optional<std::string> has_previous_selection(const engine::Engine& engine);
}  // namespace check

}  // namespace dravelin::cmd
