#pragma once
// Track conversions: aux inputs into routing folders, the MIDI clips of a
// track onto a new MIDI track, and a track's MIDI real-time properties
// written into its notes.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>

#include "engine/command.hpp"
#include "model/sequence.hpp"

namespace dravelin::cmd::track {

// The real-time properties of a track as they are applied: offsets cut to
// whole numbers after clamping, the duration in percent.
struct RealTimeProperties {
  std::int64_t velocity = 0;   // -127..127
  std::int64_t transpose = 0;  // -127..127
  double duration = 100.0;     // 1..1000
  std::int64_t delay = 0;      // -10000000..10000000 ticks
  bool operator==(const RealTimeProperties&) const = default;
};

// Applies the properties to every note of the sequence, then sorts the
// notes by (start, pitch, channel, length, velocity) and the controller
// events by tick, both stably; the events are not moved in time.
void apply_real_time_properties(model::Sequence& sequence, const RealTimeProperties& rtp);

// `track.convert_aux_to_folder` {tracks?}: aux inputs become open routing
// folders; the tracks whose output is the aux's input bus become members.
// -> {"converted": [{"track", "members"}]}.
[[nodiscard]] engine::CommandResult convert_aux_to_folder(engine::Engine& engine, const nlohmann::json& params);

// `track.extract_midi` {tracks?}: copies of the MIDI clips of each MIDI or
// instrument track on a new MIDI track "<name> MIDI" right after it.
// -> {"tracks": [{"from", "track", "clips"}]}.
[[nodiscard]] engine::CommandResult extract_midi(engine::Engine& engine, const nlohmann::json& params);

// `track.write_midi_rtp` {tracks?}: the stored real-time properties go into
// the notes of the active playlist and are removed. -> {"notes"}.
[[nodiscard]] engine::CommandResult write_midi_rtp(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::cmd::track
