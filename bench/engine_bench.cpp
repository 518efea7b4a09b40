// The cost of one undoable command on a large session, and the memory that
// a full undo history of such edits holds.
//
// Goals: under 1 ms per command on 200 tracks of 500 clips each, and 200
// undo steps of one-clip edits holding less than twice the memory of one
// session. Memory is counted by replacing the global allocator functions.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "support/live_bytes.hpp"

namespace {

using namespace dravelin;
using nlohmann::json;

constexpr int kTracks = 200;
constexpr int kClipsPerTrack = 500;

// Moves one clip of one track by `by` samples and keeps the playlist sorted.
engine::CommandResult move_clip(engine::Engine& e, const json& p) {
  auto track = engine::params::track_id(e, "bench.move_clip", p, "track");
  if (!track) return std::unexpected(track.error());
  auto clip = engine::params::clip_id("bench.move_clip", p);
  if (!clip) return std::unexpected(clip.error());
  if (!*track) return std::unexpected(engine::CommandError::bad_params_str("bench.move_clip", "`track` required"));
  model::Track* t = e.session_mut().track_by_id_mut(**track);
  model::Playlist* list = t->active();
  for (model::Clip& c : list->clips) {
    if (c.id != *clip) continue;
    c.start += p.value("by", std::int64_t{0});
    list->sort_clips();
    return json{{"start", c.start}};
  }
  return std::unexpected(engine::CommandError::bad_params_str("bench.move_clip", "no such clip"));
}

const std::vector<engine::CommandSpec>& bench_commands() {
  static const std::vector<engine::CommandSpec> rows = [] {
    engine::CommandSpec s;
    s.id = "bench.move_clip";
    s.label = "Move Clip";
    s.run = &move_clip;
    s.undoable = true;
    s.journaled = false;  // the journal grows for ever; only the undo history is measured
    return std::vector<engine::CommandSpec>{s};
  }();
  return rows;
}

struct Built {
  model::Session session;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> targets;  // (track, clip), spread over the tracks
};

Built build_session() {
  Built b;
  model::Session& s = b.session;
  for (int t = 0; t < kTracks; ++t) {
    const std::uint64_t track = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Stereo);
    model::Track& tr = *s.track_by_id_mut(track);
    auto& clips = tr.playlists.at(0).clips;
    clips.reserve(kClipsPerTrack);
    for (int c = 0; c < kClipsPerTrack; ++c) {
      model::Clip clip;
      clip.id = *s.take_id();
      clip.name = "Clip " + std::to_string(c);
      clip.start = std::int64_t(c) * 48000;
      clip.length = 40000;
      clip.content = model::content::Audio{1, 0};
      clips.push_back(std::move(clip));
      if (c == kClipsPerTrack / 2) b.targets.emplace_back(track, clips.back().id);
    }
  }
  return b;
}

void BM_UndoableClipMove(benchmark::State& state) {
  Built b = build_session();
  engine::Engine e = engine::Engine::with_commands(std::move(b.session), bench_commands());
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& [track, clip] = b.targets[i++ % b.targets.size()];
    auto r = e.execute("bench.move_clip", json{{"track", track}, {"clip", clip}, {"by", 1}});
    if (!r) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.counters["undo_steps"] = double(e.undo_stack().size());
}
BENCHMARK(BM_UndoableClipMove)->Unit(benchmark::kMicrosecond);

void BM_UndoHistoryMemory(benchmark::State& state) {
  for (auto _ : state) {
    const std::int64_t before_session = bench_support::live_bytes();
    Built b = build_session();
    const std::int64_t session_bytes = bench_support::live_bytes() - before_session;
    engine::Engine e = engine::Engine::with_commands(std::move(b.session), bench_commands());
    const std::int64_t before_steps = bench_support::live_bytes();
    for (std::size_t step = 0; step < engine::Engine::kUndoLimit; ++step) {
      const auto& [track, clip] = b.targets[step % b.targets.size()];
      auto r = e.execute("bench.move_clip", json{{"track", track}, {"clip", clip}, {"by", 1}});
      if (!r) state.SkipWithError(r.error().display().c_str());
    }
    const std::int64_t history_bytes = bench_support::live_bytes() - before_steps;
    state.counters["session_MiB"] = double(session_bytes) / (1 << 20);
    state.counters["undo_200_MiB"] = double(history_bytes) / (1 << 20);
    state.counters["undo_to_session"] = double(history_bytes) / double(session_bytes);
    state.counters["undo_steps"] = double(e.undo_stack().size());
  }
}
BENCHMARK(BM_UndoHistoryMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
