// Time operations on a large session through the engine.
//
// Goal for Insert Time and Cut Time: on 200 tracks of 500 clips each, with
// two automation lanes of 1 000 points per track, one command through
// `Engine::execute` takes at most twice as long as a deep copy of every
// track measured in the same run (the counter `vs_deep_copy`). The command
// has to copy every track it changes once, because the undo step keeps the
// old one; everything else (the split at the range start, moving the later
// clips, points and locations) must stay small beside that copy: no sort of
// a playlist or lane that is already in order, no second copy of a track.
//
// Each iteration runs on a fresh engine over the same session, whose tracks
// are shared with it as after loading; the copy of reference is timed in the
// same iteration.
//
// Goal for the tempo curve and chord extraction: a linear tempo curve of
// 10 000 steps over 1 000 bars, and then naming the chords of those 1 000
// bars (a chord per bar) under that curve, each under 50 ms through
// `Engine::execute`.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "support/clip_grid.hpp"
#include "support/track_copy.hpp"
#include "engine/routines.hpp"
#include "model/session.hpp"

namespace {

using namespace dravelin;
using Clock = std::chrono::steady_clock;

// ---- Insert and cut time ---------------------------------------------------

constexpr int kTracks = 200;
constexpr int kClipsPerTrack = 500;
constexpr int kPointsPerLane = 1000;
constexpr std::int64_t kClipPitch = bench_support::kGridClipPitch;
// Inside clip 250 of every track, so that each track is cut there.
constexpr std::int64_t kAt = 250 * kClipPitch + 12000;

model::Session timeline_session() {
  model::Session s = bench_support::clip_grid_session(kTracks, kClipsPerTrack);
  const std::int64_t span = kClipsPerTrack * kClipPitch;
  for (auto& shared : s.tracks) {
    model::Track& track = shared.mut();
    for (const model::AutoParam& param :
         {model::AutoParam(model::auto_param::Volume{}), model::AutoParam(model::auto_param::Pan{})}) {
      model::AutomationLane& lane = track.lane_or_insert(param);
      lane.points.reserve(kPointsPerLane);
      for (int p = 0; p < kPointsPerLane; ++p)
        lane.points.push_back({span / kPointsPerLane * p, float(p % 7) * 0.1f - 0.3f});
    }
  }
  for (int m = 0; m < 100; ++m) {
    const std::int64_t at = m * 5 * kClipPitch;
    (void)s.add_marker("M", model::MarkerKind::Marker, at, at);
  }
  return s;
}

const model::Session& timeline_base() {
  static const model::Session s = timeline_session();
  return s;
}

using bench_support::deep_copy;
using bench_support::seconds_since;

// One command per iteration on a fresh engine, and the copy of reference.
void run_time_command(benchmark::State& state, const char* id, const nlohmann::json& params) {
  double command = 0;
  double copy = 0;
  bool copy_first = false;  // alternates, so that neither side always finds the allocator warm
  for (auto _ : state) {
    const auto reference = [&] {
      const auto t0 = Clock::now();
      std::vector<model::Track> copies = deep_copy(timeline_base());
      benchmark::DoNotOptimize(copies.data());
      copy += seconds_since(t0);
    };
    if (copy_first) reference();
    auto e = std::make_unique<engine::Engine>(timeline_base());
    const auto t0 = Clock::now();
    auto r = e->execute(id, params);
    const double took = seconds_since(t0);
    if (!r) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(r);
    state.SetIterationTime(took);
    command += took;
    if (!copy_first) reference();
    copy_first = !copy_first;
  }
  state.counters["vs_deep_copy"] = copy > 0 ? command / copy : 0;
  state.SetItemsProcessed(state.iterations() * kTracks * kClipsPerTrack);
}

// The reference: a deep copy of every track of the session.
void BM_DeepCopyAllTracks(benchmark::State& state) {
  bench_support::time_deep_copies(state, timeline_base(), std::int64_t{kTracks} * kClipsPerTrack);
}
BENCHMARK(BM_DeepCopyAllTracks)->UseManualTime()->Unit(benchmark::kMillisecond);

// Insert Time: one bar-sized gap inside clip 250 of every track.
void BM_InsertTimeCommand(benchmark::State& state) {
  run_time_command(state, "event.insert_time", {{"start", kAt}, {"length", 96000}});
}
BENCHMARK(BM_InsertTimeCommand)->UseManualTime()->Unit(benchmark::kMillisecond);

// Cut Time: ten clip pitches from inside clip 250 of every track.
void BM_CutTimeCommand(benchmark::State& state) {
  run_time_command(state, "event.cut_time", {{"start", kAt}, {"end", kAt + 10 * kClipPitch}});
}
BENCHMARK(BM_CutTimeCommand)->UseManualTime()->Unit(benchmark::kMillisecond);

// ---- Tempo curve and chords ------------------------------------------------

constexpr std::int64_t kBars = 1000;
constexpr std::int64_t kBarTicks = 3840;                              // 4/4
constexpr std::int64_t kCurveResolution = kBars * kBarTicks / 10000;  // 10 000 steps

// 1 000 bars of 4/4 at 120 bpm and a MIDI track with one clip over them:
// a four-note chord on the first beat of every bar, walking through the
// twelve roots and four qualities.
model::Session chord_session() {
  model::Session s;
  s.sample_rate = 48000;
  const std::uint64_t track = *s.add_track(model::TrackKind::Midi, model::ChannelFormat::Mono, "Chords");
  model::Sequence seq;
  constexpr int kShapes[4][4] = {{0, 4, 7, 12}, {0, 3, 7, 12}, {0, 4, 7, 10}, {0, 3, 7, 10}};
  for (std::int64_t bar = 0; bar < kBars; ++bar) {
    const int root = 48 + int(bar * 7 % 12);
    for (int interval : kShapes[bar % 4]) {
      model::Note n;
      n.start = bar * kBarTicks;
      n.length = kBarTicks - 120;
      n.pitch = std::uint8_t(root + interval);
      n.velocity = 90;
      seq.notes.push_back(n);
    }
  }
  const std::int64_t length = s.tempo.tick_to_sample(kBars * kBarTicks, s.sample_rate);
  s.track_by_id_mut(track)->active()->clips.push_back(
      engine::clip::new_clip(s.next_id++, "Chords", 0, length, model::content::Midi{std::move(seq)}));
  return s;
}

const model::Session& chord_base() {
  static const model::Session s = chord_session();
  return s;
}

nlohmann::json curve_params() {
  const std::int64_t end = chord_base().tempo.tick_to_sample(kBars * kBarTicks, chord_base().sample_rate);
  return {{"start", 0}, {"end", end}, {"start_bpm", 120}, {"end_bpm", 140}, {"resolution", kCurveResolution}};
}

// The session after the curve, built once.
const model::Session& curved_base() {
  static const model::Session s = [] {
    engine::Engine e(chord_base());
    auto r = e.execute("event.tempo_linear", curve_params());
    if (!r) throw std::runtime_error(r.error().display());
    return e.session();
  }();
  return s;
}

void run_once(benchmark::State& state, const model::Session& base, const char* id, const nlohmann::json& params) {
  for (auto _ : state) {
    auto e = std::make_unique<engine::Engine>(base);
    const auto t0 = Clock::now();
    auto r = e->execute(id, params);
    state.SetIterationTime(seconds_since(t0));
    if (!r) state.SkipWithError(r.error().display().c_str());
    benchmark::DoNotOptimize(r);
  }
}

// Linear from 120 to 140 bpm over the 1 000 bars in 10 000 steps.
void BM_TempoCurve10000Steps(benchmark::State& state) {
  run_once(state, chord_base(), "event.tempo_linear", curve_params());
  state.counters["tempo_events"] = double(curved_base().tempo.tempos.size());
}
BENCHMARK(BM_TempoCurve10000Steps)->UseManualTime()->Unit(benchmark::kMillisecond);

// The chord of each of the 1 000 bars under the curve, added as markers.
void BM_ExtractChords1000BarsUnderCurve(benchmark::State& state) {
  const model::Session& base = curved_base();
  const std::int64_t end = base.tempo.tick_to_sample(kBars * kBarTicks, base.sample_rate);
  const nlohmann::json params = {{"tracks", {base.tracks.front()->id}}, {"start", 0}, {"end", end}};
  run_once(state, base, "event.extract_chords", params);
  engine::Engine e(base);
  auto r = e.execute("event.extract_chords", params);
  state.counters["chords"] = r ? double(r->at("chords").size()) : 0;
}
BENCHMARK(BM_ExtractChords1000BarsUnderCurve)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
