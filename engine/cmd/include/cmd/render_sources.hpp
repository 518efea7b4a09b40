#pragma once
// Offline renders into new sources: a track's range consolidated into one
// clip of new audio, a clip rendered with its gain, envelope and effects
// into new audio it then plays plainly, and a track committed through its
// mixer inserts onto a new audio track below it. Each renders first and
// changes the session only once the render is done; the new audio enters
// the session through `io::add_audio_source` as an unsaved source that the
// next save writes into "Audio Files". Also the commands built on them.
//
// Every render holds at most 2^29 samples over all its channels; a longer
// request is refused before anything is rendered.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "engine/command.hpp"

namespace dravelin::mix {
struct DisabledSlot;
}

namespace dravelin::engine {
class Engine;
}

namespace dravelin::edit {

// The range [max(start, 0), end) of an Audio track becomes one clip named
// "{track}_consolidated" playing a new source of the same name. False, and
// no change, for a missing track, a track of another kind, a track without
// an active playlist or an empty range. `command` names the caller in its
// errors.
[[nodiscard]] std::expected<bool, engine::CommandError> consolidate(engine::Engine& engine, std::string_view command,
                                                                    std::uint64_t track, std::int64_t start,
                                                                    std::int64_t end);

// `edit.consolidate` {tracks?, start?, end?} -> {consolidated}: the MIDI
// and Instrument tracks merge their MIDI, the Audio tracks render.
[[nodiscard]] engine::CommandResult consolidate_command(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::edit

namespace dravelin::io {

// The first clip with the id on the active playlists (tracks in session
// order) rendered alone, unmuted and without its fades, with its gain,
// envelope and clip effects into a new source "{clip}_gain". Every clip with
// the id then plays that source from offset 0 at 0 dB, without envelope,
// unstretched; its fades, name, span and mute stay. Effects the render baked
// in are removed so they do not sound twice. False, and no change, for an id
// that names no clip and for a clip that is not audio.
[[nodiscard]] std::expected<bool, engine::CommandError> render_clips(engine::Engine& engine, std::string_view command,
                                                                     std::uint64_t clip);

// An Audio, Aux, Instrument or Folder track holding clips that end after 0,
// rendered through its mixer inserts, as if no VCA controlled it, from 0
// past its last clip by the longest tail its inserts and instrument report
// (at least two seconds, at most what a render may hold) onto a new Audio
// track "{track}.cm" placed right after it (its format when the render has
// its channel count, else Stereo), which takes over its volume, output,
// sends and VCA. The committed track is hidden and made
// inactive. The new track's id, or nothing (and no change) when there is
// nothing to commit. An inactive track with such clips (one committed
// before among them) renders nothing and is refused. The insert slots that
// the render disabled for non-finite output are added to `disabled` when
// given.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, engine::CommandError> commit_tracks(
    engine::Engine& engine, std::uint64_t track, std::vector<mix::DisabledSlot>* disabled = nullptr);

}  // namespace dravelin::io

namespace dravelin::clip {

// `clip.gain_render` {clips?} -> {rendered}.
[[nodiscard]] engine::CommandResult gain_render(engine::Engine& engine, const nlohmann::json& params);

// `clip.effects_render` {clips?} -> {rendered}: renders each clip, then
// clears its effect settings and bypass (also for clips not rendered) and
// keeps its fades within its length.
[[nodiscard]] engine::CommandResult effects_render(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::clip

namespace dravelin::cmd {

// `track.commit` and `track.bounce` {tracks?} -> {tracks: new track ids}.
[[nodiscard]] engine::CommandResult commit_command(engine::Engine& engine, const nlohmann::json& params);

// `options.prepare_dpe_tracks` {tracks?} -> {prepared}: each given (else
// record-armed) Audio track consolidated from 0 to one second past its last
// clip, at most to the session's end.
[[nodiscard]] engine::CommandResult prepare_dpe_tracks(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::cmd
