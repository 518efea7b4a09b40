#pragma once
// Clip effects: the per-clip processing settings (a gain, an equaliser and a
// compressor) that the renderer applies to a clip before the track's mixer.
// They are not fields of the clip but entries of the edit state, keyed by
// the clip id: "clip_fx.{clip}.{name}" in `values` and the bypass
// "clip_fx.bypass.{clip}" in `flags`. Also the test by which the loop and
// group commands decide that two clips play the same material.

#include <nlohmann/json_fwd.hpp>

#include "engine/command.hpp"
#include "model/clip.hpp"

namespace dravelin::clip {

// Same length, and either the same loop id on both or contents of one kind
// that are equal: audio or video with the same source and offset, MIDI with
// equal note and controller lists.
bool same_content(const model::Clip& a, const model::Clip& b);

// `clip.effects_set`: stores every finite number of the `params` object
// under each target clip (ids need not name clips). {clips, params}
[[nodiscard]] engine::CommandResult effects_set(engine::Engine& engine, const nlohmann::json& params);

// `clip.effects_bypass`: sets the bypass of the target clips to `value`, or
// toggles them together (on unless all were on). {bypass, clips}
[[nodiscard]] engine::CommandResult effects_bypass(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::clip
