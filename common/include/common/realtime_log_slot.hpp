#pragma once
// The part of a logger's real-time path that every logger shares: the one
// slot a real-time thread may fill, its lock (tried, never waited for on
// that thread) and the count of real-time records, kept under the same lock
// as the slot so that a drain sees a record and its count together.

#include <atomic>
#include <cstdint>
#include <mutex>

#include "common/log.hpp"

namespace dravelin::log {

class RealtimeLogSlot {
 public:
  // Logger::claim_realtime_slot: counts the record, then the empty slot
  // with the lock held, or nullptr (lock busy or slot full).
  RealtimeSlot* claim() noexcept {
    if (!mutex_.try_lock()) {
      count_.fetch_add(1, std::memory_order_relaxed);
      return nullptr;
    }
    count_.fetch_add(1, std::memory_order_relaxed);
    if (slot_.full) {
      mutex_.unlock();
      return nullptr;
    }
    return &slot_;
  }
  // Logger::release_realtime_slot.
  void release(RealtimeSlot& slot) noexcept {
    slot.full = true;
    mutex_.unlock();
  }
  // Logger::count_realtime_record.
  void count() noexcept { count_.fetch_add(1, std::memory_order_relaxed); }

  // What a drain takes out: the record (`full` when there is one) and the
  // number of counted records it does not carry.
  struct Taken {
    RealtimeSlot record;
    std::uint64_t not_kept = 0;
  };
  // Empties the slot and the count; nothing (no lock taken) while no record
  // was counted.
  bool take(Taken& out) {
    if (count_.load(std::memory_order_relaxed) == 0) return false;
    std::uint64_t counted = 0;
    {
      std::lock_guard lock(mutex_);
      out.record = slot_;
      slot_.full = false;
      counted = count_.exchange(0, std::memory_order_relaxed);
    }
    out.not_kept = out.record.full && counted > 0 ? counted - 1 : counted;
    return true;
  }

 private:
  std::mutex mutex_;
  RealtimeSlot slot_;
  std::atomic<std::uint64_t> count_{0};
};

}  // namespace dravelin::log
