#pragma once
// Track groups: creating, deleting and switching the session's groups. The
// rows belong to the track command table (cmd/track.hpp).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <string_view>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::cmd::track {

// The group named by `group`: a non-negative integer is a group id; a text
// is the first group whose name, or whose letter, equals it exactly.
// Anything else: bad parameters "unknown `group`".
[[nodiscard]] std::expected<std::uint64_t, engine::CommandError> group_ref(const model::Session& session,
                                                                           const nlohmann::json& params,
                                                                           std::string_view command);

// `track.group` {name?, tracks?, edit?, mix?} -> {"group": id}. The group
// takes the first free letter a..z (z when all are taken), the name
// "Group <n>" without `name`, and covers volume, mute, solo and record.
[[nodiscard]] engine::CommandResult group(engine::Engine& engine, const nlohmann::json& params);

// `track.ungroup` {group} -> {}: the group is removed, its tracks stay.
[[nodiscard]] engine::CommandResult ungroup(engine::Engine& engine, const nlohmann::json& params);

// `track.group_toggle` {group} -> {"active": the new state}.
[[nodiscard]] engine::CommandResult group_toggle(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::cmd::track
