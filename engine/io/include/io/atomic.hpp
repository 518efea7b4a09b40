#pragma once
// Atomic file replacement: a new file is written completely under a
// temporary name beside the target, flushed to the device and renamed over
// the target, so a crash or a full disk leaves either the old file or the
// new one, never a mixture.

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/atomic_file.hpp"
#include "engine/command.hpp"

namespace dravelin::io {

// Both gates, then a new temporary file beside the target named after
// `temporary` (see `new_temporary_file`), given the permission bits of the
// file it replaces, all bytes written, flushed, closed and moved over the
// target, then the folder flushed. A target that names a folder is refused.
// Failures name the target: "{}: {}"; the temporary file is removed.
[[nodiscard]] std::expected<void, engine::CommandError> write_file_atomic(const std::filesystem::path& temporary,
                                                                          const std::filesystem::path& target,
                                                                          std::string_view bytes);

// A new temporary file for a path the write gate handed back: created
// exclusively in its folder under its name plus a random ending, opened like
// every gated path (no link followed while roots are in force). The error
// number on failure.
[[nodiscard]] std::expected<TemporaryFile, int> new_temporary_file(const std::filesystem::path& gated_hint);

// Moves the temporary file over the target and flushes the target's folder;
// with an earlier failure (its system text), or when the move fails, removes
// the temporary file and reports "{}: {}" with the target.
[[nodiscard]] std::expected<void, engine::CommandError> replace_file(const std::filesystem::path& temporary,
                                                                     const std::filesystem::path& target,
                                                                     std::optional<std::string> earlier_failure);

// Flushes a folder's entries to the device (an empty path is "."); the
// system error text on failure.
[[nodiscard]] std::expected<void, std::string> sync_dir(const std::filesystem::path& folder);

// Test seam for crash tests: each file-system step of a save asks the hook
// of the calling thread first; a non-zero error number makes the step fail
// as if the system had reported it. An import asks at `Read` once it has
// opened its file and before it reads it (what the hook gives is ignored:
// the step lets a test change the file there).
namespace fault {
enum class Step { AudioWrite, AudioSync, Backup, TempWrite, TempSync, Rename, Read };
using Hook = std::function<int(Step step, const std::filesystem::path& path)>;

// Installs a hook on the calling thread for the life of the object.
class ScopedHook {
 public:
  explicit ScopedHook(Hook hook);
  ~ScopedHook();
  ScopedHook(const ScopedHook&) = delete;
  ScopedHook& operator=(const ScopedHook&) = delete;

 private:
  Hook previous_;
};

// The error number the hook gives for the step (0: go on).
int injected(Step step, const std::filesystem::path& path);
}  // namespace fault

}  // namespace dravelin::io
