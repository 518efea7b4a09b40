#pragma once
// Retrospective record (captured notes turned into a MIDI clip, the notes as
// played kept as the clip's original performance) and the per-track MIDI
// playback offsets.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "engine/command.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::event {

inline constexpr std::string_view kRetrospectiveRecord = "event.retrospective_record";
inline constexpr std::string_view kMidiTrackOffsets = "event.midi_track_offsets";

// At most this many captured notes are read; later ones are ignored.
inline constexpr std::size_t kMaxRecordedNotes = 100'000;
// The longest captured note, in ticks.
inline constexpr std::int64_t kMaxRecordedNoteTicks = 983'040;
// The grid input quantize uses for a recording: at most four whole notes.
inline constexpr std::int64_t kMaxRecordGridTicks = 15'360;

// The edit-state value that holds a track's MIDI playback offset in samples:
// "midi.offset.<track id>".
std::string midi_offset_key(std::uint64_t track);

// `event.retrospective_record` {track?, notes?: [{pitch?, start? | start_ticks?,
// length_ticks?, velocity?, channel?}]} -> {"clip", "quantized", "recorded"},
// or {"recorded": 0} (nothing changed) without notes. The clip starts at the
// bar line before the first note; input quantize applies when it is on, and
// the notes as played go to `Session.midi_originals` under the clip's id.
[[nodiscard]] engine::CommandResult retrospective_record(engine::Engine& engine, const nlohmann::json& params);

// `event.midi_track_offsets` {track?, offset?} -> {"offsets": [{name, offset,
// track}]}: with both, stores the offset (within +-10 s) for the track; lists
// the offsets of every MIDI and instrument track.
[[nodiscard]] engine::CommandResult midi_track_offsets(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::event
