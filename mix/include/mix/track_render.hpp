#pragma once
// One track's own signal for one block: its source (clips, live input, a
// bus, or an instrument played by MIDI clips), trim and polarity, the insert
// chain, the pre-fader copy, mute and solo, and the fader with its
// automation, trim automation and VCA.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "mix/render_state.hpp"

namespace dravelin::model {
struct Session;
struct Track;
}

namespace dravelin::mix {

void render_track_block(const model::Session& session, const model::Track& track, TrackRenderState& state,
                        const BusTable& busses, const BlockContext& context, std::int64_t position,
                        std::size_t frames, bool any_solo) noexcept;

// The MIDI playback offset of a track in samples ("midi.offset.{id}").
std::int64_t midi_offset(const std::map<std::string, double>& values, std::uint64_t track) noexcept;

}  // namespace dravelin::mix
