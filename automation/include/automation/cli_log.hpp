#pragma once
// The command-line program's log: the warnings and errors that the engine,
// the plug-in hosts and the storage report, written to standard error as one
// line each ("dravelin-cli: warning: {}", "dravelin-cli: error: {}").
// Standard output stays for results and, under `mcp`, for the protocol. A
// warning never changes the exit status.

#include <string>
#include <string_view>

#include "automation/console.hpp"
#include "common/log.hpp"
#include "common/realtime_log_slot.hpp"

namespace dravelin::automation {

// The line of one record: the program's prefix, the level's word and the
// message, its line breaks turned into spaces so that a record stays one line.
std::string cli_log_line(log::Level level, std::string_view message);

class CliLogger final : public log::Logger {
 public:
  explicit CliLogger(Console console = Console()) noexcept : console_(console) {}

  // Warnings and errors, whatever their target.
  bool enabled(log::Level level, std::string_view target) const noexcept override;
  // Writes the record a real-time thread left first, then this one.
  void log(log::Level level, std::string_view target, std::string_view message) override;
  // Writes the record a real-time thread left, if any.
  void flush() noexcept override;

  log::RealtimeSlot* claim_realtime_slot() noexcept override { return slot_.claim(); }
  void release_realtime_slot(log::RealtimeSlot& slot) noexcept override { slot_.release(slot); }
  void count_realtime_record() noexcept override { slot_.count(); }

 private:
  void write_realtime_record();

  Console console_;
  log::RealtimeLogSlot slot_;
};

// Installs one process-wide `CliLogger` on standard error, limited to
// warnings and errors; a second call, or a logger already installed, leaves
// things as they are.
void install_cli_log() noexcept;
// Writes what the installed logger still holds.
void flush_cli_log() noexcept;

}  // namespace dravelin::automation
