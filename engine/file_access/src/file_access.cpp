/*
 * Confines file access by comparing fully resolved paths with a root, so that neither ".." nor a
 * link can lead outside unnoticed. Each gate takes the roots in force on its thread and, when
 * there are some, passes them to check_path, which resolves the path and then tests whether the
 * result lies inside the root. Two pieces of state feed the gates: a process-wide record published
 * once through an atomic pointer, and a per-thread slot that ScopeGuard fills and restores.
 * Refusals travel back as text in std::unexpected.
 */
#include "file_access/file_access.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string_view>
#include <system_error>
#include <vector>

namespace dravelin::file_access {

namespace {

// The refusal texts.
constexpr std::string_view kRootUnusable = "cannot open the automation {} root `{}`: {}";
// The authority texts take the path as given; they are used when the record lacks a root for the
// requested direction.
constexpr std::string_view kNoReadAuthority =
    "automation filesystem access is not granted: read authority is absent: {}";
constexpr std::string_view kNoWriteAuthority =
    "automation filesystem access is not granted: write authority is absent: {}";
constexpr std::string_view kEmptyPath = "automation path rejected: path is empty";
constexpr std::string_view kCannotResolve = "automation path rejected: cannot resolve {}: {}";
constexpr std::string_view kDanglingLink = "automation path rejected: a link that leads nowhere: {}";
constexpr std::string_view kParentBelowMissing =
    "automation path rejected: parent traversal below a folder that doesn't exist: {}";
// Here the root fills the first slot and the path as given the second; kRelativeOutside has the
// path first, then the word "read" or "write", then the root.
constexpr std::string_view kOutsideRead = "automation path rejected: outside the read root {}: {}";
constexpr std::string_view kOutsideWrite = "automation path rejected: outside the write root {}: {}";
constexpr std::string_view kRelativeOutside =
    "automation path rejected: `{}` is not an absolute path; give the file's absolute path (under the {} root {})";
// Not a template: it fills the reason slot of kRootUnusable or kCannotResolve, where a system
// error text would otherwise stand.
constexpr std::string_view kNulInName = "file name contained an unexpected NUL byte";

std::string errno_text(int err) { return std::generic_category().message(err); }

// realpath(3): every link followed, "." and ".." applied; the path must exist.
std::expected<std::filesystem::path, int> canonical_path(const std::filesystem::path& p) {
  // With a null buffer realpath allocates the result itself, so it must be released with free once
  // the path object has copied it.
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) return std::unexpected(errno);
  std::filesystem::path out(r);
  std::free(r);
  return out;
}

// The process-wide cell: written once under the lock, read without it.
std::mutex g_process_lock;
// The raw pointer is what readers test; g_process_keep owns the record and is never changed after
// the pointer is published, so the pointer stays valid.
std::atomic<const AutomationRoots*> g_process{nullptr};
SharedRoots g_process_keep;

// The calling thread's scope; null means no scope.
thread_local SharedRoots t_scope;

// Compares whole path parts instead of characters: with the root /b/root, the path
// /b/rootx/file.txt fails because "rootx" differs from "root", though the text begins alike. The
// root itself counts as inside. Both paths must already be resolved, since a ".." part would be
// compared as a plain name.
bool inside(const std::filesystem::path& root, const std::filesystem::path& p) {
  auto r = root.begin();
  auto q = p.begin();
  for (; r != root.end(); ++r, ++q) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (q == p.end() || *r != *q) return false;
  }
  return true;
}

}  // namespace

// The read root is opened first, so when both are unusable the error names the read root.
std::expected<std::shared_ptr<const AutomationRoots>, std::string> AutomationRoots::create(
    std::optional<std::string> read_root, std::optional<std::string> write_root) {
  if (!read_root && !write_root) return std::shared_ptr<const AutomationRoots>();
  auto open_root = [](std::string_view which,
                      const std::string& given) -> std::expected<std::filesystem::path, std::string> {
    // The system calls stop at the first NUL, so a longer name would otherwise open the folder
    // named by its front part.
    if (given.find('\0') != std::string::npos)
      return std::unexpected(fmt::format(fmt::runtime(kRootUnusable), which, given, kNulInName));
    auto c = canonical_path(given);
    if (!c) return std::unexpected(fmt::format(fmt::runtime(kRootUnusable), which, given, errno_text(c.error())));
    struct stat st {};
    // realpath also succeeds for plain files, so the type needs a check of its own.
    if (::stat(c->c_str(), &st) != 0)
      return std::unexpected(fmt::format(fmt::runtime(kRootUnusable), which, given, errno_text(errno)));
    if (!S_ISDIR(st.st_mode))
      return std::unexpected(fmt::format(fmt::runtime(kRootUnusable), which, given, errno_text(ENOTDIR)));
    return *c;
  };
  std::optional<std::filesystem::path> read, write;
  if (read_root) {
    auto r = open_root("read", *read_root);
    if (!r) return std::unexpected(r.error());
    read = std::move(*r);
  }
  if (write_root) {
    auto w = open_root("write", *write_root);
    if (!w) return std::unexpected(w.error());
    write = std::move(*w);
  }
  return std::make_shared<const AutomationRoots>(std::move(read), std::move(write));
}

bool confine_process(SharedRoots roots) {
  if (!roots) return false;
  // The lock lets only one of several simultaneous callers find the cell empty.
  std::lock_guard lock(g_process_lock);
  if (g_process.load(std::memory_order_acquire) != nullptr) return false;
  // The owner must be filled before the release store: a reader that sees the pointer through its
  // acquire load then also sees the finished g_process_keep.
  g_process_keep = std::move(roots);
  g_process.store(g_process_keep.get(), std::memory_order_release);
  return true;
}

SharedRoots roots_in_force() noexcept {
  if (t_scope) return t_scope;
  if (g_process.load(std::memory_order_acquire) != nullptr) return g_process_keep;
  return nullptr;
}

namespace detail {
// Null roots leave the slot alone and entered_ false, so the destructor doesn't overwrite the
// surrounding scope with an empty one.
ScopeGuard::ScopeGuard(SharedRoots roots) {
  if (!roots) return;
  previous_ = std::exchange(t_scope, std::move(roots));
  entered_ = true;
}
ScopeGuard::~ScopeGuard() {
  if (entered_) t_scope = std::move(previous_);
}
}  // namespace detail

// Tries the whole path first and, while the end doesn't exist, moves the last name to `missing`
// and retries with the parent. For root/new/deeper/file.wav with only root present, three names
// are set aside, root is resolved, and new, deeper and file.wav are appended again.
std::expected<std::filesystem::path, std::string> resolve(const std::filesystem::path& path) {
  const std::string& given = path.native();
  if (given.empty()) return std::unexpected(std::string(kEmptyPath));
  // A name cannot hold a NUL byte; the system calls would silently cut the
  // path there and judge another file.
  if (given.find('\0') != std::string::npos)
    return std::unexpected(fmt::format(fmt::runtime(kCannotResolve), given, kNulInName));

  // Absolute form: joined onto the working folder, "." parts dropped, ".."
  // and links kept for now.
  std::filesystem::path absolute;
  if (path.is_absolute()) {
    absolute = path.root_path();
  } else {
    std::error_code ec;
    absolute = std::filesystem::current_path(ec);
    if (ec) return std::unexpected(fmt::format(fmt::runtime(kCannotResolve), given, ec.message()));
  }
  // The ".." parts must stay until realpath applies them after following links: if root/link_out
  // points to ../outside, root/link_out/.. is the parent of outside, not root. A trailing
  // separator yields an empty part and is dropped here.
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;
    absolute /= part;
  }

  std::deque<std::filesystem::path> missing;
  std::filesystem::path current = std::move(absolute);
  while (true) {
    auto c = canonical_path(current);
    if (c) {
      std::filesystem::path out = std::move(*c);
      for (const auto& name : missing) out /= name;
      return out;
    }
    const int canon_err = c.error();
    struct stat st {};
    // lstat doesn't follow the last part, so it tells a link without a usable target from a name
    // that is really absent. Treating such a link as a missing name would hand back a path that,
    // once opened, leads to the link's target.
    if (::lstat(current.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return std::unexpected(fmt::format(fmt::runtime(kDanglingLink), given));
      return std::unexpected(fmt::format(fmt::runtime(kCannotResolve), given, errno_text(canon_err)));
    }
    const int look_err = errno;
    // Only a plainly absent name may be set aside. For file.txt/x the lookup fails with ENOTDIR
    // and the path is refused.
    if (look_err != ENOENT)
      return std::unexpected(fmt::format(fmt::runtime(kCannotResolve), given, errno_text(look_err)));
    const std::filesystem::path last = current.filename();
    // A ".." after a missing folder has no real folder to start from, so it is refused instead of
    // being cancelled against the name as text.
    if (last == "..") return std::unexpected(fmt::format(fmt::runtime(kParentBelowMissing), given));
    // Ends the loop when nothing is left to strip.
    if (last.empty() || current == current.root_path())
      return std::unexpected(fmt::format(fmt::runtime(kCannotResolve), given, errno_text(ENOENT)));
    // Names come off from the end, so adding at the front keeps them in path order.
    missing.push_front(last);
    current = current.parent_path();
  }
}

std::expected<std::filesystem::path, std::string> check_path(const AutomationRoots& roots,
                                                             const std::filesystem::path& path, bool write) {
  // An absent root means no authority in that direction, refused before the file system is looked
  // at.
  const auto& root = write ? roots.write_root() : roots.read_root();
  if (!root)
    return std::unexpected(fmt::format(fmt::runtime(write ? kNoWriteAuthority : kNoReadAuthority), path.native()));
  auto resolved = resolve(path);
  if (!resolved) return resolved;
  if (inside(*root, *resolved)) return resolved;
  // A relative path is judged like any other and gets this text only after it has failed.
  if (!path.is_absolute())
    return std::unexpected(
        fmt::format(fmt::runtime(kRelativeOutside), path.native(), write ? "write" : "read", root->native()));
  return std::unexpected(
      fmt::format(fmt::runtime(write ? kOutsideWrite : kOutsideRead), root->native(), path.native()));
}

std::expected<std::filesystem::path, std::string> check_read(const std::filesystem::path& path) {
  // The local shared pointer keeps the record alive for the whole check.
  SharedRoots roots = roots_in_force();
  if (!roots) return path;
  return check_path(*roots, path, false);
}

std::expected<std::filesystem::path, std::string> check_write(const std::filesystem::path& path) {
  SharedRoots roots = roots_in_force();
  if (!roots) return path;
  return check_path(*roots, path, true);
}

}  // namespace dravelin::file_access
