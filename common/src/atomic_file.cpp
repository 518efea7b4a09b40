#include "common/atomic_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <utility>

#include "common/interrupt_cleanup.hpp"

namespace dravelin {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kNameMax = NAME_MAX;
constexpr std::size_t kRandomLetters = 6;
constexpr int kNameTries = 100;

std::expected<int, int> open_plain(const fs::path& path, int flags, unsigned mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// Random letters and digits for a file name, from the kernel's generator (a
// counter mixed with the clock and the process id when that fails).
void random_letters(char* out, std::size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char raw[16] = {};
  if (::getrandom(raw, n, GRND_NONBLOCK) != static_cast<ssize_t>(n)) {
    static std::atomic<std::uint64_t> counter{0};
    std::uint64_t x = std::uint64_t(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                      (std::uint64_t(::getpid()) << 32) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    for (std::size_t i = 0; i < n; ++i) {
      x ^= x >> 33;
      x *= 0xFF51AFD7ED558CCDull;
      raw[i] = static_cast<unsigned char>(x >> 56);
    }
  }
  for (std::size_t i = 0; i < n; ++i) out[i] = kAlphabet[raw[i] % (sizeof kAlphabet - 1)];
}

// The hint cut to at most `limit` bytes, never inside a UTF-8 sequence.
std::string_view cut_hint(std::string_view hint, std::size_t limit) {
  if (hint.size() <= limit) return hint;
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(hint[n]) & 0xC0) == 0x80) --n;
  return hint.substr(0, n);
}

bool all_digits(std::string_view s) {
  if (s.empty() || s.size() > 10) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool all_letters(std::string_view s) {
  if (s.size() != kRandomLetters) return false;
  for (const char c : s)
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

// The writer's process id in a temporary file name "{prefix}{pid}-{letters}".
std::optional<pid_t> writer_of(std::string_view name, std::string_view prefix) {
  if (!name.starts_with(prefix)) return std::nullopt;
  name.remove_prefix(prefix.size());
  const std::size_t dash = name.find('-');
  if (dash == std::string_view::npos || !all_digits(name.substr(0, dash)) || !all_letters(name.substr(dash + 1)))
    return std::nullopt;
  long pid = 0;
  for (const char c : name.substr(0, dash)) pid = pid * 10 + (c - '0');
  if (pid <= 0 || pid > INT_MAX) return std::nullopt;
  return static_cast<pid_t>(pid);
}

// The hints this program's writers give their temporary files end so.
constexpr std::string_view kTemporaryHintEnds[] = {".tmp-", ".part-"};

// The writer of a temporary file of any of this program's hints.
std::optional<pid_t> any_writer_of(std::string_view name) {
  if (name.size() < kRandomLetters + 3) return std::nullopt;
  const std::size_t pid_end = name.size() - kRandomLetters - 1;
  if (name[pid_end] != '-') return std::nullopt;
  const std::size_t dash = name.rfind('-', pid_end - 1);
  if (dash == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = name.substr(0, dash + 1);
  for (const std::string_view end : kTemporaryHintEnds)
    if (prefix.size() > end.size() && prefix.ends_with(end)) return writer_of(name, prefix);
  return std::nullopt;
}

bool process_exists(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Removes the temporary files that writers left behind when they were
// killed: files of ours whose name `writer` reads a process from that no
// longer exists, that nobody holds locked. A live writer's file (its process
// exists, or its descriptor still holds the lock) is never touched.
template <class Writer>
void remove_leftovers_at(int folder_fd, const Writer& writer) {
  const int dfd = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0);
  if (dfd < 0) return;
  // Read from the start, whoever read the folder before.
  (void)::lseek(dfd, 0, SEEK_SET);
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return;
  }
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    const auto pid = writer(name);
    if (!pid || *pid == self || process_exists(*pid)) continue;
    const int fd = ::openat(dfd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {
    }, named{};
    if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::geteuid() &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(dfd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino)
      (void)::unlinkat(dfd, e->d_name, 0);
    ::close(fd);
  }
  ::closedir(d);
}

template <class Writer>
void remove_leftovers_in(const fs::path& dir, const Writer& writer) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return;
  remove_leftovers_at(dfd, writer);
  ::close(dfd);
}

}  // namespace

void remove_leftover_temporaries(const fs::path& folder) {
  remove_leftovers_in(folder.empty() ? fs::path(".") : folder, any_writer_of);
}

void remove_leftover_temporaries_at(int folder_fd) { remove_leftovers_at(folder_fd, any_writer_of); }

std::optional<pid_t> temporary_writer(std::string_view name) { return any_writer_of(name); }

std::expected<TemporaryFile, int> TemporaryFile::create(const fs::path& folder, std::string_view hint,
                                                        const OpenFile& open) {
  return make(folder, -1, hint, open, 0666);
}

std::expected<TemporaryFile, int> TemporaryFile::create_at(int folder_fd, const fs::path& folder,
                                                           std::string_view hint) {
  return make(folder, folder_fd, hint, {}, 0600);
}

std::expected<TemporaryFile, int> TemporaryFile::make(const fs::path& folder, int folder_fd, std::string_view hint,
                                                      const OpenFile& open, unsigned mode) {
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  int own_dir = -1;
  if (folder_fd >= 0 && (own_dir = ::fcntl(folder_fd, F_DUPFD_CLOEXEC, 0)) < 0) return std::unexpected(errno);
  // "{hint}-{pid}-{letters}": the name says whose it is, and the writer holds
  // it locked while its descriptor is open, so that a later write to the
  // same target can tell a leftover of a killed writer from a live one.
  const std::string pid = std::to_string(::getpid());
  std::string name(cut_hint(hint, kNameMax - 2 - pid.size() - kRandomLetters));
  name += '-';
  const std::string prefix = name;
  name += pid;
  name += '-';
  const std::size_t letters_at = name.size();
  name.resize(letters_at + kRandomLetters);
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0; attempt < kNameTries; ++attempt) {
    random_letters(name.data() + letters_at, kRandomLetters);
    fs::path path = dir / name;
    // Registered before it exists, so that an interrupt that comes as soon as
    // the file does removes it too (the name, with this process's id in it,
    // is nobody else's).
    const int slot = interrupt_cleanup::add(path);
    std::expected<int, int> fd = std::unexpected(EEXIST);
    if (own_dir >= 0) {
      const int made = ::openat(own_dir, name.c_str(), kFlags, mode);
      fd = made >= 0 ? std::expected<int, int>(made) : std::unexpected(errno);
    } else {
      fd = open ? open(path, kFlags, mode) : open_plain(path, kFlags, mode);
    }
    if (!fd) interrupt_cleanup::remove(slot);
    if (!fd && fd.error() == EINTR && own_dir >= 0) continue;
    if (fd) {
      (void)::flock(*fd, LOCK_EX | LOCK_NB);
      // The folder is the one the opener has just let us write in: what
      // killed writers left in it goes, whatever they were writing.
      if (own_dir >= 0) {
        remove_leftovers_at(own_dir, any_writer_of);
      } else {
        remove_leftovers_in(dir, any_writer_of);
      }
      TemporaryFile made(*fd, std::move(path), slot);
      made.dir_fd_ = own_dir;
      return made;
    }
    if (fd.error() != EEXIST) {
      if (own_dir >= 0) ::close(own_dir);
      return std::unexpected(fd.error());
    }
  }
  if (own_dir >= 0) ::close(own_dir);
  return std::unexpected(EEXIST);
}

TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      slot_(std::exchange(other.slot_, -1)),
      placed_(std::exchange(other.placed_, true)),
      dir_fd_(std::exchange(other.dir_fd_, -1)) {}

TemporaryFile& TemporaryFile::operator=(TemporaryFile&& other) noexcept {
  if (this != &other) {
    discard();
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
    slot_ = std::exchange(other.slot_, -1);
    placed_ = std::exchange(other.placed_, true);
    dir_fd_ = std::exchange(other.dir_fd_, -1);
  }
  return *this;
}

int TemporaryFile::keep_mode_of(const fs::path& target) noexcept {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return ::fchmod(fd_, st.st_mode & 0777) == 0 ? 0 : errno;
}

int TemporaryFile::sync() noexcept {
  while (::fsync(fd_) != 0)
    if (errno != EINTR) return errno;
  return 0;
}

int TemporaryFile::close() noexcept {
  if (fd_ < 0) return 0;
  return ::close(std::exchange(fd_, -1)) == 0 ? 0 : errno;
}

int TemporaryFile::replace(const fs::path& target) noexcept {
  if (dir_fd_ >= 0) {
    // Within the folder it was made in, whatever its path now names.
    if (::renameat(dir_fd_, path_.filename().c_str(), dir_fd_, target.filename().c_str()) != 0) return errno;
  } else if (::rename(path_.c_str(), target.c_str()) != 0) {
    return errno;
  }
  forget();
  return 0;
}

int TemporaryFile::install_new(const fs::path& target) noexcept {
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
    forget();
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) return errno;
  // A file system without the exclusive rename: a hard link is just as
  // exclusive, and the temporary name is dropped afterwards.
  if (::link(path_.c_str(), target.c_str()) != 0) return errno;
  ::unlink(path_.c_str());
  forget();
  return 0;
}

void TemporaryFile::discard() noexcept {
  close();
  if (!placed_) {
    if (dir_fd_ >= 0) {
      ::unlinkat(dir_fd_, path_.filename().c_str(), 0);
    } else {
      ::unlink(path_.c_str());
    }
  }
  forget();
  if (dir_fd_ >= 0) ::close(std::exchange(dir_fd_, -1));
}

void TemporaryFile::forget() noexcept {
  placed_ = true;
  interrupt_cleanup::remove(std::exchange(slot_, -1));
}

int write_all(int fd, std::string_view bytes) noexcept {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

int sync_folder(const fs::path& folder) noexcept {
  const fs::path dir = folder.empty() ? fs::path(".") : folder;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = 0;
  while (::fsync(fd) != 0) {
    if (errno == EINTR) continue;
    err = errno;
    break;
  }
  ::close(fd);
  return err;
}

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes) {
  auto error = [](int err) -> std::expected<void, std::string> {
    return std::unexpected(std::string(std::strerror(err)));
  };
  const std::string name = path.filename().native();
  if (name.empty() || name == "." || name == "..") return error(EISDIR);
  const fs::path dir = path.has_parent_path() ? path.parent_path() : fs::path(".");

  auto tmp = TemporaryFile::create(dir, "." + name + ".tmp");
  if (!tmp) return error(tmp.error());
  int err = tmp->keep_mode_of(path);
  if (err == 0) err = write_all(tmp->fd(), bytes);
  if (err == 0) err = tmp->sync();
  if (const int closed = tmp->close(); err == 0) err = closed;
  if (err == 0) err = tmp->replace(path);
  if (err != 0) return error(err);  // the temporary file goes with `tmp`
  (void)sync_folder(dir);
  return {};
}

std::expected<std::string, std::string> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::unexpected(std::string(std::strerror(errno ? errno : ENOENT)));
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return std::unexpected(std::string("read error"));
  return std::move(ss).str();
}

}  // namespace dravelin
