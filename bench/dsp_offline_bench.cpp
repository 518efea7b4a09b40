// The offline processes on one minute of stereo audio at 48 kHz (a melody
// with harmonics over quiet noise, left and right slightly different). The
// counter "rtf" is the real-time factor: seconds of input processed per
// second of one core; the resampler, which spreads over the worker threads,
// is timed by the clock on the wall instead.

#include "dsp/loudness.hpp"
#include "dsp/offline/notes.hpp"
#include "dsp/offline/resample.hpp"
#include "dsp/offline/stretch.hpp"
#include "dsp/offline/transients.hpp"
#include "support/music.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace {

using namespace dravelin::dsp;
using dravelin::model::ChannelFormat;

constexpr float kRate = 48000.0f;
constexpr std::size_t kFrames = 60 * 48000;

const offline::Channels& minute() {
  static const offline::Channels audio = bench_support::stereo_notes(kFrames, kRate);
  return audio;
}

void report(benchmark::State& state) {
  state.counters["rtf"] = benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_TimeStretch(benchmark::State& state) {
  const double ratio = double(state.range(0)) / 100.0;
  for (auto _ : state) {
    auto out = offline::time_stretch(minute(), ratio, kRate);
    benchmark::DoNotOptimize(out);
  }
  report(state);
}
BENCHMARK(BM_TimeStretch)->Arg(50)->Arg(80)->Arg(125)->Arg(200)->Unit(benchmark::kMillisecond);

void BM_PitchShift(benchmark::State& state) {
  const float semitones = float(state.range(0));
  for (auto _ : state) {
    auto out = offline::pitch_shift(minute(), semitones, kRate);
    benchmark::DoNotOptimize(out);
  }
  report(state);
}
BENCHMARK(BM_PitchShift)->Arg(-5)->Arg(7)->Unit(benchmark::kMillisecond);

void BM_Resample(benchmark::State& state) {
  const auto& in = minute();
  for (auto _ : state) {
    auto out = offline::resample(in, 48000, 44100);
    benchmark::DoNotOptimize(out);
  }
  report(state);
}
BENCHMARK(BM_Resample)->Unit(benchmark::kMillisecond)->UseRealTime();

// Five minutes of stereo from 48 kHz to 44.1 kHz, the length of a song: the
// minute above five times over. The goal for `dravelin-cli convert --rate
// 44100` of such a file (which also decodes and encodes) is within 1.5 times
// the time of `sox in.wav -r 44100 out.wav`.
void BM_ResampleFiveMinutes(benchmark::State& state) {
  static const offline::Channels five = [] {
    offline::Channels x(2);
    for (std::size_t c = 0; c < 2; ++c)
      for (int m = 0; m < 5; ++m) x[c].insert(x[c].end(), minute()[c].begin(), minute()[c].end());
    return x;
  }();
  for (auto _ : state) {
    auto out = offline::resample(five, 48000, 44100);
    benchmark::DoNotOptimize(out);
  }
  state.counters["rtf"] = benchmark::Counter(300.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleFiveMinutes)->Unit(benchmark::kMillisecond)->UseRealTime();

// The minute, read as if at 44.1 kHz, converted to 48 kHz by the stream
// form in runs of 2^19 frames, as an import of a 44.1 kHz file converts it.
void BM_ResampleStreamUp(benchmark::State& state) {
  const auto& in = minute();
  constexpr std::size_t kRun = std::size_t(1) << 19;
  offline::Channels block(2), out;
  for (auto _ : state) {
    auto made = offline::StreamResampler::make(2, kFrames, 44100, 48000);
    for (std::size_t at = 0; at < kFrames; at += kRun) {
      const std::size_t n = std::min(kRun, kFrames - at);
      for (std::size_t c = 0; c < 2; ++c)
        block[c].assign(in[c].begin() + std::ptrdiff_t(at), in[c].begin() + std::ptrdiff_t(at + n));
      made->push(block, n, out);
      benchmark::DoNotOptimize(out);
    }
  }
  state.counters["rtf"] =
      benchmark::Counter(60.0 * 48000.0 / 44100.0 * double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_ResampleStreamUp)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LoudnessMeter(benchmark::State& state) {
  for (auto _ : state) {
    LoudnessMeter meter(2, kRate, ChannelFormat::Stereo);
    meter.push(minute(), kFrames);
    benchmark::DoNotOptimize(meter.integrated());
  }
  report(state);
}
BENCHMARK(BM_LoudnessMeter)->Unit(benchmark::kMillisecond);

void BM_DetectTransients(benchmark::State& state) {
  for (auto _ : state) {
    auto out = offline::detect_transients(minute(), kRate, 0.5f);
    benchmark::DoNotOptimize(out);
  }
  report(state);
}
BENCHMARK(BM_DetectTransients)->Unit(benchmark::kMillisecond);

void BM_AudioToNotes(benchmark::State& state) {
  for (auto _ : state) {
    auto out = offline::audio_to_notes(minute()[0], kRate);
    benchmark::DoNotOptimize(out);
  }
  report(state);
}
BENCHMARK(BM_AudioToNotes)->Unit(benchmark::kMillisecond);

}  // namespace
