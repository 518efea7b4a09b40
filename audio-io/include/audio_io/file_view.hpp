#pragma once
// The bytes of a file as the container readers and pre-checks see them when
// the file is decoded by plain reads: a private, zero-filled view of the
// file's size in which only the structure is read in (the first bytes, the
// bytes after ID3 tags, and every chunk, box or metadata block except the
// bulk of the samples). The samples themselves are read from the file as
// they are decoded, so a long file costs what its structure costs, and a
// file cut short meanwhile is a failed read, never a fault.

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace dravelin::audio_io {

class FileView {
 public:
  // The view of the regular file open on `fd`; the system's error text.
  [[nodiscard]] static std::expected<FileView, std::string> read(int fd);

  FileView(FileView&& other) noexcept;
  FileView& operator=(FileView&&) = delete;
  FileView(const FileView&) = delete;
  ~FileView();

  std::span<const std::uint8_t> bytes() const noexcept { return {data_, size_}; }

 private:
  FileView(std::uint8_t* data, std::size_t size) noexcept : data_(data), size_(size) {}
  std::uint8_t* data_ = nullptr;
  std::size_t size_ = 0;
};

// Reads exactly `out.size()` bytes at `at`: 0, -1 at the end of the file,
// or the error number.
int read_exactly_at(int fd, std::span<std::uint8_t> out, std::uint64_t at);

}  // namespace dravelin::audio_io
