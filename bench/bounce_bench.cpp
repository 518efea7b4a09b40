// The whole-process bounce of a session of real size, as a user runs it:
// 64 stereo tracks of 60 s at 48 kHz, one clip each of material peaking at
// -6 dBFS, every fader at -36 dB, saved with its sources (1.47 GB of float
// WAV) in a temporary folder the first time the benchmark runs. Each case
// times, as child processes in the same run:
//
// - `dravelin-cli run --in S --bounce out.wav` (a 24-bit WAV), with an EQ
//   7-Band and a Compressor on every track at working settings (inserts:2;
//   EQ high-pass on, low shelf +3 dB, mid -4 dB; Compressor threshold
//   -24 dB, ratio 3, attack 5 ms, so that it engages), at their defaults on
//   clips lowered to -40 dBFS (inserts:1, where both take their short
//   paths), or without inserts (inserts:0), on every core (cores:0), on
//   eight or on one (cores:8, cores:1, through `taskset`);
// - `dravelin-cli run --in S`, the open alone, so that the bounce's own share
//   (bounce_s = wall - open) is reported beside the whole;
// - `sox -m` of the same 64 files at 1/64 each into a 24-bit WAV, under the
//   same core limit.
//
// Iteration time is the whole bounce's wall time. Counters: x_realtime
// (seconds of session per second of wall time; goals with working settings:
// at least 50 on 8 cores, at least 7 on one), cpu_s (the child's user and
// system time), bounce_x_realtime (the same for the bounce's own share),
// peak_mib (the child's peak resident set), open_s, sox_s, sox_cpu_s,
// sox_mib and vs_sox (sox's time over ours: goal for the plain mix on one
// core, above 1). Without taskset or sox the cases report that and skip.
// DRAVELIN_BENCH_CLI names another dravelin-cli to time in place of this
// build's (an older build, for figures before and after a change);
// DRAVELIN_BENCH_DIR names a folder where the sessions are made once and
// kept (to time them again, or to profile one bounce with other tools).
// The cases on 8 cores skip on a machine with fewer.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/session_file.hpp"
#include "model/session.hpp"
#include "support/child_run.hpp"
#include "support/tone_tracks.hpp"
#include "tool_run.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dravelin;

constexpr std::size_t kTracks = 64;
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = std::size_t(kRate) * 60;
constexpr double kSeconds = double(kFrames) / kRate;
// The material peaks at -6 dBFS; the clips of the session with default
// inserts are lowered to -40 dBFS.
constexpr float kPeak = 0.5f;
constexpr float kDefaultsClipGainDb = -34.0f;

// The three sessions (working settings, defaults, no inserts) over the same
// saved sources.
struct Sessions {
  std::optional<bench_support::WorkDir> temporary;
  fs::path root;
  fs::path working, defaults, plain;
  std::vector<std::string> sources;
  std::string error;

  Sessions() {
    const char* kept = std::getenv("DRAVELIN_BENCH_DIR");
    if (kept && *kept) {
      root = kept;
    } else {
      temporary.emplace("bounce_bench");
      root = temporary->path;
    }
    if (root.empty()) {
      error = "no temporary folder";
      return;
    }
    working = root / "Working.dravel";
    defaults = root / "Defaults.dravel";
    plain = root / "Plain.dravel";
    if (fs::exists(plain)) {
      find_sources();
      return;
    }
    std::error_code ec;
    fs::create_directories(root, ec);
    model::Session session = io::new_blank_session("Bounce", kRate);
    std::vector<model::SharedAudio> audio;
    for (std::size_t t = 0; t < kTracks; ++t)
      audio.push_back(model::share_audio(bench_support::track_signal(t, kFrames, kRate, kPeak)));
    bench_support::add_tone_tracks(session, audio, kFrames, bench_support::Inserts::Working, -36.0f);
    audio.clear();
    for (std::size_t t = 0; t < kTracks; ++t) {
      model::Source src;
      src.id = t + 1;
      src.name = "tone" + std::to_string(t + 1);
      src.channels = 2;
      src.frames = kFrames;
      src.sample_rate = kRate;
      src.unsaved = true;
      session.sources.push_back(src);
    }
    auto written = io::write_session(session, working.string());
    session = {};
    if (!written) {
      error = "could not save the session: " + written.error().display();
      return;
    }
    // The same tracks with the inserts at their defaults, on clips 34 dB
    // down (-40 dBFS), and without inserts.
    model::Session variant = written->session;
    for (auto& cow : variant.tracks) {
      model::Track& track = cow.mut();
      for (auto& slot : track.mixer.inserts)
        if (slot) slot->params.clear();
      for (auto& clip : track.playlists[0].clips) clip.gain_db = kDefaultsClipGainDb;
    }
    if (auto again = io::write_session(variant, defaults.string()); !again) {
      error = "could not save the session with default inserts: " + again.error().display();
      return;
    }
    variant = std::move(written->session);
    for (auto& cow : variant.tracks)
      for (auto& slot : cow.mut().mixer.inserts) slot.reset();
    if (auto again = io::write_session(variant, plain.string()); !again) {
      error = "could not save the plain session: " + again.error().display();
      return;
    }
    variant = {};
    find_sources();
    // A forked child's peak resident size starts from what this process
    // holds: give the freed audio back first.
    ::malloc_trim(0);
  }

  void find_sources() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(root / "Audio Files", ec))
      if (entry.path().extension() == ".wav") sources.push_back(entry.path().string());
    std::sort(sources.begin(), sources.end());
    if (sources.size() != kTracks) error = "the saved session has " + std::to_string(sources.size()) + " sources";
  }
};

Sessions& sessions() {
  static Sessions s;
  return s;
}

// The cores we may run on, in order.
std::vector<int> allowed_cores() {
  std::vector<int> cores;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0)
    for (int c = 0; c < CPU_SETSIZE; ++c)
      if (CPU_ISSET(c, &set)) cores.push_back(c);
  return cores;
}

// The command under `taskset -c <the first `cores` cores we may run on>`;
// as it stands for 0.
std::vector<std::string> limited(std::vector<std::string> argv, std::size_t cores) {
  if (cores == 0) return argv;
  const std::vector<int> allowed = allowed_cores();
  std::string list;
  for (std::size_t i = 0; i < cores && i < allowed.size(); ++i)
    list += (list.empty() ? "" : ",") + std::to_string(allowed[i]);
  if (list.empty()) list = "0";
  argv.insert(argv.begin(), {"taskset", "-c", list});
  return argv;
}

void BM_WholeBounce(benchmark::State& state) {
  const std::int64_t inserts = state.range(0);
  const auto cores = std::size_t(state.range(1));
  Sessions& s = sessions();
  if (!s.error.empty()) {
    state.SkipWithError(s.error.c_str());
    return;
  }
  if (cores != 0 && !tool_run::find_tool("taskset")) {
    state.SkipWithError("taskset is not installed: no figures on a limited number of cores");
    return;
  }
  if (allowed_cores().size() < cores) {
    state.SkipWithError("fewer cores than the case needs");
    return;
  }
  const char* other = std::getenv("DRAVELIN_BENCH_CLI");
  const std::string cli = other && *other ? other : DRAVELIN_CLI;
  const std::string session = (inserts == 2 ? s.working : inserts == 1 ? s.defaults : s.plain).string();
  const std::string out = (s.root / "out.wav").string();
  const auto sox = tool_run::find_tool("sox");
  std::vector<std::string> sox_argv = {sox ? sox->string() : "sox", "-m"};
  for (const auto& src : s.sources) sox_argv.insert(sox_argv.end(), {"-v", "0.015625", src});
  sox_argv.insert(sox_argv.end(), {"-b", "24", (s.root / "sox.wav").string()});

  double wall = 0, cpu = 0, open = 0, peak = 0, sox_s = 0, sox_cpu = 0, sox_mib = 0;
  for (auto _ : state) {
    const auto run = bench_support::run_child(limited({cli, "run", "--in", session, "--bounce", out}, cores));
    if (!run.ok) {
      state.SkipWithError("dravelin-cli run --bounce failed");
      return;
    }
    const auto opened = bench_support::run_child(limited({cli, "run", "--in", session}, cores));
    if (!opened.ok) {
      state.SkipWithError("dravelin-cli run --in failed");
      return;
    }
    state.SetIterationTime(run.seconds);
    wall += run.seconds;
    cpu += run.cpu_seconds;
    open += opened.seconds;
    peak = std::max(peak, run.peak_mib);
    if (sox) {
      const auto theirs = bench_support::run_child(limited(sox_argv, cores));
      if (!theirs.ok) {
        state.SkipWithError("sox -m failed");
        return;
      }
      sox_s += theirs.seconds;
      sox_cpu += theirs.cpu_seconds;
      sox_mib = std::max(sox_mib, theirs.peak_mib);
    }
  }
  const double n = double(state.iterations());
  wall /= n;
  open /= n;
  state.counters["x_realtime"] = kSeconds / wall;
  state.counters["cpu_s"] = cpu / n;
  state.counters["bounce_s"] = wall - open;
  state.counters["bounce_x_realtime"] = wall > open ? kSeconds / (wall - open) : 0.0;
  state.counters["open_s"] = open;
  state.counters["peak_mib"] = peak;
  if (sox) {
    sox_s /= n;
    state.counters["sox_s"] = sox_s;
    state.counters["sox_cpu_s"] = sox_cpu / n;
    state.counters["sox_mib"] = sox_mib;
    state.counters["vs_sox"] = sox_s / wall;
  }
}
BENCHMARK(BM_WholeBounce)
    ->ArgNames({"inserts", "cores"})
    ->Args({2, 0})
    ->Args({2, 8})
    ->Args({2, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Args({0, 0})
    ->Args({0, 1})
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(3);

}  // namespace
