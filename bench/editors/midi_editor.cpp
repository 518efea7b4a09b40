// One MIDI editor frame on a clip of 10,000 notes in a 1280 x 720 panel:
// the roll, the notes in view, every velocity stem and the header, built
// through the toolkit's context and tessellated, without drawing.
//
// Goal: under 3 ms on one core.

#include <benchmark/benchmark.h>

#include <vector>

#include "frame_tessellation.hpp"
#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/midi_editor/midi_editor.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace {

using namespace dravelin;

constexpr float kMidiWidth = 1280, kMidiHeight = 720;
constexpr int kMidiNotes = 10000;

// One instrument track holding one selected clip of a thousand bars with
// notes every 384 ticks over four octaves, a fifth of them selected.
ui::App midi_bench_app() {
  ui::App app = ui::App::make(engine::Engine{}, nullptr);
  model::Session& s = app.engine.session_mut();
  model::Track t =
      model::Track::create(1, "Keys", model::TrackKind::Instrument, model::ChannelFormat::Stereo, {90, 140, 210});
  model::Sequence seq;
  for (int i = 0; i < kMidiNotes; ++i) {
    model::Note n;
    n.start = std::int64_t(i) * 384;
    n.length = 300;
    n.pitch = std::uint8_t(48 + (i * 7) % 48);
    n.velocity = std::uint8_t(20 + i % 100);
    seq.notes.push_back(n);
  }
  model::Clip c;
  c.id = 10;
  c.name = "Long part";
  c.start = 0;
  c.length = s.tempo.tick_to_sample(std::int64_t(kMidiNotes) * 384, s.sample_rate);
  c.content = model::content::Midi{std::move(seq)};
  t.playlists[0].clips = {c};
  s.tracks.push_back(std::move(t));
  s.edit.selected_clips = {10};
  for (std::uint64_t i = 0; i < kMidiNotes; i += 5) app.midi_editor_state.selected_notes.push_back(i);
  app.midi_editor_state.selection_clip = 10;
  return app;
}

void BM_MidiEditorFrame(benchmark::State& state) {
  ui::App app = midi_bench_app();
  uitk::Context ctx(uitk::testing::fixed_advance_font());
  uitk::RawInput in;
  in.screen_rect = {{0, 0}, {kMidiWidth, kMidiHeight}};
  std::vector<uitk::ClippedPrimitive> prims;
  std::size_t tris = 0;
  for (auto _ : state) {
    in.time += 1.0 / 60;
    uitk::FullOutput out = ctx.run(in, [&](uitk::Context& c) {
      uitk::Ui ui(c, uitk::LayerId::background(), uitk::Id::root("midi-bench"), c.screen_rect());
      ui::midi_editor::show(app, ui);
    });
    tris = bench_support::tessellate_frame(ctx, out, prims);
    benchmark::DoNotOptimize(prims);
  }
  state.counters["notes"] = double(kMidiNotes);
  state.counters["triangles"] = double(tris);
}

BENCHMARK(BM_MidiEditorFrame)->Unit(benchmark::kMillisecond);

}  // namespace
