// View and settings commands on a large session through the engine.
//
// Goal: on 200 tracks of 500 clips each, zooming, scrolling, switching a view
// option and changing a setup page each take well under 0.1 ms through
// `Engine::execute`. Before every command the engine's session is shared with
// its saved snapshot, as right after loading or saving, so that the command
// has to take the session for writing from a shared value: that must cost a
// pointer per track, never a copy of one. The counter `tracks_copied` is the
// largest number of tracks a single run left unshared with the snapshot (it
// must stay 0); `vs_deep_copy` sets the command's mean time beside a deep copy
// of every track measured in the same run (`BM_DeepCopyAllTracks` times that
// copy on its own).
//
// `BM_OptionsFlag` runs the Video track's online switch the same way, for a
// flag command that is always there.
//
// A command that answers with an error (one that is not built yet answers
// "unsupported: ...") skips its benchmark with that error text.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "support/clip_grid.hpp"
#include "support/track_copy.hpp"
#include "engine/journal.hpp"
#include "model/session.hpp"

namespace {

using namespace dravelin;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kTracks = 200;
constexpr int kClipsPerTrack = 500;
constexpr std::int64_t kClipPitch = bench_support::kGridClipPitch;

model::Session view_session() {
  model::Session s = bench_support::clip_grid_session(kTracks, kClipsPerTrack);
  // An insertion point on screen, so that zooming holds it in place.
  s.edit.selection = {20 * kClipPitch, 20 * kClipPitch};
  return s;
}

const model::Session& view_base() {
  static const model::Session s = view_session();
  return s;
}

using bench_support::deep_copy;
using bench_support::seconds_since;

// The tracks of the current session that no longer share their value with
// the saved snapshot.
std::size_t unshared_tracks(const engine::Engine& e) {
  const auto& now = e.session().tracks;
  const auto& saved = e.saved()->tracks;
  if (now.size() != saved.size()) return std::max(now.size(), saved.size());
  std::size_t n = 0;
  for (std::size_t i = 0; i < now.size(); ++i) n += now[i].shares(saved[i]) ? 0 : 1;
  return n;
}

// A few deep copies of every track; the fastest one.
double deep_copy_seconds() {
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    std::vector<model::Track> copies = deep_copy(view_base());
    benchmark::DoNotOptimize(copies.data());
    const double took = seconds_since(t0);
    if (i == 0 || took < best) best = took;
  }
  return best;
}

struct Call {
  const char* id;
  json params;
};

// Runs the calls in turn, one per iteration, on one engine whose session is
// shared with the saved snapshot before each call.
void run_view_commands(benchmark::State& state, const std::vector<Call>& calls) {
  engine::Engine e(view_base());
  double command = 0;
  std::size_t copied = 0;
  std::size_t next = 0;
  for (auto _ : state) {
    const Call& call = calls[next];
    next = (next + 1) % calls.size();
    e.mark_saved();
    e.journal.clear();
    const auto t0 = Clock::now();
    auto r = e.execute(call.id, call.params);
    const double took = seconds_since(t0);
    if (!r) {
      state.SkipWithError(r.error().display().c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
    state.SetIterationTime(took);
    command += took;
    copied = std::max(copied, unshared_tracks(e));
  }
  if (state.iterations() == 0) return;
  const double copy = deep_copy_seconds();
  state.counters["tracks_copied"] = double(copied);
  state.counters["deep_copy_ms"] = copy * 1e3;
  state.counters["vs_deep_copy"] = copy > 0 ? command / double(state.iterations()) / copy : 0;
}

// The reference: a deep copy of every track of the session.
void BM_DeepCopyAllTracks(benchmark::State& state) {
  bench_support::time_deep_copies(state, view_base(), std::int64_t{kTracks} * kClipsPerTrack);
}
BENCHMARK(BM_DeepCopyAllTracks)->UseManualTime()->Unit(benchmark::kMillisecond);

// Zoom in and out in turn around the insertion point.
void BM_Zoom(benchmark::State& state) {
  run_view_commands(state, {{"view.zoom_in", json::object()}, {"view.zoom_out", json::object()}});
}
BENCHMARK(BM_Zoom)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Scroll right and back by 100 pixels.
void BM_Scroll(benchmark::State& state) {
  run_view_commands(state, {{"view.scroll", {{"by_px", 100}}}, {"view.scroll", {{"by_px", -100}}}});
}
BENCHMARK(BM_Scroll)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The clip name display off and on again.
void BM_ViewToggle(benchmark::State& state) { run_view_commands(state, {{"view.clip_name", json::object()}}); }
BENCHMARK(BM_ViewToggle)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The click page: the volume changed back and forth.
void BM_SetupPage(benchmark::State& state) {
  run_view_commands(state,
                    {{"setup.click_countoff", {{"volume_db", -12}}}, {"setup.click_countoff", {{"volume_db", -6}}}});
}
BENCHMARK(BM_SetupPage)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The Video track's online switch: a flag of the Options menu, written the
// same way as the view options.
void BM_OptionsFlag(benchmark::State& state) { run_view_commands(state, {{"video.online", json::object()}}); }
BENCHMARK(BM_OptionsFlag)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
