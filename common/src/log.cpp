#include "common/log.hpp"

#include <atomic>

namespace dravelin::log {
namespace {
std::atomic<Sink> g_sink{nullptr};
}

void set_sink(Sink sink) noexcept { g_sink.store(sink, std::memory_order_release); }
bool enabled() noexcept { return g_sink.load(std::memory_order_acquire) != nullptr; }
void write(Level level, std::string_view target, std::string_view message) {
  if (Sink s = g_sink.load(std::memory_order_acquire)) s(level, target, message);
}

}  // namespace dravelin::log
