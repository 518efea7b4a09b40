#pragma once
// The services of the modules built beside storage in the engine library
// (clip placement, the inspection views, the demo session), reached through
// one file so that storage builds and is tested on its own while those
// modules are written. Each call uses the module when its header is part of
// the build and otherwise answers as documented below.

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

// The session view without full detail; nothing while inspection is absent.
std::optional<nlohmann::json> session_view(const engine::Engine& engine);
// The plain-text session report; nothing while inspection is absent.
std::optional<std::string> session_text(const engine::Engine& engine);
// The demo session; nothing while the demo module is absent.
std::optional<model::Session> demo_session();

}  // namespace dravelin::io::neighbours
