// Commands given long target lists: a list that names the same tracks or
// clips over and over acts on each target once, so its cost follows the
// list's length, not the work per entry times the entries.
//
// Goal: 10,000 entries in well under a second for each command here (a
// commit of one short track named 10,000 times, a mute over 16 tracks named
// round-robin, a clip rating over 16 clips named round-robin).

#include <benchmark/benchmark.h>

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "model/session.hpp"

namespace {

using namespace dravelin;
using nlohmann::json;

constexpr std::size_t kEntries = 10000;
constexpr std::size_t kTargets = 16;

// 16 mono audio tracks "T0".."T15", each one clip of 0.1 s of a shared
// source; clip ids 1000 + track index.
model::Session targets_session() {
  model::Session s;
  model::Source source;
  source.id = *s.take_id();
  source.name = "tone";
  source.channels = 1;
  source.frames = 4800;
  s.sources.push_back(source);
  model::AudioBuffer audio;
  audio.sample_rate = 48000;
  audio.channels.assign(1, std::vector<float>(4800, 0.25f));
  s.source_audio[source.id] = model::share_audio(std::move(audio));
  for (std::size_t t = 0; t < kTargets; ++t) {
    const auto id = s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "T" + std::to_string(t));
    model::Clip c;
    c.id = 1000 + t;
    c.name = "c" + std::to_string(t);
    c.start = 0;
    c.length = 4800;
    c.content = model::content::Audio{source.id, 0};
    s.track_by_id_mut(*id)->playlists[0].clips.push_back(c);
  }
  return s;
}

void run_list(benchmark::State& state, const char* command, const json& params) {
  const model::Session session = targets_session();
  for (auto _ : state) {
    engine::Engine e(session);
    auto r = e.execute(command, params);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
}

void BM_CommitOneTrackNamed10000Times(benchmark::State& state) {
  run_list(state, "track.commit", json{{"tracks", std::vector<std::string>(kEntries, "T3")}});
}
BENCHMARK(BM_CommitOneTrackNamed10000Times)->Unit(benchmark::kMillisecond);

void BM_Mute10000Entries(benchmark::State& state) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < kEntries; ++i) names.push_back("T" + std::to_string(i % kTargets));
  run_list(state, "mix.mute", json{{"tracks", names}, {"value", true}});
}
BENCHMARK(BM_Mute10000Entries)->Unit(benchmark::kMillisecond);

void BM_Rate10000ClipEntries(benchmark::State& state) {
  std::vector<std::uint64_t> clips;
  for (std::size_t i = 0; i < kEntries; ++i) clips.push_back(1000 + i % kTargets);
  run_list(state, "clip.rating", json{{"clips", clips}, {"rating", 4}});
}
BENCHMARK(BM_Rate10000ClipEntries)->Unit(benchmark::kMillisecond);

}  // namespace
