// Real-time factors of the built-in instruments at 32 voices (as many as
// each can sound) and of the room and plate reverbs: 48 kHz stereo in
// blocks of 256 frames. "rt_factor" is seconds of audio rendered per second
// of CPU time; 1.0 is exactly real time for one instance.

#include "dsp/drum_synth.hpp"
#include "dsp/reverb.hpp"
#include "dsp/sampler.hpp"
#include "dsp/synth.hpp"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

namespace {

using namespace dravelin::dsp;

// Times how fast instruments and reverbs render one block per iteration. Each instrument benchmark
// sets parameters, prepares the instrument and starts notes, then calls process on the same
// buffers over and over; the drums also get new notes inside the timed loop. The two reverbs share
// one body, which feeds them looping noise instead of notes. All of them finish in set_counters,
// which needs the final iteration count and so has to come after the loop.
constexpr float kRate = 48000.0f;
constexpr std::size_t kBlock = 256;
constexpr std::size_t kChannels = 2;
constexpr int kNotes = 32;

// The voice count is whatever the caller read after the last block, not an average over the run.
// At 5.33 ms of audio per iteration, a block rendered in 1 ms gives a factor of about 5.3.
void set_counters(benchmark::State& state, std::size_t voices) {
  state.counters["rt_factor"] =
      benchmark::Counter(double(state.iterations()) * double(kBlock) / double(kRate), benchmark::Counter::kIsRate);
  state.counters["voices"] = double(voices);
}

// The notes start once, before timing, and get no note-off; with the sustain at 100 they are meant
// to hold their level however many iterations the library picks.
void BM_SubtractiveSynth(benchmark::State& state) {
  SubtractiveSynth synth;
  synth.set_param("amp_sustain", 100.0f);
  synth.set_param("resonance", 60.0f);
  synth.prepare(kBlock, kChannels, kRate);
  // 32 held notes: the synth sounds 16 voices and steals for the rest.
  for (int i = 0; i < kNotes; ++i) synth.note_on(std::size_t(i), std::uint8_t(36 + i), 100);
  std::vector<std::vector<float>> buf(kChannels, std::vector<float>(kBlock));
  for (auto _ : state) {
    synth.process(buf, kBlock);
    benchmark::DoNotOptimize(buf[0].data());
  }
  set_counters(state, synth.active_voices());
}
BENCHMARK(BM_SubtractiveSynth);

void BM_DrumSynth(benchmark::State& state) {
  DrumSynth drums;
  drums.set_param("cymbal_decay", 6000.0f);
  drums.set_param("tom_decay", 2000.0f);
  drums.set_param("kick_decay", 2000.0f);
  drums.set_param("open_hat_decay", 3000.0f);
  drums.prepare(kBlock, kChannels, kRate);
  // A mix of every kind, retriggered so that all voices keep sounding.
  const std::uint8_t keys[] = {36, 38, 39, 42, 46, 45, 49, 51};
  std::size_t block = 0;
  std::vector<std::vector<float>> buf(kChannels, std::vector<float>(kBlock));
  for (auto _ : state) {
    // Every fourth block, or about 21 ms of audio, eight notes start with ids 0, 8, up to 56. The
    // index uses block after its increment, so id 0 gets keys[1] in the first burst and keys[5] in
    // the next; eight consecutive indices modulo 8 still reach every key once per burst.
    if (block++ % 4 == 0)
      for (int i = 0; i < kNotes / 4; ++i) drums.note_on(std::size_t(i * 8), keys[(block + std::size_t(i)) % 8], 100);
    drums.process(buf, kBlock);
    benchmark::DoNotOptimize(buf[0].data());
  }
  set_counters(state, drums.active_voices());
}
BENCHMARK(BM_DrumSynth);

void BM_Sampler(benchmark::State& state) {
  Sampler sampler;
  sampler.set_param("loop_mode", 1.0f);
  sampler.prepare(kBlock, kChannels, kRate);
  // Ten seconds of stereo noise at 44.1 kHz, so every voice interpolates.
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  // channel() hands out views into ch, so ch must not be resized while a reader holds one.
  // frames() reads ch[0] unchecked, which is why the channels are assigned before the source goes
  // to the sampler.
  struct Source final : SampleSource {
    std::vector<std::vector<float>> ch;
    float sample_rate() const noexcept override { return 44100.0f; }
    std::size_t channel_count() const noexcept override { return ch.size(); }
    std::optional<std::span<const float>> channel(std::size_t i) const noexcept override {
      if (i >= ch.size()) return std::nullopt;
      return std::span<const float>(ch[i]);
    }
    std::size_t frames() const noexcept override { return ch[0].size(); }
  };
  auto src = std::make_shared<Source>();
  src->ch.assign(2, std::vector<float>(441000));
  for (auto& c : src->ch)
    for (auto& v : c) v = d(rng);
  sampler.set_sample(src);
  for (int i = 0; i < kNotes; ++i) sampler.note_on(std::size_t(i), std::uint8_t(40 + i), 100);
  std::vector<std::vector<float>> buf(kChannels, std::vector<float>(kBlock));
  for (auto _ : state) {
    sampler.process(buf, kBlock);
    benchmark::DoNotOptimize(buf[0].data());
  }
  set_counters(state, sampler.active_voices());
}
BENCHMARK(BM_Sampler);

// Takes ownership of the reverb, so each run starts with a new one and no tail is left from an
// earlier run. The fixed seed gives both reverbs the same input.
void reverb_bench(benchmark::State& state, std::unique_ptr<Reverb> reverb) {
  reverb->prepare(kBlock, kChannels, kRate);
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<std::vector<float>> input(kChannels, std::vector<float>(kBlock * 64));
  for (auto& c : input)
    for (auto& v : c) v = d(rng);
  std::vector<std::vector<float>> buf(kChannels, std::vector<float>(kBlock));
  std::size_t block = 0;
  for (auto _ : state) {
    // Cycles through the 64 prepared blocks, about 0.34 s of noise. Fresh input is copied in each
    // time because buf holds the reverb's output after process.
    const std::size_t at = (block++ % 64) * kBlock;
    for (std::size_t c = 0; c < kChannels; ++c)
      std::copy_n(input[c].begin() + std::ptrdiff_t(at), kBlock, buf[c].begin());
    reverb->process(buf, kBlock);
    benchmark::DoNotOptimize(buf[0].data());
  }
  // A reverb has no voices to count, so the counter is reported as 0.
  set_counters(state, 0);
}

void BM_RoomReverb(benchmark::State& state) { reverb_bench(state, Reverb::make_room()); }
void BM_PlateReverb(benchmark::State& state) { reverb_bench(state, Reverb::make_plate()); }
BENCHMARK(BM_RoomReverb);
BENCHMARK(BM_PlateReverb);

}  // namespace
