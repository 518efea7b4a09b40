// One Edit window frame, and its waveform part: 64 tracks of 500 audio clips,
// 24 rows and about 40 clips a row visible in a 1920 x 1080 window, with the
// waveforms in pixel-column mode from the peak pyramid; the row layout, the
// choice of visible clips and the waveforms are built through the toolkit's
// context and tessellated, without drawing.
//
// Goal: under 6 ms on one core; scrolled past every clip, under 0.5 ms. The
// whole frame (rulers, rows, clips with their names, fades and waveforms,
// overlays and scroll bars) is measured the same way: at most 4 ms and
// 150,000 triangles.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <optional>
#include <vector>

#include "edit_bench_session.hpp"
#include "frame_tessellation.hpp"
#include "model/session.hpp"
#include "ui/edit_window/colors.hpp"
#include "ui/edit_window/frame.hpp"
#include "ui/lib/app.hpp"
#include "ui/edit_window/timeline.hpp"
#include "ui/edit_window/waveform.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace {

using namespace dravelin;
using ui::edit_window::Box;

using edit_bench_session::bench_session;
using edit_bench_session::kClipLength;
using edit_bench_session::kClips;
using edit_bench_session::kHeight;
using edit_bench_session::kWidth;

// The rows and the visible clips' waveforms of one frame; with a context they
// are painted into it, without one only built.
std::size_t waveform_frame(uitk::Context* ctx, const model::Session& s) {
  const auto g = ui::edit_window::frame_geometry(s, Box{0, 0, kWidth, kHeight});
  const Box c = g.canvas;
  const auto layout = ui::edit_window::layout_rows(s, 0, c.top, c.right);
  const double spp = s.edit.zoom.samples_per_px;
  const std::int64_t a = s.edit.zoom.scroll;
  const std::int64_t b = a + std::llround(double(c.width()) * spp);
  std::optional<uitk::Painter> base;
  if (ctx != nullptr) base = ctx->layer_painter(uitk::LayerId::background());
  std::size_t painted = 0;
  for (const auto& row : layout.rows) {
    if (row.bottom < c.top || row.top > c.bottom) continue;
    const model::Track* t = s.track_by_id(row.track);
    const model::Playlist* pl = t->active();
    if (pl == nullptr) continue;
    const uitk::Rect lane_rect = uitk::Rect::from_min_max({c.left, row.top}, {c.right, row.bottom});
    const auto colors = ui::theme::clip_colors(false, t->color, false);
    for (const model::Clip& clip : pl->clips) {
      if (!(clip.start < b && a < clip.start + clip.length)) continue;
      const auto& audio = s.source_audio.at(std::get<model::content::Audio>(clip.content).source);
      const float x0 = ui::edit_window::x_of(clip.start, c.left, a, spp);
      const float x1 = ui::edit_window::x_of(clip.start + clip.length, c.left, a, spp);
      const uitk::Rect body = uitk::Rect::from_min_max({x0, row.top + 14}, {x1, row.bottom - 1});
      const ui::edit_window::WaveformSource src{&s.edit, c.left, &clip, audio.get(), 1, body, colors.waveform};
      if (base) {
        uitk::Painter clipped = base->with_clip_rect(lane_rect).with_clip_rect(body);
        ui::edit_window::paint_waveform(clipped, src);
      } else {
        benchmark::DoNotOptimize(ui::edit_window::build_waveform(src, body.intersect(lane_rect), 1));
      }
      ++painted;
    }
  }
  return painted;
}

void run_frames(benchmark::State& state, std::int64_t scroll) {
  model::Session s = bench_session();
  s.edit.zoom.scroll = scroll;
  uitk::Context ctx(uitk::testing::fixed_advance_font());
  uitk::RawInput in;
  in.screen_rect = {{0, 0}, {kWidth, kHeight}};
  std::vector<uitk::ClippedPrimitive> prims;
  std::size_t clips = 0, tris = 0;
  for (auto _ : state) {
    in.time += 1.0 / 60;
    uitk::FullOutput out = ctx.run(in, [&](uitk::Context& c) { clips = waveform_frame(&c, s); });
    tris = bench_support::tessellate_frame(ctx, out, prims);
    benchmark::DoNotOptimize(prims);
  }
  state.counters["clips"] = double(clips);
  state.counters["triangles"] = double(tris);
}

void BM_EditFrameWaveforms(benchmark::State& state) { run_frames(state, 10 * kClipLength); }
// The painter's own share: the same waveforms built, neither handed to the
// toolkit nor tessellated.
void BM_EditFrameWaveformsBuiltOnly(benchmark::State& state) {
  model::Session s = bench_session();
  s.edit.zoom.scroll = 10 * kClipLength;
  for (auto _ : state) benchmark::DoNotOptimize(waveform_frame(nullptr, s));
}
void BM_EditFrameScrolledPastEveryClip(benchmark::State& state) {
  run_frames(state, std::int64_t(kClips + 10) * kClipLength);
}

// The whole frame of the Edit window's document view, drawn by the App.
void run_whole_frames(benchmark::State& state, std::int64_t scroll) {
  ui::App app = ui::App::make(engine::Engine{}, nullptr);
  app.engine.session_mut() = bench_session();
  app.engine.session_mut().edit.zoom.scroll = scroll;
  uitk::Context ctx(uitk::testing::fixed_advance_font());
  uitk::RawInput in;
  in.screen_rect = {{0, 0}, {kWidth, kHeight}};
  std::vector<uitk::ClippedPrimitive> prims;
  std::size_t tris = 0;
  for (auto _ : state) {
    in.time += 1.0 / 60;
    uitk::FullOutput out = ctx.run(in, [&](uitk::Context& c) {
      uitk::Ui ui(c, uitk::LayerId::background(), uitk::Id::root("edit-bench"), c.screen_rect());
      ui::edit_window::show(app, ui);
    });
    tris = bench_support::tessellate_frame(ctx, out, prims);
    benchmark::DoNotOptimize(prims);
  }
  state.counters["rows"] = double(app.edit_layout.rows.size());
  state.counters["triangles"] = double(tris);
}
void BM_EditWholeFrame(benchmark::State& state) { run_whole_frames(state, 10 * kClipLength); }
void BM_EditWholeFrameScrolledPastEveryClip(benchmark::State& state) {
  run_whole_frames(state, std::int64_t(kClips + 10) * kClipLength);
}

BENCHMARK(BM_EditFrameWaveforms)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditFrameWaveformsBuiltOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditFrameScrolledPastEveryClip)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditWholeFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditWholeFrameScrolledPastEveryClip)->Unit(benchmark::kMillisecond);

}  // namespace
