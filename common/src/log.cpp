/*
 * Sends log records to one process-wide logger, found through an atomic pointer and filtered first
 * by an atomic level limit. While captures live, capture_record adds each record it gets to all of
 * them under one mutex, then passes it to the logger unless a capture already holds it as written.
 * A record of a real-time thread is finished in place by finish_slot, and SinkLogger writes it out
 * just before its next ordinary record. install accepts a logger only when none is set, while
 * set_sink replaces or clears whatever is there.
 */
#include "common/log.hpp"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <string>

#include "common/realtime_log_slot.hpp"
#include "common/text.hpp"

namespace dravelin::log {
namespace {

std::atomic<Logger*> g_logger{nullptr};
std::atomic<int> g_limit{-1};  // the most verbose level that passes; -1: nothing installed
std::atomic<std::uint64_t> g_real_time_records{0};

// The length of the longest prefix of s[0, n) that ends at a character
// boundary of the whole text (which goes on past n).
std::size_t whole_characters(const char* s, std::size_t n) noexcept {
  std::size_t lead = n;
  // At most three continuation bytes precede the last lead byte.
  for (std::size_t back = 0; back < 4 && lead > 0; ++back) {
    --lead;
    const auto b = static_cast<unsigned char>(s[lead]);
    if ((b & 0xC0) != 0x80) {
      // The lead byte gives the character's full width. For E2 82 AC cut at n = 2, the lead is at
      // 0 and 0 + 3 > 2, so the result is 0; at n = 3 the character fits and 3 is returned.
      const std::size_t width = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 1;
      return lead + width <= n ? n : lead;
    }
  }
  return n;  // not UTF-8 at the end: cut where the room ends
}

std::string clock_text(const RealtimeSlot& slot) {
  const std::time_t seconds = std::time_t(slot.seconds);
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return fmt::format("{:02}:{:02}:{:02}.{:03} UTC", tm.tm_hour, tm.tm_min, tm.tm_sec, slot.nanoseconds / 1000000);
}

// The test sink as a logger: every record passes; the pending real-time
// record is written out before the next ordinary one.
class SinkLogger final : public Logger {
 public:
  Sink sink = nullptr;

  bool enabled(Level, std::string_view) const noexcept override { return true; }

  void log(Level level, std::string_view target, std::string_view message) override {
    // Draining first keeps the output in order: the waiting record was made before this one.
    drain();
    sink(level, target, message);
  }

  RealtimeSlot* claim_realtime_slot() noexcept override { return slot_.claim(); }
  void release_realtime_slot(RealtimeSlot& slot) noexcept override { slot_.release(slot); }
  void count_realtime_record() noexcept override { slot_.count(); }

 private:
  void drain() {
    RealtimeLogSlot::Taken taken;
    if (!slot_.take(taken)) return;
    const RealtimeSlot& record = taken.record;
    const std::uint64_t not_kept = taken.not_kept;
    // A taken result may hold only a count, so the record and the count are tested separately.
    if (record.full) {
      // The stored bytes can be ill-formed, as the cut falls mid-sequence when the tail is not
      // UTF-8. The repair allocates, which is why it happens here and not on the real-time thread.
      const std::string target = to_valid_utf8(std::string_view(record.target, record.target_size));
      const std::string message = to_valid_utf8(std::string_view(record.message, record.message_size));
      sink(record.level, target, fmt::format("{} (on a real-time thread at {})", message, clock_text(record)));
    }
    if (not_kept > 0)
      sink(Level::Warn, kLogTarget, fmt::format("{} more log records of real-time threads were not kept", not_kept));
  }

  RealtimeLogSlot slot_;
};

SinkLogger g_sink_logger;

}  // namespace

bool install(Logger& logger, Level limit) noexcept {
  Logger* expected = nullptr;
  // Only a null pointer is replaced, so a second install returns false and leaves both the logger
  // and the limit alone.
  if (!g_logger.compare_exchange_strong(expected, &logger, std::memory_order_acq_rel)) return false;
  // Until this store the limit is still -1, so records are turned away even though the pointer is
  // already set.
  g_limit.store(int(limit), std::memory_order_release);
  return true;
}

Logger* installed() noexcept { return g_logger.load(std::memory_order_acquire); }

void set_sink(Sink sink) noexcept {
  if (sink) {
    g_sink_logger.sink = sink;
    g_limit.store(int(Level::Trace), std::memory_order_release);
    // The release store publishes the plain sink field written above to threads that load the
    // pointer with acquire.
    g_logger.store(&g_sink_logger, std::memory_order_release);
  } else {
    g_limit.store(-1, std::memory_order_release);
    g_logger.store(nullptr, std::memory_order_release);
  }
}

bool enabled() noexcept { return installed() != nullptr; }

bool enabled(Level level) noexcept { return int(level) <= g_limit.load(std::memory_order_acquire); }

bool enabled(Level level, std::string_view target) noexcept {
  if (!enabled(level)) return false;
  const Logger* logger = installed();
  // The limit and the pointer are separate atomics, so a level can pass while the pointer is still
  // null.
  return logger && logger->enabled(level, target);
}

// The message goes in as an argument, so braces in it stay plain text instead of being read as a
// format.
void write(Level level, std::string_view target, std::string_view message) { log(level, target, "{}", message); }

void count_real_time_record() noexcept {
  detail::note_real_time_record();
  if (Logger* logger = installed()) logger->count_realtime_record();
}

std::uint64_t real_time_records() noexcept { return g_real_time_records.load(std::memory_order_relaxed); }

// ---- Captures -------------------------------------------------------------

std::atomic<int> detail::live_captures{0};

namespace {
// Guards the list and the records_ of every capture in it.
std::mutex g_capture_lock;
Capture* g_captures = nullptr;  // the live captures, newest first
}  // namespace

Capture::Capture() {
  const std::lock_guard lock(g_capture_lock);
  next_ = g_captures;
  g_captures = this;
  detail::live_captures.fetch_add(1, std::memory_order_relaxed);
}

Capture::~Capture() {
  const std::lock_guard lock(g_capture_lock);
  // Walking the links rather than the nodes removes the head and a middle entry alike, so captures
  // may end in any order.
  for (Capture** link = &g_captures; *link != nullptr; link = &(*link)->next_) {
    if (*link == this) {
      *link = next_;
      break;
    }
  }
  detail::live_captures.fetch_sub(1, std::memory_order_relaxed);
}

std::vector<Capture::Record> Capture::take() {
  const std::lock_guard lock(g_capture_lock);
  // This also empties what capture_record compares against, so a warning repeated after take() is
  // written again unless another live capture holds it.
  return std::exchange(records_, {});
}

void capture_record(Level level, std::string_view target, std::string_view message) {
  Logger* logger = enabled(level) ? installed() : nullptr;
  const bool writes = logger != nullptr && logger->enabled(level, target);
  bool repeated = false;
  {
    // Search and append share one lock, so of two threads with the same record only one finds it
    // new. The lock is released before the logger runs, so slow output does not hold up other
    // captures.
    const std::lock_guard lock(g_capture_lock);
    for (const Capture* c = g_captures; c != nullptr && writes && !repeated; c = c->next_)
      repeated = std::ranges::any_of(c->records_, [&](const Capture::Record& r) {
        // A record collected while no logger accepted it does not count as said already.
        return r.written && r.level == level && r.target == target && r.message == message;
      });
    // Appending comes after the search, or the record would find itself. Repeats are collected
    // too, with the same written flag.
    for (Capture* c = g_captures; c != nullptr; c = c->next_)
      c->records_.push_back(Capture::Record{level, std::string(target), std::string(message), writes});
  }
  // Written once while a capture lives: a command that meets the same
  // trouble twice (a bounce that renders twice to normalise) says so once.
  if (writes && !repeated) logger->log(level, target, message);
}

namespace {
constexpr std::size_t kThreadName = 63;
thread_local char t_name[kThreadName];
thread_local std::size_t t_name_size = 0;
}  // namespace

void set_thread_name(std::string_view name) noexcept {
  t_name_size = name.size() > kThreadName ? whole_characters(name.data(), kThreadName) : name.size();
  std::copy_n(name.data(), t_name_size, t_name);
  constexpr std::size_t kSystemName = 15;
  char system_name[kSystemName + 1] = {};
  // Linux allows a thread name 15 bytes and a terminator and refuses longer ones, so the name is
  // cut a second time; the zeroed array supplies the terminator.
  const std::size_t n = t_name_size > kSystemName ? whole_characters(t_name, kSystemName) : t_name_size;
  std::copy_n(t_name, n, system_name);
  pthread_setname_np(pthread_self(), system_name);
}

// The view points into this thread's own buffer: the next set_thread_name overwrites it, and it
// ends with the thread.
std::string_view thread_name() noexcept { return std::string_view(t_name, t_name_size); }

namespace detail {

void note_real_time_record() noexcept { g_real_time_records.fetch_add(1, std::memory_order_relaxed); }

// The caller has already put the message bytes in the slot; formatted_size is the length the whole
// text needed, which may exceed what the slot holds.
void finish_slot(RealtimeSlot& slot, Level level, std::string_view target, std::size_t formatted_size) noexcept {
  slot.level = level;
  timespec now{};
  // The time is taken now because the record may be written much later.
  clock_gettime(CLOCK_REALTIME, &now);
  slot.seconds = now.tv_sec;
  slot.nanoseconds = std::uint32_t(now.tv_nsec);
  if (target.size() > RealtimeSlot::kTarget) {
    slot.target_size = whole_characters(target.data(), RealtimeSlot::kTarget);
    slot.target_truncated = true;
  } else {
    slot.target_size = target.size();
    slot.target_truncated = false;
  }
  std::copy_n(target.data(), slot.target_size, slot.target);
  if (formatted_size > RealtimeSlot::kMessage) {
    slot.message_size = whole_characters(slot.message, RealtimeSlot::kMessage);
    slot.message_truncated = true;
  } else {
    slot.message_size = formatted_size;
    slot.message_truncated = false;
  }
}

}  // namespace detail

}  // namespace dravelin::log
