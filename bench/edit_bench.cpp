// Placing and moving clips on a playlist of 10 000 clips, and cutting one
// clip at many grid lines.
//
// Goal: well under 1 ms per placement or move. The playlist is kept sorted,
// so an operation finds its clips by binary search and moves only the clips
// it touches; nothing sorts or copies the whole playlist per clip.
//
// Goal for Separate On Grid: one clip cut at 10 000 grid lines through the
// engine in under 50 ms (the new clip list is built in one pass, with no
// shift of the playlist per cut), and at 1 000 lines at least 10 times
// faster than one Separate At Selection command per cut.
//
// The core runs on a session the caller holds for writing (no snapshot
// shares the track). The last benchmark runs one undoable command through
// the engine, where the first write of a command also copies the track for
// the undo step.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "cmd/edit_moves.hpp"
#include "cmd/placement.hpp"
#include "engine/engine.hpp"

namespace {

using namespace dravelin;

constexpr int kClips = 10'000;
constexpr std::int64_t kLength = 1000;
constexpr std::int64_t kPitch = 1200;  // clip length plus a 200-sample gap
constexpr int kResetEvery = 256;       // growth of the playlist stays small

model::Clip clip(std::uint64_t id, std::int64_t start, std::int64_t length) {
  model::Clip c;
  c.id = id;
  c.name = "clip " + std::to_string(id);
  c.start = start;
  c.length = length;
  c.content = model::content::Audio{1, start};
  return c;
}

model::Session playlist_session() {
  model::Session s;
  model::Source src;
  src.id = 1;
  src.frames = std::uint64_t(kClips) * kPitch * 4;
  s.sources.push_back(src);
  s.next_id = 10;
  const std::uint64_t t = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Stereo, "Long");
  auto& clips = s.track_by_id_mut(t)->playlists[0].clips;
  clips.reserve(kClips + 2 * kResetEvery);
  for (int i = 0; i < kClips; ++i) clips.push_back(clip(std::uint64_t(1000 + i), i * kPitch, kLength));
  s.next_id = 1'000'000;
  return s;
}

const model::Session& base() {
  static const model::Session s = playlist_session();
  return s;
}

// A copy whose track nobody else holds, as a command's working session is
// after its first write.
model::Session fresh() {
  model::Session s = base();
  s.tracks[0] = model::Cow<model::Track>(model::Track(*base().tracks[0]));
  return s;
}

std::uint64_t track_id() { return base().tracks[0]->id; }

std::int64_t random_position(std::mt19937_64& rng) { return std::int64_t(rng() % std::uint64_t(kClips * kPitch)); }

// Overwrite placement of a clip across two existing clips (both are cut).
void BM_PlaceClipOverwrite(benchmark::State& state) {
  model::Session s = fresh();
  std::mt19937_64 rng(1);
  int n = 0;
  for (auto _ : state) {
    if (++n % kResetEvery == 0) {
      state.PauseTiming();
      s = fresh();
      state.ResumeTiming();
    }
    auto r = edit::place_clip(s, track_id(), clip(s.next_id++, random_position(rng), 1500));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaceClipOverwrite);

// Placement that replaces one clip exactly: the playlist keeps its size.
void BM_PlaceClipReplace(benchmark::State& state) {
  model::Session s = fresh();
  std::mt19937_64 rng(2);
  for (auto _ : state) {
    const std::int64_t start = std::int64_t(rng() % kClips) * kPitch;
    auto r = edit::place_clip(s, track_id(), clip(s.next_id++, start, kLength));
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlaceClipReplace);

// Pasting 16 clips (one copied range) at a random position.
void BM_PasteClips16(benchmark::State& state) {
  model::Session s = fresh();
  const std::vector<model::Clip> copied = edit::copy_range(s, track_id(), 0, 16 * kPitch);
  std::mt19937_64 rng(3);
  int n = 0;
  for (auto _ : state) {
    if (++n % (kResetEvery / 16) == 0) {
      state.PauseTiming();
      s = fresh();
      state.ResumeTiming();
    }
    auto r = edit::paste_clips(s, track_id(), random_position(rng), copied, 0, false);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * 16);
}
BENCHMARK(BM_PasteClips16);

// Overwrite move of one clip (Slip mode) by up to +-50 clip lengths.
void BM_RelocateClip(benchmark::State& state) {
  model::Session s = fresh();
  std::mt19937_64 rng(4);
  int n = 0;
  for (auto _ : state) {
    if (++n % kResetEvery == 0) {
      state.PauseTiming();
      s = fresh();
      state.ResumeTiming();
    }
    const std::uint64_t id = 1000 + rng() % kClips;
    const std::int64_t offset = std::int64_t(rng() % (100 * kPitch)) - 50 * kPitch;
    auto r = edit::relocate_clips(s, std::span(&id, 1), offset, {});
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RelocateClip);

// Shuffle move of one clip: lifted out, the later clips close up, landed on
// the nearest boundary with the later clips pushed right.
void BM_ShuffleMoveClip(benchmark::State& state) {
  model::Session s = fresh();
  std::mt19937_64 rng(5);
  for (auto _ : state) {
    const std::uint64_t id = 1000 + rng() % kClips;
    const std::int64_t offset = std::int64_t(rng() % (100 * kPitch)) - 50 * kPitch;
    auto r = edit::move_clips(s, std::span(&id, 1), offset, {});
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ShuffleMoveClip);

// One undoable command on the same playlist: Duplicate and Extend of one
// clip in Slip mode, including the copy of the track for the undo step.
void BM_DuplicateExtendCommand(benchmark::State& state) {
  engine::Engine e(fresh());
  const nlohmann::json params = {{"tracks", {track_id()}}, {"start", 0}, {"end", kPitch}};
  for (auto _ : state) {
    auto r = e.execute("edit.duplicate_extend", params);
    if (!r) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_DuplicateExtendCommand);

// One long clip on a grid of 100 samples, `cuts` lines inside the range.
constexpr std::int64_t kGridStep = 100;

model::Session grid_session() {
  model::Session s;
  model::Source src;
  src.id = 1;
  src.frames = 4'000'000;
  s.sources.push_back(src);
  const std::uint64_t t = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Stereo, "Long");
  s.track_by_id_mut(t)->playlists[0].clips.push_back(clip(s.next_id++, 0, 2'000'000));
  s.edit.grid = model::GridValue{model::grid::Samples{kGridStep}};
  return s;
}

// Separate On Grid over `cuts` grid lines of the clip, as one command.
void BM_SeparateOnGridCommand(benchmark::State& state) {
  const std::int64_t cuts = state.range(0);
  const model::Session base = grid_session();
  const nlohmann::json params = {
      {"tracks", {base.tracks[0]->id}}, {"start", kGridStep}, {"end", kGridStep * (cuts + 1)}};
  engine::Engine e(base);
  for (auto _ : state) {
    state.PauseTiming();
    e.set_session(base);
    state.ResumeTiming();
    auto r = e.execute("edit.separate_on_grid", params);
    if (!r || (*r)["separated"] != cuts) state.SkipWithError("the clip was not cut at every line");
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(state.iterations() * cuts);
}
BENCHMARK(BM_SeparateOnGridCommand)->Arg(1'000)->Arg(10'000)->Unit(benchmark::kMillisecond);

// The same cuts made by one Separate At Selection command per grid line.
void BM_SeparateEachLineCommand(benchmark::State& state) {
  const std::int64_t cuts = state.range(0);
  const model::Session base = grid_session();
  const std::uint64_t track = base.tracks[0]->id;
  std::vector<nlohmann::json> params;
  for (std::int64_t i = 1; i <= cuts; ++i) params.push_back({{"tracks", {track}}, {"at", i * kGridStep}});
  engine::Engine e(base);
  for (auto _ : state) {
    state.PauseTiming();
    e.set_session(base);
    state.ResumeTiming();
    for (const nlohmann::json& p : params) {
      auto r = e.execute("edit.separate", p);
      if (!r) state.SkipWithError(r.error().display().c_str());
      benchmark::DoNotOptimize(r);
    }
  }
  state.SetItemsProcessed(state.iterations() * cuts);
}
BENCHMARK(BM_SeparateEachLineCommand)->Arg(1'000)->Unit(benchmark::kMillisecond);

}  // namespace
