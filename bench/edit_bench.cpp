// Placing and moving clips on a playlist of 10 000 clips.
//
// Goal: well under 1 ms per placement or move. The playlist is kept sorted,
// so an operation finds its clips by binary search and moves only the clips
// it touches; nothing sorts or copies the whole playlist per clip.
//
// The core runs on a session the caller holds for writing (no snapshot
// shares the track). The last benchmark runs one undoable command through
// the engine, where the first write of a command also copies the track for
// the undo step.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <random>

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

}  // namespace
