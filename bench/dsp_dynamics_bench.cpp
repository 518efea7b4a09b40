// Each built-in dynamics, saturation, utility, generator and dither effect
// on a stereo 48 kHz signal in 256-sample blocks. The "rt_factor" counter is
// seconds of audio processed per second: the goal is at least 200 per
// instance on one core.

#include "dsp/channel_strip.hpp"
#include "dsp/deesser.hpp"
#include "dsp/dither.hpp"
#include "dsp/dynamics.hpp"
#include "dsp/generator.hpp"
#include "dsp/maximizer.hpp"
#include "dsp/saturation.hpp"
#include "dsp/time_shift.hpp"
#include "dsp/utility.hpp"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <numbers>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace dravelin::dsp;

// Runs a table of effects, each with its own parameter list, through one templated benchmark body.
// Static initialisation calls register_all, which hands the library one closure per table row; the
// library later runs the closure, which enters run_effect for that row's effect type. There a new
// effect gets its parameters, is prepared, and then processes successive blocks of a looping test
// signal in place.
constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;
constexpr std::size_t kChannels = 2;

// One second of programme-like material: two tones, a sibilant band and
// noise, with a level that swells between -30 and -3 dBFS so that the
// dynamics keep working.
std::vector<std::vector<float>> source_signal() {
  std::vector<std::vector<float>> s(kChannels, std::vector<float>(std::size_t(kRate)));
  Xorshift32 rng{2024};
  for (std::size_t i = 0; i < s[0].size(); ++i) {
    const double t = double(i) / kRate;
    // The sine makes two cycles a second, so the gain peaks at -3 dB (factor 0.71) at 0.125 s and
    // bottoms at -30 dB (factor 0.032) at 0.375 s.
    const double swell = std::pow(10.0, (-16.5 + 13.5 * std::sin(2 * std::numbers::pi * 2 * t)) / 20.0);
    const double tones = 0.6 * std::sin(2 * std::numbers::pi * 110 * t) +
                         0.3 * std::sin(2 * std::numbers::pi * 1700 * t) +
                         0.2 * std::sin(2 * std::numbers::pi * 7000 * t);
    // The tones match in both channels but the noise is drawn for each, so left and right differ.
    for (std::size_t c = 0; c < kChannels; ++c) s[c][i] = float(swell * (tones + 0.1 * rng.uniform()));
  }
  return s;
}

using Settings = std::vector<std::pair<std::string, float>>;

template <class T>
void run_effect(benchmark::State& state, Settings settings) {
  // Each effect type has its own copy, built on its first run before timing starts and reused by
  // later runs.
  static const auto source = source_signal();
  T effect;
  for (const auto& [id, v] : settings) effect.set_param(id, v);
  effect.prepare(kBlock, kChannels, kRate);
  std::vector<std::vector<float>> block(kChannels, std::vector<float>(kBlock));
  std::size_t pos = 0;
  for (auto _ : state) {
    for (std::size_t c = 0; c < kChannels; ++c)
      std::copy_n(source[c].begin() + std::ptrdiff_t(pos), kBlock, block[c].begin());
    // The remainder by 47744 keeps pos + kBlock below 48000, so the copy stays inside the signal.
    // The first pass ends with the block at 47616; the next position, 47872, wraps to 128, so the
    // second pass splits the signal at other points.
    pos = (pos + kBlock) % (source[0].size() - kBlock);
    effect.process(block, kBlock);
    benchmark::DoNotOptimize(block[0].data());
    benchmark::ClobberMemory();
  }
  // One iteration is 256 / 48000 s, about 5.33 ms of audio, so a factor of 200 allows about 27
  // microseconds per block, copying included.
  state.counters["rt_factor"] =
      benchmark::Counter(double(state.iterations()) * double(kBlock) / double(kRate), benchmark::Counter::kIsRate);
}

void register_all() {
  struct Entry {
    const char* name;
    void (*fn)(benchmark::State&, Settings);
    Settings settings;
  };
  const std::vector<Entry> entries = {
      {"compressor", run_effect<Compressor>, {}},
      {"compressor/sc_hpf+lookahead", run_effect<Compressor>, {{"sc_hpf_on", 1}, {"lookahead", 5}}},
      {"expander_gate", run_effect<ExpanderGate>, {{"threshold", -20}}},
      {"de_esser", run_effect<DeEsser>, {{"threshold", -40}}},
      {"maximizer", run_effect<Maximizer>, {{"threshold", -12}}},
      {"channel_strip/defaults", run_effect<ChannelStrip>, {}},
      {"channel_strip/all_on",
       run_effect<ChannelStrip>,
       {{"gate_on", 1}, {"comp_on", 1}, {"hpf_on", 1}, {"low_gain", 3}, {"mid_gain", -4}, {"high_gain", 2}}},
      {"saturator", run_effect<Saturator>, {{"bias", 30}, {"tone", 8000}}},
      {"lofi", run_effect<LoFi>, {{"noise", 20}}},
      {"rectifier", run_effect<Rectifier>, {}},
      {"time_shift", run_effect<TimeShift>, {{"delay_ms", 12.5f}}},
      {"gain", run_effect<Gain>, {{"gain", -6}}},
      {"trim", run_effect<Trim>, {{"gain", -3}, {"invert", 1}}},
      {"invert", run_effect<Invert>, {}},
      {"dc_offset_removal", run_effect<DcOffsetRemoval>, {}},
      {"signal_generator/sine", run_effect<SignalGenerator>, {}},
      {"signal_generator/pink", run_effect<SignalGenerator>, {{"waveform", 5}}},
      {"dither/shaped", run_effect<Dither>, {{"noise_shaping", 1}}},
  };
  for (const auto& e : entries) {
    // The closure owns copies of the function pointer and the settings, because entries is
    // destroyed when register_all returns and the benchmark runs after that.
    benchmark::RegisterBenchmark(e.name, [fn = e.fn, s = e.settings](benchmark::State& st) { fn(st, s); });
  }
}

// The comma expression turns the void call into an int initialiser, which makes the registration
// run during static initialisation.
const int kRegistered = (register_all(), 0);

}  // namespace
