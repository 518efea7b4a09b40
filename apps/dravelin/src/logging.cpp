/*
 * Filters log records by target and level and writes them as UTC lines to an echo descriptor and a
 * size-capped file. init installs the logger before any file exists, and until open_log_file
 * succeeds or fails, write_line keeps a limited number of lines in memory. open_log_file rotates
 * the old files, opens a new one and writes the kept lines to it. Records from the realtime audio
 * thread wait in a slot until drain_realtime formats them, which log does before each ordinary
 * record. writer_mutex_ guards the descriptor, the kept lines and the counters.
 */
#include "dravelin_desktop/logging.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "common/interrupt_cleanup.hpp"
#include "common/text.hpp"

namespace dravelin::desktop::logging {
namespace {

constexpr std::string_view kMoreRecords =
    "{} more log records from the realtime audio thread were not written (only the first is kept)";
constexpr std::string_view kCapNotice = "log file reached {} bytes; later records go to standard error only\n";
constexpr std::string_view kDroppedNotice = "{} earlier log lines were dropped before the log file was opened\n";

// Case is ignored, so "WARN" is Warn. Other spellings such as "warning" give no value, and
// parse_filter then takes a lone word as a target.
std::optional<LevelFilter> level_word(std::string_view word) {
  static constexpr std::pair<std::string_view, LevelFilter> kWords[] = {
      {"off", LevelFilter::Off},   {"error", LevelFilter::Error}, {"warn", LevelFilter::Warn},
      {"info", LevelFilter::Info}, {"debug", LevelFilter::Debug}, {"trace", LevelFilter::Trace}};
  for (const auto& [text, level] : kWords)
    if (iequals_ascii(word, text)) return level;
  return std::nullopt;
}

// "audio" matches "audio" and "audio::mix" but not "audiofile", whereas "audio*" matches all
// three.
bool directive_matches(std::string_view directive, std::string_view target) noexcept {
  if (directive.ends_with('*')) return target.starts_with(directive.substr(0, directive.size() - 1));
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

// Writes all of `text` to `fd`, retrying interrupted and partial writes.
bool write_all(int fd, std::string_view text) noexcept {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(std::size_t(n));
  }
  return true;
}

std::string_view current_thread() noexcept {
  const std::string_view name = log::thread_name();
  if (!name.empty()) return name;
  // On Linux the main thread's id equals the process id, which names it without any registration.
  return ::gettid() == ::getpid() ? std::string_view("main") : std::string_view("?");
}

timespec wall_clock() noexcept {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return now;
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  // Compares before adding, because the unsigned sum would wrap around to a small number.
  return a > UINT64_MAX - b ? UINT64_MAX : a + b;
}

std::string error_text(int error) { return std::error_code(error, std::generic_category()).message(); }

}  // namespace

// "warn,audio=debug,net" sets the default to Warn, audio to Debug and net to Trace. An entry with
// an empty target or an unknown level, such as "audio=loud", is dropped, and of several lone
// levels the last one holds.
Filter parse_filter(std::string_view text) {
  Filter filter;
  while (true) {
    const std::size_t comma = text.find(',');
    const std::string_view piece = trim(text.substr(0, comma));
    if (!piece.empty()) {
      if (const std::size_t eq = piece.find('='); eq != std::string_view::npos) {
        const std::string_view target = trim(piece.substr(0, eq));
        const auto level = level_word(trim(piece.substr(eq + 1)));
        if (!target.empty() && level) filter.directives.push_back({std::string(target), *level});
      } else if (const auto level = level_word(piece)) {
        filter.default_level = *level;
      } else {
        filter.directives.push_back({std::string(piece), LevelFilter::Trace});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return filter;
}

// A null, blank or non-UTF-8 value selects the default filter. The result can point into the
// caller's string, which must outlive it.
std::string_view filter_text(const char* variable) noexcept {
  if (variable) {
    const std::string_view value(variable);
    if (is_valid_utf8(value) && !trim(value).empty()) return value;
  }
  return kDefaultFilter;
}

bool passes(const Filter& filter, log::Level level, std::string_view target) noexcept {
  LevelFilter chosen = filter.default_level;
  std::size_t longest = 0;
  bool matched = false;
  for (const LogDirective& d : filter.directives) {
    if (!directive_matches(d.target, target)) continue;
    // The longest matching directive wins, and the >= lets the later of two equally long ones win.
    // The length includes a trailing '*', so "audio*" beats "audio".
    if (!matched || d.target.size() >= longest) {
      chosen = d.level;
      longest = d.target.size();
      matched = true;
    }
  }
  // Off is 0, Error 1 ... Trace 5; the record's levels count from Error at 0.
  return int(level) + 1 <= int(chosen);
}

// The most verbose level that the default or any directive could let through, for use as a coarse
// limit ahead of passes. log::Level has no value for off, so Off becomes Error and passes still
// rejects those records. Debug is 4 in the filter and 3 here.
log::Level level_limit(const Filter& filter) noexcept {
  LevelFilter most = filter.default_level;
  for (const LogDirective& d : filter.directives) most = std::max(most, d.level);
  return most == LevelFilter::Off ? log::Level::Error : log::Level(int(most) - 1);
}

std::string format_line(std::int64_t seconds, std::uint32_t nanoseconds, log::Level level, std::string_view thread,
                        std::string_view target, std::string_view message) {
  // Indexed by the record's level, so the order must follow log::Level. The padding to five
  // characters keeps the columns aligned.
  static constexpr std::string_view kLevels[] = {"ERROR", "WARN ", "INFO ", "DEBUG", "TRACE"};
  // Times before 1970 are shown as the epoch itself.
  if (seconds < 0) seconds = 0, nanoseconds = 0;
  const std::time_t t = std::time_t(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  // The format adds its own newline, so one at the end of the message would leave a blank line.
  if (message.ends_with('\n')) message.remove_suffix(1);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z {} [{}] {}: {}\n", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, nanoseconds / 1000000, kLevels[int(level)], thread,
                     target, message);
}

Logger::Logger(Filter filter, int echo_fd) : filter_(std::move(filter)), echo_fd_(echo_fd) {}

Logger::~Logger() {
  if (fd_ >= 0) ::close(fd_);
}

bool Logger::enabled(log::Level level, std::string_view target) const noexcept {
  return passes(filter_, level, target);
}

void Logger::log(log::Level level, std::string_view target, std::string_view message) {
  // Comes first so that a waiting realtime record lands ahead of this line.
  drain_realtime();
  const timespec now = wall_clock();
  write_line(format_line(now.tv_sec, std::uint32_t(now.tv_nsec), level, current_thread(), target, message));
}

log::RealtimeSlot* Logger::claim_realtime_slot() noexcept { return realtime_.claim(); }

void Logger::release_realtime_slot(log::RealtimeSlot& slot) noexcept { realtime_.release(slot); }

void Logger::count_realtime_record() noexcept { realtime_.count(); }

// Writes the waiting realtime record, if there is one, and a warning with the number of records
// that were not kept. take returns false when there is nothing to report.
void Logger::drain_realtime() {
  log::RealtimeLogSlot::Taken taken;
  if (!realtime_.take(taken)) return;
  const log::RealtimeSlot& record = taken.record;
  std::string text;
  if (record.full) {
    // The text is built from its stored size. A cut in the middle of a multi-byte character is
    // repaired before the ellipsis is added.
    std::string message = to_valid_utf8(std::string_view(record.message, record.message_size));
    if (record.message_truncated) message += "\u2026";
    // Uses the time stored in the record, which can be earlier than the moment of writing.
    text = format_line(record.seconds, record.nanoseconds, record.level, "audio",
                       to_valid_utf8(std::string_view(record.target, record.target_size)), message);
  }
  if (const std::uint64_t not_kept = taken.not_kept; not_kept > 0) {
    const timespec now = wall_clock();
    text += format_line(now.tv_sec, std::uint32_t(now.tv_nsec), log::Level::Warn, current_thread(), kLogTarget,
                        fmt::format(fmt::runtime(kMoreRecords), not_kept));
  }
  // Both lines go out in one call, so no other thread's line can come between them in the file.
  if (!text.empty()) write_line(text);
}

// Gives up on the file for good unless open_log_file succeeds later. Setting no_file_ stops
// write_line from keeping lines that nothing would ever write.
void Logger::disable_file() {
  std::lock_guard lock(writer_mutex_);
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  early_.clear();
  early_.shrink_to_fit();
  no_file_ = true;
}

void Logger::write_line(std::string_view text) {
  // The echo does not depend on the file, so it continues after the file is full or has failed.
  // Its own errors are ignored.
  if (echo_fd_ >= 0) (void)write_all(echo_fd_, text);
  std::lock_guard lock(writer_mutex_);
  if (fd_ >= 0) {
    append_to_file(text);
  } else if (!no_file_) {
    // Keeps the earliest lines and only counts the later ones, so the startup records survive.
    if (early_.size() < kEarlyLines)
      early_.emplace_back(text);
    else
      dropped_ = saturating_add(dropped_, 1);
  }
}

// The caller must hold writer_mutex_. A line that brings the total exactly to kFileCap is still
// written; the first one that would exceed it is replaced by the notice, and the file is closed.
void Logger::append_to_file(std::string_view text) {
  if (fd_ < 0) return;
  if (saturating_add(bytes_written_, text.size()) > kFileCap) {
    // Writing the notice can fail and close the file, which is why fd_ is tested again below.
    write_plain(fmt::format(fmt::runtime(kCapNotice), kFileCap));
    // Nothing more goes to this file; later lines go to standard error only.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    no_file_ = true;
    return;
  }
  bytes_written_ = saturating_add(bytes_written_, text.size());
  write_plain(text);
}

// Also needs writer_mutex_ held. A failed write closes the file and is not logged, since a log
// call from here would try to lock that mutex again.
void Logger::write_plain(std::string_view text) {
  if (fd_ < 0) return;
  if (!write_all(fd_, text)) {
    ::close(fd_);
    fd_ = -1;
    no_file_ = true;
  }
}

// Returns null if a logger is already installed or the installation fails. On success the object
// is not deleted, because install was given a reference to it.
Logger* init() {
  if (log::installed()) return nullptr;
  auto* logger = new Logger(parse_filter(filter_text(std::getenv(kFilterVariable))));
  if (!log::install(*logger, level_limit(logger->filter()))) {
    delete logger;
    return nullptr;
  }
  return logger;
}

std::expected<std::filesystem::path, std::string> open_log_file(Logger& logger, const std::filesystem::path& logs) {
  // The error number is passed by value, so the close inside disable_file cannot overwrite it
  // before the message is built.
  const auto fail = [&](int error) -> std::expected<std::filesystem::path, std::string> {
    logger.disable_file();
    return std::unexpected(fmt::format("{}: {}", to_valid_utf8(logs.native()), error_text(error)));
  };
  std::error_code ec;
  std::filesystem::create_directories(logs, ec);  // 0777 before the file-creation mask
  if (ec) return fail(ec.value());
  // stat follows symbolic links, so a link to a directory is accepted.
  struct stat st {};
  if (::stat(logs.c_str(), &st) != 0) return fail(errno);
  if (!S_ISDIR(st.st_mode)) return fail(ENOTDIR);
  const std::filesystem::path first = logs / "dravelin.1.log";
  const std::filesystem::path current = logs / kFileName;
  // The older file moves first: the current log would otherwise replace dravelin.1.log before that
  // became dravelin.2.log. A missing file is normal on early runs and is not an error.
  if (::rename(first.c_str(), (logs / "dravelin.2.log").c_str()) != 0 && errno != ENOENT) return fail(errno);
  if (::rename(current.c_str(), first.c_str()) != 0 && errno != ENOENT) return fail(errno);
  const int fd = ::open(current.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail(errno);

  // Held while the kept lines are written, so a line from another thread lands after them. The
  // code below must therefore not call write_line, which takes the same lock.
  std::lock_guard lock(logger.writer_mutex_);
  if (logger.fd_ >= 0) ::close(logger.fd_);
  logger.fd_ = fd;
  interrupt_cleanup::set_fatal_log(fd);
  // Clears the mark of an earlier failure, so a second attempt can bring the file back.
  logger.no_file_ = false;
  logger.bytes_written_ = 0;
  // Already echoed when they were logged.
  for (const std::string& line : logger.early_) logger.append_to_file(line);
  logger.early_.clear();
  logger.early_.shrink_to_fit();
  // Follows the kept lines because the dropped ones came after them. If those lines already closed
  // the file, write_plain does nothing.
  if (logger.dropped_ > 0) logger.write_plain(fmt::format(fmt::runtime(kDroppedNotice), logger.dropped_));
  logger.dropped_ = 0;
  return current;
}

}  // namespace dravelin::desktop::logging
