// Stored plug-in states at their largest: storing a 64 MiB state through
// `mix.insert_state`, against `base64 -d | base64 -w0` on the same text in
// the same run, and the memory that 200 undoable strip edits on the track
// holding it add.
//
// Goals: the command within twice the time of the two base64 tools; the 200
// undo steps adding less than a tenth of the state's size. Memory is counted
// by replacing the global allocator functions.

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <new>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "model/state_text.hpp"
#include "support/live_bytes.hpp"

namespace {

using namespace dravelin;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kStateBytes = std::size_t{64} << 20;
constexpr int kVolumeSteps = 200;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// A 64 MiB state of noise as text, the session with one track whose first
// slot holds a hosted plug-in, and the text in a file for the tools.
struct Fixture {
  std::string text;
  model::Session session;
  std::uint64_t track = 0;
  std::filesystem::path file;

  Fixture() {
    std::vector<std::uint8_t> bytes(kStateBytes);
    std::mt19937_64 rng(17);
    for (std::size_t i = 0; i + 8 <= bytes.size(); i += 8) {
      const std::uint64_t v = rng();
      for (int k = 0; k < 8; ++k) bytes[i + std::size_t(k)] = std::uint8_t(v >> (8 * k));
    }
    text = model::base64_encode(bytes);
    track = *session.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "Synth");
    session.track_by_id_mut(track)->mixer.inserts[0] = model::Insert{.plugin = "clap:com.example.synth"};
    file = std::filesystem::temp_directory_path() / ("insert_state_bench." + std::to_string(::getpid()) + ".b64");
    std::ofstream(file, std::ios::binary) << text;
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove(file, ec);
  }

  json params() const { return json{{"track", track}, {"slot", 0}, {"state", text}}; }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Seconds for `base64 -d | base64 -w0` over the fixture's file.
double tool_seconds(const Fixture& f) {
  const std::string cmd = "base64 -d < '" + f.file.string() + "' | base64 -w0 > /dev/null";
  const auto start = Clock::now();
  if (std::system(cmd.c_str()) != 0) return -1;
  return seconds_since(start);
}

void BM_InsertState64MiB(benchmark::State& state) {
  Fixture& f = fixture();
  const json params = f.params();
  engine::Engine e(f.session);
  double engine_s = 0;
  double tool_s = 0;
  for (auto _ : state) {
    const auto start = Clock::now();
    auto r = e.execute("mix.insert_state", params);
    const double took = seconds_since(start);
    if (!r || (*r)["bytes"] != kStateBytes) {
      state.SkipWithError("mix.insert_state failed");
      return;
    }
    state.SetIterationTime(took);
    engine_s += took;
    const double tool = tool_seconds(f);
    if (tool < 0) {
      state.SkipWithError("base64 -d | base64 -w0 failed");
      return;
    }
    tool_s += tool;
  }
  const auto n = double(state.iterations());
  state.counters["engine_ms"] = 1000 * engine_s / n;
  state.counters["base64_tools_ms"] = 1000 * tool_s / n;
  state.counters["engine_over_tools"] = engine_s / tool_s;  // goal: at most 2
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(f.text.size()));
}
BENCHMARK(BM_InsertState64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_VolumeStepsOver64MiBState(benchmark::State& state) {
  Fixture& f = fixture();
  // The session already holding the stored state, as after the command.
  model::Session stored = f.session;
  {
    engine::Engine e(f.session);
    if (!e.execute("mix.insert_state", f.params())) {
      state.SkipWithError("mix.insert_state failed");
      return;
    }
    stored = e.session();
  }
  const std::size_t text_size = stored.track_by_id(f.track)->mixer.inserts[0]->state->size();
  std::int64_t added = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto e = std::make_unique<engine::Engine>(stored);
    const std::int64_t before = bench_support::live_bytes();
    state.ResumeTiming();
    for (int i = 0; i < kVolumeSteps; ++i) {
      json p = {{"track", f.track}, {"db", -0.1 * i}};
      if (!e->execute("mix.volume", p)) {
        state.SkipWithError("mix.volume failed");
        return;
      }
    }
    state.PauseTiming();
    if (e->undo_stack().size() != std::size_t(kVolumeSteps)) {
      state.SkipWithError("expected 200 undo steps");
      return;
    }
    added = std::max(added, bench_support::live_bytes() - before);
    e.reset();
    state.ResumeTiming();
  }
  state.counters["state_bytes"] = double(kStateBytes);
  state.counters["state_text_bytes"] = double(text_size);
  state.counters["added_bytes"] = double(added);
  state.counters["added_over_state"] = double(added) / double(kStateBytes);  // goal: under 0.1
}
BENCHMARK(BM_VolumeStepsOver64MiBState)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
