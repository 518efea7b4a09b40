#pragma once
// The event queue of the built-in instruments as the audio thread uses it.
//
// Note and controller calls arrive on the audio thread, where nothing may
// allocate or wait. When the queue is full the event is dropped and only
// counted here (atomically); a non-real-time thread later asks for the count
// and writes the warning to the log. The logging call that the plain queue
// makes on a full queue is never reached through this wrapper.

#include "dsp/instrument.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

namespace dravelin::dsp {

// An InstrumentEventQueue that counts a full queue instead of logging.
class GuardedEventQueue {
 public:
  GuardedEventQueue() = default;
  GuardedEventQueue(const GuardedEventQueue&) = delete;
  GuardedEventQueue& operator=(const GuardedEventQueue&) = delete;

  // Adds the event, or drops and counts it when 512 are already queued.
  // Never allocates, locks or logs. Answers whether the event was queued.
  bool append(const InstrumentEvent& event) noexcept;
  bool note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept;
  bool note_off(std::size_t offset, std::uint8_t key) noexcept;
  bool all_notes_off() noexcept;

  void clear() noexcept { queue_.clear(); }
  std::size_t size() const noexcept { return queue_.size(); }
  std::size_t take(std::span<InstrumentEvent> out) noexcept { return queue_.take(out); }
  InstrumentEventQueue& queue() noexcept { return queue_; }

  // Events this queue dropped since it was built; readable from any thread.
  std::uint64_t dropped() const noexcept { return dropped_.load(std::memory_order_relaxed); }

 private:
  InstrumentEventQueue queue_;
  std::atomic<std::uint64_t> dropped_{0};
};

// Events dropped by every instrument of the process since start.
std::uint64_t dropped_instrument_events() noexcept;

// For a non-real-time thread (the user-interface frame loop, an offline
// render when it finishes): takes the number of events dropped since the
// last call and, when it is not 0, logs the warning "instrument event queue
// full; dropping event" under the synth's log target. Answers that number.
// Never call it from the audio thread: the log sink may allocate.
std::uint64_t report_dropped_instrument_events();

}  // namespace dravelin::dsp
