// The decoded-audio cache's folder rule. Its entries are the user's audio,
// so the folder must be one nobody else can reach into or swap:
//
// - The path is walked a folder at a time, each opened relative to the one
//   before it (never by a path the system resolves again).
// - From the first folder on the way that the user owns down to the cache
//   folder itself, every folder is a real folder (never a link, which is
//   not followed), owned by the user and writable by nobody else (or
//   sticky, as /tmp is); above it (the system's own folders, /home, /tmp)
//   the system's rules hold.
// - Missing folders are made in the folder opened before them, 0700.
// - The cache folder itself is the user's own.
//
// Every file of the cache is then made, opened, renamed and removed
// relative to the folder opened here (entries and their temporaries with
// mode 0600 from the moment they exist).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "audio_cache_parts.hpp"
#include "posix_file.hpp"

namespace dravelin::io::detail::cache_parts {

namespace fs = std::filesystem;

namespace {

// Whether an open folder is one the user may keep private audio in: a real
// folder of the user's own that nobody else can write to.
bool private_to_user(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 022) == 0;
}

// Whether a folder on the way is one nobody else can swap a folder in: the
// user's own, and writable by nobody else or sticky (as /tmp is for root,
// where others remove and rename only their own).
bool safe_on_the_way(const struct stat& st) {
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && ((st.st_mode & 022) == 0 || (st.st_mode & S_ISVTX) != 0);
}

int open_below(int parent, const char* name, bool follow) {
  for (;;) {
    const int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

}  // namespace

int open_cache_folder(const fs::path& folder, bool make) {
  if (folder.empty()) return -1;
  posix::Fd at(::open(folder.is_absolute() ? "/" : ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (at.get() < 0) return -1;
  bool owned = false;  // a folder of the user's own was met on the way
  struct stat st {};
  if (::fstat(at.get(), &st) != 0) return -1;
  owned = st.st_uid == ::geteuid();
  if (owned && !safe_on_the_way(st)) return -1;
  for (const fs::path& part : folder.relative_path()) {
    const std::string name = part.native();
    if (name.empty() || name == ".") continue;
    if (name == "..") return -1;
    // Above the user's own folders a link in a folder that only the system
    // can write to is the system's (a /home that lies elsewhere); none is
    // followed from the user's folders down, or where others can plant one.
    const bool follow = !owned && st.st_uid == 0 && (st.st_mode & 022) == 0;
    int fd = open_below(at.get(), name.c_str(), follow);
    if (fd < 0 && errno == ENOENT && make) {
      if (::mkdirat(at.get(), name.c_str(), 0700) != 0 && errno != EEXIST) return -1;
      fd = open_below(at.get(), name.c_str(), false);
    }
    if (fd < 0) return -1;
    posix::Fd next(fd);
    if (::fstat(next.get(), &st) != 0) return -1;
    owned = owned || st.st_uid == ::geteuid();
    if (owned && !safe_on_the_way(st)) return -1;
    at = std::move(next);
  }
  // The folder itself is the user's own, and private.
  return owned && private_to_user(st) ? at.release() : -1;
}

}  // namespace dravelin::io::detail::cache_parts
