/*
 * Replaces a file's content by filling a temporary file, syncing and closing it, then moving it
 * over the target, so a reader of the target's name finds the old bytes or the new ones.
 * `write_file_atomic` runs the whole sequence; `replace_file` does only the last move for a
 * temporary file the caller has already written. Both sync the target's folder after the move, and
 * their errors name the target, not the temporary file. A per-thread hook can make chosen steps
 * fail with an error number.
 */
#include "io/atomic.hpp"
#include "path_error.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "file_access/file_access.hpp"
#include "io/files.hpp"
#include "posix_file.hpp"

namespace dravelin::io {

namespace {

thread_local fault::Hook t_hook;

CommandError target_error(const std::filesystem::path& shown, std::string_view reason) {
  return CommandError::io(fmt::format(fmt::runtime(kPathError), path_text(shown), reason));
}

// A bare name such as "song.dravel" has an empty parent, which cannot be opened as a folder, so
// "." stands in for it.
std::filesystem::path folder_of(const std::filesystem::path& target) {
  std::filesystem::path parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

// With `earlier` set the rename is not tried: the temporary file is removed and that text
// reported. A failed rename fills `earlier` and takes the same way out.
std::expected<void, CommandError> replace_as(const std::filesystem::path& temporary,
                                             const std::filesystem::path& target, const std::filesystem::path& shown,
                                             std::optional<std::string> earlier) {
  if (!earlier) {
    int err = fault::injected(fault::Step::Rename, target);
    // A nonzero injected error skips the real rename, leaving the target untouched.
    if (err == 0 && ::rename(temporary.c_str(), target.c_str()) != 0) err = errno;
    if (err == 0) {
      (void)sync_dir(folder_of(target));
      return {};
    }
    earlier = system_error_text(err);
  }
  ::unlink(temporary.c_str());
  return std::unexpected(target_error(shown, *earlier));
}

}  // namespace

namespace fault {
// Saves the hook in place so that nested scopes restore it in reverse order.
ScopedHook::ScopedHook(Hook hook) : previous_(std::exchange(t_hook, std::move(hook))) {}
ScopedHook::~ScopedHook() { t_hook = std::move(previous_); }

int injected(Step step, const std::filesystem::path& path) { return t_hook ? t_hook(step, path) : 0; }
}  // namespace fault

std::expected<void, std::string> sync_dir(const std::filesystem::path& folder) {
  const std::filesystem::path dir = folder.empty() ? std::filesystem::path(".") : folder;
  auto fd = posix::open_gated(dir, O_RDONLY | O_DIRECTORY);
  if (!fd) return std::unexpected(system_error_text(fd.error()));
  if (auto s = posix::sync(fd->get()); !s) return std::unexpected(system_error_text(s.error()));
  if (const int err = fd->close(); err != 0) return std::unexpected(system_error_text(err));
  return {};
}

std::expected<void, CommandError> replace_file(const std::filesystem::path& temporary,
                                               const std::filesystem::path& target,
                                               std::optional<std::string> earlier_failure) {
  return replace_as(temporary, target, target, std::move(earlier_failure));
}

std::expected<TemporaryFile, int> new_temporary_file(const std::filesystem::path& hint) {
  return TemporaryFile::create(
      folder_of(hint), hint.filename().native(),
      [](const std::filesystem::path& path, int flags, unsigned mode) -> std::expected<int, int> {
        // `release` passes the open descriptor on to the `TemporaryFile`, which closes it from
        // then on.
        auto fd = posix::open_gated(path, flags, mode);
        if (!fd) return std::unexpected(fd.error());
        return fd->release();
      });
}

std::expected<void, CommandError> write_file_atomic(const std::filesystem::path& temporary,
                                                    const std::filesystem::path& target, std::string_view bytes) {
  auto gated_target = file_access::check_write(target);
  if (!gated_target) return std::unexpected(CommandError::io(std::move(gated_target.error())));
  auto gated_temp = file_access::check_write(temporary);
  if (!gated_temp) return std::unexpected(CommandError::io(std::move(gated_temp.error())));
  const std::string name = gated_target->filename().native();
  // "takes/" has an empty file name and "a/.." has "..": both name folders, so they are refused
  // before a temporary file is created.
  if (name.empty() || name == "." || name == "..")
    return std::unexpected(target_error(target, system_error_text(EISDIR)));

  auto file = new_temporary_file(*gated_temp);
  if (!file) return std::unexpected(target_error(target, system_error_text(file.error())));
  int err = file->keep_mode_of(*gated_target);
  if (err == 0) err = fault::injected(fault::Step::TempWrite, file->path());
  if (err == 0) {
    auto w = posix::write_all(file->fd(), std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    // Error 0 means a write that took no bytes; -1 keeps it apart from success and selects the
    // `kShortWrite` text below.
    if (!w) err = w.error() == 0 ? -1 : w.error();
  }
  if (err == 0) err = fault::injected(fault::Step::TempSync, file->path());
  if (err == 0) err = file->sync();
  // Closes even after a failure, but the first error is the one reported.
  if (const int closed = file->close(); err == 0) err = closed;
  if (err == 0) err = fault::injected(fault::Step::Rename, target);
  if (err == 0) err = file->replace(*gated_target);
  // On failure the temporary file goes with `file`.
  if (err != 0)
    return std::unexpected(target_error(target, err == -1 ? std::string(posix::kShortWrite) : system_error_text(err)));
  (void)sync_dir(folder_of(*gated_target));
  return {};
}

}  // namespace dravelin::io
