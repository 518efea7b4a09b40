#pragma once
// Regrouping clips and undoing a loop of clip copies. Both find a clip id as
// the first clip with it on the active playlist of any track (tracks in
// session order) and skip ids that name no clip.

#include <nlohmann/json_fwd.hpp>

#include "engine/command.hpp"

namespace dravelin::clip {

// `clip.regroup`: gives the target clips their most common group (the higher
// id on a tie), or a new group id when none has one. {group, clips}
[[nodiscard]] engine::CommandResult regroup(engine::Engine& engine, const nlohmann::json& params);

// `clip.unloop`: finds the chain of abutting clips with the same content
// around each target clip; `mode` "remove" (the default) keeps only the
// first clip of the chain, "flatten" keeps them all as ordinary clips.
// {copies, removed}
[[nodiscard]] engine::CommandResult unloop(engine::Engine& engine, const nlohmann::json& params);
// Why `clip.unloop` without targets cannot run now: no selected clip belongs
// to a looped chain.
std::optional<std::string> unloop_available(const engine::Engine& engine);

}  // namespace dravelin::clip
