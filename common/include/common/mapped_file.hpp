#pragma once
// A whole file seen as bytes without copying it: the file is mapped
// read-only, so only the pages a reader touches are read from disk (a header
// of a two-hour recording costs a few pages, not the recording). Only regular
// files are mapped, and only up to a size the caller names; an empty file is
// an empty span.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace dravelin {

class MappedFile {
 public:
  MappedFile() noexcept = default;
  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  // Maps the file at `path`. Errors: the system's text when it cannot be
  // opened or mapped ("Is a directory" for a folder), "not a regular file"
  // for devices, pipes and sockets, and "file too large: {} bytes (the limit
  // is {} bytes)" when it is larger than `max_size`. The file is opened
  // without waiting, so a pipe without a writer is refused, not waited on.
  static std::expected<MappedFile, std::string> open(const std::filesystem::path& path, std::uint64_t max_size);
  // Maps the file open on a descriptor the caller keeps (and may close
  // afterwards), with the same checks and errors as `open`.
  static std::expected<MappedFile, std::string> map(int fd, std::uint64_t max_size);

  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  std::string_view text() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

 private:
  MappedFile(const std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
  void release() noexcept;

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// "file too large: {} bytes (the limit is {} bytes)".
std::string file_too_large_text(std::uint64_t size, std::uint64_t limit);

}  // namespace dravelin
