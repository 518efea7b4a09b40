// The Edit window's input pass with its frame while 200 clips on 8 tracks
// are moved in Shuffle mode, on 64 tracks of 500 clips in a 1920 x 1080
// window: the pass and the frame (rows, clips with waveforms, the moving
// clips' outlines), built through the toolkit's context and tessellated.
//
// Goals: a frame of the drag whose clip drag plan comes from the cache costs
// within 10 % of the same frame without a gesture; a frame in which the
// target track changes (the move guard and the shuffle starts run again)
// costs under 2 ms more.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "edit_bench_session.hpp"
#include "frame_tessellation.hpp"
#include "ui/edit_window/frame.hpp"
#include "ui/edit_window/gesture.hpp"
#include "ui/edit_window/input_pass.hpp"
#include "ui/lib/app.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace {

using namespace dravelin;
using edit_bench_session::kClipLength;
using edit_bench_session::kClips;
using edit_bench_session::kHeight;
using edit_bench_session::kWidth;

constexpr std::size_t kMovedTracks = 8;
constexpr std::size_t kMovedPerTrack = 25;
constexpr std::int64_t kScroll = 100 * kClipLength;

enum class DragKind { None, SameTarget, TargetChanges };

// The App over the bench session in Shuffle mode with 25 clips of each of
// the first 8 tracks selected, drawn once so that the rows are laid out.
struct InputBench {
  ui::App app = ui::App::make(engine::Engine{}, nullptr);
  uitk::Context ctx{uitk::testing::fixed_advance_font()};
  uitk::RawInput in;
  std::vector<uitk::ClippedPrimitive> prims;
  std::vector<std::uint64_t> moved;

  InputBench() {
    model::Session& s = app.engine.session_mut();
    s = edit_bench_session::bench_session();
    s.edit.zoom.scroll = kScroll;
    s.edit.edit_mode = model::EditMode::Shuffle;
    for (std::size_t t = 0; t < kMovedTracks; ++t)
      for (std::size_t k = 0; k < kMovedPerTrack; ++k) moved.push_back(100000 + t * kClips + 110 + k);
    s.edit.selected_clips = moved;
    in.screen_rect = {{0, 0}, {kWidth, kHeight + 100}};
    frame({});
    // The button goes down outside the window's widgets and stays down.
    frame({uitk::Event::pointer_button({10, kHeight + 50}, uitk::PointerButton::Primary, true)});
  }

  uitk::FullOutput frame(std::vector<uitk::Event> events) {
    in.time += 1.0 / 60;
    in.events = std::move(events);
    return ctx.run(in, [&](uitk::Context& c) {
      ui::edit_window::continue_gesture(app, c);
      uitk::Ui ui(c, uitk::LayerId::background(), uitk::Id::root("edit-input-bench"),
                  uitk::Rect::from_min_size({0, 0}, {kWidth, kHeight}));
      ui::edit_window::show(app, ui);
    });
  }

  // The pointer over row `row` at `x`.
  uitk::Vec2 at(std::size_t row, float x) const {
    const auto& r = app.edit_layout.rows.at(row);
    return {app.edit_layout.timeline.left + x, (r.top + r.bottom) / 2};
  }
};

void run_drag_frames(benchmark::State& state, DragKind kind) {
  InputBench b;
  const std::uint64_t source = b.app.engine.session().tracks[0]->id;
  if (kind != DragKind::None) {
    ui::edit_window::gesture::Move move;
    move.clips = b.moved;
    move.anchor = kScroll + 10 * kClipLength;
    move.source_track = source;
    move.target_track = source;
    b.app.gesture = move;
  }
  std::size_t tris = 0, i = 0;
  for (auto _ : state) {
    // A few points of travel each frame; the target row alternates when asked.
    const std::size_t row = kind == DragKind::TargetChanges ? 2 + i % 2 : 2;
    const float x = 300 + float(i % 7) * 3;
    ++i;
    uitk::FullOutput out = b.frame({uitk::Event::pointer_moved(b.at(row, x))});
    tris = bench_support::tessellate_frame(b.ctx, out, b.prims);
    benchmark::DoNotOptimize(b.prims);
  }
  if (kind != DragKind::None && !std::holds_alternative<ui::edit_window::gesture::Move>(*b.app.gesture))
    state.SkipWithError("the move ended");
  state.counters["triangles"] = double(tris);
}

void BM_EditInputFrameWithoutGesture(benchmark::State& state) { run_drag_frames(state, DragKind::None); }
void BM_EditInputMoveCachedPlan(benchmark::State& state) { run_drag_frames(state, DragKind::SameTarget); }
void BM_EditInputMoveTargetChanges(benchmark::State& state) { run_drag_frames(state, DragKind::TargetChanges); }

BENCHMARK(BM_EditInputFrameWithoutGesture)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditInputMoveCachedPlan)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EditInputMoveTargetChanges)->Unit(benchmark::kMillisecond);

}  // namespace
