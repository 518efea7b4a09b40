#pragma once
// Finding and running the independent programs (sox, ffprobe, flac, ffmpeg)
// that tests and benchmarks compare with: looked up in PATH and started
// without a shell, so no path in an argument is ever parsed as a command.

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::tool_run {

// The full path of an installed program, or nothing.
inline std::optional<std::filesystem::path> find_tool(std::string_view name) {
  const char* path = std::getenv("PATH");
  if (!path) return std::nullopt;
  std::string_view rest = path;
  while (!rest.empty()) {
    const auto colon = rest.find(':');
    const std::string_view dir = rest.substr(0, colon);
    const auto candidate = std::filesystem::path(dir) / name;
    if (!dir.empty() && ::access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return std::nullopt;
}

// In a forked child: becomes `program` with the arguments, or exits with
// status 127.
[[noreturn]] inline void exec_program(const std::filesystem::path& program, std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string prog = program.string();
  argv.push_back(prog.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  ::execv(prog.c_str(), argv.data());
  ::_exit(127);
}

enum class Capture { Output, OutputAndErrors, Nothing };

// Runs a program with the arguments; what it printed (standard output, also
// standard error when asked), or nothing when it could not run or exited
// with a status other than 0.
inline std::optional<std::string> run_tool(const std::filesystem::path& program, std::vector<std::string> args,
                                           Capture capture = Capture::Output) {
  int fds[2];
  if (::pipe(fds) != 0) return std::nullopt;
  const pid_t pid = ::fork();
  if (pid < 0) {
    ::close(fds[0]);
    ::close(fds[1]);
    return std::nullopt;
  }
  if (pid == 0) {
    const int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(capture == Capture::Nothing ? devnull : fds[1], 1);
    ::dup2(capture == Capture::OutputAndErrors ? fds[1] : devnull, 2);
    ::close(fds[0]);
    ::close(fds[1]);
    exec_program(program, args);
  }
  ::close(fds[1]);
  std::string out;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, std::size_t(n));
  }
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

// Runs a program with its output thrown away; true when it exited with 0.
inline bool run_quiet(const std::filesystem::path& program, std::vector<std::string> args) {
  return run_tool(program, std::move(args), Capture::Nothing).has_value();
}

}  // namespace dravelin::tool_run
