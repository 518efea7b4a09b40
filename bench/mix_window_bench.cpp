// One frame of Mix window strips as the strip row draws them, over a real
// engine, for 128 tracks at
// 1920 x 1080 with every section shown: a third mono tracks on a 7.1.4 bus, a
// third 7.1.4 tracks, a third stereo tracks with a seven-band EQ. Layout,
// shapes and tessellation, no GL. Goal: under 4 ms on one core for the
// strips in view; the figure with all 128 strips drawn is given beside it.
// The same frame with every insert and send slot filled (built-in and
// hosted plug-in names), and one frame of the insert menu's flat search
// over 2,000 hosted entries and the built-ins (goal: under 1 ms).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_fonts.hpp"
#include "frame_tessellation.hpp"
#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "playback/player.hpp"
#include "ui/mix_window/plugin_picker.hpp"
#include "ui/mix_window/search_field.hpp"
#include "ui/mix_window/strip.hpp"
#include "ui/mix_window/strip_layout.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace {

using namespace dravelin;
using namespace dravelin::ui;
using model::ChannelFormat;
using uitk::Rect;

constexpr int kTracks = 128;

// The DPF test plug-ins are the only hosted ones: a private HOME and their
// folders, for the whole run.
const std::string kHostedGain = "clap:org.dravelin.tests.dpf-gain";
const std::string kHostedVst3Gain = "vst3:2046504473616C636E61674400000000";
struct HostedSandbox {
  std::filesystem::path home;
  HostedSandbox() {
    home = std::filesystem::temp_directory_path() / ("dravelin-mix-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("CLAP_PATH", DRAVELIN_DPF_CLAP_DIR, 1);
    ::setenv("VST3_PATH", DRAVELIN_DPF_VST3_DIR, 1);
  }
  ~HostedSandbox() {
    std::error_code ec;
    std::filesystem::remove_all(home, ec);
  }
};
const HostedSandbox& hosted_sandbox() {
  static const HostedSandbox sandbox;
  return sandbox;
}

// Every insert and send slot of a track filled: built-ins, the hosted gains
// and sends to the bus.
void fill_slots(model::Track& t, std::uint64_t bus) {
  static const std::vector<std::string> plugins = {"compressor", kHostedGain, "room_reverb", kHostedVst3Gain, "chorus"};
  for (std::size_t k = 0; k < t.mixer.inserts.size(); ++k)
    if (!t.mixer.inserts[k]) t.mixer.inserts[k] = model::Insert{.plugin = plugins[k % plugins.size()]};
  for (std::size_t k = 0; k < t.mixer.sends.size(); ++k) {
    model::SendSlot& send = t.mixer.sends[k].emplace();
    send.target = model::route::Bus{bus};
    send.level_db = -float(k) * 3;
  }
}

model::Session strips_session(bool filled = false) {
  model::Session s;
  const auto bus = *s.ensure_bus("Atmos", ChannelFormat::Atmos714);
  for (int i = 0; i < kTracks; ++i) {
    const int kind = i % 3;
    const ChannelFormat f = kind == 0   ? ChannelFormat::Mono
                            : kind == 1 ? ChannelFormat::Atmos714
                                        : ChannelFormat::Stereo;
    const auto id = *s.add_track(model::TrackKind::Audio, f, fmt::format("Track {}", i + 1));
    model::Track& t = *s.track_by_id_mut(id);
    if (kind == 0) t.mixer.output = model::route::Bus{bus};
    if (kind == 2) t.mixer.inserts[0] = model::Insert{.plugin = "eq_7band", .params = {{"mid_gain", 4.0f}}};
    t.mixer.volume_db = -6.0f - float(i % 7);
    if (filled) fill_slots(t, bus);
  }
  return s;
}

void run(benchmark::State& state, bool all_strips, bool tessellate = true, bool filled = false) {
  (void)hosted_sandbox();
  App app = App::make(engine::Engine(strips_session(filled)), nullptr);
  app.ui.mix_views = {"all", "color"};
  const model::Session& session = app.engine.session();
  playback::MeterSnapshot status;
  std::vector<std::uint64_t> ids;
  int i = 0;
  for (const auto& track : session.tracks) {
    const float level = 0.05f * float(1 + i++ % 16);
    ids.push_back(track->id);
    status.track_meters[track->id].peaks = std::vector<float>(16, level);
    MeterState& m = app.track_meters[track->id];
    m.left = m.right = m.peak_left = m.peak_right = level;
  }
  uitk::Context ctx(bench_support::bench_fonts());
  uitk::RawInput in;
  in.screen_rect = {{0, 0}, {1920, 1080}};
  std::vector<uitk::ClippedPrimitive> prims;
  std::size_t tris = 0;
  const float width = all_strips ? float(kTracks) * mix_window::strip_row_step(false) : 1920.0f;
  const auto frame = [&](uitk::Context& c) {
    uitk::Ui row(c, uitk::LayerId::background(), uitk::Id::root("mix"), Rect::from_min_size({0, 0}, {width, 1080}),
                 uitk::Layout::left_to_right());
    app.mix_layout.clear();
    mix_window::strips_row(row, app, ids, &status);
  };
  ctx.run(in, frame);
  for (auto _ : state) {
    in.time += 1.0 / 60;
    uitk::FullOutput out = ctx.run(in, frame);
    if (!tessellate) {
      benchmark::DoNotOptimize(out);
      continue;
    }
    tris = bench_support::tessellate_frame(ctx, out, prims);
    benchmark::DoNotOptimize(prims);
  }
  state.counters["triangles"] = double(tris);
}

// The strips a 1920-point wide window shows (20 of them), as the scroll area draws them.
void BM_MixStripsInView(benchmark::State& state) { run(state, false); }
// The same without tessellation: layout and shapes only.
void BM_MixStripsInViewShapesOnly(benchmark::State& state) { run(state, false, false); }
// All 128 strips drawn, as though none were scrolled out of view.
void BM_MixStripsAll(benchmark::State& state) { run(state, true); }
// The strips in view with every insert and send slot filled.
void BM_MixStripsInViewSlotsFilled(benchmark::State& state) { run(state, false, true, true); }

// One frame of the insert menu searching "gain" over 2,000 hosted entries
// (half CLAP, half VST3, a few vendors) and the built-ins: matching, sorting,
// the rows in view and their tessellation.
void BM_InsertMenuFlatSearch(benchmark::State& state) {
  std::vector<mix_window::HostedRow> hosted;
  for (int i = 0; i < 2000; ++i)
    hosted.push_back({fmt::format("{}:bench.{}", i % 2 ? "vst3" : "clap", i),
                      fmt::format("{} {}", i % 5 ? "Plug" : "Gain", i), fmt::format("Vendor {}", i % 40),
                      i % 2 ? "VST3" : "CLAP"});
  uitk::Context ctx(bench_support::bench_fonts());
  uitk::RawInput in;
  in.screen_rect = {{0, 0}, {1920, 1080}};
  std::vector<uitk::ClippedPrimitive> prims;
  mix_window::SearchField field;
  field.needle = "gain";
  field.id = uitk::Id::root("plugin-search");
  std::size_t tris = 0;
  const auto frame = [&](uitk::Context& c) {
    uitk::Ui menu(c, uitk::LayerId::background(), uitk::Id::root("menu"), Rect::from_min_size({0, 0}, {320, 1080}));
    benchmark::DoNotOptimize(mix_window::plugin_search_list(menu, field, false, hosted));
  };
  ctx.run(in, frame);
  for (auto _ : state) {
    in.time += 1.0 / 60;
    uitk::FullOutput out = ctx.run(in, frame);
    tris = bench_support::tessellate_frame(ctx, out, prims);
    benchmark::DoNotOptimize(prims);
  }
  state.counters["triangles"] = double(tris);
}

BENCHMARK(BM_MixStripsInView)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixStripsInViewShapesOnly)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixStripsAll)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MixStripsInViewSlotsFilled)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InsertMenuFlatSearch)->Unit(benchmark::kMillisecond);

}  // namespace
