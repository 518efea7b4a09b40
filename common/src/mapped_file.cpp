#include "common/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <utility>

namespace dravelin {

namespace {

std::string errno_text(int err) { return std::strerror(err); }

}  // namespace

std::string file_too_large_text(std::uint64_t size, std::uint64_t limit) {
  return fmt::format("file too large: {} bytes (the limit is {} bytes)", size, limit);
}

MappedFile::MappedFile(MappedFile&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

MappedFile::~MappedFile() { release(); }

void MappedFile::release() noexcept {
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
  struct stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(errno_text(errno));
  if (!S_ISREG(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) return std::unexpected(errno_text(EISDIR));
    return std::unexpected(std::string("not a regular file"));
  }
  const auto size = std::uint64_t(st.st_size);
  if (size > max_size || size > std::numeric_limits<std::size_t>::max())
    return std::unexpected(file_too_large_text(size, max_size));
  if (size == 0) return MappedFile();
  void* p = ::mmap(nullptr, std::size_t(size), PROT_READ, MAP_PRIVATE, fd, 0);
  if (p == MAP_FAILED) return std::unexpected(errno_text(errno));
  return MappedFile(static_cast<const std::uint8_t*>(p), std::size_t(size));
}

}  // namespace dravelin
