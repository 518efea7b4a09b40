// One Score Editor frame over a busy MIDI clip of 10,000 notes, the window
// at its default 900 x 340 points in a 1280 x 800 screen, built through the
// toolkit's context and tessellated, without drawing: single notes every
// sixteenth over 625 bars, and eight-note chords every sixteenth over 78
// bars (about 420 notes in view).
//
// Goal: under 6 ms on one core. The worst case, all 10,000 notes stacked in
// one view, is measured beside them; it is bound by tessellating about a
// million triangles and sits far above the goal.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "frame_tessellation.hpp"
#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/score_editor/score_editor.hpp"
#include "uitk/testing.hpp"

namespace {

using namespace dravelin;

constexpr int kScoreBenchNotes = 10000;

// Track 1 (selected) holding one MIDI clip of 10,000 notes in chords of
// `chord` notes, `step` ticks apart, with pitches over the whole grand staff
// and lengths from a sixteenth to a whole note.
model::Session score_bench_session(std::int64_t step, int chord) {
  model::Session s;
  model::Track t = model::Track::create(1, "Piano", model::TrackKind::Midi, model::ChannelFormat::Mono, {90, 140, 200});
  model::Sequence seq;
  static constexpr std::int64_t kLengths[] = {240, 480, 960, 1920, 3840};
  for (int i = 0; i < kScoreBenchNotes; ++i) {
    model::Note n;
    n.pitch = std::uint8_t(30 + (i * 7) % 70);
    n.start = std::int64_t(i / chord) * step;
    n.length = kLengths[i % 5];
    seq.notes.push_back(n);
  }
  model::Clip c;
  c.id = 10;
  c.name = "Busy";
  c.start = 0;
  // 25 samples a tick at 120 bpm and 48 kHz.
  c.length = (std::int64_t(kScoreBenchNotes / chord) * step + 3840) * 25;
  c.content = model::content::Midi{std::move(seq)};
  t.playlists[0].clips = {c};
  s.tracks.push_back(std::move(t));
  s.edit.selected_clips = {10};
  s.next_id = 100;
  return s;
}

void run_score_frames(benchmark::State& state, std::int64_t step, int chord) {
  ui::App app = ui::App::make(engine::Engine{}, nullptr);
  app.engine.session_mut() = score_bench_session(step, chord);
  app.ui.show_score = true;
  uitk::Context ctx(uitk::testing::fixed_advance_font());
  uitk::RawInput in;
  in.screen_rect = {{0, 0}, {1280, 800}};
  std::vector<uitk::ClippedPrimitive> prims;
  std::size_t tris = 0;
  for (auto _ : state) {
    in.time += 1.0 / 60;
    uitk::FullOutput out = ctx.run(in, [&](uitk::Context& c) { ui::score_editor::show_window(app, c); });
    tris = bench_support::tessellate_frame(ctx, out, prims);
    benchmark::DoNotOptimize(prims);
  }
  state.counters["triangles"] = double(tris);
}

// A note every sixteenth: 625 bars, about 3 of them in view.
void BM_ScoreEditorFrameBusyClip(benchmark::State& state) { run_score_frames(state, 240, 1); }
// Eight-note chords every sixteenth.
void BM_ScoreEditorFrameChords(benchmark::State& state) { run_score_frames(state, 240, 8); }
// A note every tick: all 10,000 notes in view, stacked.
void BM_ScoreEditorFrameAllNotesInView(benchmark::State& state) { run_score_frames(state, 1, 1); }

}  // namespace

BENCHMARK(BM_ScoreEditorFrameBusyClip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScoreEditorFrameChords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScoreEditorFrameAllNotesInView)->Unit(benchmark::kMillisecond);
