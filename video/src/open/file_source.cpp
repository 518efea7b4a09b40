/*
 * Reads bytes of a file at absolute offsets through one descriptor, which open acquires and the
 * destructor closes. Reads go through pread, so they leave the shared file position alone, and
 * failures come back as IoError values built from errno.
 */
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "video/movie.hpp"

namespace dravelin::video {

namespace {
IoError os_error(int err) { return {IoError::Kind::Other, std::strerror(err)}; }
}  // namespace

FileSource::~FileSource() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<std::shared_ptr<FileSource>, IoError> FileSource::open(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(os_error(errno));
  return std::make_shared<FileSource>(fd);
}

std::expected<std::uint64_t, IoError> FileSource::len() const {
  struct statx sx {};
  // A successful statx may still leave the size out, so the mask is checked too and fstat is the
  // fallback.
  if (::statx(fd_, "", AT_EMPTY_PATH, STATX_SIZE, &sx) == 0 && (sx.stx_mask & STATX_SIZE)) return sx.stx_size;
  struct stat st {};
  if (::fstat(fd_, &st) != 0) return std::unexpected(os_error(errno));
  return std::uint64_t(st.st_size);
}

std::expected<void, IoError> FileSource::read_exact_at(std::span<std::uint8_t> buffer, std::uint64_t offset) const {
  while (!buffer.empty()) {
    const ssize_t n = ::pread(fd_, buffer.data(), buffer.size(), off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error(errno));
    }
    // Zero bytes means end of file with part of the buffer still unfilled.
    if (n == 0) return std::unexpected(IoError{IoError::Kind::UnexpectedEof, std::string(kFillWholeBuffer)});
    buffer = buffer.subspan(std::size_t(n));
    offset += std::uint64_t(n);
  }
  return {};
}

bool FileSource::is_empty() const {
  const auto n = len();
  // A failed length query counts as empty.
  return !n || *n == 0;
}

}  // namespace dravelin::video
