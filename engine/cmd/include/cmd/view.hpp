#pragma once
// The View commands: zoom and scroll, counters, grid and nudge, rulers
// (`view_specs`), and the Edit window's display options (`view_more_specs`).

#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

std::vector<engine::CommandSpec> view_specs();
std::vector<engine::CommandSpec> view_more_specs();
// The ruler rows of `view_more_specs` ("View > Rulers": `view.ruler_timecode2`
// to `view.ruler_minimal`), in their order.
std::vector<engine::CommandSpec> view_ruler_more_rows();

}  // namespace dravelin::cmd
