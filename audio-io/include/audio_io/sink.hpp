#pragma once
// Where streaming writers put their bytes: an in-memory byte list with a
// write position, or a buffered file. Both can report their position, seek
// (writers go back to patch header sizes) and flush.
//
// A file is written as a document is replaced (common/atomic_file.hpp): the
// bytes go to a temporary file created beside the target (exclusively,
// following no link, removed if the program is interrupted), and only
// `commit` renames it over the target. Until then the target is untouched:
// a write that fails or is abandoned leaves the previous file as it was.

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <system_error>
#include <vector>

namespace dravelin::audio_io {

using IoResult = std::expected<void, std::error_code>;

class OutputSink {
 public:
  // In-memory sink, empty, position 0.
  static OutputSink memory();
  // Buffered file sink over a new, empty temporary file beside `path`, with
  // the permission bits of the file already at `path` when there is one.
  [[nodiscard]] static std::expected<OutputSink, std::error_code> create_file(const std::filesystem::path& path);
  // The same with the temporary file named `temp_hint` followed by "-", the
  // process id, "-" and six random letters (a bounce names it after the
  // target with ".part"; see `TemporaryFile::create`).
  [[nodiscard]] static std::expected<OutputSink, std::error_code> create_file(const std::filesystem::path& path,
                                                                              std::string_view temp_hint);

  OutputSink(OutputSink&&) noexcept;
  OutputSink& operator=(OutputSink&&) noexcept;
  ~OutputSink();  // a file form not committed removes its temporary file

  // A file form writes out its buffer, flushes the file to disk and renames
  // it over the target (which a link there does not redirect: the link is
  // replaced); the sink takes no more writes after it. On failure the
  // temporary file is removed and the target left as it was. Nothing to do
  // for the in-memory form.
  [[nodiscard]] IoResult commit();

  // Takes the bytes; the in-memory form takes all, the file form may take fewer
  // when it hands a large slice to one system write.
  [[nodiscard]] std::expected<std::size_t, std::error_code> write(std::span<const std::uint8_t> bytes);
  // Writes every byte, retrying short and interrupted writes.
  [[nodiscard]] IoResult write_all(std::span<const std::uint8_t> bytes);
  [[nodiscard]] std::expected<std::uint64_t, std::error_code> position();
  [[nodiscard]] IoResult seek(std::uint64_t pos);
  [[nodiscard]] IoResult seek_end();
  [[nodiscard]] IoResult flush();
  // Makes the sink `len` bytes long (cutting it, or extending it with zero
  // bytes) and moves the position there. Buffered bytes of a file form that
  // lie at or past `len` are dropped unwritten. Writers use it to take back
  // the partial output of a failed write.
  [[nodiscard]] IoResult set_length(std::uint64_t len);
  // Reserves room for `bytes` bytes in an in-memory sink, so that running out
  // of memory shows before any work; does nothing for a file sink.
  [[nodiscard]] IoResult reserve(std::uint64_t bytes);

  bool is_memory() const noexcept;
  // The bytes of an in-memory sink (empty for a file sink).
  const std::vector<std::uint8_t>& bytes() const noexcept;
  std::vector<std::uint8_t> take_bytes() noexcept;

 private:
  struct Impl;
  explicit OutputSink(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravelin::audio_io
