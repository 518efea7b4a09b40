#include "common/log.hpp"

#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <string>

#include "common/text.hpp"

namespace dravelin::log {
namespace {

std::atomic<Sink> g_sink{nullptr};
std::atomic<std::uint64_t> g_real_time_records{0};
// Real-time records that found the lock busy or the slot full since the
// last write-out.
std::atomic<std::uint64_t> g_not_kept{0};
std::mutex g_slot_mutex;
detail::PendingRecord g_slot;
bool g_slot_full = false;  // under g_slot_mutex

std::int64_t now_unix_ms() noexcept {
  using namespace std::chrono;
  return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::string clock_text(std::int64_t unix_ms) {
  const std::time_t seconds = std::time_t(unix_ms / 1000);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:02}:{:02}:{:02}.{:03} UTC", tm.tm_hour, tm.tm_min, tm.tm_sec, int(unix_ms % 1000));
}

// Writes the pending real-time record out, and the count of those not kept.
void flush_pending(Sink sink) {
  std::unique_lock lock(g_slot_mutex);
  if (!g_slot_full) return;
  const detail::PendingRecord record = g_slot;
  g_slot_full = false;
  lock.unlock();
  const std::string target = to_valid_utf8(std::string_view(record.target, record.target_size));
  const std::string message = to_valid_utf8(std::string_view(record.message, record.message_size));
  sink(record.level, target, fmt::format("{} (on a real-time thread at {})", message, clock_text(record.unix_ms)));
  if (const std::uint64_t lost = g_not_kept.exchange(0, std::memory_order_relaxed))
    sink(Level::Warn, kLogTarget, fmt::format("{} more log records of real-time threads were not kept", lost));
}

}  // namespace

void set_sink(Sink sink) noexcept { g_sink.store(sink, std::memory_order_release); }
bool enabled() noexcept { return g_sink.load(std::memory_order_acquire) != nullptr; }

void write(Level level, std::string_view target, std::string_view message) {
  Sink s = g_sink.load(std::memory_order_acquire);
  if (!s) return;
  flush_pending(s);
  s(level, target, message);
}

void count_real_time_record() noexcept { g_real_time_records.fetch_add(1, std::memory_order_relaxed); }
std::uint64_t real_time_records() noexcept { return g_real_time_records.load(std::memory_order_relaxed); }

namespace detail {

PendingRecord* try_claim_slot() noexcept {
  if (!g_slot_mutex.try_lock()) {
    g_not_kept.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  if (g_slot_full) {
    g_slot_mutex.unlock();
    g_not_kept.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
  }
  return &g_slot;
}

void release_slot(PendingRecord* slot, Level level, std::string_view target) noexcept {
  slot->level = level;
  slot->target_size = std::min(target.size(), sizeof slot->target);
  std::copy_n(target.data(), slot->target_size, slot->target);
  slot->unix_ms = now_unix_ms();
  g_slot_full = true;
  g_slot_mutex.unlock();
}

}  // namespace detail

}  // namespace dravelin::log
