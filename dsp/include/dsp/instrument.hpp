#pragma once
// The event queue that the built-in instruments share. Note and controller
// calls do not act at once: they append an event that the next `process`
// applies at its sample offset. The queue reserves its 512 events at
// construction, so appending never allocates on the audio thread.

#include "dsp/processor.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace dravelin::dsp {

struct InstrumentEvent {
  enum class Kind : std::uint8_t { NoteOn, NoteOff, AllNotesOff, Sustain, PitchBend, ResetControllers };
  Kind kind = Kind::NoteOn;
  std::uint8_t key = 0;       // note events
  std::uint8_t velocity = 0;  // NoteOn only, 0..127
  bool pedal_down = false;    // Sustain only
  float bend_ratio = 1.0f;    // PitchBend only: frequency ratio, 1.0 = no bend
  std::uint64_t offset = 0;   // sample offset within the next processed block

  bool operator==(const InstrumentEvent&) const = default;
};

inline constexpr std::size_t kMaxInstrumentEvents = 512;
inline constexpr std::string_view kInstrumentLogTarget = "dravelin_dsp::plugins::synth";
inline constexpr std::string_view kQueueFullWarning = "instrument event queue full; dropping event";

// Counts one event dropped by a full queue (atomic, for the audio thread);
// `report_dropped_instrument_events` logs the count from a normal thread.
void count_dropped_instrument_event() noexcept;

class InstrumentEventQueue {
 public:
  InstrumentEventQueue() { events_.reserve(kMaxInstrumentEvents); }

  // Adds the event at the end; when 512 are already queued the event is
  // dropped with a warning and the queue is kept. Never allocates.
  void append(const InstrumentEvent& event) noexcept;
  void note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept;
  void note_off(std::size_t offset, std::uint8_t key) noexcept;
  void all_notes_off() noexcept;

  void clear() noexcept { events_.clear(); }
  std::size_t size() const noexcept { return events_.size(); }
  bool empty() const noexcept { return events_.empty(); }

  // Moves the pending events into `out` (at most its size, at most 512),
  // ordered by offset with a stable insertion sort, and empties the queue.
  // Answers how many were taken.
  std::size_t take(std::span<InstrumentEvent> out) noexcept;

 private:
  std::vector<InstrumentEvent> events_;
};

// Scratch room for one block's events, kept by each instrument.
using InstrumentEventBlock = std::array<InstrumentEvent, kMaxInstrumentEvents>;

// Runs one instrument block (its length is dsp::block_length over the
// handled buffers, which the instrument clears first): takes the queued events, and for each sample
// index applies every event whose offset is at most the index (all events
// still waiting before the last sample), then renders the sample. Events left
// over from an empty block are applied after it. `apply(const InstrumentEvent&)`
// and `render(std::size_t index)` are called in order.
template <class Apply, class Render>
void run_instrument_events(InstrumentEventQueue& queue, InstrumentEventBlock& scratch, std::size_t length,
                           Apply&& apply, Render&& render) {
  const std::size_t count = queue.take(scratch);
  std::size_t next = 0;
  for (std::size_t i = 0; i < length; ++i) {
    const bool last = i + 1 == length;
    while (next < count && (last || scratch[next].offset <= i)) apply(scratch[next++]);
    render(i);
  }
  while (next < count) apply(scratch[next++]);
}

}  // namespace dravelin::dsp
