#pragma once
// MIDI performance commands of the Event menu that work on whole clips:
// selecting or splitting notes by pitch, and the stored original
// performance of a clip (`Session.midi_originals`) that restore returns to
// and flatten replaces.
//
// Target clips come from `params::clip_ids`; each id is looked up as the
// first clip with it on the active playlists (tracks in session order), and
// ids whose clip is missing or not MIDI are dropped. A repeated id is a
// repeated target. A command that finds nothing to change leaves the session
// untouched, so it records no undo step.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <vector>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::event {

// A MIDI clip on the active playlist of its track.
struct MidiTarget {
  std::uint64_t track = 0;
  std::uint64_t clip = 0;
  bool operator==(const MidiTarget&) const = default;
};

// The targets of the clip ids, in their order (repeats kept).
std::vector<MidiTarget> midi_targets(const model::Session& session, const std::vector<std::uint64_t>& clip_ids);

// `event.select_split_notes` {clips?, clip?, pitch_from?: 0, pitch_to?: 127,
// action?: "select"|"split"} -> {"matched", "split", "tracks"}: counts the
// notes in the pitch range; "split" moves them into copies of their clips on
// one new MIDI track per source track ("{} Split"). Refused with "unknown
// action `{}`" and "select MIDI clips".
[[nodiscard]] engine::CommandResult select_split_notes(engine::Engine& engine, const nlohmann::json& params);

// `event.restore_performance` {clips?, clip?} -> {"clips"}: the clips whose
// notes differ from their stored performance get it back.
[[nodiscard]] engine::CommandResult restore_performance(engine::Engine& engine, const nlohmann::json& params);

// `event.flatten_performance` {clips?, clip?} -> {"clips"}: the clips'
// current notes become their stored performance.
[[nodiscard]] engine::CommandResult flatten_performance(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::event
