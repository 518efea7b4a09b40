/*
 * Forces the notes and controller events of a MIDI sequence into MIDI's own ranges: 7-bit data,
 * channels 0 to 15 and signed 14-bit pitch bend.
 */
#include "model/sequence.hpp"

#include <algorithm>

#include "common/arith.hpp"

namespace dravelin::model {

void Sequence::sanitize() noexcept {
  for (Note& n : notes) {
    n.start = clamp_pos(n.start);
    n.length = clamp_len(n.length);
    n.pitch = std::min<std::uint8_t>(n.pitch, 127);
    n.velocity = std::min<std::uint8_t>(n.velocity, 127);
    n.release_velocity = std::min<std::uint8_t>(n.release_velocity, 127);
    n.channel = std::min<std::uint8_t>(n.channel, 15);
  }
  for (CtrlEvent& e : ctrls) {
    e.tick = clamp_pos(e.tick);
    e.channel = std::min<std::uint8_t>(e.channel, 15);
    // The limits of the value depend on the kind of event. Pitch bend is centred on 0, so -9000
    // becomes -8192; for the other kinds -5 becomes 0 and 200 becomes 127.
    std::visit(
        [&](auto& k) {
          using K = std::decay_t<decltype(k)>;
          if constexpr (std::is_same_v<K, ctrl::Cc>) k.controller = std::min<std::uint8_t>(k.controller, 127);
          if constexpr (std::is_same_v<K, ctrl::PolyPressure>) k.key = std::min<std::uint8_t>(k.key, 127);
          if constexpr (std::is_same_v<K, ctrl::PitchBend>)
            e.value = std::clamp<std::int32_t>(e.value, -8192, 8191);
          else
            e.value = std::clamp<std::int32_t>(e.value, 0, 127);
        },
        e.kind);
  }
}

}  // namespace dravelin::model
