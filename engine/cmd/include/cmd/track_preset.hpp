#pragma once
// Track presets: one track's type, width, channel strip and instrument saved
// as a JSON document, and applied back to other tracks, in this session or
// another one.

#include <nlohmann/json_fwd.hpp>

#include <string>
#include <string_view>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::cmd::track {

// The format tag a preset document carries.
inline constexpr std::string_view kPresetFormat = "dravelin-track-preset";

// The preset document of a track: `color`, `comments`, `elastic`, `format`,
// `instrument`, `kind`, `mixer` (all 16 keys), `name`, `version` 1 and
// `width`; every object's keys in byte order, two spaces per level, `[]` and
// `{}` when empty, no line break after the closing brace.
std::string preset_text(const model::Track& track);

// `track.save_preset` {path, track?} -> {"path", "track"}: the first target's
// preset replaces the file at `path` (untrimmed; blank is refused) in one
// step, so a failed write leaves the previous file as it was. The session is
// not changed.
[[nodiscard]] engine::CommandResult save_preset(engine::Engine& engine, const nlohmann::json& params);

// `track.load_preset` {path, tracks?} -> {"tracks": the target ids}: every
// target takes the preset's mixer, except its own `vca`, `input`, `output`
// and `record_arm`, and its own pan list unless the preset's has as many
// values. An instrument track takes the preset's instrument, keeping its own
// `sample`. Source and bus ids of the file that name nothing in this session
// are dropped (an insert's `sample`, a send's bus target, which becomes
// "None"). A file that is not a preset, or whose mixer does not read, is
// refused before anything changes.
[[nodiscard]] engine::CommandResult load_preset(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::cmd::track
