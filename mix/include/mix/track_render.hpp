#pragma once
// One track's own signal for one block: its source (clips, live input, a
// bus, or an instrument played by MIDI clips), trim and polarity, the insert
// chain, the pre-fader copy, mute and solo, and the fader with its
// automation, trim automation and VCA.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>

#include "dsp/processor.hpp"
#include "mix/render_state.hpp"

namespace dravelin::model {
struct Session;
struct Track;
}

namespace dravelin::mix {

void render_track_block(const model::Session& session, const model::Track& track, TrackRenderState& state,
                        const BusTable& busses, const BlockContext& context, std::int64_t position, std::size_t frames,
                        bool any_solo) noexcept;

// The MIDI playback offset of a track in samples ("midi.offset.{id}").
std::int64_t midi_offset(const std::map<std::string, double, std::less<>>& values, std::uint64_t track) noexcept;

// The instrument source of a MIDI or instrument track: the MIDI clips of the
// active playlist as note and controller events (controllers chased after a
// discontinuity), the instrument's render into the channel buffers, and its
// switch-off when it produces a non-finite sample.
void render_instrument_source(const model::Session& session, const model::Track& track, TrackRenderState& state,
                              bool stopped, std::int64_t position, std::size_t frames,
                              const dsp::Transport& transport) noexcept;

}  // namespace dravelin::mix
