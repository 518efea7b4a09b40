/*
 * Starts child programs with posix_spawn for the end-to-end tests and gathers their output, exit
 * status or ending signal. A run that is waited for goes through one function, which sets up three
 * pipes, spawns, feeds and drains them in a poll loop, then reaps the child into an Outcome. A
 * background run gets no pipes and hands back a bare process id, which the caller polls and must
 * finally reap. The remaining helpers prepare and read the files that tests work on, inside a
 * folder made anew for each test.
 */
#include "cli_harness.hpp"

#include "audio_io/audio_io.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

extern char** environ;

namespace e2e {

namespace {

// A final newline ends the last line and does not open an empty one: "a\nb\n" gives "a" and "b",
// because start reaches 4, the size, and the loop stops. Empty lines in between are kept, and
// empty text gives no lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Keeps the descriptor's other flags. Without O_NONBLOCK, a write larger than the free room in the
// pipe would block although poll reported it writable.
void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::vector<std::string> Outcome::out_lines() const { return split_lines(out); }
std::vector<std::string> Outcome::err_lines() const { return split_lines(err); }

Outcome run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options) {
  int in_pipe[2], out_pipe[2], err_pipe[2];
  // Close-on-exec keeps the child from inheriting the raw pipe ends; only the copies made by dup2
  // below survive. If the child held the writing end of its own input, it would never see end of
  // file.
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe: " << std::strerror(errno);
    return {};
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], 0);
  if (options.stdout_closed)
    posix_spawn_file_actions_addclose(&actions, 1);
  else
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err_pipe[1], 2);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // An ignored signal stays ignored across exec, and this process ignores SIGPIPE from its first
  // run on, so the child must have the default action put back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);

  // The entries point into `program` and `args`, which outlive the spawn call; the list must end
  // with a null pointer.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Closed before the spawn, so that even the child's first write finds no reader. The -1 keeps
  // this descriptor out of the poll loop and out of the cleanup below.
  if (options.reader_gone) {
    ::close(out_pipe[0]);
    out_pipe[0] = -1;
  }
  pid_t pid = 0;
  // A name without a slash is looked up in PATH. Both calls return the error number, which is why
  // `spawned` and not errno is reported.
  const int spawned = program.find('/') == std::string::npos
                          ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                          : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);
  Outcome outcome;
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program << ": " << std::strerror(spawned);
    ::close(in_pipe[1]);
    if (out_pipe[0] >= 0) ::close(out_pipe[0]);
    ::close(err_pipe[0]);
    return outcome;
  }

  // Feed standard input and drain both outputs together, so that no pipe
  // fills up while the other is waited on. A program that ends before it
  // has read all its input (a refused option) makes the write fail with
  // EPIPE, which must not end the test program with SIGPIPE.
  static const bool sigpipe_ignored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;
  (void)sigpipe_ignored;
  std::size_t fed = 0;
  int in_fd = in_pipe[1];
  // With nothing to feed, closing at once gives the child an immediate end of file.
  if (options.input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    set_nonblocking(in_fd);
  }
  int out_fd = out_pipe[0];
  int err_fd = err_pipe[0];
  char buf[65536];
  // Runs until each descriptor is -1. The parent's copies of the child's ends were closed above,
  // so an output reaches end of file once no process holds its writing end.
  while (in_fd >= 0 || out_fd >= 0 || err_fd >= 0) {
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    if (::poll(fds, nfds_t(n), -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        // Writes may be partial: if the first takes 65536 of 100000 bytes, `fed` makes the next
        // one offer the remaining 34464.
        const ssize_t w = ::write(in_fd, options.input.data() + fed, options.input.size() - fed);
        if (w > 0) fed += std::size_t(w);
        if (w < 0 || fed == options.input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
        continue;
      }
      const ssize_t r = ::read(fds[i].fd, buf, sizeof buf);
      if (r > 0) {
        (fds[i].fd == out_fd ? outcome.out : outcome.err).append(buf, std::size_t(r));
        continue;
      }
      // An interrupted read is tried again after the next poll; end of file or another error
      // closes this output.
      if (r < 0 && errno == EINTR) continue;
      ::close(fds[i].fd);
      if (fds[i].fd == out_fd)
        out_fd = -1;
      else
        err_fd = -1;
    }
  }
  // Reaped only after draining, since a child blocked on a full pipe would never end.
  int wstatus = 0;
  while (::waitpid(pid, &wstatus, 0) < 0 && errno == EINTR) {
  }
  // One of the two applies, so a child killed by a signal keeps status -1 and one that exited
  // keeps signal 0.
  if (WIFEXITED(wstatus)) outcome.status = WEXITSTATUS(wstatus);
  if (WIFSIGNALED(wstatus)) outcome.signal = WTERMSIG(wstatus);
  return outcome;
}

Outcome cli(const std::vector<std::string>& args, const RunOptions& options) {
  // No decoded-audio cache unless a test names one, also when the tests run
  // outside CTest: the user's cache folder is never touched.
  ::setenv("DRAVELIN_CACHE_DIR", "", 0);
  return run_program(DRAVELIN_CLI, args, options);
}

// With no pipes there is nothing to drain, so the child cannot stall on its output while the test
// does other things.
pid_t start_cli(const std::vector<std::string>& args, const std::filesystem::path& errors) {
  ::setenv("DRAVELIN_CACHE_DIR", "", 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (errors.empty()) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  } else {
    posix_spawn_file_actions_addopen(&actions, 2, errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  std::vector<char*> argv{const_cast<char*>(DRAVELIN_CLI)};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawn(&pid, DRAVELIN_CLI, &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Returns the raw wait status, to be taken apart with WIFEXITED and its relatives. This reaps the
// child, so it can be done once per process.
int wait_for(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// WNOWAIT leaves an ended child to be reaped later. With WNOHANG, a child still running yields
// success with si_pid 0, hence the zeroed `info`.
bool running(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == 0;
}

bool have_tool(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::stringstream dirs(path);
  std::string d;
  while (std::getline(dirs, d, ':')) {
    if (d.empty()) continue;
    if (::access((std::filesystem::path(d) / name).c_str(), X_OK) == 0) return true;
  }
  return false;
}

// A file that cannot be opened reads as an empty string.
std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

void TempDirTest::SetUp() {
  // mkdtemp replaces the six X's in place, so it needs a writable string.
  std::string tmpl = (std::filesystem::temp_directory_path() / "dravelin-e2e-XXXXXX").string();
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  dir = std::filesystem::canonical(tmpl);
}

void TempDirTest::TearDown() {
  std::error_code ec;
  // `dir` is still empty if SetUp failed. The error_code overload reports a failed removal without
  // throwing.
  if (!dir.empty()) std::filesystem::remove_all(dir, ec);
}

// For 2 channels and 480 frames the buffer holds two vectors of 480 equal samples. A failed
// encoding fails the test and returns an empty string.
std::string constant_wav(std::uint32_t sample_rate, std::size_t channels, std::size_t frames, float value) {
  dravelin::audio_io::AudioBuffer buffer;
  buffer.sample_rate = sample_rate;
  buffer.channels.assign(channels, std::vector<float>(frames, value));
  const auto bytes = dravelin::audio_io::encode(buffer, dravelin::audio_io::EncodeOptions{});
  EXPECT_TRUE(bytes.has_value());
  return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

}  // namespace e2e
