#pragma once
// Autosave: a thread of its own ("dravelin-autosave") keeps a copy of the
// unsaved work in a folder under the `Autosave` folder, rewritten from the
// session snapshots the user interface hands over. The interface talks to it
// only through an unbounded request channel and a shared error slot; the
// thread alone owns the folder and the advisory lock on its "lock" file.
//
// Pacing: the first snapshot is written at once, later ones at most once a
// second (always the newest); a flush writes at once. The pacing runs on a
// `Clock` that tests replace with a `ManualClock`.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "model/audio_buffer.hpp"
#include "model/recording.hpp"
#include "model/session.hpp"

namespace dravelin::autosave {

// The log target of autosave and recovery.
inline constexpr std::string_view kLogTarget = "dravelin_engine::autosave";
inline constexpr std::string_view kThreadName = "dravelin-autosave";
inline constexpr std::string_view kThreadStopped = "the autosave thread stopped";
inline constexpr std::string_view kInternalError = "internal error (see the log)";
// The entries of an autosave folder.
inline constexpr std::string_view kLockFile = "lock";
inline constexpr std::string_view kOriginFile = "origin";
inline constexpr std::string_view kSessionFile = "session.dravel";
inline constexpr std::string_view kRecordingFile = "recording.json";

// ---- Time ------------------------------------------------------------------

// The monotonic time the pacing reads, and the wait it blocks in.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;
  virtual time_point now() const = 0;
  // Blocks on `cv` (whose mutex `lock` holds) until it is notified or the
  // deadline (none: no limit) has passed by this clock; may return early.
  // `has_work`, called with the lock held, tells whether a request waits.
  virtual void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::optional<time_point> deadline,
                    const std::function<bool()>& has_work) = 0;
};

// The system's monotonic clock.
std::shared_ptr<Clock> steady_clock();

// A clock that moves only when told, for tests and tools that drive the
// pacing step by step.
class ManualClock final : public Clock {
 public:
  time_point now() const override;
  void wait(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::optional<time_point> deadline,
            const std::function<bool()>& has_work) override;
  // Moves the time on and wakes the waiting thread.
  void advance(duration by);
  // Blocks until the thread waits with nothing to do: no request queued and
  // its deadline (if any) not reached.
  void settle();

 private:
  struct Waiter {
    std::mutex* mutex = nullptr;
    std::condition_variable* cv = nullptr;
    std::optional<time_point> deadline;
    const std::function<bool()>* has_work = nullptr;
  };
  mutable std::mutex m_;
  std::condition_variable changed_;
  time_point t_{};
  Waiter waiter_;
  std::uint64_t epoch_ = 0;  // counts registrations of a waiter
};

// ---- Requests ----------------------------------------------------------------

using SharedSession = std::shared_ptr<const model::Session>;

namespace request {
// The newest state to autosave.
struct Snapshot {
  std::optional<std::string> origin;  // the engine's session path
  SharedSession session;
  std::optional<model::Recording> recording;
};
// Give up the current folder: keep it on disk unlocked, or delete it.
struct Release {
  bool keep = false;
};
// The one-shot reply channel of a flush. The waiting side learns the
// result, or that the request was dropped unanswered (the thread is gone).
class FlushReply {
 public:
  struct Shared {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool answered = false;
    std::optional<std::string> failure;
  };
  FlushReply() : shared_(std::make_shared<Shared>()) {}
  FlushReply(FlushReply&&) noexcept = default;
  FlushReply& operator=(FlushReply&& o) noexcept {
    if (this != &o) {
      finish(false, std::nullopt);
      shared_ = std::move(o.shared_);
    }
    return *this;
  }
  ~FlushReply() { finish(false, std::nullopt); }
  // The waiting end; call before the reply is sent away.
  std::shared_ptr<Shared> receiver() const { return shared_; }
  void send(std::optional<std::string> failure) { finish(true, std::move(failure)); }

 private:
  void finish(bool answered, std::optional<std::string> failure) noexcept;
  std::shared_ptr<Shared> shared_;
};

// Write now and report the result (none on success).
struct Flush {
  FlushReply reply;
};
}  // namespace request

using AutosaveRequest = std::variant<request::Snapshot, request::Release, request::Flush>;

// The unbounded multi-producer channel between the interface and the thread.
class RequestChannel {
 public:
  explicit RequestChannel(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}
  // False when the receiving end is gone.
  bool send(AutosaveRequest request);
  // The next request, or none when the deadline passed first; `closed` is
  // set when every sender is gone and nothing is queued.
  std::optional<AutosaveRequest> receive(std::optional<Clock::time_point> deadline, bool& closed);
  void close_sending();
  void close_receiving();
  Clock& clock() { return *clock_; }

 private:
  std::shared_ptr<Clock> clock_;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<AutosaveRequest> queue_;
  bool senders_gone_ = false;
  bool receiver_gone_ = false;
};

using ErrorSlot = std::shared_ptr<std::pair<std::mutex, std::optional<std::string>>>;

// Logs "autosave failed: {}" and keeps the text in the slot.
void record_autosave_error(const ErrorSlot& slot, std::string text);

// Deletes an autosave folder that is no longer wanted, with the takes its
// session kept in a name folder beside it (a folder of the autosave root
// without a "lock", where an unsaved session records) once no other
// autosave folder under the root, of this run or of an earlier one that a
// recovery may still bring back, names them. Takes its recording names stay:
// they may still be written. A name folder left empty goes too.
// `unwritten`: what the folder was last asked to hold when no pass has
// written it yet (a save right after a take): the takes its session names
// go too, and its recording, not the folder's older one, says which stay.
void discard_folder(const std::filesystem::path& folder, const request::Snapshot* unwritten = nullptr);

// ---- The thread's state --------------------------------------------------------

// An audio file written into the folder for a source.
struct WrittenAudio {
  std::weak_ptr<const model::DecodedAudio> buffer;
  std::string file_name;  // inside "Audio Files"
};

// The open "lock" file of the current folder; closing it drops the lock.
class LockFile {
 public:
  LockFile() = default;
  explicit LockFile(int fd) noexcept : fd_(fd) {}
  LockFile(LockFile&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  LockFile& operator=(LockFile&& o) noexcept {
    if (this != &o) {
      close();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~LockFile() { close(); }
  void close() noexcept;
  int fd() const noexcept { return fd_; }

 private:
  int fd_ = -1;
};

struct AutosaveFolder {
  std::filesystem::path path;
  std::map<std::uint64_t, WrittenAudio> written;  // by source id
  std::uint64_t counter = 1;
  LockFile lock;  // the open "lock", locked
  bool recording_written = false;
};

struct AutosaveState {
  std::optional<request::Snapshot> pending;
  std::filesystem::path root;
  std::optional<AutosaveFolder> folder;
  std::optional<std::string> last_error;
  std::optional<Clock::time_point> last_write;
  ErrorSlot error_slot;
  std::shared_ptr<Clock> clock;
  // Audio files written by passes, over the life of the state (for tests
  // and benchmarks that check a pass wrote no audio).
  std::uint64_t audio_files_written = 0;

  AutosaveState(std::filesystem::path root, ErrorSlot slot, std::shared_ptr<Clock> clock);
  // The lock goes with the state.
  // Closes the lock file and forgets the folder; deletes it unless `keep`
  // (with `unwritten` as `discard_folder` takes it).
  void give_up_folder(bool keep, const request::Snapshot* unwritten = nullptr);
};

// How long the loop waits before the next pass: without limit (none) when
// nothing is pending, 0 before the first pass, else the rest of the second
// since the last pass started.
std::optional<Clock::duration> wait_time(const AutosaveState& state, Clock::time_point now);

// One write pass of the pending snapshot (nothing when none is pending).
void write_autosave(AutosaveState& state);

// The loop of the thread, until every sender is gone.
void autosave_thread_loop(AutosaveState state, RequestChannel& channel);

// The folder name "{name} {ms}-{pid}".
std::string autosave_folder_name(std::string_view session_name, std::uint64_t unix_ms, std::uint64_t pid);

// Creates or truncates the file (mode 666), writes every byte, syncs it.
// The system error number on failure.
[[nodiscard]] std::expected<void, int> write_synced(const std::filesystem::path& path,
                                                    std::span<const std::uint8_t> bytes);
// `write_synced` to the "tmp" sibling, then a rename onto the path;
// "{path}: {system error}" on failure, the temporary file removed (also by
// a fatal signal or an interrupt while it is written).
[[nodiscard]] std::expected<void, std::string> write_autosave_file(const std::filesystem::path& path,
                                                                   std::string_view bytes);

// ---- The handle ------------------------------------------------------------------

class AutosaveHandle {
 public:
  AutosaveHandle(std::shared_ptr<RequestChannel> channel, ErrorSlot slot, std::thread thread);
  AutosaveHandle(AutosaveHandle&&) noexcept = default;
  AutosaveHandle& operator=(AutosaveHandle&&) noexcept;
  // Closes the channel; the thread writes what is pending and ends.
  ~AutosaveHandle();

  // Drops the request (and records "the autosave thread stopped") when the
  // thread is gone.
  void send(AutosaveRequest request);
  // The last failure not yet reported.
  const ErrorSlot& error_slot() const { return slot_; }
  bool running() const { return thread_.joinable(); }

 private:
  void shut_down();
  std::shared_ptr<RequestChannel> channel_;
  ErrorSlot slot_;
  std::thread thread_;
};

// Starts the thread over the root folder (created on the first pass).
AutosaveHandle start_autosave(std::filesystem::path root, std::shared_ptr<Clock> clock = steady_clock());

// Sends a flush and waits for its reply: success, or the failure text (the
// error slot is emptied then).
[[nodiscard]] std::expected<void, std::string> flush_autosave(AutosaveHandle& handle);

}  // namespace dravelin::autosave
