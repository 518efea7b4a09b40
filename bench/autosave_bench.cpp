// Autosave of a large session against the session's own save and open:
// 200 tracks of 500 clips each (the clip grid), every track playing its own
// mono source, the audio spread over the sources and held only in memory.
//
// The argument is the total audio in MiB. The documented run is 1024 (1 GiB
// of 32-bit samples, 200 sources of about 5 MiB):
//   autosave_bench --benchmark_filter='/1024'
// The 64 MiB runs are quick enough for every build.
//
// BM_FirstPassAgainstSave times, in each iteration, `session.save` of the
// session into a new folder and the first autosave pass of it into a new
// autosave folder (both write every source, flushed); the counter `ratio`
// is the fastest pass over the fastest save (target at most 1.2;
// `mean_ratio` compares the means). The two take turns at going first.
// BM_PassAfterOneClipEdit times a pass after a change of one clip; it must
// write no audio (`audio_files` stays 0).
// BM_RestoreAgainstOpen times `session.open` of the saved session and
// `restore_autosave` of the autosave folder (both decode every source);
// `ratio` is the fastest restore over the fastest open (target at most 1.2).
// Every file goes into temporary folders that are removed afterwards.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "autosave/autosave.hpp"
#include "autosave/recovery.hpp"
#include "engine/engine.hpp"
#include "io/import.hpp"
#include "support/clip_grid.hpp"

// clang-format off
namespace {

namespace fs = std::filesystem;
namespace as = dravelin::autosave;
namespace model = dravelin::model;
using dravelin::engine::Engine;
using nlohmann::json;

constexpr int kTracks = 200;
constexpr int kClipsPerTrack = 500;

// The clip grid with one mono source of its own per track, `mib` MiB in all.
const model::Session& big_session(std::int64_t mib) {
  static std::map<std::int64_t, std::unique_ptr<model::Session>> built;
  auto& slot = built[mib];
  if (slot) return *slot;
  slot = std::make_unique<model::Session>(bench_support::clip_grid_session(kTracks, kClipsPerTrack));
  model::Session& s = *slot;
  s.sources.clear();
  const std::size_t frames = std::size_t(mib) * 1024 * 1024 / sizeof(float) / kTracks;
  const std::int64_t span = std::int64_t(frames) - bench_support::kGridClipLength;
  for (int t = 0; t < kTracks; ++t) {
    model::AudioBuffer audio = bench_support::noise_audio(frames, s.sample_rate, 12345u + std::uint32_t(t));
    const auto source = *dravelin::io::add_audio_source(s, "Track " + std::to_string(t), std::move(audio),
                                                        std::nullopt, model::FileFormat::Wav);
    auto& track = s.tracks[std::size_t(t)].mut();
    for (auto& clip : track.playlists[0].clips) {
      auto& content = std::get<model::content::Audio>(clip.content);
      content.source = source;
      content.offset = span > 0 ? content.offset % span : 0;
    }
  }
  return s;
}

fs::path scratch_folder() {
  std::string tmpl = (fs::temp_directory_path() / "dravelin-autosave-bench-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) return {};
  return tmpl;
}

// A scratch folder removed when it goes out of scope.
struct Scratch {
  fs::path path = scratch_folder();
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

double seconds_since(std::chrono::steady_clock::time_point t0) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The total and the fastest of a run of timings: the ratios compare the
// fastest runs, which other work on a shared machine disturbs least.
struct Timings {
  double total = 0;
  double fastest = 1e300;
  void add(double s) {
    total += s;
    fastest = std::min(fastest, s);
  }
};

as::AutosaveState new_state(const fs::path& root) {
  return as::AutosaveState(root, std::make_shared<as::ErrorSlot::element_type>(), as::steady_clock());
}

as::request::Snapshot snapshot_of(const model::Session& s) {
  return as::request::Snapshot{std::nullopt, std::make_shared<const model::Session>(s), std::nullopt};
}

void report(benchmark::State& state, const char* first_name, const Timings& first, const char* second_name,
            const Timings& second) {
  const double n = double(state.iterations());
  state.counters[std::string(first_name) + "_s"] = first.total / n;
  state.counters[std::string(second_name) + "_s"] = second.total / n;
  state.counters["ratio"] = first.fastest / second.fastest;
  state.counters["mean_ratio"] = first.total / second.total;
  state.counters["tracks"] = kTracks;
  state.counters["clips"] = double(kTracks) * kClipsPerTrack;
  state.SetBytesProcessed(state.range(0) * 1024 * 1024 * std::int64_t(state.iterations()));
}

void BM_FirstPassAgainstSave(benchmark::State& state) {
  const model::Session& session = big_session(state.range(0));
  Timings saving;
  Timings passing;
  auto save_into = [&](const fs::path& folder, Timings& timings) {
    Engine e(session);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = e.execute("session.save", json{{"path", (folder / "big").string()}});
    timings.add(seconds_since(t0));
    if (!r || (*r)["audio_files_written"] != kTracks) state.SkipWithError("save failed");
  };
  {
    // The first large write of a process pays for growing its heap; an
    // untimed save takes that cost.
    Scratch warm_up;
    Timings unused;
    save_into(warm_up.path, unused);
  }
  std::int64_t round = 0;
  for (auto _ : state) {
    Scratch dir;
    auto save = [&] { save_into(dir.path, saving); };
    // The two take turns at going first, so neither gains from the other.
    if (round % 2 == 1) save();
    auto pass = new_state(dir.path / "Autosave");
    pass.pending = snapshot_of(session);
    const auto t0 = std::chrono::steady_clock::now();
    as::write_autosave(pass);
    const double took = seconds_since(t0);
    passing.add(took);
    state.SetIterationTime(took);
    if (pass.last_error || pass.audio_files_written != std::uint64_t(kTracks)) state.SkipWithError("pass failed");
    if (round++ % 2 == 0) save();
  }
  report(state, "pass", passing, "save", saving);
}

void BM_PassAfterOneClipEdit(benchmark::State& state) {
  Scratch dir;
  model::Session session = big_session(state.range(0));
  auto pass = new_state(dir.path / "Autosave");
  pass.pending = snapshot_of(session);
  as::write_autosave(pass);
  if (pass.last_error) state.SkipWithError("first pass failed");
  const std::uint64_t first = pass.audio_files_written;
  int nudge = 0;
  for (auto _ : state) {
    state.PauseTiming();
    session.tracks[0].mut().playlists[0].clips[0].gain_db = float(++nudge % 7);
    pass.pending = snapshot_of(session);
    state.ResumeTiming();
    as::write_autosave(pass);
    if (pass.last_error) state.SkipWithError("pass failed");
  }
  state.counters["audio_files"] = double(pass.audio_files_written - first);
  if (pass.audio_files_written != first) state.SkipWithError("a pass after a one-clip edit wrote audio");
}

void BM_RestoreAgainstOpen(benchmark::State& state) {
  const model::Session& session = big_session(state.range(0));
  Scratch dir;
  {
    Engine e(session);
    if (!e.execute("session.save", json{{"path", (dir.path / "big").string()}})) state.SkipWithError("save failed");
  }
  {
    auto pass = new_state(dir.path / "Autosave");
    pass.pending = snapshot_of(session);
    as::write_autosave(pass);
    if (pass.last_error) state.SkipWithError("pass failed");
    pass.give_up_folder(true);
  }
  const auto entries = as::recover_autosave(dir.path / "Autosave");
  if (entries.size() != 1) state.SkipWithError("no autosave to restore");
  Timings opening;
  Timings restoring;
  auto open_into = [&](Timings& timings) {
    Engine e;
    const auto t0 = std::chrono::steady_clock::now();
    auto r = e.execute("session.open", json{{"path", (dir.path / "big.dravel").string()}});
    timings.add(seconds_since(t0));
    if (!r || !(*r)["missing"].empty() || e.session().source_audio.size() != std::size_t(kTracks))
      state.SkipWithError("open failed");
  };
  {
    Timings unused;  // the first large read of a process pays for growing its heap
    open_into(unused);
  }
  std::int64_t round = 0;
  for (auto _ : state) {
    if (entries.size() != 1) break;
    auto open = [&] { open_into(opening); };
    if (round % 2 == 1) open();
    {
      Engine e;
      const auto t0 = std::chrono::steady_clock::now();
      auto r = as::restore_autosave(e, entries[0]);
      const double took = seconds_since(t0);
      restoring.add(took);
      state.SetIterationTime(took);
      if (!r || !r->empty() || e.session().source_audio.size() != std::size_t(kTracks) || !e.is_dirty())
        state.SkipWithError("restore failed");
    }
    if (round++ % 2 == 0) open();
  }
  report(state, "restore", restoring, "open", opening);
}

}  // namespace

BENCHMARK(BM_FirstPassAgainstSave)->ArgName("audio_mib")->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
BENCHMARK(BM_PassAfterOneClipEdit)->ArgName("audio_mib")->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_RestoreAgainstOpen)->ArgName("audio_mib")->Arg(64)->Arg(1024)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(4);
// clang-format on
