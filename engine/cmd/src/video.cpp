#include "cmd/video.hpp"

#include <nlohmann/json.hpp>

#include "cmd/track_row.hpp"

namespace dravelin::cmd {

std::vector<engine::CommandSpec> video_specs() { return {}; }

}  // namespace dravelin::cmd
