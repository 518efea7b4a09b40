#include "cmd/midi.hpp"

#include <nlohmann/json.hpp>

#include "cmd/track_row.hpp"

namespace dravelin::cmd {

std::vector<engine::CommandSpec> midi_specs() { return {}; }

}  // namespace dravelin::cmd
