#include "cmd/view.hpp"

#include <nlohmann/json.hpp>

#include "cmd/track_row.hpp"

namespace dravelin::cmd {

std::vector<engine::CommandSpec> view_specs() { return {}; }

}  // namespace dravelin::cmd
