// MIDI file export and import of 64 instrument tracks of 20,000 notes each
// (2.56 million note events), through the two commands, each against the
// time mido (Debian's python3-mido) takes to read the same file. mido runs
// once, as a child process that times its own read; the counters
// `mido_read_s` and `x_faster_than_mido` carry the comparison. The goal is
// at least 20 times faster than mido for both directions.

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "engine/engine.hpp"
#include "model/session.hpp"
#include "tool_run.hpp"

namespace {

using namespace dravelin;
using nlohmann::json;
namespace fs = std::filesystem;

constexpr int kTracks = 64;
constexpr int kNotesPerTrack = 20000;

model::Session note_grid_session() {
  model::Session s;
  for (int t = 0; t < kTracks; ++t) {
    const std::uint64_t id =
        *s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Kind::Stereo, "Part " + std::to_string(t + 1));
    model::Sequence seq;
    seq.notes.reserve(kNotesPerTrack);
    for (int i = 0; i < kNotesPerTrack; ++i) {
      model::Note n;
      n.pitch = std::uint8_t(36 + (i * 7 + t) % 48);
      n.velocity = std::uint8_t(40 + (i * 13) % 80);
      n.channel = std::uint8_t(t % 16);
      n.start = std::int64_t(i) * 240;  // sixteenth notes
      n.length = 200 + (i % 3) * 20;
      seq.notes.push_back(n);
    }
    model::Clip c;
    c.id = *s.take_id();
    c.name = "Part";
    c.length = s.tempo.tick_to_sample(std::int64_t(kNotesPerTrack) * 240, s.sample_rate);
    c.content = model::content::Midi{std::move(seq)};
    s.track_by_id_mut(id)->playlists[0].clips.push_back(std::move(c));
  }
  return s;
}

// A folder for the bench's files, removed at exit.
const fs::path& bench_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "dravelin-midi-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(bench_dir(), ec);
    });
    return fs::path(tmpl);
  }();
  return dir;
}

// The exported file of the note grid, written once.
const fs::path& exported_file() {
  static const fs::path path = [] {
    engine::Engine e(note_grid_session());
    const fs::path p = bench_dir() / "grid.mid";
    if (!e.execute("file.export_midi", json{{"path", p.string()}})) std::abort();
    return p;
  }();
  return path;
}

// Seconds mido takes to read the exported file, measured once; nothing
// without mido.
std::optional<double> mido_read_seconds() {
  static const std::optional<double> seconds = []() -> std::optional<double> {
    auto out = tool_run::run_tool("/usr/bin/python3", {"-c",
                                                       "import sys, time, mido\n"
                                                       "t = time.perf_counter()\n"
                                                       "f = mido.MidiFile(sys.argv[1])\n"
                                                       "print(time.perf_counter() - t)\n",
                                                       exported_file().string()});
    if (!out) return std::nullopt;
    return std::stod(*out);
  }();
  return seconds;
}

template <class Step>
void run_against_mido(benchmark::State& state, Step step) {
  double total = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (!step()) {
      state.SkipWithError("the command failed");
      return;
    }
    total += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  state.counters["notes"] = double(kTracks) * kNotesPerTrack;
  state.counters["file_bytes"] = double(fs::file_size(exported_file()));
  if (auto mido = mido_read_seconds()) {
    state.counters["mido_read_s"] = *mido;
    state.counters["x_faster_than_mido"] = *mido / (total / double(state.iterations()));
  }
}

void BM_ExportMidi(benchmark::State& state) {
  engine::Engine e(note_grid_session());
  const std::string path = (bench_dir() / "export.mid").string();
  (void)exported_file();
  run_against_mido(state, [&] { return e.execute("file.export_midi", json{{"path", path}}).has_value(); });
}
BENCHMARK(BM_ExportMidi)->Unit(benchmark::kMillisecond);

void BM_ImportMidi(benchmark::State& state) {
  const std::string path = exported_file().string();
  run_against_mido(state, [&] {
    engine::Engine e;
    auto r = e.execute("file.import_midi", json{{"path", path}});
    benchmark::DoNotOptimize(r);
    return r.has_value() && e.session().tracks.size() == std::size_t(kTracks);
  });
}
BENCHMARK(BM_ImportMidi)->Unit(benchmark::kMillisecond);

}  // namespace
