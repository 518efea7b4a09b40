/*
 * Wraps the POSIX calls for opening, reading, writing and syncing, looping over interruptions and
 * partial transfers. Most failures come back as the errno value, which error_text puts into words;
 * 0 stands for a write that took nothing.
 */
#include "posix_file.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <system_error>

#include "file_access/file_access.hpp"

namespace dravelin::io::posix {

// The member is cleared before the result is known, so a failed close is not tried again: Linux
// has freed the number by then, and another thread may already hold it.
int Fd::close() noexcept {
  if (fd_ < 0) return 0;
  const int r = ::close(std::exchange(fd_, -1));
  return r == 0 ? 0 : errno;
}

// Drops the error of close; after writing, call close() to learn of it.
void Fd::reset() noexcept {
  if (fd_ >= 0) ::close(std::exchange(fd_, -1));
}

std::expected<Fd, int> open_gated(const std::filesystem::path& path, int flags, unsigned mode) {
  flags |= O_CLOEXEC;
  if (file_access::roots_in_force()) {
    // Shared by the whole process, so a kernel without the call is asked once or so. Relaxed order
    // is enough, as the flag guards no other data.
    static std::atomic<bool> no_openat2{false};
    if (!no_openat2.load(std::memory_order_relaxed)) {
      open_how how{};
      how.flags = std::uint64_t(flags);
      // openat2 rejects a mode when no file is to be created, where open ignores it.
      how.mode = (flags & O_CREAT) ? mode : 0;
      how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      for (;;) {
        const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
        if (fd >= 0) return Fd(int(fd));
        if (errno == EINTR || errno == EAGAIN) continue;
        if (errno != ENOSYS && errno != EPERM) return std::unexpected(errno);
        no_openat2.store(true, std::memory_order_relaxed);
        break;
      }
    }
    // Without openat2 at least the last component must not be a link.
    flags |= O_NOFOLLOW;
  }
  for (;;) {
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd >= 0) return Fd(fd);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

std::expected<std::vector<std::uint8_t>, int> read_all(int fd) {
  std::vector<std::uint8_t> out;
  struct stat st {};
  std::size_t expected = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) expected = std::size_t(st.st_size);
  // One read per chunk straight into the result; the file's size (plus one
  // byte, to see the end) sizes it once for a file that does not grow.
  std::size_t used = 0;
  // A file of 100 bytes gets 101: the second read finds the end in the spare byte without growing
  // the buffer. With no known size it starts at 1 byte and grows to 65537.
  out.resize(expected + 1);
  for (;;) {
    if (used == out.size()) out.resize(out.size() + std::max<std::size_t>(out.size() / 2, 1 << 16));
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    if (n == 0) break;
    used += std::size_t(n);
  }
  out.resize(used);
  return out;
}

bool read_exactly_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset) {
  while (!out.empty()) {
    const ssize_t got = ::pread(fd, out.data(), out.size(), off_t(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    out = out.subspan(std::size_t(got));
    offset += std::uint64_t(got);
  }
  return true;
}

std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // Without this a write that keeps accepting nothing would loop forever.
    if (n == 0) return std::unexpected(0);
    done += std::size_t(n);
  }
  return {};
}

std::expected<void, int> sync(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return std::unexpected(errno);
  }
  return {};
}

}  // namespace dravelin::io::posix

namespace dravelin::io::posix {
std::string error_text(int err) {
  if (err == 0) return kShortWrite;
  return std::generic_category().message(err);
}
}  // namespace dravelin::io::posix
