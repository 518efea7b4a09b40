// WAV decoding and encoding throughput: 30 s of 48 kHz stereo, in every
// written sample format. Bytes processed are the bytes of the WAV file.

#include <benchmark/benchmark.h>

#include <cmath>

#include "audio_io/audio_io.hpp"
#include "audio_io/wav.hpp"

namespace {

using namespace dravelin::audio_io;

// 48000 * 30 gives 1,440,000 frames per channel. The x_realtime counters divide this by 48000
// again to get 30 s, so a change of rate has to be made there and in the buffer's rate too.
constexpr std::size_t kFrames = 48000 * 30;

// The buffer is built on the first call and kept, so the benchmarks share the same samples and pay
// for the sine loop once.
const AudioBuffer& signal() {
  static const AudioBuffer buf = [] {
    AudioBuffer b{std::vector<std::vector<float>>(2, std::vector<float>(kFrames)), 48000};
    for (std::size_t i = 0; i < kFrames; ++i) {
      // Peaks of 0.8 and 0.6 stay within -1 to 1, and the differing frequencies keep the two
      // channels from being identical.
      b.channels[0][i] = float(0.8 * std::sin(double(i) * 0.0573));
      b.channels[1][i] = float(0.6 * std::sin(double(i) * 0.0411 + 1.0));
    }
    return b;
  }();
  return buf;
}

// Only 16 and 24 are tested; 32 and any other argument fall through to Float32.
BitDepth depth_of(std::int64_t arg) {
  return arg == 16 ? BitDepth::Int16 : arg == 24 ? BitDepth::Int24 : BitDepth::Float32;
}

void BM_DecodeWav(benchmark::State& state) {
  // Encoding happens before the timed loop, so the figures cover decoding alone.
  const auto bytes = wav::encode(signal(), depth_of(state.range(0)), false);
  if (!bytes) {
    state.SkipWithError("encode failed");
    return;
  }
  for (auto _ : state) {
    auto d = decode(*bytes);
    benchmark::DoNotOptimize(d);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(bytes->size()));
  // kIsRate divides by elapsed time: 10 iterations in 0.5 s give 30 * 10 / 0.5 = 600 times real
  // time.
  state.counters["x_realtime"] =
      benchmark::Counter(double(kFrames) / 48000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeWav)->Arg(16)->Arg(24)->Arg(32)->Unit(benchmark::kMillisecond);

void BM_ProbeWav(benchmark::State& state) {
  const auto bytes = wav::encode(signal(), BitDepth::Int24, false);
  for (auto _ : state) {
    auto info = probe(*bytes);
    benchmark::DoNotOptimize(info);
  }
}
BENCHMARK(BM_ProbeWav);

void BM_EncodeWav(benchmark::State& state) {
  const BitDepth depth = depth_of(state.range(0));
  const bool dither = state.range(1) != 0;
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = wav::encode(signal(), depth, dither);
    // A failed encode sets 0, and the byte rate uses the size from the last iteration.
    size = bytes ? bytes->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(size));
  state.counters["x_realtime"] =
      benchmark::Counter(double(kFrames) / 48000.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_EncodeWav)
    ->Args({16, 0})
    ->Args({16, 1})
    ->Args({24, 0})
    ->Args({24, 1})
    ->Args({32, 0})
    ->Unit(benchmark::kMillisecond);

}  // namespace
