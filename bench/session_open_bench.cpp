// Opening and playing a session of real size, whole process, next to
// `sox -m` of the same files in the same run.
//
// The session: 64 stereo tracks, each one clip of its own 60 s WAV at
// 48 kHz/24-bit (a tone with a little noise), each track at -36 dB with an
// EQ 7-Band and a Compressor; saved by the engine, so that its sources are
// 1.47 GB of float WAV. It is built once per run in a folder under TMPDIR
// and removed at exit (about 4 GB with the cache: point TMPDIR at a disk
// with room).
//
// BM_InfoFirstOpen: `dravelin-cli info` of the session with an empty cache
// folder: the open takes every source (in parallel) from its file into the
// decoded-audio cache. Goal: at most 0.5 s and at most 150 MiB of anonymous
// memory.
// BM_InfoCachedOpen: the same once the cache is made; the same goal.
// BM_InfoWithoutCache: the same with the cache turned off (every source
// decoded into memory), for comparison.
// BM_SoxMix: `sox -m` of the 64 24-bit files, each at 1/64, into one file.
// BM_DesktopPlayback: the desktop program (`--no-audio`, so its silent clock
// renders in real time) opens the session through the cache, plays it for
// 15 s on `transport.play` over the control channel and quits. Goal: at
// most 300 MiB of private memory while it plays. Needs a display: run the
// program under `xvfb-run -a -s '-screen 0 1280x800x24'`; skipped without.
// BM_DesktopPlaybackFirstOpen: the same with an empty cache folder, so that
// the desktop program's open decodes the sources and makes the cache.
//
// SESSION_OPEN_BENCH_CLI and SESSION_OPEN_BENCH_DESKTOP name other builds of
// the two programs to weigh instead (an earlier build, for before and
// after on the same machine).
//
// Figures per run: wall time, CPU time, the peak resident size (from wait4;
// the programs are started by fork, so it is theirs), and the
// peaks of the process's anonymous memory and of its private memory (clean
// and dirty; clean private pages of the mapped cache are the page cache's,
// which the system reclaims at will) read from /proc/PID/smaps_rollup every
// few milliseconds while it runs. Each benchmark also carries the time of
// `sox -m` of the run (`sox_s`).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "desktop_process.hpp"
#include "engine/engine.hpp"
#include "line_client.hpp"
#include "support/child_run.hpp"
#include "support/wav24.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::size_t kTracks = 64;
constexpr std::uint32_t kRate = 48000;
constexpr std::uint32_t kSeconds = 60;
constexpr int kPlaySeconds = 15;

std::string program_path(const char* variable, const char* built) {
  const char* other = std::getenv(variable);
  return other != nullptr && *other != '\0' ? std::string(other) : std::string(built);
}
std::string cli_program() { return program_path("SESSION_OPEN_BENCH_CLI", DRAVELIN_CLI); }
std::string desktop_program() { return program_path("SESSION_OPEN_BENCH_DESKTOP", DRAVELIN_DESKTOP); }

// ---- The session --------------------------------------------------------

// Track t's 24-bit stereo WAV: a tone of its own at -12 dBFS with a little
// noise.
bool write_track_wav(const fs::path& path, std::size_t t) {
  const double w = 2.0 * M_PI * (110.0 + 17.0 * double(t)) / kRate;
  std::uint32_t noise = 0x9E3779B9u * std::uint32_t(t + 1);
  double n = 0;
  return bench_support::write_wav24(
      path, 2, kRate, std::uint64_t(kRate) * kSeconds, [&](std::uint64_t frame, std::uint16_t ch) {
        const double phase = w * double(frame);
        if (ch == 0) {
          noise ^= noise << 13;
          noise ^= noise >> 17;
          noise ^= noise << 5;
          n = 0.002 * (double(noise >> 8) / 8388608.0 - 1.0);
        }
        const double x = 0.25 * (ch == 0 ? std::sin(phase) : std::cos(phase)) + (ch == 0 ? n : -n);
        return std::int32_t(std::lround(x * 8388607.0));
      });
}

struct BigSession {
  bench_support::WorkDir dir{"dravelin-session-open-bench"};
  fs::path session;                 // the saved session file
  std::vector<std::string> inputs;  // the 24-bit WAVs it was made from
  std::string error;                // why it could not be made

  fs::path cache() const { return dir.path / "cache"; }
};

// Writes the files and saves the session; the reason when it cannot.
void build(BigSession& b) {
  json paths = json::array();
  for (std::size_t t = 0; t < kTracks; ++t) {
    const fs::path p = b.inputs[t];
    if (!write_track_wav(p, t)) {
      b.error = "cannot write " + p.string();
      return;
    }
    paths.push_back(p.string());
  }
  dravelin::engine::Engine e;
  auto run = [&](std::string_view id, const json& params) {
    auto r = e.execute(id, params);
    if (!r && b.error.empty()) b.error = std::string(id) + ": " + r.error().display();
    return bool(r);
  };
  if (!run("file.import_audio", json{{"paths", paths}})) return;
  json names = json::array();
  for (const auto& track : e.session().tracks) names.push_back(track->name);
  run("mix.volume", json{{"tracks", names}, {"db", -36}});
  for (const auto& name : names) {
    run("mix.insert", json{{"track", name}, {"slot", 0}, {"plugin", "eq_7band"}});
    run("mix.insert", json{{"track", name}, {"slot", 1}, {"plugin", "compressor"}});
  }
  run("session.save", json{{"path", b.session.string()}});
}

// The session is built in a child process: the files go to disk and this
// process stays small, so that the peak resident size the kernel reports for
// the programs it starts (which begins at the starting process's own peak)
// is theirs.
const BigSession& big_session() {
  static BigSession made;
  static const bool built = [] {
    if (made.dir.path.empty()) {
      made.error = "no temporary folder";
      return false;
    }
    made.session = made.dir.path / "Big.dravel";
    for (std::size_t t = 0; t < kTracks; ++t)
      made.inputs.push_back((made.dir.path / ("track-" + std::to_string(t + 1) + ".wav")).string());
    const pid_t child = ::fork();
    if (child == 0) {
      BigSession& b = made;
      build(b);
      if (!b.error.empty()) std::fprintf(stderr, "session_open_bench: %s\n", b.error.c_str());
      std::fflush(stderr);
      ::_exit(b.error.empty() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      made.error = "the session could not be built";
      return false;
    }
    return true;
  }();
  (void)built;
  return made;
}

// ---- Whole-process figures ----------------------------------------------

using bench_support::ChildMemory;
using bench_support::memory_of;
using bench_support::raise_to;

// Runs the program with the extra environment, its standard error into
// `errors` (when given), polling its memory until it ends.
bench_support::ChildRun run_polled(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                   const fs::path& errors = {}) {
  return bench_support::run_child(argv, bench_support::ChildOptions{env, errors, true});
}

double sox_seconds() {
  static const double seconds = [] {
    const BigSession& b = big_session();
    if (!b.error.empty()) return -1.0;
    std::vector<std::string> argv = {"sox", "-m"};
    for (const std::string& in : b.inputs) argv.insert(argv.end(), {"-v", "0.015625", in});
    argv.push_back((b.dir.path / "sox-mix.wav").string());
    const bench_support::ChildRun run = bench_support::run_child(argv);
    return run.ok ? run.seconds : -1.0;
  }();
  return seconds;
}

void report(benchmark::State& state, const bench_support::ChildRun& r, double runs) {
  state.counters["wall_s"] = r.seconds / runs;
  state.counters["cpu_s"] = r.cpu_seconds / runs;
  state.counters["max_rss_mib"] = r.peak_mib;
  state.counters["anon_mib"] = r.peak.anonymous_mib;
  state.counters["private_mib"] = r.peak.private_mib;
  state.counters["private_dirty_mib"] = r.peak.private_dirty_mib;
  state.counters["sox_s"] = sox_seconds();
}

// `dravelin-cli info` of the session; `fresh_cache` empties the cache
// folder before every run, `cache` false turns the cache off.
void info(benchmark::State& state, bool cache, bool fresh_cache) {
  const BigSession& b = big_session();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  const std::string cache_env = "DRAVELIN_CACHE_DIR=" + (cache ? b.cache().string() : std::string());
  if (cache && !fresh_cache && !fs::exists(b.cache() / "audio"))
    run_polled({cli_program(), "info", b.session.string()}, {cache_env});
  bench_support::ChildRun total;
  for (auto _ : state) {
    if (fresh_cache) fs::remove_all(b.cache());
    const fs::path errors = b.dir.path / "info-errors.txt";
    const bench_support::ChildRun r = run_polled({cli_program(), "info", b.session.string()}, {cache_env}, errors);
    // Every source loads: no warning about missing media.
    if (!r.ok || fs::file_size(errors) != 0) {
      state.SkipWithError("dravelin-cli info failed or missed media");
      return;
    }
    total.seconds += r.seconds;
    total.cpu_seconds += r.cpu_seconds;
    total.peak_mib = std::max(total.peak_mib, r.peak_mib);
    raise_to(total.peak, r.peak);
    state.SetIterationTime(r.seconds);
  }
  report(state, total, double(state.iterations()));
}

void BM_InfoFirstOpen(benchmark::State& state) { info(state, true, true); }
void BM_InfoCachedOpen(benchmark::State& state) { info(state, true, false); }
void BM_InfoWithoutCache(benchmark::State& state) { info(state, false, false); }

void BM_SoxMix(benchmark::State& state) {
  const BigSession& b = big_session();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  double total = 0;
  for (auto _ : state) {
    std::vector<std::string> argv = {"sox", "-m"};
    for (const std::string& in : b.inputs) argv.insert(argv.end(), {"-v", "0.015625", in});
    argv.push_back((b.dir.path / "sox-mix.wav").string());
    const bench_support::ChildRun r = run_polled(argv, {});
    if (!r.ok) {
      state.SkipWithError("sox failed (is it installed?)");
      return;
    }
    total += r.seconds;
    state.SetIterationTime(r.seconds);
    state.counters["max_rss_mib"] = r.peak_mib;
    state.counters["anon_mib"] = r.peak.anonymous_mib;
  }
  state.counters["wall_s"] = total / double(state.iterations());
}

// The desktop program opens the session (through the cache made before, or
// with `fresh_cache` making it) and plays it.
void desktop_playback(benchmark::State& state, bool fresh_cache) {
  const BigSession& b = big_session();
  if (!b.error.empty()) {
    state.SkipWithError(b.error.c_str());
    return;
  }
  if (std::getenv("DISPLAY") == nullptr) {
    state.SkipWithError("no display: run under xvfb-run");
    return;
  }
  const std::string cache_env = "DRAVELIN_CACHE_DIR=" + b.cache().string();
  if (fresh_cache) {
    fs::remove_all(b.cache());
  } else if (!fs::exists(b.cache() / "audio")) {
    run_polled({cli_program(), "info", b.session.string()}, {cache_env});
  }
  ::setenv("DRAVELIN_CACHE_DIR", b.cache().c_str(), 1);
  ChildMemory opened, playing;
  double open_seconds = 0;
  for (auto _ : state) {
    const fs::path config = b.dir.path / "desktop-settings";
    fs::remove_all(config);
    fs::create_directories(config);
    const auto start = std::chrono::steady_clock::now();
    test_support::DesktopProcess program(desktop_program(), config, {b.session.string()});
    if (program.port().empty()) {
      state.SkipWithError("the desktop program did not start");
      return;
    }
    test_support::LineClient client(std::uint16_t(std::stoi(program.port())));
    std::string reply;
    // Answered once the frame loop runs, after the session was opened.
    client.round_trip(R"({"id":1,"method":"session.inspect","params":{}})", reply);
    open_seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (auto m = memory_of(program.pid())) raise_to(opened, *m);
    client.round_trip(R"({"id":3,"method":"engine.execute","params":{"command":"transport.play"}})", reply);
    if (reply.find("\"ok\":true") == std::string::npos) {
      state.SkipWithError(("transport.play: " + reply).c_str());
      return;
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(kPlaySeconds);
    while (std::chrono::steady_clock::now() < until) {
      if (auto m = memory_of(program.pid())) raise_to(playing, *m);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    client.round_trip(R"({"id":4,"method":"app.quit","params":{}})", reply);
    program.wait();
    state.SetIterationTime(open_seconds);
  }
  const double n = double(state.iterations());
  state.counters["open_s"] = open_seconds / n;
  state.counters["opened_anon_mib"] = opened.anonymous_mib;
  state.counters["opened_private_mib"] = opened.private_mib;
  state.counters["playing_anon_mib"] = playing.anonymous_mib;
  state.counters["playing_private_dirty_mib"] = playing.private_dirty_mib;
  state.counters["playing_private_mib"] = playing.private_mib;
  state.counters["playing_rss_mib"] = playing.rss_mib;
  state.counters["sox_s"] = sox_seconds();
}

void BM_DesktopPlayback(benchmark::State& state) { desktop_playback(state, false); }
void BM_DesktopPlaybackFirstOpen(benchmark::State& state) { desktop_playback(state, true); }

BENCHMARK(BM_InfoFirstOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InfoCachedOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_InfoWithoutCache)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_SoxMix)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DesktopPlayback)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DesktopPlaybackFirstOpen)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
