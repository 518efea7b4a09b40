#include "common/mapped_file.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <utility>

namespace dravelin {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

// The mappings the bus-error handler answers for. A page of a mapped file
// that was cut short faults with SIGBUS when read; the handler puts a page
// of zeros in its place, marks the mapping, and the read goes on.
struct GuardSlot {
  std::atomic<bool> taken{false};
  std::atomic<std::uintptr_t> begin{0};
  std::atomic<std::uintptr_t> end{0};
  std::atomic<bool> cut{false};
};
constexpr int kGuardSlots = 4096;
GuardSlot g_guards[kGuardSlots];
std::uintptr_t g_page_size = 4096;
struct sigaction g_previous_bus_action {};

void on_bus_error(int sig, siginfo_t* info, void* context) {
  const auto addr = reinterpret_cast<std::uintptr_t>(info->si_addr);
  if (info->si_code > 0) {  // raised by the system for an access, not sent
    for (GuardSlot& g : g_guards) {
      const std::uintptr_t begin = g.begin.load(std::memory_order_acquire);
      if (begin == 0 || addr < begin || addr >= g.end.load(std::memory_order_acquire)) continue;
      void* page = reinterpret_cast<void*>(addr & ~(g_page_size - 1));
      if (::mmap(page, g_page_size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) == MAP_FAILED) break;
      g.cut.store(true, std::memory_order_release);
      return;
    }
  }
  // Not a mapping of ours: whatever handled it before takes over, as if
  // this handler had never been there. A fault repeats once the handler
  // returns; a signal that was sent is sent again.
  ::sigaction(SIGBUS, &g_previous_bus_action, nullptr);
  if (info->si_code <= 0) ::raise(sig);
  (void)context;
}

// Puts the handler in place unless it is: a program may have set its own
// (for crashes) after the first mapping, and that one then handles every
// bus error that is not ours.
void install_bus_handler() {
  static std::mutex m;
  std::lock_guard lock(m);
  g_page_size = std::uintptr_t(::sysconf(_SC_PAGESIZE));
  struct sigaction current {};
  if (::sigaction(SIGBUS, nullptr, &current) != 0) return;
  if ((current.sa_flags & SA_SIGINFO) != 0 && current.sa_sigaction == on_bus_error) return;
  g_previous_bus_action = current;
  struct sigaction action {};
  action.sa_sigaction = on_bus_error;
  action.sa_flags = SA_SIGINFO | SA_RESTART | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGBUS, &action, nullptr);
}

// A slot covering the mapping, or -1 when every slot is taken (the mapping
// is then unguarded).
int guard(const void* data, std::size_t size) {
  install_bus_handler();
  for (int i = 0; i < kGuardSlots; ++i) {
    bool expected = false;
    if (!g_guards[i].taken.compare_exchange_strong(expected, true)) continue;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    g_guards[i].cut.store(false);
    g_guards[i].end.store(begin + size, std::memory_order_release);
    g_guards[i].begin.store(begin, std::memory_order_release);
    return i;
  }
  return -1;
}

void unguard(int slot) {
  if (slot < 0) return;
  g_guards[slot].begin.store(0, std::memory_order_release);
  g_guards[slot].end.store(0, std::memory_order_release);
  g_guards[slot].taken.store(false, std::memory_order_release);
}

// The size of the regular file open on `fd`, checked against the cap.
std::expected<std::uint64_t, std::string> regular_file_size(int fd, std::uint64_t max_size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
    return std::unexpected(std::string("not a regular file"));
  }
  const auto size = std::uint64_t(st.st_size);
  if (size > max_size || size > std::numeric_limits<std::size_t>::max() / 2)
    return std::unexpected(file_too_large_text(size, max_size));
  return size;
}

// The most bytes one read asks for.
constexpr std::size_t kReadBlock = std::size_t{4} << 20;

}  // namespace

std::string file_too_large_text(std::uint64_t size, std::uint64_t limit) {
  return fmt::format("file too large: {} bytes (the limit is {} bytes)", size, limit);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      guard_(std::exchange(other.guard_, -1)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    guard_ = std::exchange(other.guard_, -1);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

bool MappedFile::cut_short() const noexcept {
  return guard_ >= 0 && g_guards[guard_].cut.load(std::memory_order_acquire);
}

void MappedFile::release() noexcept {
  unguard(std::exchange(guard_, -1));
  if (data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
  data_ = nullptr;
  size_ = 0;
}

std::expected<MappedFile, std::string> MappedFile::open(const std::filesystem::path& path, std::uint64_t max_size) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it has no effect
  // on the regular files that are mapped.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto mapped = map(fd, max_size);
  ::close(fd);
  return mapped;
}

std::expected<MappedFile, std::string> MappedFile::map(int fd, std::uint64_t max_size) {
  auto size = regular_file_size(fd, max_size);
  if (!size) return std::unexpected(std::move(size.error()));
  if (*size == 0) return MappedFile();
  void* p = ::mmap(nullptr, std::size_t(*size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return std::unexpected(errno_text(errno));
  return MappedFile(static_cast<const std::uint8_t*>(p), std::size_t(*size), guard(p, std::size_t(*size)));
}

bool release_mapped_pages(const void* data, std::size_t size) noexcept {
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  if (size == 0 || begin > std::numeric_limits<std::uintptr_t>::max() - size) return false;
  const std::uintptr_t end = begin + size;
  // A slot is cleared before its mapping goes, so a slot that holds the
  // range holds it as mapped from a file; the mappings are read-only and
  // private, so no page of them differs from the file.
  for (const GuardSlot& g : g_guards) {
    const std::uintptr_t from = g.begin.load(std::memory_order_acquire);
    if (from == 0 || begin < from || end > g.end.load(std::memory_order_acquire)) continue;
    const std::uintptr_t first = (begin + g_page_size - 1) & ~(g_page_size - 1);
    const std::uintptr_t last = end & ~(g_page_size - 1);
    if (last <= first) return false;
    return ::madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED) == 0;
  }
  return false;
}

bool mapped_read_failed(const void* data) noexcept {
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  for (const GuardSlot& g : g_guards) {
    const std::uintptr_t from = g.begin.load(std::memory_order_acquire);
    if (from == 0 || at < from || at >= g.end.load(std::memory_order_acquire)) continue;
    return g.cut.load(std::memory_order_acquire);
  }
  return false;
}

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_size) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return std::unexpected(errno_text(errno));
  auto read = [&]() -> std::expected<std::string, std::string> {
    auto size = regular_file_size(fd, max_size);
    if (!size) return std::unexpected(std::move(size.error()));
    // One byte past the size seen, to tell a file that grew meanwhile.
    const std::uint64_t cap = std::min<std::uint64_t>(max_size, std::numeric_limits<std::size_t>::max() / 2);
    std::string out(std::size_t(*size + 1), '\0');
    std::size_t used = 0;
    for (;;) {
      if (used == out.size()) {
        if (std::uint64_t(used) > cap) return std::unexpected(file_too_large_text(used, max_size));
        out.resize(std::size_t(std::min<std::uint64_t>(cap + 1, std::uint64_t(used) * 2)));
      }
      const ssize_t n =
          ::pread(fd, out.data() + used, std::min<std::size_t>(out.size() - used, kReadBlock), off_t(used));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(errno_text(errno));
      if (n == 0) break;
      used += std::size_t(n);
    }
    if (std::uint64_t(used) > cap) return std::unexpected(file_too_large_text(used, max_size));
    out.resize(used);
    return out;
  };
  auto bytes = read();
  ::close(fd);
  return bytes;
}

}  // namespace dravelin
