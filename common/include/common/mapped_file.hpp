#pragma once
// A whole file seen as bytes without copying it: the file is mapped
// read-only, so only the pages a reader touches are read from disk (a header
// of a two-hour recording costs a few pages, not the recording). Only regular
// files are mapped, and only up to a size the caller names; an empty file is
// an empty span.
//
// Another program may cut the file short while it is mapped. A read of a
// page past the new end, which the system answers with SIGBUS, reads zeros
// instead, and the mapping tells that it was cut short: readers that must
// not take such bytes for the file check `cut_short` once they are done.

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
  [[nodiscard]] static std::expected<MappedFile, std::string> open(const std::filesystem::path& path,
                                                                   std::uint64_t max_size);
  // Maps the regular file open on `fd`, which stays the caller's to close;
  // the errors are those of `open`.
  [[nodiscard]] static std::expected<MappedFile, std::string> map(int fd, std::uint64_t max_size);

  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }
  std::string_view text() const noexcept { return {reinterpret_cast<const char*>(data_), size_}; }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // Whether a read met a page that the file no longer holds (and read
  // zeros there).
  bool cut_short() const noexcept;

 private:
  MappedFile(const std::uint8_t* data, std::size_t size, int guard) noexcept
      : data_(data), size_(size), guard_(guard) {}
  void release() noexcept;

  const std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
  int guard_ = -1;  // the slot of the fault handler's table that covers the mapping
};

// Lets go of the whole pages of [data, data + size) when the range lies in
// one file that this process maps through `MappedFile`: they leave the
// process's memory, and a later read takes them from the file (or the
// system's cache of it) again, unchanged. Any other memory is left as it is.
// The caller keeps the mapping alive meanwhile. Whether pages were let go.
bool release_mapped_pages(const void* data, std::size_t size) noexcept;

// Whether `data` lies in a file this process maps through `MappedFile` and
// a read of that mapping met a page the file could not give (a read error,
// or the file cut short), which then read as zeros. The caller keeps the
// mapping alive meanwhile.
bool mapped_read_failed(const void* data) noexcept;

// The whole regular file at `path` read into memory by blocks, for files
// that are parsed whole (a document): nothing is mapped, so a file cut short
// while it is read is read as it now is, and one that grows past `max_size`
// meanwhile is refused. The errors are those of `MappedFile::open`.
[[nodiscard]] std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path,
                                                                        std::uint64_t max_size);

// "file too large: {} bytes (the limit is {} bytes)".
std::string file_too_large_text(std::uint64_t size, std::uint64_t limit);

}  // namespace dravelin
