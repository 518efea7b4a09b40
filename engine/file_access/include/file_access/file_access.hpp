#pragma once
// Confinement of file access to an operator's read and write folders.
//
// An automated agent may read only below the read root and write only below
// the write root. The roots are in force either for the whole process (set
// once) or for the calling thread during one call (`with_roots`); the thread's
// scope wins. With no roots in force every path passes untouched: the desktop
// program never sets any.
//
// The gates hand back the path the caller must open. When roots are in force
// that is the fully resolved path (every link followed at the time of the
// check), so the caller never re-resolves a name that might have been changed
// into a link after the check.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace dravelin::file_access {

// The two roots, each absent or an existing folder in canonical form
// (absolute, links resolved, no "." or ".." parts). Immutable once built.
class AutomationRoots {
 public:
  // Canonicalises each given root; each must be an existing folder, else
  // "cannot open the automation {} root `{}`: {}". No root at all gives no
  // record (a null pointer).
  [[nodiscard]] static std::expected<std::shared_ptr<const AutomationRoots>, std::string> create(
      std::optional<std::string> read_root, std::optional<std::string> write_root);

  const std::optional<std::filesystem::path>& read_root() const noexcept { return read_; }
  const std::optional<std::filesystem::path>& write_root() const noexcept { return write_; }

  // A record from paths that are already canonical (no check of the file
  // system); used by `create` and by tests.
  AutomationRoots(std::optional<std::filesystem::path> read, std::optional<std::filesystem::path> write)
      : read_(std::move(read)), write_(std::move(write)) {}

 private:
  std::optional<std::filesystem::path> read_;
  std::optional<std::filesystem::path> write_;
};

using SharedRoots = std::shared_ptr<const AutomationRoots>;

// Sets the process-wide roots once; true when this call set them (a later
// call changes nothing and gives false). A null record sets nothing.
bool confine_process(SharedRoots roots);

// The roots that the gates use on the calling thread now: the thread's scope,
// else the process-wide roots, else null (unconfined).
SharedRoots roots_in_force() noexcept;

namespace detail {
// Puts a scope with the roots into the calling thread's slot for the life of
// the object and restores the previous slot afterwards (scopes nest).
class ScopeGuard {
 public:
  explicit ScopeGuard(SharedRoots roots);
  ~ScopeGuard();
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

 private:
  SharedRoots previous_;
  bool entered_ = false;
};
}  // namespace detail

// Runs one call with the thread confined to `roots` when roots are given, and
// unchanged otherwise. The previous scope comes back when the call ends,
// also when it throws.
template <class F>
decltype(auto) with_roots(SharedRoots roots, F&& call) {
  detail::ScopeGuard guard(std::move(roots));
  return std::forward<F>(call)();
}

// The gates: the path to open, or the refusal text. Unconfined they return
// the path as given without touching the file system.
[[nodiscard]] std::expected<std::filesystem::path, std::string> check_read(const std::filesystem::path& path);
[[nodiscard]] std::expected<std::filesystem::path, std::string> check_write(const std::filesystem::path& path);

// Checks one path against one roots record for read (`write` false) or write
// authority; gives the resolved path when it lies inside the root.
[[nodiscard]] std::expected<std::filesystem::path, std::string> check_path(const AutomationRoots& roots,
                                                                           const std::filesystem::path& path,
                                                                           bool write);

// The resolved absolute form of a path whose last parts may not exist yet:
// the nearest existing ancestor with every link followed, plus the missing
// names below it.
[[nodiscard]] std::expected<std::filesystem::path, std::string> resolve(const std::filesystem::path& path);

}  // namespace dravelin::file_access
