// The desktop program's sliced bounce against the engine's whole run of the
// same job: 8 stereo tracks of 20 s at 48 kHz with an equaliser and a
// compressor each, written as a 24-bit WAV. The sliced run calls
// `bounce::step` with a 30 ms deadline on the real clock until the job ends,
// as the frame loop does; its cost over the whole run is the clock reads and
// the slice boundaries. x_realtime = seconds of session per second.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <variant>
#include <vector>

#include "engine/engine.hpp"
#include "io/bounce.hpp"
#include "temp_dir.hpp"
#include "ui/dialogs/bounce.hpp"

#include "support/tone_tracks.hpp"

namespace editors_bench_bounce {

using namespace dravelin;
using json = nlohmann::json;

constexpr std::size_t kTracks = 8;
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = std::size_t(kRate) * 20;

engine::Engine& bounce_engine() {
  static engine::Engine e = [] {
    engine::Engine made;
    model::Session& s = made.session_mut();
    s.sample_rate = kRate;
    std::vector<model::SharedAudio> sources;
    for (std::size_t t = 0; t < kTracks; ++t)
      sources.push_back(model::share_audio(bench_support::track_signal(t, kFrames, kRate)));
    bench_support::add_tone_tracks(s, sources, kFrames, bench_support::Inserts::Defaults);
    s.edit.selection = {0, std::int64_t(kFrames)};
    return made;
  }();
  return e;
}

const test_support::TempDir& out_dir() {
  static const test_support::TempDir dir{"editors-bench-bounce"};
  return dir;
}

json bounce_params() {
  return json{{"path", (out_dir().path / "mix.wav").string()}, {"format", "wav"}, {"bit_depth", "24"}};
}

void rate(benchmark::State& state) {
  state.counters["x_realtime"] =
      benchmark::Counter(double(kFrames) / kRate * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BounceWholeRun(benchmark::State& state) {
  engine::Engine& e = bounce_engine();
  for (auto _ : state) {
    auto job = io::bounce::prepare(e, bounce_params());
    if (!job) {
      state.SkipWithError(job.error().display().c_str());
      return;
    }
    auto stats = io::bounce::run(std::move(*job));
    if (!stats) {
      state.SkipWithError(stats.error().display().c_str());
      return;
    }
    benchmark::DoNotOptimize(stats->bytes);
  }
  rate(state);
}
BENCHMARK(BM_BounceWholeRun)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BounceSliced(benchmark::State& state) {
  engine::Engine& e = bounce_engine();
  const ui::bounce::Clock clock = [] { return std::chrono::steady_clock::now(); };
  std::int64_t slices = 0;
  for (auto _ : state) {
    auto job = io::bounce::prepare(e, bounce_params());
    if (!job) {
      state.SkipWithError(job.error().display().c_str());
      return;
    }
    ui::bounce::StepResult r = ui::bounce::StillRunning{};
    while (std::holds_alternative<ui::bounce::StillRunning>(r)) {
      r = ui::bounce::step(*job, clock() + ui::bounce::kSlice, clock);
      ++slices;
    }
    if (const auto* failed = std::get_if<engine::CommandError>(&r)) {
      state.SkipWithError(failed->display().c_str());
      return;
    }
    benchmark::DoNotOptimize(std::get<io::BounceStats>(r).bytes);
  }
  rate(state);
  state.counters["slices"] = benchmark::Counter(double(slices), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_BounceSliced)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace editors_bench_bounce
