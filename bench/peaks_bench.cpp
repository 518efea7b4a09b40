// Waveform peak pyramid: building it, and the per-pixel column queries of
// the waveform painter, whose cost should not grow with the zoom.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio_io/peaks.hpp"
#include "model/peaks_builder.hpp"

namespace {

using dravelin::audio_io::Peaks;

const std::vector<float>& signal() {
  static const std::vector<float> x = [] {
    std::vector<float> v(std::size_t(1) << 24);  // about 6 minutes at 48 kHz
    for (std::size_t i = 0; i < v.size(); ++i)
      v[i] = float(std::sin(double(i) * 0.01) * 0.5 + std::sin(double(i) * 0.37) * 0.1);
    return v;
  }();
  return x;
}

const Peaks& pyramid() {
  static const Peaks p = Peaks::build(signal());
  return p;
}

void BM_Build(benchmark::State& state) {
  const std::span<const float> x(signal().data(), std::size_t(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(Peaks::build(x));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Build)->Arg(1 << 16)->Arg(1 << 20)->Arg(1 << 24)->Unit(benchmark::kMillisecond);

// The block-wise builder an import feeds, in runs of 2^19 samples.
void BM_BuildInRuns(benchmark::State& state) {
  const std::span<const float> x(signal().data(), std::size_t(state.range(0)));
  constexpr std::size_t kRun = std::size_t(1) << 19;
  for (auto _ : state) {
    dravelin::model::PeaksBuilder b(x.size());
    for (std::size_t at = 0; at < x.size(); at += kRun) b.add(x.subspan(at, std::min(kRun, x.size() - at)));
    b.finish();
    benchmark::DoNotOptimize(b.take());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildInRuns)->Arg(1 << 24)->Unit(benchmark::kMillisecond);

// 1920 columns, each `range(0)` samples wide: from a few samples per pixel
// to the whole file on screen.
void BM_Columns(benchmark::State& state) {
  const double step = double(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(pyramid().columns(signal(), 1920, 0.5, step, step * 0.1));
  state.SetItemsProcessed(state.iterations() * 1920);
}
BENCHMARK(BM_Columns)->RangeMultiplier(16)->Range(4, 1 << 13)->Unit(benchmark::kMicrosecond);

void BM_ColumnsRms(benchmark::State& state) {
  const double step = double(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(pyramid().columns_rms(signal(), 1920, 0.5, step, step * 0.1));
  state.SetItemsProcessed(state.iterations() * 1920);
}
BENCHMARK(BM_ColumnsRms)->RangeMultiplier(16)->Range(4, 1 << 13)->Unit(benchmark::kMicrosecond);

}  // namespace
