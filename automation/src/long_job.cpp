/*
 * Keeps one terminal line up to date while a long job runs, and sets the message for an
 * interruption. A `LongJob` lives as long as the job: its constructor picks the message and, when
 * asked to show, listens for progress; `update` limits the rate and writes the line; the
 * destructor stops listening, clears the message and wipes the line. `progress_text` works from
 * the counts, the rate and the elapsed time alone.
 */
#include "automation/long_job.hpp"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "automation/console.hpp"
#include "common/interrupt_cleanup.hpp"

namespace dravelin::automation {

namespace {

// The least time between two updates of the line.
constexpr double kUpdateSeconds = 0.25;

// Seconds as m:ss, or h:mm:ss from an hour on.
std::string clock_text(double seconds) {
  // The clamp comes before the cast, as a negative double has no defined unsigned value; 3725.9
  // gives `1:02:05`.
  const auto whole = static_cast<std::uint64_t>(std::max(0.0, std::floor(seconds)));
  if (whole >= 3600) return fmt::format("{}:{:02}:{:02}", whole / 3600, whole / 60 % 60, whole % 60);
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

}  // namespace

// With 441000 of 1764000 done at 44100 and 2 s elapsed, the text is ` 25%  0:10 / 0:40  5.0x real
// time  0:06 left`.
std::string progress_text(std::uint64_t done, std::uint64_t total, std::uint32_t rate, double elapsed) {
  // Keeps the percentage at 100 or less and `total - done` from wrapping around.
  done = std::min(done, total);
  const double fraction = total == 0 ? 1.0 : double(done) / double(total);
  const double position = rate == 0 ? 0.0 : double(done) / rate;
  const double length = rate == 0 ? 0.0 : double(total) / rate;
  std::string text = fmt::format("{:3}%  {} / {}", static_cast<int>(std::floor(fraction * 100.0)), clock_text(position),
                                 clock_text(length));
  if (elapsed > 0.0 && done > 0) {
    text += fmt::format("  {:.1f}x real time  {} left", position / elapsed,
                        clock_text(elapsed * double(total - done) / double(done)));
  }
  return text;
}

bool shows_progress(Args args) { return ::isatty(STDERR_FILENO) == 1 && !has_arg(args, "--quiet"); }

LongJob::LongJob(std::string_view target, bool show, std::FILE* err)
    : err_(err), show_(show), start_(std::chrono::steady_clock::now()) {
  struct stat st {};
  const std::string path(target);
  // The target is looked up once, here, so build this object before anything creates the file.
  interrupt_cleanup::set_interrupt_line(
      ::stat(path.c_str(), &st) == 0 ? fmt::format("{}: interrupted: `{}` was left as it was", kProgramName, target)
                                     : fmt::format("{}: interrupted: no file was written", kProgramName));
  if (show_)
    listen_.emplace([this](std::uint64_t done, std::uint64_t total, std::uint32_t rate) { update(done, total, rate); });
}

LongJob::~LongJob() {
  // The callback holds `this`, so it goes first.
  listen_.reset();
  interrupt_cleanup::set_interrupt_line({});
  // The line is wiped: what follows starts on a clean line.
  if (shown_) wipe_progress_line();
}

void LongJob::update(std::uint64_t done, std::uint64_t total, std::uint32_t rate) {
  if (!show_) return;
  const auto now = std::chrono::steady_clock::now();
  if (last_ && std::chrono::duration<double>(now - *last_).count() < kUpdateSeconds) return;
  last_ = now;
  const std::string text = progress_text(done, total, rate, std::chrono::duration<double>(now - start_).count());
  ::flockfile(err_);
  // `\r` returns to the start of the line and `\033[K` erases what a longer earlier text left; the
  // lock keeps this write and `set_progress_line` together.
  std::fprintf(err_, "\r%s\033[K", text.c_str());
  std::fflush(err_);
  set_progress_line(err_);
  ::funlockfile(err_);
  shown_ = true;
}

}  // namespace dravelin::automation
