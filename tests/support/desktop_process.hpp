#pragma once
// The desktop program started for a test: a control port of the system's
// choice, a private settings folder, no splash and, unless asked for, no
// audio. The port is
// read from the line the program prints once it listens; the program is
// ended with SIGTERM unless the test waited for it.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace test_support {

class DesktopProcess {
 public:
  DesktopProcess(const std::string& program, const std::filesystem::path& config,
                 const std::vector<std::string>& files = {}, bool with_audio = false) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    ::setenv("DRAVELIN_CONFIG_DIR", config.c_str(), 1);
    ::setenv("NV_NO_SPLASH", "1", 1);
    // No decoded-audio cache unless the caller names one.
    ::setenv("DRAVELIN_CACHE_DIR", "", 0);
    std::vector<std::string> args = {program, "--control", "0"};
    if (!with_audio) args.insert(args.begin() + 1, "--no-audio");
    args.insert(args.end(), files.begin(), files.end());
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (pid_ <= 0) {
      ::close(out[0]);
      return;
    }
    stdout_ = ::fdopen(out[0], "r");
    char line[256];
    while (stdout_ && std::fgets(line, sizeof line, stdout_)) {
      const std::string text = line;
      if (text.starts_with("DRAVELIN_CONTROL_PORT=")) {
        port_ = text.substr(22, text.find_first_of("\r\n") - 22);
        break;
      }
    }
  }
  ~DesktopProcess() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGTERM);
      wait();
    }
    if (stdout_) std::fclose(stdout_);
  }
  DesktopProcess(const DesktopProcess&) = delete;
  DesktopProcess& operator=(const DesktopProcess&) = delete;

  // The program's process id; -1 when it did not start.
  pid_t pid() const { return pid_; }
  // The control port as printed; empty when the program did not get there.
  const std::string& port() const { return port_; }
  // The program's exit status (-1 when it did not exit normally).
  int wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    exited_ = true;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  std::string port_;
  bool exited_ = false;
};

}  // namespace test_support
