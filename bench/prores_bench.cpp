// ProRes decoding next to ffmpeg's on the same file:
//
// BM_ProResDecode1080pHq: every frame of a 1080p ProRes 422 HQ movie (30
// frames of a moving test pattern made by ffmpeg at the first run) read
// through the movie and decoded at the decoder's own depth (10 bits), against
// `ffmpeg -threads 1 -i x.mov -f null -` timed as a process. Goal: within 2x
// of ffmpeg's time.
//
// BM_ProResFrameRgba1080pHq: the same frames as the movie delivers them
// (8-bit decode and conversion to RGBA, no cache hits), for scale.
//
// Iteration time is ours; the counters give both times in milliseconds and
// their ratio. Without ffmpeg the benchmarks report that and skip.

#include "video/movie.hpp"
#include "video/prores/decode.hpp"

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

#include "support/bench_movie.hpp"
#include "support/child_run.hpp"

namespace {

namespace fs = std::filesystem;
namespace video = dravelin::video;

constexpr int kFrames = 30;

// The movie, made on first use; empty when ffmpeg could not make it.
const fs::path& movie_path() {
  static const bench_support::WorkDir dir("dravelin-prores-bench");
  static const fs::path path = [] {
    const fs::path p = dir.path / "hq1080.mov";
    const double t =
        bench_support::child_seconds({"ffmpeg", "-nostdin", "-y", "-f", "lavfi", "-i",
                                      "testsrc2=s=1920x1080:r=25:d=" + std::to_string(kFrames / 25.0), "-frames:v",
                                      std::to_string(kFrames), "-c:v", "prores_ks", "-profile:v", "3", p.string()});
    return t < 0 ? fs::path() : p;
  }();
  return path;
}

std::optional<video::Movie> open_movie(benchmark::State& state) {
  return bench_support::open_bench_movie(state, movie_path(), kFrames);
}

void report(benchmark::State& state, double ours) {
  double theirs = 0;
  for (int i = 0; i < 3; ++i) {
    const double t = bench_support::child_seconds(
        {"ffmpeg", "-nostdin", "-threads", "1", "-i", movie_path().string(), "-f", "null", "-"});
    if (t < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    theirs += t / 3;
  }
  const double n = double(state.iterations());
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["ffmpeg_ms"] = theirs * 1e3;
  state.counters["ratio"] = ours / n / theirs;
  state.SetItemsProcessed(std::int64_t(state.iterations()) * kFrames);
}

void BM_ProResDecode1080pHq(benchmark::State& state) {
  auto movie = open_movie(state);
  if (!movie) return;
  video::prores::ProResFrame frame;
  double ours = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t s = 0; s < kFrames; ++s) {
      auto bytes = movie->read_sample(s);
      if (!bytes || !video::prores::decode_frame_into(*bytes, {}, frame)) {
        state.SkipWithError("a frame does not decode");
        return;
      }
      benchmark::DoNotOptimize(frame.y.data());
    }
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ours += t;
    state.SetIterationTime(t);
  }
  report(state, ours);
}
BENCHMARK(BM_ProResDecode1080pHq)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ProResFrameRgba1080pHq(benchmark::State& state) {
  double ours = 0;
  for (auto _ : state) {
    auto movie = open_movie(state);  // fresh caches
    if (!movie) return;
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t n = 0; n < kFrames; ++n) {
      auto picture = movie->frame(n);
      if (!picture) {
        state.SkipWithError("a frame does not decode");
        return;
      }
      benchmark::DoNotOptimize((*picture)->rgba.data());
    }
    const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    ours += t;
    state.SetIterationTime(t);
  }
  report(state, ours);
}
BENCHMARK(BM_ProResFrameRgba1080pHq)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
