// Keeping the decoded-audio cache within its bound: the entries used
// longest ago go first. What writers of entries left when they were killed
// (their temporary files) goes too; the temporaries of live writers count
// against the bound while they exist.

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "audio_cache_parts.hpp"
#include "common/atomic_file.hpp"
#include "io/audio_cache.hpp"
#include "posix_file.hpp"

namespace dravelin::io {

using namespace detail::cache_parts;

namespace detail::cache_parts {

bool is_entry_name(std::string_view name) {
  if (name.size() != kHashDigits + kEntrySuffix.size() || !name.ends_with(kEntrySuffix)) return false;
  for (std::size_t i = 0; i < kHashDigits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace detail::cache_parts

namespace {

// The names in the folder open on `dir`.
std::vector<std::string> names_in(int dir) {
  std::vector<std::string> names;
  const int fd = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return names;
  (void)::lseek(fd, 0, SEEK_SET);
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    ::close(fd);
    return names;
  }
  while (const dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
  ::closedir(d);
  return names;
}

}  // namespace

void AudioCache::trim() const {
  struct Found {
    std::string name;
    std::uint64_t size;
    std::int64_t used;
  };
  const int dir = open_cache_folder(folder_, false);
  if (dir < 0) return;
  posix::Fd owned_dir(dir);
  // Temporaries whose writer is gone first.
  remove_leftover_temporaries_at(dir);
  std::vector<Found> files;
  std::uint64_t total = 0;
  for (const std::string& name : names_in(dir)) {
    const bool entry = is_entry_name(name);
    if (!entry && !temporary_writer(name)) continue;
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    posix::Fd owned(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    const auto size = std::uint64_t(st.st_size);
    // A live writer's temporary counts, and stays.
    if (!entry) {
      total += size;
      continue;
    }
    // Only entries this cache wrote count, and may go.
    if (!written_by_cache(fd)) continue;
    files.push_back(Found{name, size, nanoseconds(st.st_mtim)});
    total += size;
  }
  if (total <= limit_) return;
  std::sort(files.begin(), files.end(), [](const Found& a, const Found& b) { return a.used < b.used; });
  // A removed entry that a session still maps stays readable until it is
  // unmapped.
  for (const Found& f : files) {
    if (total <= limit_) break;
    if (::unlinkat(dir, f.name.c_str(), 0) == 0) total -= f.size;
  }
}

}  // namespace dravelin::io
