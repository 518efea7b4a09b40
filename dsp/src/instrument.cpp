#include "dsp/instrument.hpp"

#include "common/log.hpp"

#include <algorithm>

namespace dravelin::dsp {

void InstrumentEventQueue::append(const InstrumentEvent& event) noexcept {
  if (events_.size() >= kMaxInstrumentEvents) {
    // Only counted here: this runs on the audio thread, where a log sink
    // could allocate; a normal thread reports the count later.
    count_dropped_instrument_event();
    return;
  }
  events_.push_back(event);
}

void InstrumentEventQueue::note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept {
  InstrumentEvent e;
  e.kind = InstrumentEvent::Kind::NoteOn;
  e.key = key;
  e.velocity = velocity;
  e.offset = offset;
  append(e);
}

void InstrumentEventQueue::note_off(std::size_t offset, std::uint8_t key) noexcept {
  InstrumentEvent e;
  e.kind = InstrumentEvent::Kind::NoteOff;
  e.key = key;
  e.offset = offset;
  append(e);
}

void InstrumentEventQueue::all_notes_off() noexcept {
  InstrumentEvent e;
  e.kind = InstrumentEvent::Kind::AllNotesOff;
  append(e);
}

std::size_t InstrumentEventQueue::take(std::span<InstrumentEvent> out) noexcept {
  const std::size_t n = std::min({events_.size(), out.size(), kMaxInstrumentEvents});
  for (std::size_t i = 0; i < n; ++i) {
    // Stable insertion sort by offset: equal offsets keep their order.
    InstrumentEvent e = events_[i];
    std::size_t j = i;
    while (j > 0 && out[j - 1].offset > e.offset) {
      out[j] = out[j - 1];
      --j;
    }
    out[j] = e;
  }
  events_.clear();
  return n;
}

}  // namespace dravelin::dsp
