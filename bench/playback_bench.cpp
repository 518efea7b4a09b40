// The real-time player and the take writer.
//
// AudioRender: the renderer of the output callback on the 64-track session
// of mix_bench (stereo tracks with an equaliser and a compressor each; 10 s
// of material, looped), 512-frame device buffers at 48 kHz, 8 workers.
// Reports the 50th and 99th percentile of one buffer's render time as a
// fraction of the buffer's duration (goal: p99 below 0.25) and the
// allocations per buffer in steady state, on every thread (goal: 0).
//
// TakeWriter: 64 mono takes of a 64-channel input at 48 kHz fed through the
// fake device layer at `speed` times real time; reports the lost input
// (goal: none at 10x and more) and x_realtime = seconds recorded per second
// of wall time, from the start of the recording until stop returned.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "common/realtime.hpp"
#include "mix/pool.hpp"
#include "model/session.hpp"
#include "playback/fake_devices.hpp"
#include "playback/player.hpp"
#include "playback/recorder.hpp"
#include "support/tone_tracks.hpp"

namespace playback_bench {

std::atomic<bool> counting{false};
std::atomic<std::uint64_t> allocations{0};

}  // namespace playback_bench

namespace playback_bench {

[[gnu::noinline]] void* counted_alloc(std::size_t size) {
  if (counting.load(std::memory_order_relaxed)) allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
[[gnu::noinline]] void counted_free(void* p) noexcept { std::free(p); }

}  // namespace playback_bench

void* operator new(std::size_t size) { return playback_bench::counted_alloc(size); }
void* operator new[](std::size_t size) { return playback_bench::counted_alloc(size); }
void operator delete(void* p) noexcept { playback_bench::counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { playback_bench::counted_free(p); }
void operator delete[](void* p) noexcept { playback_bench::counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { playback_bench::counted_free(p); }

namespace playback_bench {

using namespace dravelin;
using namespace dravelin::playback;

constexpr std::size_t kTracks = 64;
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = std::size_t(kRate) * 10;
constexpr std::size_t kBuffer = 512;

SharedSession make_session() {
  model::Session session = new_session("bench", kRate);
  session.edit.click = false;
  std::vector<model::SharedAudio> sources;
  for (std::size_t t = 0; t < kTracks; ++t)
    sources.push_back(model::share_audio(bench_support::track_signal(t, kFrames, kRate)));
  bench_support::add_tone_tracks(session, sources, kFrames, bench_support::Inserts::Defaults);
  return std::make_shared<const model::Session>(std::move(session));
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  const std::size_t i = std::min(v.size() - 1, std::size_t(std::ceil(p * double(v.size()))) - 1);
  return v[i];
}

void BM_AudioRender(benchmark::State& state) {
  mix::set_worker_count(8);
  static const SharedSession session = make_session();
  auto [sender, receiver] = make_channel<AudioCommand, false>(64);
  auto [isender, ireceiver] = make_channel<InstanceList, false>(16);
  auto status = std::make_shared<PlaybackStatus>();
  AudioRender render(std::move(receiver), std::move(isender), status, session, double(kRate));
  AudioCommand set = command::SetSession{{}, session};
  sender.send(set);
  AudioCommand play = command::Play{std::nullopt, true, 0, std::int64_t(kFrames), 0};
  sender.send(play);
  std::vector<float> out(2 * kBuffer);
  realtime::set_marked(true);
  // Warm up: the render state builds its tracks, the meters appear.
  for (int i = 0; i < 200; ++i) render.render(out.data(), out.size(), 2);

  const double buffer_seconds = double(kBuffer) / kRate;
  std::vector<double> fractions;
  fractions.reserve(1 << 20);
  allocations.store(0);
  counting.store(true);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    render.render(out.data(), out.size(), 2);
    const auto t1 = std::chrono::steady_clock::now();
    if (fractions.size() < fractions.capacity())
      fractions.push_back(std::chrono::duration<double>(t1 - t0).count() / buffer_seconds);
    benchmark::DoNotOptimize(out.data());
  }
  counting.store(false);
  realtime::set_marked(false);
  state.counters["p50_of_buffer"] = percentile(fractions, 0.50);
  state.counters["p99_of_buffer"] = percentile(fractions, 0.99);
  state.counters["allocs_per_buffer"] =
      benchmark::Counter(double(allocations.load()) / double(std::max<std::size_t>(fractions.size(), 1)));
  state.counters["x_realtime"] =
      benchmark::Counter(double(kBuffer) / kRate, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AudioRender)->Unit(benchmark::kMicrosecond)->MinTime(5.0)->UseRealTime();

void BM_TakeWriter(benchmark::State& state) {
  const std::size_t speed = std::size_t(state.range(0));
  constexpr std::size_t kChannels = 64;
  constexpr std::size_t kSeconds = 20;
  constexpr std::size_t kChunk = 480;  // 10 ms of input per callback
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("playback_bench_" + std::to_string(::getpid()));
  std::vector<float> chunk(kChunk * kChannels);
  for (std::size_t i = 0; i < chunk.size(); ++i) chunk[i] = float(int(i % 2000) - 1000) / 1024.0f;
  const std::vector<std::byte> bytes(reinterpret_cast<const std::byte*>(chunk.data()),
                                     reinterpret_cast<const std::byte*>(chunk.data() + chunk.size()));
  double lost_ms = 0.0, recorded = 0.0, wall = 0.0;
  bool failed = false;
  for (auto _ : state) {
    std::filesystem::remove_all(dir);
    auto device = std::make_shared<FakeDevice>("bench in");
    device->defaults[Direction::Input] = DeviceConfig{kChannels, kRate, std::nullopt, SampleFormat::F32};
    FakeDeviceLayer layer;
    layer.list = {device};
    layer.defaults[Direction::Input] = device;
    auto opened = Recorder::open_input(AudioConfig{}, layer);
    if (!opened) {
      state.SkipWithError(opened.error().c_str());
      return;
    }
    std::vector<TakeRequest> requests;
    for (std::size_t t = 0; t < kChannels; ++t)
      requests.push_back(TakeRequest{{t}, t + 1, (dir / ("take-" + std::to_string(t) + ".wav")).string()});
    const auto t0 = std::chrono::steady_clock::now();
    if (auto started = (*opened)->start(std::move(requests)); !started) {
      state.SkipWithError(started.error().c_str());
      return;
    }
    // Callbacks of 10 ms of input each, `speed` of them per 10 ms of wall time.
    const std::size_t chunks = kSeconds * kRate / kChunk;
    const auto period = std::chrono::nanoseconds(10'000'000 / speed);
    for (std::size_t c = 0; c < chunks; ++c) {
      std::this_thread::sleep_until(t0 + period * c);
      device->streams.back()->pump(kChunk, bytes);
    }
    realtime::set_marked(false);
    lost_ms += double((*opened)->lost_ms());
    const RecordingOutcome outcome = (*opened)->stop();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    recorded += double(kSeconds);
    if (outcome.error) state.SetLabel(*outcome.error);
    failed = failed || outcome.error.has_value() || outcome.takes.size() != kChannels;
    opened->reset();
  }
  std::filesystem::remove_all(dir);
  state.counters["x_realtime"] = recorded / std::max(wall, 1e-9);
  state.counters["lost_ms"] = lost_ms;
  state.counters["failed"] = failed ? 1.0 : 0.0;
}
BENCHMARK(BM_TakeWriter)->Arg(10)->Arg(20)->Arg(40)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace playback_bench
