#include "automation/console.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <initializer_list>

namespace dravelin::automation {

namespace {

// The stream a progress line is shown on, if any.
std::atomic<std::FILE*> g_progress_line{nullptr};

void wipe_line() noexcept {
  if (std::FILE* stream = g_progress_line.exchange(nullptr)) {
    std::fputs("\r\033[K", stream);
    std::fflush(stream);
  }
}

void write_line(std::FILE* stream, std::initializer_list<std::string_view> parts) noexcept {
  // A line of results or a message starts on a clean line.
  wipe_line();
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

void set_progress_line(std::FILE* stream) noexcept { g_progress_line.store(stream); }

void wipe_progress_line() noexcept { wipe_line(); }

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
