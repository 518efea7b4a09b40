#include "automation/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace dravelin::automation {

namespace {

void write_line(std::FILE* stream, std::initializer_list<std::string_view> parts) noexcept {
  ::flockfile(stream);
  for (const std::string_view part : parts)
    if (!part.empty()) std::fwrite(part.data(), 1, part.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
  // A failed write leaves the stream's error flag set; the next line tries
  // again instead of being dropped for an old failure.
  std::clearerr(stream);
  ::funlockfile(stream);
}

}  // namespace

void Console::outln(std::string_view text) const noexcept { write_line(out_, {text}); }

void Console::errln(std::string_view text) const noexcept { write_line(err_, {text}); }

int Console::fail(std::string_view message) const noexcept {
  write_line(err_, {"dravelin-cli: ", message});
  return kFailure;
}

int Console::fail(std::string_view subject, std::string_view message) const noexcept {
  write_line(err_, {"dravelin-cli: ", subject, ": ", message});
  return kFailure;
}

void prepare_standard_streams() noexcept {
  std::signal(SIGPIPE, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int null_fd = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null_fd >= 0 && null_fd != fd) {
      ::dup2(null_fd, fd);
      ::close(null_fd);
    }
  }
}

}  // namespace dravelin::automation
