#pragma once
// The note-level commands on one MIDI clip: list, add, edit, delete and move
// notes by index, and a new empty MIDI clip.
//
// A clip is the first one with the id on the active playlists (tracks in
// session order). A note's index is its place in the clip's note list when
// the command starts; every command that writes notes sorts the list again
// (start, pitch, channel, length, velocity), so indices move.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "cmd/event_common.hpp"
#include "engine/command.hpp"
#include "model/sequence.hpp"

namespace dravelin::cmd {

std::vector<engine::CommandSpec> midi_specs();

namespace midi_notes {

// Parameter readers (exposed for their tables of cases).

// The whole-number reader of the note commands.
using event::whole_number;
// `midi.note_edit`: only a JSON integer within the signed 64-bit range.
std::optional<std::int64_t> exact_integer(const nlohmann::json& params, std::string_view key);

// A note as a JSON object: channel, length, pitch, release_velocity, start,
// velocity.
nlohmann::json note_json(const model::Note& note);

// `midi.notes` {clip} -> {"notes": [note...]}.
[[nodiscard]] engine::CommandResult notes(engine::Engine& engine, const nlohmann::json& params);
// `midi.new_clip` {track | tracks, start?, end? | length?} -> {"clip", "end", "start"}:
// an empty MIDI clip on the first target track (a MIDI or instrument track)
// over the range, or over the bar that holds its start when it is empty.
[[nodiscard]] engine::CommandResult new_clip(engine::Engine& engine, const nlohmann::json& params);
// Why `midi.new_clip` without a track cannot run now: the first selected
// track is not a MIDI or instrument track, or it cannot take a clip.
std::optional<std::string> new_clip_available(const engine::Engine& engine);
// `midi.note_add` {clip, pitch?, start_ticks?, length_ticks?: 480, velocity?,
// channel?} -> {"index", "notes"}.
[[nodiscard]] engine::CommandResult note_add(engine::Engine& engine, const nlohmann::json& params);
// `midi.note_edit` {clip, index, pitch?, start_ticks?, length_ticks?,
// velocity?} -> {"index" (null when lost), "note"}.
[[nodiscard]] engine::CommandResult note_edit(engine::Engine& engine, const nlohmann::json& params);
// `midi.note_delete` {clip, indices} -> {"deleted"}.
[[nodiscard]] engine::CommandResult note_delete(engine::Engine& engine, const nlohmann::json& params);
// `midi.notes_move` {clip, indices, ticks?, semitones?} -> {"moved"}: the
// number of indices given, repeats and indices past the list included.
[[nodiscard]] engine::CommandResult notes_move(engine::Engine& engine, const nlohmann::json& params);

}  // namespace midi_notes

}  // namespace dravelin::cmd
