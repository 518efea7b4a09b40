// The entries' flushes. Entries are not flushed while they are written
// (that would cost a first open the time of writing every sample to the
// disk): a background thread flushes each one once it has its name, then
// marks it flushed, and removes it when the flush fails. A save writing its
// audio holds those flushes back (`AudioCache::FlushPause`).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "audio_cache_parts.hpp"
#include "io/audio_cache.hpp"
#include "posix_file.hpp"

namespace dravelin::io {

namespace fs = std::filesystem;
using namespace detail::cache_parts;

namespace {

int sync_fd(int fd) {
  while (::fsync(fd) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

// The thread that flushes entries once they have their names, so that the
// first open does not wait for the disk. An entry whose flush fails is
// removed (its pages may never reach the disk); one that is flushed records
// it, and serves later boots too.
class Flusher {
 public:
  using Job = FlushJob;

  static Flusher& get() {
    // Never destroyed: the thread may still run while the program ends.
    static Flusher* flusher = new Flusher;
    return *flusher;
  }

  void add(Job job) {
    std::lock_guard lock(m_);
    jobs_.push_back(std::move(job));
    if (!started_) {
      started_ = true;
      std::thread([this] { run(); }).detach();
    }
    wake_.notify_all();
  }

  void wait_idle() {
    std::unique_lock lock(m_);
    idle_.wait(lock, [&] { return jobs_.empty() && !busy_; });
  }

  void pause() {
    std::lock_guard lock(m_);
    ++pauses_;
  }
  void resume() {
    {
      std::lock_guard lock(m_);
      --pauses_;
    }
    wake_.notify_all();
  }
  bool held_by_pause() {
    std::lock_guard lock(m_);
    return held_;
  }

 private:
  void run() {
    std::unique_lock lock(m_);
    for (;;) {
      wake_.wait(lock, [&] { return !jobs_.empty(); });
      Job job = std::move(jobs_.front());
      jobs_.pop_front();
      busy_ = true;
      lock.unlock();
      (void)flush_one(job, true);
      lock.lock();
      busy_ = false;
      if (jobs_.empty()) idle_.notify_all();
    }
  }

  // Waits while a pause holds the flushes back (a save writing its audio
  // has the disk to itself).
  void wait_unpaused() {
    std::unique_lock lock(m_);
    held_ = pauses_ > 0;
    wake_.wait(lock, [&] { return pauses_ == 0; });
    held_ = false;
  }

  // The file's pages written out in runs, each begun only while no pause
  // holds the flushes back, then the file flushed; 0 or the error number.
  int sync_in_runs(int fd) {
    constexpr off_t kRun = off_t(64) << 20;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return errno;
    for (off_t at = 0; at < st.st_size; at += kRun) {
      wait_unpaused();
      if (::sync_file_range(fd, at, kRun,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER) != 0 &&
          errno != EINTR)
        break;  // the flush below tells
    }
    wait_unpaused();
    return sync_fd(fd);
  }

  int flush_file(const Job& job, int fd, bool held) {
    if (held) wait_unpaused();
    if (job.flush) return job.flush(fd);
    return held ? sync_in_runs(fd) : sync_fd(fd);
  }

 public:
  // Flushes the job's entry and marks it so, or removes it when the flush
  // fails; whether it is flushed now. `held`: while a `FlushPause` holds,
  // it waits (the background thread); otherwise it flushes at once (a
  // process about to use an entry that another left unflushed).
  bool flush_one(const Job& job, bool held) {
    // In the cache folder, checked again.
    const int dir = open_cache_folder(job.path.parent_path(), false);
    if (dir < 0) return false;
    posix::Fd owned_dir(dir);
    const std::string name = job.path.filename().native();
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;  // already replaced or trimmed
    posix::Fd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || std::uint64_t(st.st_dev) != job.device || std::uint64_t(st.st_ino) != job.inode)
      return false;  // another entry took the name meanwhile
    std::uint32_t state = kEntryWritten;
    if (::pread(fd, &state, sizeof state, kEntryStateAt) == ssize_t(sizeof state) && state == kEntryFlushed)
      return true;  // flushed meanwhile (by another process, or an earlier job)
    int err = flush_file(job, fd, held);
    if (err == 0) {
      // The entry's time is its last use (for `trim`): marking it keeps it.
      struct stat before {};
      const std::uint32_t flushed = kEntryFlushed;
      if (::fstat(fd, &before) != 0 || ::pwrite(fd, &flushed, sizeof flushed, kEntryStateAt) != ssize_t(sizeof flushed))
        err = errno ? errno : EIO;
      const struct timespec times[2] = {before.st_atim, before.st_mtim};
      if (err == 0) (void)::futimens(fd, times);
    }
    if (err == 0) {
      if (held) wait_unpaused();
      err = job.flush ? job.flush(fd) : sync_fd(fd);  // the mark alone: one page
    }
    if (err == 0) return true;
    // Still the entry that failed: it goes.
    struct stat named {};
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == st.st_dev &&
        named.st_ino == st.st_ino)
      (void)::unlinkat(dir, name.c_str(), 0);
    return false;
  }

 private:
  std::mutex m_;
  std::condition_variable wake_, idle_;
  std::deque<Job> jobs_;
  bool started_ = false;
  bool busy_ = false;
  int pauses_ = 0;
  bool held_ = false;  // a flush waits for the pauses to end
};

}  // namespace

namespace detail::cache_parts {

void flush_in_background(FlushJob job) { Flusher::get().add(std::move(job)); }

bool flush_entry_now(const FlushJob& job) { return Flusher::get().flush_one(job, false); }

}  // namespace detail::cache_parts

void AudioCache::wait_for_flushes() { Flusher::get().wait_idle(); }

AudioCache::FlushPause::FlushPause() { Flusher::get().pause(); }
AudioCache::FlushPause::~FlushPause() { Flusher::get().resume(); }
bool AudioCache::FlushPause::holding_a_flush() { return Flusher::get().held_by_pause(); }

}  // namespace dravelin::io
