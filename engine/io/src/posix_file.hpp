#pragma once
// File descriptors for the storage routines: opening exactly the path a
// gate handed back, and whole reads and writes that retry interruptions.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace dravelin::io::posix {

// The text of a write that accepted no byte (error number 0).
inline constexpr const char* kShortWrite = "failed to write whole buffer";

// The text of an error number of these routines.
std::string error_text(int err);

// Owns a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) noexcept : fd_(fd) {}
  Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  Fd& operator=(Fd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  ~Fd() { reset(); }
  int get() const noexcept { return fd_; }
  // Gives the descriptor up to the caller.
  int release() noexcept { return std::exchange(fd_, -1); }
  explicit operator bool() const noexcept { return fd_ >= 0; }
  // Closes now; the error number of close, 0 on success.
  int close() noexcept;
  void reset() noexcept;

 private:
  int fd_ = -1;
};

// Opens a path that a gate returned. While automation roots are in force the
// gate's path has every link resolved, so no link may appear on the way to
// it now: the open refuses to follow any (a link swapped in after the check
// cannot lead outside the roots). Unconfined, links are followed as usual.
[[nodiscard]] std::expected<Fd, int> open_gated(const std::filesystem::path& path, int flags, unsigned mode = 0666);

// Reads everything from the current offset to the end.
[[nodiscard]] std::expected<std::vector<std::uint8_t>, int> read_all(int fd);
// Reads exactly `out.size()` bytes at `offset` (the file's position is
// left alone); false when the file ends first or a read fails.
bool read_exactly_at(int fd, std::span<std::uint8_t> out, std::uint64_t offset);
// Writes every byte, retrying interruptions; a write that takes nothing is
// the error 0 (`kShortWrite`).
[[nodiscard]] std::expected<void, int> write_all(int fd, std::span<const std::uint8_t> bytes);
// fsync, retrying interruptions.
[[nodiscard]] std::expected<void, int> sync(int fd);

}  // namespace dravelin::io::posix
