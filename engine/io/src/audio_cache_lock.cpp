// The lock a process holds on an entry while it makes it. Another process
// that wants the same entry meanwhile waits for it a bounded time only: a
// holder that is stopped (Ctrl+Z), or slow, never holds up the rest, which
// decode without the cache instead.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <utility>

#include "audio_cache_parts.hpp"
#include "common/log.hpp"
#include "io/audio_cache.hpp"
#include "posix_file.hpp"

namespace dravelin::io {

using namespace detail::cache_parts;

AudioCache::EntryLock::EntryLock(EntryLock&& other) noexcept
    : path_(std::move(other.path_)), fd_(std::exchange(other.fd_, -1)), dir_(std::exchange(other.dir_, -1)) {}

AudioCache::EntryLock::~EntryLock() {
  if (fd_ < 0) return;
  // Removed while still held: a process waiting on this file finds it gone
  // once it has the lock, and takes a new one.
  (void)::unlinkat(dir_, path_.filename().c_str(), 0);
  ::close(fd_);
  ::close(dir_);
}

std::expected<AudioCache::EntryLock, AudioCache::LockRefusal> AudioCache::lock(const AudioCacheKey& key) const {
  const int dir = open_cache_folder(folder_, true);
  if (dir < 0) return std::unexpected(LockRefusal::Unusable);
  posix::Fd owned_dir(dir);
  const std::string name = "." + entry_path(key).filename().native() + std::string(kLockSuffix);
  const auto deadline = std::chrono::steady_clock::now() + lock_wait_;
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int fd = ::openat(dir, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(LockRefusal::Unusable);
    posix::Fd owned(fd);
    // Tried again every few milliseconds until the deadline.
    int r = 0;
    while ((r = ::flock(fd, LOCK_EX | LOCK_NB)) != 0 && (errno == EINTR || errno == EWOULDBLOCK)) {
      if (errno == EWOULDBLOCK && std::chrono::steady_clock::now() >= deadline) {
        log::log(log::Level::Warn, kCacheLogTarget,
                 "{}: another program is still making its decoded audio; decoded without the cache this time",
                 key.path);
        return std::unexpected(LockRefusal::Busy);
      }
      const struct timespec pause { 0, 5'000'000 };
      ::nanosleep(&pause, nullptr);
    }
    if (r != 0) return std::unexpected(LockRefusal::Unusable);
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) != 0) return std::unexpected(LockRefusal::Unusable);
    if (::fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_dev == held.st_dev &&
        named.st_ino == held.st_ino)
      return EntryLock(folder_ / name, owned.release(), owned_dir.release());
    // The holder removed it as it let go: the next one is the lock now.
  }
  return std::unexpected(LockRefusal::Unusable);
}

}  // namespace dravelin::io
