#pragma once
// Runs programs the way a shell would and collects what they print: the
// built dravelin-cli, and the independent audio tools the tests compare with.

#include <gtest/gtest.h>

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace e2e {

struct Outcome {
  int status = -1;  // exit status; -1 when the process did not exit normally
  int signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;  // standard output
  std::string err;  // standard error

  std::vector<std::string> out_lines() const;
  std::vector<std::string> err_lines() const;
};

struct RunOptions {
  std::filesystem::path cwd;  // the working folder; the test's own when empty
  std::string input;          // standard input
  // Standard output is a pipe whose reading end is closed before the program
  // starts (a reader that went away), or no open file at all.
  bool reader_gone = false;
  bool stdout_closed = false;
};

// Runs `program` (a path, or a name looked up in PATH) with the arguments.
// SIGPIPE has its default action in the child, as in a shell.
Outcome run_program(const std::string& program, const std::vector<std::string>& args, const RunOptions& options = {});

// Runs the built dravelin-cli.
Outcome cli(const std::vector<std::string>& args, const RunOptions& options = {});

// Starts the built dravelin-cli without waiting for it, its output thrown
// away (its standard error written to `errors` when given); the process id,
// or -1. `wait_for` waits for it to end.
pid_t start_cli(const std::vector<std::string>& args, const std::filesystem::path& errors = {});
// The wait status of a process started so, once it has ended.
int wait_for(pid_t pid);
// Whether it has not ended yet (it is left to be waited for).
bool running(pid_t pid);

// Whether a program of that name is found in PATH.
bool have_tool(const std::string& name);

std::string read_text(const std::filesystem::path& path);

// The bytes of a 16-bit WAV file whose channels all hold `frames` samples of
// the constant `value`.
std::string constant_wav(std::uint32_t sample_rate, std::size_t channels, std::size_t frames, float value);

void write_text(const std::filesystem::path& path, const std::string& text);

// A fresh folder for one test, removed afterwards.
class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::filesystem::path dir;
};

}  // namespace e2e
