#pragma once
// Clip placement of the edit core, reached through one place so that storage
// builds on its own while the edit core is written: the edit core's
// overwrite placement when its header is part of the build.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "model/session.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::io::neighbours {

// Overwrite placement of the edit core. Without it the clip is inserted in
// start order over whatever lies beneath (the import onto a new track, its
// common case, needs nothing more).
std::expected<void, std::string> place_clip(model::Session& session, std::uint64_t track, model::Clip clip);

}  // namespace dravelin::io::neighbours
