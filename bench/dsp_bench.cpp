// Built-in processors on a stereo 48 kHz signal in blocks of 256 frames.
// The counter "rtf" is the real-time factor: seconds of audio processed per
// second of one core (the goal is at least 200 for every instance).
//
// Each processor runs in three settings: its defaults; "busy", with every
// continuous parameter at 70 % of its range and every toggle on, so that
// filters and stages are active; and "moving", busy with one continuous
// parameter changed every block, so that smoothing and redesign never rest.

#include "dsp/catalog.hpp"
#include "dsp/factory.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace dravelin::dsp;

constexpr std::size_t kBlock = 256;
constexpr float kRate = 48000.0f;
constexpr std::size_t kBlocksPerIteration = 64;

enum class Setting { Defaults, Busy, Moving };

void make_busy(Processor& p) {
  for (const ParamInfo& param : p.info().params) {
    const float v = param.stepped() ? param.max : param.min + 0.7f * (param.max - param.min);
    p.set_param(param.id, v);
  }
}

const ParamInfo* first_continuous(const PluginInfo& info) {
  for (const ParamInfo& param : info.params)
    if (!param.stepped()) return &param;
  return nullptr;
}

void run_processor(benchmark::State& state, std::string id, Setting setting) {
  ProcessorPtr p = create(id);
  if (setting != Setting::Defaults) make_busy(*p);
  p->prepare(kBlock, 2, kRate);

  std::vector<std::vector<float>> signal(2, std::vector<float>(kBlock * kBlocksPerIteration));
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> noise(-0.1f, 0.1f);
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < signal[c].size(); ++i)
      signal[c][i] = 0.5f * std::sin(2.0f * 3.14159265f * 440.0f * float(i) / kRate + float(c)) + noise(rng);
  std::vector<std::vector<float>> block(2, std::vector<float>(kBlock));

  const ParamInfo* moving = setting == Setting::Moving ? first_continuous(p->info()) : nullptr;
  std::size_t tick = 0;
  for (auto _ : state) {
    for (std::size_t b = 0; b < kBlocksPerIteration; ++b) {
      for (std::size_t c = 0; c < 2; ++c)
        std::copy_n(signal[c].begin() + std::ptrdiff_t(b * kBlock), kBlock, block[c].begin());
      if (moving) {
        const float t = (++tick % 2) ? 0.3f : 0.8f;
        p->set_param(moving->id, moving->min + t * (moving->max - moving->min));
      }
      p->process(block, kBlock);
      benchmark::DoNotOptimize(block[0].data());
      benchmark::DoNotOptimize(block[1].data());
    }
  }
  const double audio_seconds = double(kBlock * kBlocksPerIteration) / kRate;
  state.counters["rtf"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsIterationInvariantRate);
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kBlock * kBlocksPerIteration));
}

const bool registered = [] {
  for (const PluginInfo& info : plugins()) {
    if (info.is_instrument || !create(info.id)) continue;
    benchmark::RegisterBenchmark((info.id + "/defaults").c_str(), run_processor, info.id, Setting::Defaults);
    benchmark::RegisterBenchmark((info.id + "/busy").c_str(), run_processor, info.id, Setting::Busy);
    benchmark::RegisterBenchmark((info.id + "/moving").c_str(), run_processor, info.id, Setting::Moving);
  }
  return true;
}();

}  // namespace
