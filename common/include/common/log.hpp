#pragma once
// Logging facade: records with a level and a target. The program that wants
// logs installs a sink; without one every record is dropped (the command-line
// program installs none).
//
// On a thread with the real-time mark a record is never written out there,
// and logging it never waits or allocates: it is counted, and when the
// logger's lock is free and its one pending slot is empty, the record is
// formatted into that slot (its target cut to 96 bytes, its message to the
// slot's fixed buffer, with the time). The next record of an ordinary thread
// writes the pending one out first, followed by a note of how many
// real-time records were not kept.

#include <fmt/format.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/realtime.hpp"

namespace dravelin::log {

enum class Level { Error, Warn, Info, Debug, Trace };

using Sink = void (*)(Level, std::string_view target, std::string_view message);

// Installs the process-wide sink (nullptr drops records). Not thread-safe
// with concurrent logging; install once at start-up.
void set_sink(Sink sink) noexcept;
bool enabled() noexcept;
// Writes a record out (an ordinary thread's), after the pending real-time
// record if there is one.
void write(Level level, std::string_view target, std::string_view message);

// Records logged on real-time threads since the start, kept or not.
void count_real_time_record() noexcept;
std::uint64_t real_time_records() noexcept;

// The target of the note that follows a written-out real-time record when
// others could not be kept.
inline constexpr std::string_view kLogTarget = "dravelin_log";

namespace detail {

inline constexpr std::size_t kSlotTarget = 96;
inline constexpr std::size_t kSlotMessage = 512;

// The one pending record of the real-time threads.
struct PendingRecord {
  Level level = Level::Info;
  char target[kSlotTarget];
  std::size_t target_size = 0;
  char message[kSlotMessage];
  std::size_t message_size = 0;
  std::int64_t unix_ms = 0;
};

// The empty pending slot with the logger's lock held, or nullptr (the lock
// was busy or the slot full; the record is then counted as not kept).
PendingRecord* try_claim_slot() noexcept;
// Fills in the rest of the claimed slot, marks it full and releases the lock.
void release_slot(PendingRecord* slot, Level level, std::string_view target) noexcept;

}  // namespace detail

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled()) return;
  if (realtime::marked()) {
    count_real_time_record();
    if (detail::PendingRecord* slot = detail::try_claim_slot()) {
      try {
        const auto r = fmt::format_to_n(slot->message, sizeof slot->message, f, std::forward<Args>(args)...);
        slot->message_size = std::min(r.size, sizeof slot->message);
      } catch (...) {
        slot->message_size = 0;
      }
      detail::release_slot(slot, level, target);
    }
    return;
  }
  write(level, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace dravelin::log
