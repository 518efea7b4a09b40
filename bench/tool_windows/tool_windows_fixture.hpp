#pragma once
// The large session the tool windows' frames are weighed over: 64 tracks of
// 500 audio clips each, a MIDI track whose one clip holds 10,000 notes (the
// clip the MIDI windows edit), a workspace folder of 2,500 listed files and
// 5,000 contributors. A frame is built and tessellated, never drawn.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include <fmt/format.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <vector>

#include "bench_fonts.hpp"
#include "frame_tessellation.hpp"
#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/panels/tool_windows.hpp"
#include "ui/tool_windows/appearance.hpp"
#include "ui/tool_windows/contributors.hpp"
#include "ui/tool_windows/operations.hpp"
#include "ui/tool_windows/renderer.hpp"
#include "uitk/context.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace tool_windows_bench {

using namespace dravelin;
using namespace dravelin::ui;
namespace fs = std::filesystem;

inline constexpr int kTracks = 64;
inline constexpr int kClipsPerTrack = 500;
inline constexpr int kNotes = 10000;
inline constexpr int kFolderEntries = 2500;
inline constexpr int kContributors = 5000;
inline constexpr int kConfigurations = 20;

inline model::Session session() {
  model::Session s;
  std::uint64_t clip_id = 1;
  for (int i = 0; i < kTracks; ++i) {
    const auto id = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, fmt::format("Track {}", i + 1));
    std::vector<model::Clip>& clips = s.track_by_id_mut(id)->playlists.at(0).clips;
    for (int c = 0; c < kClipsPerTrack; ++c)
      clips.push_back(model::Clip{.id = clip_id++,
                                  .name = fmt::format("Clip {}-{}", i + 1, c + 1),
                                  .start = std::int64_t{c} * 48000,
                                  .length = 24000});
  }
  const auto midi = *s.add_track(model::TrackKind::Midi, model::ChannelFormat::Stereo, "Keys");
  model::content::Midi content;
  for (int n = 0; n < kNotes; ++n)
    content.sequence.notes.push_back(model::Note{
        .pitch = std::uint8_t(36 + n % 60), .velocity = std::uint8_t(1 + n % 127), .start = n * 240, .length = 240});
  const std::uint64_t notes_clip = clip_id++;
  s.track_by_id_mut(midi)->playlists.at(0).clips.push_back(
      model::Clip{.id = notes_clip, .name = "Notes", .start = 0, .length = 48000 * 600, .content = std::move(content)});
  s.edit.selected_clips = {notes_clip};
  s.edit.selected_tracks = {midi};
  // Two tracks routed as objects for the Renderer.
  for (int i = 0; i < 2; ++i) s.edit.flags.insert(fmt::format("object.{}", s.tracks[std::size_t(i)]->id));
  return s;
}

// A folder of 2,500 listed files (and some the listing drops), removed at the end.
struct Folder {
  fs::path path = fs::temp_directory_path() / fmt::format("tool-windows-bench-{}", ::getpid());
  Folder() {
    fs::create_directories(path);
    for (int i = 0; i < kFolderEntries; ++i) std::ofstream(path / fmt::format("Take {:04}.wav", i));
    for (int i = 0; i < 100; ++i) std::ofstream(path / fmt::format("notes {:03}.txt", i));
  }
  ~Folder() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

inline std::vector<about::ContributorRow> contributor_rows() {
  std::vector<about::ContributorRow> rows;
  rows.reserve(kContributors);
  for (int i = 0; i < kContributors; ++i)
    rows.push_back({.username = fmt::format("user{:04}", (i * 7919) % kContributors),
                    .first_commit = fmt::format("20{:02}-01-01T00:00:00Z", 10 + i % 15),
                    .last_commit = "2026-01-01T00:00:00Z",
                    .display_name = fmt::format("Person {}", i),
                    .merged_prs = std::uint64_t(i % 40),
                    .commits = std::uint64_t(i * 3 % 1000),
                    .lines_added = std::uint64_t(i * 37),
                    .lines_deleted = std::uint64_t(i * 11)});
  return rows;
}

struct Fixture {
  App app = App::make(engine::Engine(session()), nullptr);
  uitk::Context ctx{bench_support::bench_fonts()};
  uitk::RawInput in;
  std::vector<uitk::ClippedPrimitive> prims;
  std::size_t triangles = 0;

  Fixture() {
    in.screen_rect = {{0, 0}, {1920, 1080}};
    for (int i = 0; i < kConfigurations; ++i) (void)app.run_command("window.config_new", nlohmann::json::object());
  }
  // Every floating tool window of the window manager except the two audio
  // device windows, which the audio settings rather than the session weigh.
  void open_session_windows() {
    for (const windows::ToolWindow& w : windows::kToolWindows) app.ui.*(w.flag) = true;
    app.ui.show_playback_engine = false;
    app.ui.show_io_setup = false;
  }
  void open_operation_windows() {
    app.ui.show_beat_detective = app.ui.show_tempo_ops = app.ui.show_time_ops = true;
    app.ui.show_midi_ops = app.ui.show_rtp = true;
  }
  void frame(const std::function<void(uitk::Context&)>& draw) {
    in.time += 1.0 / 60;
    uitk::FullOutput out = ctx.run(in, draw);
    triangles = bench_support::tessellate_frame(ctx, out, prims);
    benchmark::DoNotOptimize(prims);
  }
  void measure(benchmark::State& state, const std::function<void(uitk::Context&)>& draw) {
    frame(draw);
    frame(draw);
    for (auto _ : state) frame(draw);
    state.counters["triangles"] = double(triangles);
  }
};

// A body inside a fixed rectangle of the background layer.
inline void body_in(uitk::Context& ctx, std::string_view id, uitk::Rect area,
                    const std::function<void(uitk::Ui&)>& body) {
  uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root(id), area);
  body(ui);
}

}  // namespace tool_windows_bench
