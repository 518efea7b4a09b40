/*
 * Puts a reporting layer around the instrument event queue: callers learn from the return value
 * whether an event was accepted, and refused events are counted. Counting uses only atomic
 * additions; logging is left to report_dropped_instrument_events().
 */
#include "dsp/instrument_drops.hpp"

#include "common/log.hpp"

namespace dravelin::dsp {

namespace {
std::atomic<std::uint64_t> g_total{0};
// Drops not yet reported. Unlike g_total, it goes back to zero with each report.
std::atomic<std::uint64_t> g_pending{0};
}  // namespace

bool GuardedEventQueue::append(const InstrumentEvent& event) noexcept {
  // Tested before forwarding, so a refused event is counted once here and never reaches the
  // queue's own overflow branch, which counts as well.
  if (queue_.size() >= kMaxInstrumentEvents) {
    dropped_.fetch_add(1, std::memory_order_relaxed);
    count_dropped_instrument_event();
    return false;
  }
  queue_.append(event);
  return true;
}

void count_dropped_instrument_event() noexcept {
  g_total.fetch_add(1, std::memory_order_relaxed);
  g_pending.fetch_add(1, std::memory_order_relaxed);
}

bool GuardedEventQueue::note_on(std::size_t offset, std::uint8_t key, std::uint8_t velocity) noexcept {
  InstrumentEvent e;
  e.kind = InstrumentEvent::Kind::NoteOn;
  e.key = key;
  e.velocity = velocity;
  e.offset = offset;
  return append(e);
}

bool GuardedEventQueue::note_off(std::size_t offset, std::uint8_t key) noexcept {
  InstrumentEvent e;
  e.kind = InstrumentEvent::Kind::NoteOff;
  e.key = key;
  e.offset = offset;
  return append(e);
}

bool GuardedEventQueue::all_notes_off() noexcept {
  InstrumentEvent e;
  e.kind = InstrumentEvent::Kind::AllNotesOff;
  return append(e);
}

std::uint64_t dropped_instrument_events() noexcept { return g_total.load(std::memory_order_relaxed); }

std::uint64_t report_dropped_instrument_events() {
  // Reading and clearing in one step keeps drops that arrive meanwhile for the next report. After
  // three drops this returns 3, then 0, while the total stays 3.
  const std::uint64_t n = g_pending.exchange(0, std::memory_order_relaxed);
  if (n == 1) {
    log::write(log::Level::Warn, kInstrumentLogTarget, kQueueFullWarning);
  } else if (n > 1) {
    log::log(log::Level::Warn, kInstrumentLogTarget, "{} ({} events)", kQueueFullWarning, n);
  }
  return n;
}

}  // namespace dravelin::dsp
