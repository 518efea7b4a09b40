/*
 * Turns log records into single lines on the console's error stream. Records left by real-time
 * threads wait in a slot, which is emptied whenever an ordinary record is logged or a flush is
 * asked for, so they appear only at those moments.
 */
#include "automation/cli_log.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace dravelin::automation {

namespace {

constexpr std::string_view kLogLine = "{}: {}: {}";
constexpr std::string_view kNotKept = "{} more log records from real-time threads were not written";

std::string_view level_word(log::Level level) noexcept {
  switch (level) {
    case log::Level::Error: return "error";
    case log::Level::Warn: return "warning";
    case log::Level::Info: return "info";
    case log::Level::Debug: return "debug";
    case log::Level::Trace: return "trace";
  }
  return "warning";
}

}  // namespace

std::string cli_log_line(log::Level level, std::string_view message) {
  std::string line = fmt::format(fmt::runtime(kLogLine), kProgramName, level_word(level), message);
  // Keeps one record on one line: "a\nb" is printed as "a b".
  std::ranges::replace(line, '\n', ' ');
  std::ranges::replace(line, '\r', ' ');
  return line;
}

bool CliLogger::enabled(log::Level level, std::string_view) const noexcept { return level <= log::Level::Warn; }

void CliLogger::log(log::Level level, std::string_view, std::string_view message) {
  // Runs before the level check, so even a message that is then dropped brings out a waiting
  // real-time record.
  write_realtime_record();
  if (enabled(level, {})) console_.errln(cli_log_line(level, message));
}

void CliLogger::flush() noexcept {
  try {
    write_realtime_record();
  } catch (...) {
    // Out of memory while formatting: the record is lost, the program goes on.
  }
}

void CliLogger::write_realtime_record() {
  log::RealtimeLogSlot::Taken taken;
  if (!slot_.take(taken)) return;
  if (taken.record.full) {
    const std::string_view message(taken.record.message, taken.record.message_size);
    // The level is not checked here, unlike in log().
    console_.errln(cli_log_line(taken.record.level, message));
  }
  // Tested apart from `full`, since the count is reported even without a record; 3 gives "3 more
  // log records...".
  if (taken.not_kept > 0)
    console_.errln(cli_log_line(log::Level::Warn, fmt::format(fmt::runtime(kNotKept), taken.not_kept)));
}

namespace {
CliLogger& process_logger() noexcept {
  static CliLogger logger;
  return logger;
}
}  // namespace

void install_cli_log() noexcept { log::install(process_logger(), log::Level::Warn); }

void flush_cli_log() noexcept {
  if (log::Logger* logger = log::installed()) logger->flush();
}

}  // namespace dravelin::automation
