#pragma once
// Where the command-line program reports: results on one stream, messages on
// another. A write that fails (a closed pipe, a full disk) is ignored, so
// that the work after it still runs and the exit status tells only of the
// work itself.

#include <cstdio>
#include <string_view>

#include "common/result_stream.hpp"

namespace dravelin::automation {

// Exit statuses of the command-line program: nothing else is produced.
inline constexpr int kSuccess = 0;
inline constexpr int kFailure = 1;

// The program's own prefix of failure messages.
inline constexpr std::string_view kProgramName = "dravelin-cli";

class Console {
 public:
  // The results' stream (standard output, or the descriptor kept for the
  // results) and standard error by default; tests pass streams of their own.
  explicit Console(std::FILE* out = result_stream::results(), std::FILE* err = stderr) noexcept
      : out_(out), err_(err) {}

  // The result stream, for output that is not written line by line (the
  // MCP server's replies).
  std::FILE* out() const noexcept { return out_; }

  // The text and a newline on the result stream, written whole under the
  // stream's lock and flushed.
  void outln(std::string_view text) const noexcept;
  // The text and a newline on the message stream, as it is.
  void errln(std::string_view text) const noexcept;
  // "dravelin-cli: {message}" on the message stream; gives `kFailure`.
  int fail(std::string_view message) const noexcept;
  // "dravelin-cli: {subject}: {message}", written without allocating (it
  // also reports running out of memory); gives `kFailure`.
  int fail(std::string_view subject, std::string_view message) const noexcept;

 private:
  std::FILE* out_;
  std::FILE* err_;
};

// A progress line is being shown on `stream` (a long job's, updated in
// place), or no longer (nullptr): the next line the console writes, on
// either stream, wipes it first.
void set_progress_line(std::FILE* stream) noexcept;
// Wipes the progress line, if one is shown.
void wipe_progress_line() noexcept;

// Makes the process safe to write to standard output whatever it is
// connected to: a reader that went away (a pipe to `head`) no longer ends
// the process with a signal, and a standard stream that was closed at start
// is pointed at the null device so that no file the program opens later
// takes its number and receives its output.
void prepare_standard_streams() noexcept;

}  // namespace dravelin::automation
