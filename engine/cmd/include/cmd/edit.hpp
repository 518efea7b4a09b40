#pragma once
// The first table of edit commands (the Edit menu and the edit commands
// without a menu entry). Its rows come from the groups that implement them
// (selection, clipboard, duplicate and repeat, separate and heal, trims,
// fades, moves, modes); `edit_specs` hands them to the registry in the
// table's fixed order.

#include <span>
#include <string_view>
#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

// The rows of the table, in their fixed order.
std::vector<engine::CommandSpec> edit_specs();

// The identifiers of the table in their fixed order.
std::span<const std::string_view> edit_order();

// The rows one group contributes, in any order.
using EditGroup = std::vector<engine::CommandSpec> (*)();

// Orders the rows of the groups by the table's order; rows of identifiers
// outside it are dropped.
std::vector<engine::CommandSpec> assemble_edit_table(std::span<const EditGroup> groups);

}  // namespace dravelin::cmd
