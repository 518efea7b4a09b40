// dravelin-cli as a user runs it, next to the tools people compare it with,
// each started as a child process in the same run:
//
// BM_InfoTwoHourWav: `info` of a two-hour stereo WAV (24-bit, 48 kHz, about
// 2 GiB) against `soxi` on the same file. Goals: within 3x of soxi's time,
// and under 30 MiB peak memory (the child's peak resident set, from wait4).
//
// BM_ConvertFiveMinutes: `convert --rate 44100` of a five-minute stereo WAV
// (24-bit, 48 kHz) against `sox` at its default quality. Goal: within 1.5x.
//
// BM_ImportOneHourMovie: `run --cmd file.import_video` of a one-hour movie
// (320x180 H.264 at 25 fps with stereo AAC sound, about 67 MB, made by
// ffmpeg at the first run in about two minutes), the whole process: its wall
// time and peak memory. The file is mapped, so its size adds at most the
// pages the sound decoder touches; the rest is the decoded sound.
//
// The files are made in a temporary folder at the first run and removed at
// exit. Iteration time is dravelin-cli's wall time; the counters give both
// programs' times in milliseconds, their ratio and dravelin-cli's peak
// memory, and for scale the time and peak memory of `dravelin-cli
// --version` (loading the program and its libraries). Without sox installed
// the benchmarks report that and skip.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

#include "support/child_run.hpp"
#include "support/wav24.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kRate = 48000;
constexpr std::uint16_t kChannels = 2;

using bench_support::ChildRun;
using bench_support::run_child;

bool have_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  if (path == nullptr) return false;
  std::string dirs(path);
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t colon = std::min(dirs.find(':', start), dirs.size());
    const std::string d = dirs.substr(start, colon - start);
    if (!d.empty() && ::access((fs::path(d) / name).c_str(), X_OK) == 0) return true;
    start = colon + 1;
  }
  return false;
}

// A 24-bit stereo WAV of `seconds` seconds: two tones.
bool write_wav(const fs::path& path, std::uint32_t seconds) {
  return bench_support::write_wav24(path, kChannels, kRate, std::uint64_t(kRate) * seconds,
                                    [](std::uint64_t frame, std::uint16_t ch) {
                                      const double t = double(frame) / kRate;
                                      const double f = ch == 0 ? 440.0 : 661.0;
                                      return std::int32_t(std::lround(0.5 * std::sin(2.0 * M_PI * f * t) * 8388607.0));
                                    });
}

// The temporary folder of the run, removed at exit.

const fs::path& work_dir() {
  static const bench_support::WorkDir dir("dravelin-cli-bench");
  return dir.path;
}

// The WAV of that length in the run's folder, made on first use.
fs::path source(std::uint32_t seconds) {
  const fs::path path = work_dir() / ("source-" + std::to_string(seconds) + ".wav");
  if (!fs::exists(path) && !write_wav(path, seconds)) return {};
  return path;
}

void compare(benchmark::State& state, const std::string& theirs_name, const std::vector<std::string>& ours_argv,
             const std::vector<std::string>& theirs_argv) {
  if (!have_program(theirs_argv.front())) {
    state.SkipWithError((theirs_argv.front() + " is not installed").c_str());
    return;
  }
  double ours = 0, theirs = 0, start = 0, peak = 0, start_peak = 0;
  for (auto _ : state) {
    const ChildRun a = run_child(ours_argv);
    const ChildRun b = run_child(theirs_argv);
    // The program's start and end alone, for scale: it loads its libraries
    // and prints two lines.
    const ChildRun c = run_child({DRAVELIN_CLI, "--version"});
    if (!a.ok || !b.ok || !c.ok) {
      state.SkipWithError(!b.ok ? (theirs_name + " failed").c_str() : "dravelin-cli failed");
      return;
    }
    ours += a.seconds;
    theirs += b.seconds;
    start += c.seconds;
    peak = std::max(peak, a.peak_mib);
    start_peak = std::max(start_peak, c.peak_mib);
    state.SetIterationTime(a.seconds);
  }
  const double n = double(state.iterations());
  state.counters["dravelin_ms"] = ours / n * 1e3;
  state.counters[theirs_name + "_ms"] = theirs / n * 1e3;
  state.counters["ratio"] = ours / theirs;
  state.counters["peak_MiB"] = peak;
  state.counters["version_ms"] = start / n * 1e3;
  state.counters["version_peak_MiB"] = start_peak;
}

void BM_InfoTwoHourWav(benchmark::State& state) {
  const fs::path wav = source(2 * 3600);
  if (wav.empty()) {
    state.SkipWithError("cannot write the two-hour WAV");
    return;
  }
  compare(state, "soxi", {DRAVELIN_CLI, "info", wav.string()}, {"soxi", wav.string()});
}
BENCHMARK(BM_InfoTwoHourWav)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_ConvertFiveMinutes(benchmark::State& state) {
  const fs::path wav = source(5 * 60);
  if (wav.empty()) {
    state.SkipWithError("cannot write the five-minute WAV");
    return;
  }
  const std::string ours = (work_dir() / "ours-44100.wav").string();
  const std::string theirs = (work_dir() / "sox-44100.wav").string();
  compare(state, "sox", {DRAVELIN_CLI, "convert", wav.string(), ours, "--rate", "44100"},
          {"sox", wav.string(), theirs, "rate", "44100"});
}
BENCHMARK(BM_ConvertFiveMinutes)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

// The one-hour movie in the run's folder, made on first use; empty when
// ffmpeg could not make it.
fs::path hour_movie() {
  static const fs::path path = [] {
    const fs::path p = work_dir() / "hour.mp4";
    // clang-format off
    const ChildRun made = run_child({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=3600",
                                     "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=3600", "-c:v",
                                     "libx264", "-preset", "ultrafast", "-b:v", "100k", "-c:a", "aac", "-b:a", "48k",
                                     "-ac", "2", "-shortest", p.string()});
    // clang-format on
    return made.ok ? p : fs::path();
  }();
  return path;
}

void BM_ImportOneHourMovie(benchmark::State& state) {
  if (!have_program("ffmpeg")) {
    state.SkipWithError("ffmpeg is not installed");
    return;
  }
  const fs::path movie = hour_movie();
  if (movie.empty()) {
    state.SkipWithError("ffmpeg could not make the movie");
    return;
  }
  double total = 0, peak = 0;
  for (auto _ : state) {
    const ChildRun r =
        run_child({DRAVELIN_CLI, "run", "--cmd", "file.import_video={\"path\":\"" + movie.string() + "\"}"});
    if (!r.ok) {
      state.SkipWithError("dravelin-cli failed");
      return;
    }
    total += r.seconds;
    peak = std::max(peak, r.peak_mib);
    state.SetIterationTime(r.seconds);
  }
  state.counters["dravelin_ms"] = total / double(state.iterations()) * 1e3;
  state.counters["peak_MiB"] = peak;
  state.counters["file_MiB"] = double(fs::file_size(movie)) / (1024.0 * 1024.0);
}
BENCHMARK(BM_ImportOneHourMovie)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
