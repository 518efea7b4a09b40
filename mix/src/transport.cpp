#include "mix/transport.hpp"

#include "model/session.hpp"

namespace dravelin::mix {

// Placeholder bodies until the transport and range render land.
dsp::Transport transport_at(const model::Session&, std::int64_t position, bool playing, bool recording) noexcept {
  dsp::Transport t;
  t.position = position;
  t.playing = playing;
  t.recording = recording;
  return t;
}
Channels render_track_range(const model::Session&, std::uint64_t, std::int64_t, std::int64_t) { return {}; }

}  // namespace dravelin::mix
