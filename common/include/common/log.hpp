#pragma once
// Logging facade: records with a level and a target. The program that wants
// logs installs a sink; without one every record is dropped (the command-line
// program installs none).

#include <fmt/format.h>

#include <string_view>

namespace dravelin::log {

enum class Level { Error, Warn, Info, Debug, Trace };

using Sink = void (*)(Level, std::string_view target, std::string_view message);

// Installs the process-wide sink (nullptr drops records). Not thread-safe
// with concurrent logging; install once at start-up.
void set_sink(Sink sink) noexcept;
bool enabled() noexcept;
void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!enabled()) return;
  write(level, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace dravelin::log
