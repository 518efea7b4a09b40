#pragma once
// Logging facade: records with a level and a target. The program that wants
// logs installs a sink; without one every record is dropped (the command-line
// program installs none). On a thread with the real-time mark a record is
// only counted: formatting it would allocate, and writing it could block.

#include <fmt/format.h>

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
void write(Level level, std::string_view target, std::string_view message);

// Records dropped on real-time threads since the start, for a later report
// from an ordinary thread.
void count_real_time_record() noexcept;
std::uint64_t real_time_records() noexcept;

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled()) return;
  if (realtime::marked()) {
    count_real_time_record();
    return;
  }
  write(level, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace dravelin::log
