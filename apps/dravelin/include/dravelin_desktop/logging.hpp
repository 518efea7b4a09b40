#pragma once
// The desktop program's logger, installed behind the logging facade
// (common/log.hpp). It filters records by target and level, writes each as
// one line to standard error and to `dravelin.log` in the settings
// directory's `logs` folder. Lines logged before the file opens wait in
// memory (512 at most); the file stops at 16 MiB; a record of a real-time
// thread waits in one fixed slot for an ordinary thread.
//
// Line form: "2026-12-16T19:43:19.123Z INFO  [main] target: message".

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "common/log.hpp"
#include "common/realtime_log_slot.hpp"

namespace dravelin::desktop::logging {

enum class LevelFilter : std::uint8_t { Off, Error, Warn, Info, Debug, Trace };

struct LogDirective {
  std::string target;  // a trailing '*' matches every target it begins
  LevelFilter level = LevelFilter::Trace;
  bool operator==(const LogDirective&) const = default;
};

struct Filter {
  LevelFilter default_level = LevelFilter::Error;
  std::vector<LogDirective> directives;  // in the order of the text
  bool operator==(const Filter&) const = default;
};

inline constexpr std::string_view kDefaultFilter = "warn,dravelin*=info";
// The environment variable whose text replaces the default filter.
inline constexpr const char* kFilterVariable = "DRAVELIN_LOG";
inline constexpr std::string_view kLogTarget = "VavaruzAudio::logging";
inline constexpr std::uint64_t kFileCap = 16777216;
inline constexpr std::size_t kEarlyLines = 512;
inline constexpr std::string_view kFileName = "dravelin.log";

// Pieces separated by commas: "level" sets the default level, "target"
// logs that target at trace, "target=level" sets its level. Level words
// (off, error, warn, info, debug, trace) in any letter case; other pieces
// are ignored.
Filter parse_filter(std::string_view text);
// The filter text: the variable's value (nullptr when unset) when it is
// valid UTF-8 and not blank, else the default.
std::string_view filter_text(const char* variable) noexcept;
// Whether the filter lets a record through.
bool passes(const Filter& filter, log::Level level, std::string_view target) noexcept;
// The most verbose level the filter can let through.
log::Level level_limit(const Filter& filter) noexcept;

// One line with its newline (the wall-clock time in seconds and
// nanoseconds since the epoch; before it prints as the epoch).
std::string format_line(std::int64_t seconds, std::uint32_t nanoseconds, log::Level level, std::string_view thread,
                        std::string_view target, std::string_view message);

class Logger final : public log::Logger {
 public:
  // `echo_fd` receives every line (standard error in the program; -1 for
  // none, as tests may choose).
  explicit Logger(Filter filter, int echo_fd = 2);
  ~Logger() override;
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  bool enabled(log::Level level, std::string_view target) const noexcept override;
  void log(log::Level level, std::string_view target, std::string_view message) override;
  log::RealtimeSlot* claim_realtime_slot() noexcept override;
  void release_realtime_slot(log::RealtimeSlot& slot) noexcept override;
  void count_realtime_record() noexcept override;

  // Writes the record kept from a real-time thread, if any, and the number
  // of those not kept.
  void drain_realtime();
  // No file from now on: closes the file, forgets the early lines.
  void disable_file();

  const Filter& filter() const noexcept { return filter_; }

 private:
  friend std::expected<std::filesystem::path, std::string> open_log_file(Logger& logger,
                                                                         const std::filesystem::path& logs);
  void write_line(std::string_view text);
  void append_to_file(std::string_view text);  // under writer_mutex_
  void write_plain(std::string_view text);     // under writer_mutex_

  Filter filter_;
  int echo_fd_;

  std::mutex writer_mutex_;
  std::vector<std::string> early_;
  std::uint64_t dropped_ = 0;
  std::uint64_t bytes_written_ = 0;
  int fd_ = -1;
  bool no_file_ = false;

  log::RealtimeLogSlot realtime_;
};

// Builds the process's logger from the filter variable and installs it;
// nullptr when a logger was installed already (that one stays). The logger
// lives until the process ends.
Logger* init();
// Prepares the folder, keeps the two previous files ("dravelin.1.log",
// "dravelin.2.log"), opens a new "dravelin.log" and moves the early lines
// into it. On failure the logger goes on without a file and the message
// names the folder and the system's error.
[[nodiscard]] std::expected<std::filesystem::path, std::string> open_log_file(Logger& logger,
                                                                              const std::filesystem::path& logs);

}  // namespace dravelin::desktop::logging
