#include "common/log.hpp"

#include <atomic>

namespace dravelin::log {
namespace {
std::atomic<Sink> g_sink{nullptr};
std::atomic<std::uint64_t> g_real_time_records{0};
}  // namespace

void set_sink(Sink sink) noexcept { g_sink.store(sink, std::memory_order_release); }
bool enabled() noexcept { return g_sink.load(std::memory_order_acquire) != nullptr; }
void write(Level level, std::string_view target, std::string_view message) {
  if (Sink s = g_sink.load(std::memory_order_acquire)) s(level, target, message);
}

void count_real_time_record() noexcept { g_real_time_records.fetch_add(1, std::memory_order_relaxed); }
std::uint64_t real_time_records() noexcept { return g_real_time_records.load(std::memory_order_relaxed); }

}  // namespace dravelin::log
