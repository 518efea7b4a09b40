// Importing an hour of audio and saving the session, whole process, next to
// `ffmpeg -i X -ar 48000 -f wav` decoding the same file to the session's
// rate in the same run.
//
// The inputs, made once per run in a folder under TMPDIR by ffmpeg (a few
// minutes; about 2.5 GB of inputs, and up to 4 GB more while a case runs:
// point TMPDIR at a disk with room): one hour of stereo at real levels (two
// tones at -8 dBFS with noise at -26 dBFS beside them, so that no coder
// finds silence) as
//   wav24: 24-bit WAV at 48 kHz,
//   flac:  FLAC (24-bit, level 5) at 48 kHz,
//   mp3:   MP3 at 44.1 kHz, 192 kb/s (converted to the session's 48 kHz),
//   movie: an MP4 of 320x180 H.264 at 25 fps with that sound in AAC at
//          48 kHz, 128 kb/s.
//
// BM_ImportAndSave/<input>: `dravelin-cli run --cmd file.import_audio=...
// --save S.dravel` (`file.import_video` for the movie) with an empty
// decoded-audio cache folder, so that the import decodes the whole file
// and the save writes its 32-bit float WAV. Goal: at most 300 MiB of
// private memory and at most 1.5x ffmpeg's wall time.
// ffmpeg runs in the same iteration: `ffmpeg -i X -ar 48000 -f wav OUT`
// (converted to the session's rate, as the import converts) into a file
// in the same folder.
//
// Figures per run: wall and CPU time of both, their ratio, and the peaks of
// dravelin-cli's private memory (clean and dirty), private dirty memory and
// anonymous memory read from /proc/PID/smaps_rollup every few milliseconds,
// beside its peak resident size from wait4 (which also counts the pages of
// the mapped cache entry it reads, the page cache's to reclaim) and
// ffmpeg's.
//
// IMPORT_SAVE_BENCH_CLI names another build of dravelin-cli to weigh instead
// (an earlier build, for before and after on the same machine);
// IMPORT_SAVE_BENCH_INPUTS a folder where the inputs are made once and kept
// for later runs.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/child_run.hpp"

namespace {

namespace fs = std::filesystem;
using bench_support::ChildOptions;
using bench_support::ChildRun;
using bench_support::run_child;

std::string cli_program() {
  const char* other = std::getenv("IMPORT_SAVE_BENCH_CLI");
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(DRAVELIN_CLI);
}

const fs::path& work_dir() {
  static const bench_support::WorkDir dir("dravelin-import-save-bench");
  return dir.path;
}

constexpr const char* kSound =
    "aevalsrc=exprs='0.4*sin(2*PI*220*t)+0.05*(2*random(0)-1)|0.4*sin(2*PI*331*t)+0.05*(2*random(1)-1)'"
    ":s=48000:d=3600";

bool ffmpeg(std::vector<std::string> args) {
  args.insert(args.begin(), {"ffmpeg", "-nostdin", "-v", "error", "-y"});
  return run_child(args).ok;
}

fs::path inputs_dir() {
  const char* kept = std::getenv("IMPORT_SAVE_BENCH_INPUTS");
  if (kept == nullptr || *kept == '\0') return work_dir();
  std::error_code ec;
  fs::create_directories(kept, ec);
  return kept;
}

// The input of that name, made on first use (or found made in the inputs'
// folder); empty when ffmpeg could not make it.
fs::path input(const std::string& name) {
  static std::map<std::string, fs::path> made;
  if (auto it = made.find(name); it != made.end()) return it->second;
  const fs::path dir = inputs_dir();
  const std::map<std::string, std::string> files = {
      {"wav24", "hour24.wav"}, {"flac", "hour.flac"}, {"mp3", "hour.mp3"}, {"movie", "hour.mp4"}};
  if (auto it = files.find(name); it != files.end() && fs::exists(dir / it->second) && dir != work_dir())
    return made[name] = dir / it->second;
  const fs::path wav = dir / "hour24.wav";
  if (!fs::exists(wav) && !ffmpeg({"-f", "lavfi", "-i", kSound, "-c:a", "pcm_s24le", wav.string()})) return {};
  fs::path out;
  bool ok = false;
  if (name == "wav24") {
    out = wav;
    ok = true;
  } else if (name == "flac") {
    out = dir / "hour.flac";
    ok = ffmpeg({"-i", wav.string(), "-c:a", "flac", "-sample_fmt", "s32", "-bits_per_raw_sample", "24",
                 "-compression_level", "5", out.string()});
  } else if (name == "mp3") {
    out = dir / "hour.mp3";
    ok = ffmpeg({"-i", wav.string(), "-ar", "44100", "-c:a", "libmp3lame", "-b:a", "192k", out.string()});
  } else if (name == "movie") {
    out = dir / "hour.mp4";
    ok = ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=3600", "-i", wav.string(), "-c:v", "libx264",
                 "-preset", "ultrafast", "-b:v", "100k", "-c:a", "aac", "-b:a", "128k", "-shortest", out.string()});
  }
  made[name] = ok ? out : fs::path();
  return made[name];
}

void remove_all_of(const fs::path& p) {
  std::error_code ec;
  fs::remove_all(p, ec);
}

void BM_ImportAndSave(benchmark::State& state, const std::string& name) {
  const fs::path file = input(name);
  if (file.empty()) {
    state.SkipWithError("ffmpeg is not installed or could not make the input");
    return;
  }
  const fs::path cache = work_dir() / "cache";
  const fs::path saved = work_dir() / "saved";
  const fs::path decoded = work_dir() / "ffmpeg.wav";
  const std::string command = name == "movie" ? "file.import_video" : "file.import_audio";
  double ours = 0, ours_cpu = 0, theirs = 0, theirs_cpu = 0;
  bench_support::ChildMemory peak;
  double peak_rss = 0, ffmpeg_rss = 0;
  for (auto _ : state) {
    remove_all_of(cache);
    remove_all_of(saved);
    fs::create_directories(saved);
    ChildOptions options;
    options.env = {"DRAVELIN_CACHE_DIR=" + cache.string()};
    options.poll_memory = true;
    options.errors = work_dir() / "errors.txt";
    const ChildRun r = run_child({cli_program(), "run", "--cmd", command + "={\"path\":\"" + file.string() + "\"}",
                                  "--save", (saved / "hour.dravel").string()},
                                 options);
    if (!r.ok) {
      state.SkipWithError("dravelin-cli failed (see errors.txt in the run's folder)");
      return;
    }
    remove_all_of(cache);
    remove_all_of(saved);
    const ChildRun f = run_child({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i", file.string(), "-ar", "48000", "-f",
                                  "wav", decoded.string()});
    remove_all_of(decoded);
    if (!f.ok) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    ours += r.seconds;
    ours_cpu += r.cpu_seconds;
    theirs += f.seconds;
    theirs_cpu += f.cpu_seconds;
    bench_support::raise_to(peak, r.peak);
    peak_rss = std::max(peak_rss, r.peak_mib);
    ffmpeg_rss = std::max(ffmpeg_rss, f.peak_mib);
    state.SetIterationTime(r.seconds);
  }
  const double n = double(state.iterations());
  state.counters["dravelin_s"] = ours / n;
  state.counters["dravelin_cpu_s"] = ours_cpu / n;
  state.counters["ffmpeg_s"] = theirs / n;
  state.counters["ffmpeg_cpu_s"] = theirs_cpu / n;
  state.counters["ratio"] = theirs > 0 ? ours / theirs : 0;
  state.counters["private_MiB"] = peak.private_mib;
  state.counters["private_dirty_MiB"] = peak.private_dirty_mib;
  state.counters["anon_MiB"] = peak.anonymous_mib;
  state.counters["peak_rss_MiB"] = peak_rss;
  state.counters["ffmpeg_rss_MiB"] = ffmpeg_rss;
}

BENCHMARK_CAPTURE(BM_ImportAndSave, wav24, std::string("wav24"))
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_ImportAndSave, flac, std::string("flac"))
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(2);
BENCHMARK_CAPTURE(BM_ImportAndSave, mp3, std::string("mp3"))->UseManualTime()->Unit(benchmark::kSecond)->Iterations(2);
BENCHMARK_CAPTURE(BM_ImportAndSave, movie, std::string("movie"))
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(2);

}  // namespace
