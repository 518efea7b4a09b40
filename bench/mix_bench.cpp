// Mix bounce throughput: 64 stereo tracks of 60 s at 48 kHz bounced through
// the offline renderer (blocks of 1024) with an equaliser and a compressor on
// every track, at 1, 2, 4 and 8 workers. The same run weighs the plain mix
// (no inserts) against `sox -m` of the same material and against a
// per-sample reference mixer. x_realtime = seconds of session per second.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio_io/audio_io.hpp"
#include "audio_io/wav.hpp"
#include "mix/offline.hpp"
#include "mix/pool.hpp"
#include "model/session.hpp"
#include "tool_run.hpp"

#include "support/tone_tracks.hpp"

namespace {

using namespace dravelin;

constexpr std::size_t kTracks = 64;
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = std::size_t(kRate) * 60;
constexpr double kSeconds = double(kFrames) / kRate;


struct Material {
  std::vector<model::SharedAudio> sources;
  Material() {
    for (std::size_t t = 0; t < kTracks; ++t) sources.push_back(model::share_audio(bench_support::track_signal(t, kFrames, kRate)));
  }
};

const Material& material() {
  static const Material m;
  return m;
}

model::Session make_session(bool inserts) {
  model::Session session;
  session.sample_rate = kRate;
  bench_support::add_tone_tracks(session, material().sources, kFrames, inserts);
  return session;
}

const model::Session& session(bool inserts) {
  static const model::Session with = make_session(true);
  static const model::Session plain = make_session(false);
  return inserts ? with : plain;
}

void bounce(benchmark::State& state, bool inserts) {
  const model::Session& s = session(inserts);
  mix::set_worker_count(std::size_t(state.range(0)));
  for (auto _ : state) {
    mix::OfflineRender render(s, mix::OfflineRender::Kind::Main, 0, 0, std::int64_t(kFrames), 1024);
    std::size_t frames = 0;
    while (auto block = render.next(s)) frames += block->frames;
    benchmark::DoNotOptimize(frames);
  }
  mix::set_worker_count(0);
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_BounceEqCompressor(benchmark::State& state) { bounce(state, true); }
BENCHMARK(BM_BounceEqCompressor)->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kSecond)
    ->UseRealTime()->Iterations(1)->Repetitions(2)->ReportAggregatesOnly(false);

void BM_PlainMix(benchmark::State& state) { bounce(state, false); }
BENCHMARK(BM_PlainMix)->ArgName("workers")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->MinTime(2.0);

// Every frame: every track's sample added to the sum, one at a time.
void BM_ReferenceMixer(benchmark::State& state) {
  const auto& sources = material().sources;
  std::vector<float> left(kFrames), right(kFrames);
  for (auto _ : state) {
    for (std::size_t i = 0; i < kFrames; ++i) {
      float l = 0.0f, r = 0.0f;
      for (const auto& src : sources) {
        l += src->channels[0][i];
        r += src->channels[1][i];
      }
      left[i] = l;
      right[i] = r;
    }
    benchmark::DoNotOptimize(left.data());
    benchmark::DoNotOptimize(right.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ReferenceMixer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

using tool_run::find_tool;
using tool_run::run_quiet;

// The 64 sources as 32-bit float WAV files, written once.
struct SoxFiles {
  std::filesystem::path dir;
  std::vector<std::string> args;
  bool ok = true;
  SoxFiles() {
    dir = std::filesystem::temp_directory_path() / ("mix_bench." + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    args.push_back("-m");
    for (std::size_t t = 0; t < kTracks && ok; ++t) {
      const auto& src = *material().sources[t];
      const auto bytes = audio_io::wav::encode(src.to_buffer(), audio_io::BitDepth::Float32, false);
      if (!bytes) {
        ok = false;
        break;
      }
      const auto path = dir / ("t" + std::to_string(t) + ".wav");
      std::FILE* f = std::fopen(path.c_str(), "wb");
      ok = f && std::fwrite(bytes->data(), 1, bytes->size(), f) == bytes->size();
      if (f) std::fclose(f);
      args.insert(args.end(), {"-v", "1", path.string()});
    }
    args.insert(args.end(), {"-t", "f32", "/dev/null"});
  }
  ~SoxFiles() { std::filesystem::remove_all(dir); }
};

void BM_SoxMix(benchmark::State& state) {
  const auto sox = find_tool("sox");
  if (!sox) {
    state.SkipWithError("sox is not installed: no comparison with sox -m");
    return;
  }
  static SoxFiles files;
  if (!files.ok) {
    state.SkipWithError("could not write the sox input files");
    return;
  }
  for (auto _ : state)
    if (!run_quiet(*sox, files.args)) {
      state.SkipWithError("sox -m failed");
      return;
    }
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SoxMix)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace
