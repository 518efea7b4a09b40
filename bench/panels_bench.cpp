// The side panels and panel windows of one frame over a real engine: 64
// tracks of 500 clips each, 200 memory locations and 200 undo steps. Layout
// and shapes, no tessellation or GL, on one core.
//
// Goals: the four dock panels, Transport and eight `eq_7band` plug-in
// windows in one frame under 4 ms; Session Info at most twice
// `inspect::session_text` alone; the Presets menu over 1,000 presets under
// 2 ms.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_fonts.hpp"
#include "inspect/text_report.hpp"
#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/panels/panel_windows.hpp"
#include "ui/panels/plugin_window.hpp"
#include "ui/panels/side_panels.hpp"
#include "uitk/containers.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace {

using namespace dravelin;
using namespace dravelin::ui;
using uitk::Rect;
using json = nlohmann::json;

// Must not be less than kEqWindows: the plug-in windows index the first kEqWindows tracks.
constexpr int kTracks = 64;
constexpr int kClipsPerTrack = 500;
constexpr int kSteps = 200;
constexpr int kEqWindows = 8;
constexpr int kPresets = 1000;

// Builds the session straight on the model, with no engine and so no undo steps. Clip ids run on
// across tracks: Track 1 holds 1 to 500, Track 2 starts at 501 and Track 64 ends at 32,000.
model::Session panels_session() {
  model::Session s;
  std::uint64_t clip_id = 1;
  for (int i = 0; i < kTracks; ++i) {
    const auto id = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, fmt::format("Track {}", i + 1));
    model::Track& t = *s.track_by_id_mut(id);
    std::vector<model::Clip>& clips = t.playlists.at(0).clips;
    // Clips start 48,000 apart and are 24,000 long, so they never overlap: the second starts at
    // 48,000, the first ends at 24,000.
    for (int c = 0; c < kClipsPerTrack; ++c)
      clips.push_back(model::Clip{.id = clip_id++,
                                  .name = fmt::format("Clip {}-{}", i + 1, c + 1),
                                  .start = std::int64_t{c} * 48000,
                                  .length = 24000});
    // Insert slot 0 is filled on the first eight tracks only. The plug-in windows and
    // BM_PresetsMenu rely on it.
    if (i < kEqWindows) t.mixer.inserts[0] = model::Insert{.plugin = "eq_7band", .params = {{"mid_gain", 4.0f}}};
  }
  return s;
}

// The state each benchmark builds afresh before its timed loop, so changes to `app.ui` in one do
// not reach the next.
struct PanelsBench {
  App app = App::make(engine::Engine(panels_session()), nullptr);
  uitk::Context ctx{bench_support::bench_fonts()};
  uitk::RawInput in;

  PanelsBench() {
    // 200 undo steps, each a memory location.
    for (int i = 0; i < kSteps; ++i) (void)app.run_command("markers.add", json{{"at", i * 4800}});
    // Each entry pairs a track id with 0, the slot panels_session filled.
    for (int i = 0; i < kEqWindows; ++i)
      app.ui.plugin_windows.push_back({app.engine.session().tracks[std::size_t(i)]->id, 0});
    app.ui.show_transport = true;
    in.screen_rect = {{0, 0}, {1920, 1080}};
  }
  // Draws one frame. Time moves on by 1/60 s first, so no two frames carry the same time.
  void run(const std::function<void(uitk::Context&)>& draw) {
    in.time += 1.0 / 60;
    benchmark::DoNotOptimize(ctx.run(in, draw));
  }
};

// Runs `body` in a root Ui that lives only for this call. Panels drawn in the same frame need
// different ids.
void panel_body(uitk::Context& ctx, std::string_view id, Rect area, const std::function<void(uitk::Ui&)>& body) {
  uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root(id), area);
  body(ui);
}

// The four side panels, Transport and the eight EQ windows.
void BM_PanelsFrame(benchmark::State& state) {
  PanelsBench b;
  const auto frame = [&](uitk::Context& c) {
    // The four areas do not overlap: across the screen they span 0 to 168, 170 to 650, 680 to 940
    // and 1690 to 1920.
    panel_body(c, "tracks", Rect::from_min_size({0, 0}, {168, 1000}),
               [&](uitk::Ui& ui) { panels::tracks_panel(b.app, ui); });
    panel_body(c, "clips", Rect::from_min_size({1690, 0}, {230, 1000}),
               [&](uitk::Ui& ui) { panels::clips_panel(b.app, ui); });
    panel_body(c, "memory", Rect::from_min_size({170, 600}, {480, 280}),
               [&](uitk::Ui& ui) { panels::memory_panel(b.app, ui); });
    panel_body(c, "history", Rect::from_min_size({680, 600}, {260, 300}),
               [&](uitk::Ui& ui) { panels::history_panel(b.app, ui); });
    // Transport and the EQ windows come from the flags and list in `app.ui` that the constructor
    // set.
    panels::show_windows(b.app, c);
  };
  // One untimed frame, so first-frame work stays out of the figures.
  b.run(frame);
  for (auto _ : state) b.run(frame);
  state.counters["locations"] = double(b.app.engine.session().markers.size());
  state.counters["undo_steps"] = double(b.app.engine.undo_stack().size());
  state.counters["plugin_windows"] = double(b.app.ui.plugin_windows.size());
}

// Session Info's window, and the report it shows built alone.
void BM_SessionInfo(benchmark::State& state) {
  PanelsBench b;
  // The constructor turned these on; left so, show_windows would add their cost to Session Info's.
  b.app.ui.show_transport = false;
  b.app.ui.plugin_windows.clear();
  b.app.ui.show_session_info = true;
  const auto frame = [&](uitk::Context& c) { panels::show_windows(b.app, c); };
  b.run(frame);
  for (auto _ : state) b.run(frame);
}
// The baseline for BM_SessionInfo, on the same session, markers and undo steps, with no frame
// drawn.
void BM_SessionTextAlone(benchmark::State& state) {
  PanelsBench b;
  for (auto _ : state) benchmark::DoNotOptimize(inspect::session_text(b.app.engine));
}

// The Presets menu of one insert over a folder of 1,000 presets.
void BM_PresetsMenu(benchmark::State& state) {
  PanelsBench b;
  const std::filesystem::path root =
      std::filesystem::temp_directory_path() / fmt::format("panels-bench-{}", ::getpid());
  // Named after the plug-in whose menu is drawn.
  const std::filesystem::path folder = root / "eq_7band";
  std::filesystem::create_directories(folder);
  // Each stream is a temporary that closes at the end of its statement, so the files are written
  // before the first frame. Padding keeps name order equal to number order: 0009 comes before
  // 0010.
  for (int i = 0; i < kPresets; ++i) std::ofstream(folder / fmt::format("Preset {:04}.json", i)) << "{}";
  b.app.presets_folder = root;
  const auto info = panels::find_descriptor("eq_7band");
  // Dereferencing needs a filled slot, which track 0 has as one of the first eight.
  const model::Insert insert = *b.app.engine.session().tracks[0]->mixer.inserts[0];
  const std::uint64_t track = b.app.engine.session().tracks[0]->id;
  const auto frame = [&](uitk::Context& c) {
    panel_body(c, "menu", Rect::from_min_size({0, 0}, {300, 1080}),
               [&](uitk::Ui& ui) { panels::presets_menu(ui, b.app, track, 0, *info, insert); });
  };
  b.run(frame);
  for (auto _ : state) b.run(frame);
  // With the error code, a failed removal does not throw.
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}

BENCHMARK(BM_PanelsFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionInfo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SessionTextAlone)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PresetsMenu)->Unit(benchmark::kMillisecond);

}  // namespace
