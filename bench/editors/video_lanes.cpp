// The video lanes of one Edit window frame: 8 Video tracks of 50 clips, rows
// of 60 points across a 1920-point canvas, every visible thumbnail ready in
// the frame service's cache; the lanes are drawn through the toolkit's
// context and tessellated, without drawing.
//
// Goal: under 2 ms on one core.

#include <benchmark/benchmark.h>

#include <vector>

#include "frame_tessellation.hpp"
#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/video_track/frames.hpp"
#include "ui/video_track/lane.hpp"
#include "uitk/painter.hpp"
#include "uitk/testing.hpp"

namespace {

using namespace dravelin;

constexpr int kVideoLaneTracks = 8;
constexpr int kVideoLaneClips = 50;
constexpr std::int64_t kVideoLaneClipLength = 48000 * 4;  // 4 s
constexpr float kVideoLaneWidth = 1920, kVideoLaneRow = 60;

model::Session video_lane_session() {
  model::Session s;
  s.sample_rate = 48000;
  s.edit.zoom.samples_per_px = 480;  // 100 points a second: about 5 clips a row
  s.edit.zoom.scroll = 10 * kVideoLaneClipLength;
  for (int t = 0; t < kVideoLaneTracks; ++t) {
    const std::uint64_t id = std::uint64_t(t) + 1;
    s.videos.push_back({.id = id,
                        .name = "Movie",
                        .path = "/movies/m" + std::to_string(t) + ".mov",
                        .width = 1920,
                        .height = 1080,
                        .frame_rate = 25});
    model::Track track = model::Track::create(id, "Video", model::TrackKind::Video, {}, {});
    for (int c = 0; c < kVideoLaneClips; ++c) {
      model::Clip clip;
      clip.id = std::uint64_t(c) + 1;
      clip.start = c * kVideoLaneClipLength;
      clip.length = kVideoLaneClipLength - 4800;
      clip.content = model::content::Video{id, c * 48000};
      track.playlists[0].clips.push_back(clip);
    }
    s.tracks.push_back(std::move(track));
  }
  return s;
}

void draw_video_lanes(ui::App& app, uitk::Context& ctx, const model::Session& s) {
  uitk::Painter p = ctx.layer_painter(uitk::LayerId::background());
  const uitk::Rect canvas = uitk::Rect::from_min_max({0, 0}, {kVideoLaneWidth, 1080});
  for (int t = 0; t < kVideoLaneTracks; ++t) {
    const uitk::Rect row = uitk::Rect::from_min_max({0, t * kVideoLaneRow}, {kVideoLaneWidth, (t + 1) * kVideoLaneRow});
    ui::video_track::show_lane(app, p, s, *s.tracks[std::size_t(t)], canvas, row);
  }
}

void BM_VideoLanesReadyThumbnails(benchmark::State& state) {
  ui::App app = ui::App::make(engine::Engine{}, nullptr);
  app.video_frames.spawn_failed = true;  // the cache alone serves
  const model::Session s = video_lane_session();
  uitk::Context ctx(uitk::testing::fixed_advance_font());
  uitk::RawInput in;
  in.screen_rect = {{0, 0}, {kVideoLaneWidth, 1080}};
  // The first frame files every visible cell; then all of them are ready.
  ctx.run(in, [&](uitk::Context& c) { draw_video_lanes(app, c, s); });
  std::uint64_t texture = 100;
  for (auto& [key, entry] : app.video_frames.thumbnails)
    entry = ui::video_track::thumb_state::Ready{{{texture++}, {86, 48}}};
  std::vector<uitk::ClippedPrimitive> prims;
  std::size_t tris = 0;
  for (auto _ : state) {
    in.time += 1.0 / 60;
    uitk::FullOutput out = ctx.run(in, [&](uitk::Context& c) { draw_video_lanes(app, c, s); });
    tris = bench_support::tessellate_frame(ctx, out, prims);
    benchmark::DoNotOptimize(prims);
  }
  state.counters["thumbnails"] = double(app.video_frames.thumbnails.size());
  state.counters["triangles"] = double(tris);
}

BENCHMARK(BM_VideoLanesReadyThumbnails)->Unit(benchmark::kMillisecond);

}  // namespace
