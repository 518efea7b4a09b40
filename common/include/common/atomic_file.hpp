#pragma once
// Replace a file without ever leaving a half-written one: the bytes go to a
// temporary file beside the target, are flushed to disk, and the temporary
// file is renamed over the target.
//
// Temporary files are always created new, under a name nobody could have
// prepared: a link or file planted beside the target is never opened,
// followed or replaced. While one exists it is registered with
// `interrupt_cleanup`, so an interrupted program does not leave it behind.

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace dravelin {

// Opens a path as open(2) does: the descriptor or the error number. Callers
// that confine paths pass their own opener; the default is open(2) itself.
using OpenFile = std::function<std::expected<int, int>(const std::filesystem::path& path, int flags, unsigned mode)>;

// A new, empty file in a folder, written by its owner and then moved into
// place; removed again when dropped before that.
class TemporaryFile {
 public:
  // Creates the file exclusively and without following links
  // (O_CREAT|O_EXCL|O_NOFOLLOW), mode 666 less the umask, named `hint`
  // followed by "-", the process id, "-" and six random letters and digits;
  // the hint is cut so that the name fits in 255 bytes whatever the hint.
  // Another name is tried while one is taken. The file is locked (flock)
  // while its descriptor is open. Temporary files of this program's hints
  // (".tmp", ".part") that writers left in the folder when they were
  // killed (their process gone, their lock free) are removed. The error
  // number on failure.
  [[nodiscard]] static std::expected<TemporaryFile, int> create(const std::filesystem::path& folder,
                                                                std::string_view hint, const OpenFile& open = {});
  // `create` in the folder open on `folder_fd` (whose path is `folder`),
  // with mode 600 from the start: the file is made in that folder, and
  // moved or removed within it, whatever its path names meanwhile.
  [[nodiscard]] static std::expected<TemporaryFile, int> create_at(int folder_fd, const std::filesystem::path& folder,
                                                                   std::string_view hint);

  TemporaryFile(TemporaryFile&& other) noexcept;
  TemporaryFile& operator=(TemporaryFile&& other) noexcept;
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;
  ~TemporaryFile() { discard(); }

  int fd() const noexcept { return fd_; }
  const std::filesystem::path& path() const noexcept { return path_; }

  // Gives the file the permission bits of the existing file at `target`
  // (links followed); nothing when there is none. 0 or the error number.
  int keep_mode_of(const std::filesystem::path& target) noexcept;
  // fsync, retrying interruptions; 0 or the error number.
  int sync() noexcept;
  // Closes the descriptor; 0 or the error number of close.
  int close() noexcept;
  // Renames the (closed) file over the target, which is replaced in one
  // step. 0, or the error number with the file still here.
  int replace(const std::filesystem::path& target) noexcept;
  // (For a file of `create_at`, the target's name in its folder.)
  // Moves the (closed) file to the target only when nothing is there yet:
  // EEXIST when the name is taken (nothing changed), 0 when moved.
  int install_new(const std::filesystem::path& target) noexcept;
  // Closes and removes the file unless it was moved into place.
  void discard() noexcept;

 private:
  TemporaryFile(int fd, std::filesystem::path path, int slot) : fd_(fd), path_(std::move(path)), slot_(slot) {}
  [[nodiscard]] static std::expected<TemporaryFile, int> make(const std::filesystem::path& folder, int folder_fd,
                                                              std::string_view hint, const OpenFile& open,
                                                              unsigned mode);
  void forget() noexcept;

  int fd_ = -1;
  std::filesystem::path path_;
  int slot_ = -1;
  bool placed_ = false;
  int dir_fd_ = -1;  // the folder of a file of `create_at`
};

// Removes from a folder the temporary files of every hint ending in ".tmp"
// or ".part" that writers left when they were killed (their process gone,
// their lock free), as `create` does in the folder it writes into.
void remove_leftover_temporaries(const std::filesystem::path& folder);
void remove_leftover_temporaries_at(int folder_fd);
// The writer's process that a temporary file's name tells, for a name of
// any of those hints; nothing for any other name.
std::optional<pid_t> temporary_writer(std::string_view name);

// Writes every byte to the descriptor, retrying interruptions; 0, the error
// number, or EIO for a write that took nothing.
int write_all(int fd, std::string_view bytes) noexcept;

// Flushes a folder's entries to disk (an empty path is "."); 0 or the error
// number.
int sync_folder(const std::filesystem::path& folder) noexcept;

// Writes `bytes` to `path` atomically: a temporary file beside it (see
// `TemporaryFile`), given the permission bits of the file it replaces,
// written, flushed, closed and renamed over `path`, then the folder
// flushed. On failure the previous file is left untouched and the temporary
// file removed; the error text is the system's message.
[[nodiscard]] std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path,
                                                                 std::string_view bytes);

// Reads a whole file; the error text is the system's message.
[[nodiscard]] std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

}  // namespace dravelin
