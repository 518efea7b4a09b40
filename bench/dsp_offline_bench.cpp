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

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace {

using namespace dravelin::dsp;
using dravelin::model::ChannelFormat;

constexpr float kRate = 48000.0f;
constexpr std::size_t kFrames = 60 * 48000;

const offline::Channels& minute() {
  static const offline::Channels audio = [] {
    offline::Channels x(2, std::vector<float>(kFrames));
    std::uint32_t s = 1;
    for (std::size_t i = 0; i < kFrames; ++i) {
      const double t = double(i) / kRate;
      const int note = 57 + int(i / 12000) % 12;  // a new note every 250 ms
      const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
      const double env = std::exp(-4.0 * std::fmod(t, 0.25));
      const double v = env * (0.5 * std::sin(2 * std::numbers::pi * hz * t) + 0.2 * std::sin(4 * std::numbers::pi * hz * t));
      s ^= s << 13;
      s ^= s >> 17;
      s ^= s << 5;
      const float noise = 0.003f * (float(s >> 8) / 8388608.0f - 1.0f);
      x[0][i] = float(v) + noise;
      x[1][i] = float(0.8 * v) - noise;
    }
    return x;
  }();
  return audio;
}

void report(benchmark::State& state) {
  state.counters["rtf"] =
      benchmark::Counter(60.0 * double(state.iterations()), benchmark::Counter::kIsRate);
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
