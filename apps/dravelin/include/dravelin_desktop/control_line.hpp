#pragma once
// The reading side of one control connection: an 8 KiB buffer in front of
// the socket, and the request line gathered behind it. The line's memory is
// reserved once for the longest line and taken up only as bytes arrive, so
// a connection never holds more than the limit plus one byte; `release`
// gives it back to the system once the line has been read.

#include <cstddef>
#include <string_view>

namespace dravelin::desktop::control_server {

class LineReader {
 public:
  LineReader(int fd, std::size_t limit);
  ~LineReader();
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  enum class Outcome { Line, End, TooLong, Failed };

  // Reads the next line; on `Line` it is `line()`, without its newline (and
  // without one carriage return before it); the last bytes of the stream
  // count as a line. `error` is set on `Failed`.
  [[nodiscard]] Outcome next(int& error);
  std::string_view line() const noexcept { return {base_, size_}; }

  // Gives the memory of the lines read so far back to the system; `line()`
  // is empty afterwards.
  void release() noexcept;
  // Gives back the whole pages of the line before `bytes` of it, which are
  // read as zeros afterwards (a parse that is done with them).
  void release_before(std::size_t bytes) noexcept;
  // The bytes of line memory taken up since the last release.
  std::size_t held() const noexcept;

 private:
  int fd_;
  std::size_t limit_;
  std::size_t reserved_ = 0;
  char* base_ = nullptr;
  std::size_t size_ = 0;
  std::size_t touched_ = 0;  // high-water mark since the last release
  char buffer_[8192];
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

}  // namespace dravelin::desktop::control_server
