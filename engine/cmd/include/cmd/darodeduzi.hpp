#pragma once
// DarodEduzi: offline processing of audio clips. Each chosen clip's audio is
// rendered alone, transformed (a built-in processor or one of the fixed
// operations) and stored as a new unsaved source of the session, and the
// clip is replaced by one that plays it. `signal_generator` without clips
// instead generates a signal over a range, one new clip per audio track.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd::darodeduzi {

// The finite numbers of `params`, in ascending key order.
using ParamList = std::vector<std::pair<std::string, float>>;

// The short text new file and clip names carry: the first four characters
// of every "_"-separated piece, joined, cut to eight characters
// ("time_stretch" -> "timestre").
std::string process_tag(std::string_view process);

// The parameter list of a `params` value (anything but an object gives an
// empty list).
ParamList param_list(const nlohmann::json& params);

// Runs the buffers through a new built-in processor given the list's values
// (unknown names included), keeping their length. Refused "cannot create
// `{}`" for an identifier the factory does not know.
[[nodiscard]] std::expected<void, engine::CommandError> run_builtin(std::string_view process, const ParamList& list,
                                                                    std::span<std::vector<float>> buffers,
                                                                    std::uint32_t rate);

// The handler of `darodeduzi.process`: {processed, process} on the clip path,
// {processed, process, clips} on the generator path.
[[nodiscard]] engine::CommandResult process(engine::Engine& engine, const nlohmann::json& params);

// The registry row.
std::vector<engine::CommandSpec> specs();

}  // namespace dravelin::cmd::darodeduzi
