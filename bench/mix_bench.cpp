// Mix bounce throughput: 64 stereo tracks of 60 s at 48 kHz, each at -36 dB,
// bounced through the offline renderer (blocks of 1024) with an equaliser and
// a compressor on every track, at 1, 2, 4 and 8 workers. BM_WorkerSpeedup
// renders it with 1 and with 8 workers in one iteration and reports both
// real-time factors, the speed-up (goal: at least 6) and whether the two
// renders gave the same samples bit for bit (identical = 1). The same run
// weighs the plain mix (no inserts) against `sox -m` of the same material
// and against a per-sample reference mixer, and the plain mix with fades,
// clip gain envelopes, pans and send levels moving (BM_AutomatedMix), and
// with a few tracks' levels and pans stepping between long flat stretches
// (BM_SteppedAutomationMix).
// x_realtime = seconds of session per second.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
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
    for (std::size_t t = 0; t < kTracks; ++t)
      sources.push_back(model::share_audio(bench_support::track_signal(t, kFrames, kRate)));
  }
};

// clang-format off
const Material& material() {
  static const Material m;
  return m;
}

model::Session make_session(bool inserts) {
  model::Session session;
  session.sample_rate = kRate;
  bench_support::add_tone_tracks(session, material().sources, kFrames,
                                inserts ? bench_support::Inserts::Defaults : bench_support::Inserts::None, -36.0f);
  return session;
}

const model::Session& session(bool inserts) {
  static const model::Session with = make_session(true);
  static const model::Session plain = make_session(false);
  return inserts ? with : plain;
}

// The main mix of `s` rendered whole per iteration, on state.range(0) workers.
void render_main(benchmark::State& state, const model::Session& s) {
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

void bounce(benchmark::State& state, bool inserts) { render_main(state, session(inserts)); }

void BM_BounceEqCompressor(benchmark::State& state) { bounce(state, true); }
BENCHMARK(BM_BounceEqCompressor)->ArgName("workers")->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Unit(benchmark::kSecond)
    ->UseRealTime()->Iterations(1)->Repetitions(2)->ReportAggregatesOnly(false);
// clang-format on

// One bounce of the session with `workers` workers: its seconds, and a hash
// of every sample's bits.
struct Timed {
  double seconds = 0;
  double cpu = 0;         // of every thread of the process
  double caller_cpu = 0;  // of the thread that pulls the blocks
  std::uint64_t hash = 0xcbf29ce484222325ull;
};

double cpu_seconds(int who) {
  rusage u{};
  ::getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

Timed timed_bounce(const model::Session& s, std::size_t workers) {
  mix::set_worker_count(workers);
  Timed t;
  const double cpu0 = cpu_seconds(RUSAGE_SELF);
  const double caller0 = cpu_seconds(RUSAGE_THREAD);
  const auto start = std::chrono::steady_clock::now();
  mix::OfflineRender render(s, mix::OfflineRender::Kind::Main, 0, 0, std::int64_t(kFrames), 1024);
  while (auto block = render.next(s)) {
    for (std::size_t c = 0; c < block->channel_count; ++c)
      for (std::size_t j = 0; j < block->frames; ++j) {
        std::uint32_t bits = 0;
        std::memcpy(&bits, &block->channels[c][j], 4);
        t.hash = (t.hash ^ bits) * 0x100000001b3ull;
      }
  }
  t.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  t.cpu = cpu_seconds(RUSAGE_SELF) - cpu0;
  t.caller_cpu = cpu_seconds(RUSAGE_THREAD) - caller0;
  mix::set_worker_count(0);
  return t;
}

void BM_WorkerSpeedup(benchmark::State& state) {
  const model::Session& s = session(true);
  double one = 0, eight = 0, cpu1 = 0, cpu8 = 0, caller8 = 0;
  bool identical = true;
  for (auto _ : state) {
    const Timed a = timed_bounce(s, 1);
    const Timed b = timed_bounce(s, 8);
    one += a.seconds;
    eight += b.seconds;
    cpu1 += a.cpu;
    cpu8 += b.cpu;
    caller8 += b.caller_cpu;
    identical = identical && a.hash == b.hash;
    state.SetIterationTime(a.seconds + b.seconds);
  }
  const double n = double(state.iterations());
  state.counters["x_realtime_1"] = kSeconds * n / one;
  state.counters["x_realtime_8"] = kSeconds * n / eight;
  state.counters["speedup_8"] = one / eight;
  state.counters["identical"] = identical ? 1 : 0;
  // Load-independent figures: the CPU seconds of both renders (what the
  // workers add), the calling thread's share of the 8-worker render, and
  // the speed-up 8 idle cores would allow: the one-worker work over the
  // larger of the calling thread's work and an eighth of all of it.
  state.counters["cpu_s_1"] = cpu1 / n;
  state.counters["cpu_s_8"] = cpu8 / n;
  state.counters["caller_cpu_s_8"] = caller8 / n;
  state.counters["speedup_bound_8"] = cpu1 / std::max(caller8, cpu8 / 8.0);
}
BENCHMARK(BM_WorkerSpeedup)->Unit(benchmark::kSecond)->UseManualTime()->Iterations(1)->Repetitions(3);

void BM_PlainMix(benchmark::State& state) { bounce(state, false); }
BENCHMARK(BM_PlainMix)->ArgName("workers")->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The plain mix with everything moving: every track plays its tone as 60
// clips of a second, each with 10 ms fades of another shape and a clip gain
// envelope over its whole length, its pan swept by a Pan lane and its send
// to a bus ramped by a SendLevel lane, the bus returned by an aux track.
model::Session make_automated_session() {
  model::Session s = make_session(false);
  const std::uint64_t bus = *s.ensure_bus("FX", model::ChannelFormat::Stereo);
  const std::int64_t second = kRate;
  const std::int64_t fade = kRate / 100;
  for (std::size_t t = 0; t < kTracks; ++t) {
    model::Track& track = s.tracks[t].mut();
    model::Clip whole = track.playlists[0].clips.front();
    track.playlists[0].clips.clear();
    for (std::int64_t k = 0; k * second < std::int64_t(kFrames); ++k) {
      model::Clip c = whole;
      c.id = 100000 + t * 100 + std::uint64_t(k);
      c.start = k * second;
      c.length = second;
      std::get<model::content::Audio>(c.content).offset = k * second;
      c.fade_in = model::Fade{fade, model::kFadeShapes[std::size_t(k) % 5], 0.0f};
      c.fade_out = model::Fade{fade, model::kFadeShapes[std::size_t(k + 2) % 5], 0.0f};
      c.gain_env = {{0, -3.0f}, {second - 1, -9.0f}};
      track.playlists[0].clips.push_back(c);
    }
    track.automation.push_back(
        {model::auto_param::Pan{0}, {{0, -1.0f}, {std::int64_t(kFrames) / 2, 1.0f}, {std::int64_t(kFrames), -0.5f}}});
    track.automation.push_back(
        {model::auto_param::Pan{1}, {{0, 1.0f}, {std::int64_t(kFrames) / 3, -1.0f}, {std::int64_t(kFrames), 0.5f}}});
    model::SendSlot send;
    send.target = model::route::Bus{bus};
    track.mixer.sends[0] = send;
    track.automation.push_back({model::auto_param::SendLevel{0},
                                {{0, -40.0f}, {std::int64_t(kFrames) / 2, 0.0f}, {std::int64_t(kFrames), -20.0f}}});
  }
  const std::uint64_t aux = *s.add_track(model::TrackKind::Aux, model::ChannelFormat::Stereo, "Return");
  s.track_by_id_mut(aux)->mixer.input = model::route::Bus{bus};
  return s;
}

void BM_AutomatedMix(benchmark::State& state) {
  static const model::Session s = make_automated_session();
  render_main(state, s);
}
BENCHMARK(BM_AutomatedMix)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// Automation of another shape: a quarter of the tracks ride their fader and
// their send to a bus, each lane flat for 5 s between steps of 10 ms (-9 to
// -3 dB and back); another quarter step their pans the same way; the rest
// play as in the plain mix. The bus is returned by an aux track.
model::Session make_stepped_session() {
  model::Session s = make_session(false);
  const std::uint64_t bus = *s.ensure_bus("FX", model::ChannelFormat::Stereo);
  const std::int64_t stretch = std::int64_t(kRate) * 5;
  const std::int64_t step = kRate / 100;
  const auto stepped = [&](float a, float b) {
    std::vector<model::AutomationPoint> points;
    for (std::int64_t k = 0; k * stretch < std::int64_t(kFrames); ++k) {
      points.push_back({k * stretch, k % 2 == 0 ? a : b});
      points.push_back({k * stretch + step, k % 2 == 0 ? b : a});
    }
    return points;
  };
  for (std::size_t t = 0; t < kTracks; ++t) {
    model::Track& track = s.tracks[t].mut();
    if (t % 4 == 0) {
      track.automation.push_back({model::auto_param::Volume{}, stepped(-9.0f, -3.0f)});
      model::SendSlot send;
      send.target = model::route::Bus{bus};
      track.mixer.sends[0] = send;
      track.automation.push_back({model::auto_param::SendLevel{0}, stepped(-20.0f, -6.0f)});
    } else if (t % 4 == 1) {
      track.automation.push_back({model::auto_param::Pan{0}, stepped(-1.0f, -0.5f)});
      track.automation.push_back({model::auto_param::Pan{1}, stepped(1.0f, 0.5f)});
    }
  }
  const std::uint64_t aux = *s.add_track(model::TrackKind::Aux, model::ChannelFormat::Stereo, "Return");
  s.track_by_id_mut(aux)->mixer.input = model::route::Bus{bus};
  return s;
}

void BM_SteppedAutomationMix(benchmark::State& state) {
  static const model::Session s = make_stepped_session();
  render_main(state, s);
}
BENCHMARK(BM_SteppedAutomationMix)
    ->ArgName("workers")
    ->Arg(1)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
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
