#pragma once
// The MIDI operations of the Event menu: quantize, transpose, velocity and
// duration changes and duplicate removal over whole MIDI clips, adding one
// note to a clip, and the request to silence every sounding note.
//
// The five clip operations take their clips from `params::clip_ids`; each id
// is the first clip with it on the active playlists (tracks in session
// order), ids that name no MIDI clip are skipped, and an id listed twice is
// processed twice. Each processed clip is sorted again afterwards. They work
// on copies first and write the session only when some clip changes, so a
// call that changes nothing leaves no undo step.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>

#include "cmd/event_common.hpp"
#include "engine/command.hpp"
#include "midi/notes.hpp"

namespace dravelin::event {

// Parameter readers (exposed for their tables of cases).

// The quantize grid in ticks from `grid`: a note-length name (trimmed, exact
// case; unknown names a sixteenth), or an integer clamped to 1..15360;
// anything else a sixteenth (240).
std::int64_t quantize_grid(const nlohmann::json& params);
// The quantize settings the command passes: grid, strength and swing from
// their percentages, the rest fixed.
midi::QuantizeOptions quantize_options(const nlohmann::json& params);
// The first of `set`, `add`, `scale` that qualifies, else a clamp to
// `min`..`max` (1..127 by default).
midi::VelocityChange velocity_change(const nlohmann::json& params);
// The first of `set`, `add`, `scale` that qualifies, else legato with the
// gap `legato` (0 by default).
midi::DurationChange duration_change(const nlohmann::json& params);

// `event.quantize` {grid?, strength?, swing?, clips?} -> {"notes"}.
[[nodiscard]] engine::CommandResult quantize(engine::Engine& engine, const nlohmann::json& params);
// `event.transpose` {semitones, clips?} -> {"notes"}.
[[nodiscard]] engine::CommandResult transpose(engine::Engine& engine, const nlohmann::json& params);
// `event.change_velocity` {set?|add?|scale?|min?,max?, clips?} -> {"notes"}.
[[nodiscard]] engine::CommandResult change_velocity(engine::Engine& engine, const nlohmann::json& params);
// `event.change_duration` {set?|add?|scale?|legato?, clips?} -> {"notes"}.
[[nodiscard]] engine::CommandResult change_duration(engine::Engine& engine, const nlohmann::json& params);
// `event.remove_duplicate_notes` {clips?} -> {"removed"}: notes and
// controller events removed.
[[nodiscard]] engine::CommandResult remove_duplicate_notes(engine::Engine& engine, const nlohmann::json& params);
// `event.all_notes_off` {} -> {}: queues an all-notes-off request.
[[nodiscard]] engine::CommandResult all_notes_off(engine::Engine& engine, const nlohmann::json& params);
// `event.midi_note` {clip, pitch?, start_ticks?, length_ticks?: 960,
// velocity?, channel?} -> {"notes"}.
[[nodiscard]] engine::CommandResult midi_note(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::event
