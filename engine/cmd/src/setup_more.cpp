#include "cmd/setup_more.hpp"

#include <nlohmann/json.hpp>

#include "cmd/track_row.hpp"

namespace dravelin::cmd {

std::vector<engine::CommandSpec> setup_more_specs() { return {}; }

}  // namespace dravelin::cmd
