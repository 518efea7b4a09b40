#pragma once
// The content of a MIDI clip: notes and controller events, positions in ticks
// (960 per quarter note) from the clip start. Neither list is kept sorted by
// the model; callers that need an order sort themselves.

#include <cstdint>
#include <variant>
#include <vector>

namespace dravelin::model {

struct Note {
  std::uint8_t pitch = 60;
  std::uint8_t velocity = 100;
  std::uint8_t release_velocity = 64;
  std::uint8_t channel = 0;
  std::int64_t start = 0;
  std::int64_t length = 1;
  bool operator==(const Note&) const = default;
};

// What a controller event changes. `Cc` and `PolyPressure` carry a number
// (controller number or key); the others none.
namespace ctrl {
struct Cc {
  std::uint8_t controller = 0;
  bool operator==(const Cc&) const = default;
};
struct PitchBend {
  bool operator==(const PitchBend&) const = default;
};
struct ChannelPressure {
  bool operator==(const ChannelPressure&) const = default;
};
struct PolyPressure {
  std::uint8_t key = 0;
  bool operator==(const PolyPressure&) const = default;
};
struct Program {
  bool operator==(const Program&) const = default;
};
}  // namespace ctrl

// Variants in declaration order: Cc, PitchBend, ChannelPressure, PolyPressure, Program.
using CtrlKind = std::variant<ctrl::Cc, ctrl::PitchBend, ctrl::ChannelPressure, ctrl::PolyPressure, ctrl::Program>;

struct CtrlEvent {
  std::int64_t tick = 0;
  std::uint8_t channel = 0;
  CtrlKind kind = ctrl::Cc{};
  // Cc, pressures and program: 0..127; PitchBend: -8192..8191 with 0 the centre.
  std::int32_t value = 0;
  bool operator==(const CtrlEvent&) const = default;
};

struct Sequence {
  std::vector<Note> notes;
  std::vector<CtrlEvent> ctrls;
  bool operator==(const Sequence&) const = default;

  // Repair after load: note starts and event ticks to +-2^40, note lengths
  // to 1..2^40, and pitch, velocities and channels into the MIDI ranges
  // (0..127, channel 0..15) so that no later MIDI output is corrupted.
  void sanitize() noexcept;
};

}  // namespace dravelin::model
