#pragma once
// The Clip menu's command table (locks, order, rating, groups, colour,
// loops, elastic properties, quantize, clip gain, names, sync points,
// placing files, capture) and the second clip table (clip effects, regroup,
// unloop, tempo conform, pitch-shift removal).

#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

// The 22 rows of the clip commands, in catalogue order. Rows whose command
// is not built yet answer "unsupported: ...".
std::vector<engine::CommandSpec> clip_specs();

// The 7 rows of the second clip table, in catalogue order.
std::vector<engine::CommandSpec> clip_more_specs();

}  // namespace dravelin::cmd
