// Movie files, next to the tools people compare them with, in the same run:
//
// BM_OpenTwoHourMovie: `Movie::open` of a two-hour H.264 movie with AAC
// sound (16x16 pictures at 25 fps, 8 kHz mono: 180,000 video and about
// 56,000 sound samples) from its file, against `ffprobe -show_streams` of
// the same file started as a child process. Goal: at least as fast as
// ffprobe. The movie is made by ffmpeg in a temporary folder at the first
// run and removed at exit; without ffmpeg and ffprobe the benchmark reports
// that and skips. Iteration time is one open; the counters give ffprobe's
// best time of three runs, the open's mean time, both in milliseconds, and
// their ratio.

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tool_run.hpp"
#include "video/isobmff/demux.hpp"
#include "video/movie.hpp"

extern char** environ;

#include "support/child_run.hpp"

namespace {

namespace fs = std::filesystem;

// Wall time of one child process with its output sent to /dev/null, or
// nothing when it did not run or failed.
std::optional<double> time_child(const std::vector<std::string>& argv) {
  const bench_support::ChildRun run = bench_support::run_child(argv);
  if (!run.ok) return std::nullopt;
  return run.seconds;
}

struct LongMovie {
  fs::path dir;
  fs::path file;
  std::string ffprobe;
  bool ready = false;

  LongMovie() {
    const auto ffmpeg = dravelin::tool_run::find_tool("ffmpeg");
    const auto probe = dravelin::tool_run::find_tool("ffprobe");
    if (!ffmpeg || !probe) return;
    ffprobe = probe->string();
    dir = fs::temp_directory_path() / ("dravelin_video_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    file = dir / "two_hours.mp4";
    // clang-format off
    ready = dravelin::tool_run::run_tool(
                *ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=black:size=16x16:rate=25", "-f", "lavfi",
                          "-i", "anullsrc=r=8000:cl=mono", "-t", "7200", "-pix_fmt", "yuv420p", "-c:v", "libx264",
                          "-preset", "ultrafast", "-g", "250", "-c:a", "aac", "-b:a", "8k", file.string()})
                .has_value();
    // clang-format on
  }
  ~LongMovie() {
    std::error_code ec;
    if (!dir.empty()) fs::remove_all(dir, ec);
  }
};

const LongMovie& long_movie() {
  static const LongMovie m;
  return m;
}

void BM_OpenTwoHourMovie(benchmark::State& state) {
  const LongMovie& m = long_movie();
  if (!m.ready) {
    state.SkipWithError("ffmpeg and ffprobe are needed to make and probe the two-hour movie");
    return;
  }
  double probe_best = 1e9;
  for (int i = 0; i < 3; ++i) {
    const auto t = time_child({m.ffprobe, "-v", "error", "-show_streams", m.file.string()});
    if (!t) {
      state.SkipWithError("ffprobe failed on the two-hour movie");
      return;
    }
    probe_best = std::min(probe_best, *t);
  }
  double total = 0;
  std::uint64_t runs = 0;
  std::uint64_t frames = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto source = dravelin::video::FileSource::open(m.file);
    if (!source) {
      state.SkipWithError("the movie file did not open");
      return;
    }
    auto movie = dravelin::video::Movie::open(*source);
    if (!movie) {
      state.SkipWithError(movie.error().display().c_str());
      return;
    }
    frames = movie->frame_count;
    benchmark::DoNotOptimize(movie->duration);
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ++runs;
  }
  const double open_mean = total / double(runs == 0 ? 1 : runs);
  state.counters["frames"] = double(frames);
  state.counters["open_ms"] = open_mean * 1e3;
  state.counters["ffprobe_ms"] = probe_best * 1e3;
  state.counters["ratio"] = open_mean / probe_best;
}
BENCHMARK(BM_OpenTwoHourMovie)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
