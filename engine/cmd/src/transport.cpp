#include "cmd/transport.hpp"

#include <nlohmann/json.hpp>

#include "cmd/track_row.hpp"

namespace dravelin::cmd {

std::vector<engine::CommandSpec> transport_specs() { return {}; }

}  // namespace dravelin::cmd
