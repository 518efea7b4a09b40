#pragma once
// What the command-line program shows while a long job (a bounce, a
// conversion) runs: on a terminal, one progress line that updates in place
// (percent, position, speed against real time, time left), as ffmpeg and sox
// show theirs; and, when the job is interrupted, what became of its output.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "automation/cli.hpp"
#include "common/progress.hpp"

namespace dravelin::automation {

// The progress line's text: `done` of `total` frames at `rate` after
// `elapsed` seconds, as " 42%  0:25 / 1:00  12.3x real time  0:02 left".
std::string progress_text(std::uint64_t done, std::uint64_t total, std::uint32_t rate, double elapsed);

// Whether the run shows progress: standard error is a terminal and the
// arguments do not hold --quiet.
bool shows_progress(Args args);

// One long job writing `target`, while the object lives: the interrupt line
// ("interrupted: `{target}` was left as it was", or "interrupted: no file was
// written" when there was none), and with `show` the progress line of what
// the job reports, wiped when the object goes.
class LongJob {
 public:
  LongJob(std::string_view target, bool show, std::FILE* err = stderr);
  ~LongJob();
  LongJob(const LongJob&) = delete;
  LongJob& operator=(const LongJob&) = delete;

  // The job's own report, for work that does not go through progress::report.
  void update(std::uint64_t done, std::uint64_t total, std::uint32_t rate);

 private:
  std::FILE* err_;
  bool show_;
  bool shown_ = false;
  std::chrono::steady_clock::time_point start_;
  std::optional<std::chrono::steady_clock::time_point> last_;
  std::optional<progress::Listen> listen_;
};

}  // namespace dravelin::automation
