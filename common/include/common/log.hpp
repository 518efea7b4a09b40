#pragma once
// Logging facade: records with a level and a target.
//
// A program that wants logs installs a `Logger` (the desktop program's, or
// the command-line program's that writes warnings and errors to standard
// error) or, in tests, a plain sink; without either every record is
// dropped. A record is formatted only after the
// installed logger let it through: first the level limit fixed at
// installation, then the logger's own filter on level and target.
//
// On a thread with the real-time mark a record is never written out there,
// and logging it never waits or allocates: the logger counts it, and when
// its slot lock is free and its one slot empty, the record is formatted
// straight into that slot (target cut to 96 bytes, message to 480, each at a
// character boundary, with the wall-clock time). An ordinary thread writes
// the slot out later, with the number of real-time records not kept.

#include <fmt/format.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/realtime.hpp"

namespace dravelin::log {

// In order of severity: Error is the most severe.
enum class Level { Error, Warn, Info, Debug, Trace };

// The one record a real-time thread leaves for an ordinary thread; fixed
// size, no heap memory.
struct RealtimeSlot {
  static constexpr std::size_t kTarget = 96;
  static constexpr std::size_t kMessage = 480;

  bool full = false;
  Level level = Level::Info;
  std::int64_t seconds = 0;  // wall-clock time since the epoch
  std::uint32_t nanoseconds = 0;
  char target[kTarget];
  std::size_t target_size = 0;
  bool target_truncated = false;
  char message[kMessage];
  std::size_t message_size = 0;
  bool message_truncated = false;
};

// What a program installs to receive records.
class Logger {
 public:
  virtual ~Logger() = default;
  // Whether a record of this level and target is to be written. Never
  // allocates (it is asked on real-time threads too).
  virtual bool enabled(Level level, std::string_view target) const noexcept = 0;
  // A formatted record of an ordinary thread.
  virtual void log(Level level, std::string_view target, std::string_view message) = 0;
  // Every line is written at once; nothing to do by default.
  virtual void flush() noexcept {}

  // The real-time path. Counts one record, then tries the slot lock without
  // waiting: the empty slot with the lock held, or nullptr (lock busy or
  // slot full; the record stays counted).
  virtual RealtimeSlot* claim_realtime_slot() noexcept = 0;
  // Marks the claimed slot full and releases its lock.
  virtual void release_realtime_slot(RealtimeSlot& slot) noexcept = 0;
  // Counts a real-time record that is not even offered to the slot (code
  // that cannot format on its thread, such as a C library's callback).
  virtual void count_realtime_record() noexcept = 0;
};

// Installs the process-wide logger with its level limit (records more
// verbose than the limit are never created). False when a logger is
// installed already (it stays).
bool install(Logger& logger, Level limit) noexcept;
// The installed logger, or nullptr.
Logger* installed() noexcept;

// For tests: installs a plain sink that receives every record (nullptr
// drops records again), replacing any logger. Not thread-safe with
// concurrent logging.
using Sink = void (*)(Level, std::string_view target, std::string_view message);
void set_sink(Sink sink) noexcept;

// True when anything receives records.
bool enabled() noexcept;
// True when a record of this level passes the level limit.
bool enabled(Level level) noexcept;
// True when a record of this level and target would be written.
bool enabled(Level level, std::string_view target) noexcept;

// Writes an already formatted record (through the same filters).
void write(Level level, std::string_view target, std::string_view message);

// Counts a real-time record that is only counted (see
// `Logger::count_realtime_record`), and the records logged on real-time
// threads since the start, kept or not.
void count_real_time_record() noexcept;
std::uint64_t real_time_records() noexcept;

// Names the calling thread: the whole name (up to 63 bytes, cut at a
// character) for log lines, and the first 15 bytes, the most Linux keeps,
// for the system's tools.
void set_thread_name(std::string_view name) noexcept;
// The calling thread's name as set above; empty when it has none.
std::string_view thread_name() noexcept;

// The target of the sink's note on real-time records that were not kept.
inline constexpr std::string_view kLogTarget = "dravelin_log";

// Collects the warnings and errors logged while it lives, whether or not a
// logger is installed, besides writing them out as usual: a command's
// caller learns what went wrong on the way. Records of every ordinary thread
// count (work a command hands to other threads is its own); records of
// real-time threads are never collected. Captures may overlap and nest, on
// any threads; each receives every record of its lifetime. A record the
// same as one a live capture holds as written (level, target and message)
// is collected but not written again. While none is alive a record costs
// one relaxed atomic load more.
class Capture {
 public:
  struct Record {
    Level level = Level::Warn;
    std::string target;
    std::string message;
    bool written = false;  // the installed logger wrote it out as well (or had already)
    bool operator==(const Record&) const = default;
  };

  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  // The records collected so far, in the order they were logged; the
  // capture goes on collecting.
  std::vector<Record> take();

 private:
  friend void capture_record(Level, std::string_view, std::string_view);
  std::vector<Record> records_;  // guarded by the process-wide capture lock
  Capture* next_ = nullptr;
};

// Hands a record to every live capture and writes it through the installed
// logger unless a live capture holds it written already (used by `log`
// while a capture is alive).
void capture_record(Level level, std::string_view target, std::string_view message);

namespace detail {

// The number of live captures.
extern std::atomic<int> live_captures;

// Whether a record of this level goes to the captures: a warning or an
// error on an ordinary thread while a capture lives.
inline bool capturing(Level level) noexcept {
  return level <= Level::Warn && live_captures.load(std::memory_order_relaxed) > 0 && !realtime::marked();
}

// Fills in what the template below leaves to the library: level, time and
// target, and the message's length cut back to a whole character when the
// formatted text (of `formatted_size` bytes) did not fit.
void finish_slot(RealtimeSlot& slot, Level level, std::string_view target, std::size_t formatted_size) noexcept;
void note_real_time_record() noexcept;

}  // namespace detail

// One record to the given logger (the installed one's path, also used by
// tests on a logger of their own).
template <class... Args>
void log_to(Logger& logger, Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (!logger.enabled(level, target)) return;
  if (realtime::marked()) {
    detail::note_real_time_record();
    RealtimeSlot* slot = logger.claim_realtime_slot();
    if (!slot) return;
    std::size_t size = 0;
    try {
      size = fmt::format_to_n(slot->message, RealtimeSlot::kMessage, f, std::forward<Args>(args)...).size;
    } catch (...) {
      size = 0;
    }
    detail::finish_slot(*slot, level, target, size);
    logger.release_realtime_slot(*slot);
    return;
  }
  logger.log(level, target, fmt::format(f, std::forward<Args>(args)...));
}

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (detail::capturing(level)) [[unlikely]] {
    capture_record(level, target, fmt::format(f, std::forward<Args>(args)...));
    return;
  }
  if (!enabled(level)) return;
  if (Logger* logger = installed()) log_to(*logger, level, target, f, std::forward<Args>(args)...);
}

}  // namespace dravelin::log
