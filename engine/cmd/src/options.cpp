#include "cmd/options.hpp"

#include <nlohmann/json.hpp>

#include "cmd/track_row.hpp"

namespace dravelin::cmd {

std::vector<engine::CommandSpec> options_specs() { return {}; }

}  // namespace dravelin::cmd
