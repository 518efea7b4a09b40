// Saving and reopening a large session: 200 tracks of 500 clips each, every
// track playing its own mono source, with the audio spread over the sources.
//
// The argument is the total audio in MiB. The documented run is 1024 (1 GiB
// of 32-bit samples, 200 files of about 5 MiB):
//   storage_bench --benchmark_filter='/1024'
// The 64 MiB runs are quick enough for every build.
//
// BM_SaveNew writes everything (200 audio files, flushed, and the session
// file); BM_SaveAgain saves the saved session once more after a change of
// one clip (no audio written; the old file is backed up and replaced);
// BM_Open reads the session file and decodes every source.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/engine.hpp"
#include "engine/routines.hpp"
#include "io/import.hpp"
#include "io/session_file.hpp"
#include "support/clip_grid.hpp"

// clang-format off
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr int kTracks = 200;
constexpr int kClipsPerTrack = 500;

using dravelin::engine::Engine;
namespace model = dravelin::model;
namespace io = dravelin::io;

// The session for a total of `mib` MiB of audio, built once per size.
const model::Session& big_session(std::int64_t mib) {
  static std::map<std::int64_t, std::unique_ptr<model::Session>> built;
  auto& slot = built[mib];
  if (slot) return *slot;
  slot = std::make_unique<model::Session>();
  model::Session& s = *slot;
  const std::size_t frames = std::size_t(mib) * 1024 * 1024 / sizeof(float) / kTracks;
  const std::int64_t clip_len = std::int64_t(frames / kClipsPerTrack);
  for (int t = 0; t < kTracks; ++t) {
    model::AudioBuffer audio = bench_support::noise_audio(frames, s.sample_rate, 12345u + std::uint32_t(t));
    const auto source = *io::add_audio_source(s, "Track " + std::to_string(t + 1), std::move(audio), std::nullopt,
                                              model::FileFormat::Wav);
    const auto track = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Mono,
                                    "Track " + std::to_string(t + 1));
    auto& clips = s.track_by_id_mut(track)->active()->clips;
    clips.reserve(kClipsPerTrack);
    for (int c = 0; c < kClipsPerTrack; ++c)
      clips.push_back(dravelin::engine::clip::new_clip(*s.take_id(), "clip", c * clip_len, clip_len,
                                                       model::content::Audio{source, c * clip_len}));
  }
  return s;
}

fs::path scratch_folder() {
  std::string tmpl = (fs::temp_directory_path() / "dravelin-storage-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

void report_audio(benchmark::State& state) {
  const double bytes = double(state.range(0)) * 1024 * 1024;
  state.SetBytesProcessed(std::int64_t(bytes) * std::int64_t(state.iterations()));
  state.counters["tracks"] = kTracks;
  state.counters["clips"] = double(kTracks) * kClipsPerTrack;
}

void BM_SaveNew(benchmark::State& state) {
  const model::Session& session = big_session(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = scratch_folder();
    Engine e(session);
    state.ResumeTiming();
    auto r = e.execute("session.save", json{{"path", (dir / "big").string()}});
    if (!r || (*r)["audio_files_written"] != kTracks) state.SkipWithError("save failed");
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  report_audio(state);
}

void BM_SaveAgain(benchmark::State& state) {
  const model::Session& session = big_session(state.range(0));
  const fs::path dir = scratch_folder();
  Engine e(session);
  if (!e.execute("session.save", json{{"path", (dir / "big").string()}})) state.SkipWithError("first save failed");
  std::int64_t nudge = 0;
  for (auto _ : state) {
    state.PauseTiming();
    e.session_mut().tracks[0].mut().playlists[0].clips[0].gain_db = float(++nudge % 7);
    state.ResumeTiming();
    auto r = e.execute("session.save", json::object());
    if (!r || (*r)["audio_files_written"] != 0) state.SkipWithError("save failed");
  }
  fs::remove_all(dir);
  state.counters["tracks"] = kTracks;
  state.counters["clips"] = double(kTracks) * kClipsPerTrack;
}

void BM_Open(benchmark::State& state) {
  const model::Session& session = big_session(state.range(0));
  const fs::path dir = scratch_folder();
  {
    Engine e(session);
    if (!e.execute("session.save", json{{"path", (dir / "big").string()}})) state.SkipWithError("save failed");
  }
  for (auto _ : state) {
    Engine e;
    auto r = e.execute("session.open", json{{"path", (dir / "big.dravel").string()}});
    if (!r || !(*r)["missing"].empty() || e.session().source_audio.size() != std::size_t(kTracks))
      state.SkipWithError("open failed");
    state.PauseTiming();
    { Engine discard(std::move(e)); }
    state.ResumeTiming();
  }
  fs::remove_all(dir);
  report_audio(state);
}

}  // namespace

BENCHMARK(BM_SaveNew)->ArgName("audio_mib")->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_SaveAgain)->ArgName("audio_mib")->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Open)->ArgName("audio_mib")->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// clang-format on
