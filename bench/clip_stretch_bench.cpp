// The elastic render of one minute of stereo audio (48 kHz, a melody with
// harmonics, left and right slightly different) at ratio 2, through the
// engine: `clip.elastic_properties` on a clip of an Elastic Audio track, from
// reading the source to the new source in the session. Next to it, in the
// same run, `sox in.wav out.wav tempo 0.5` on the same minute written as a
// 24-bit WAV. Goal: the engine at least 3x faster than sox.
//
// Iteration time is the engine's; the counters give both times in
// milliseconds and how many times faster the engine is. Without sox
// installed only the engine's time is reported.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "model/session.hpp"
#include "support/child_run.hpp"
#include "support/wav24.hpp"
#include "support/music.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace dravelin;

constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kFrames = 60 * kRate;

model::AudioBuffer minute() {
  model::AudioBuffer b;
  b.sample_rate = kRate;
  b.channels = bench_support::stereo_notes(kFrames, kRate);
  return b;
}

model::Session session_with(const model::AudioBuffer& audio) {
  model::Session s;
  model::Source src;
  src.id = 1;
  src.name = "minute";
  src.channels = 2;
  src.frames = kFrames;
  src.sample_rate = kRate;
  s.sources.push_back(src);
  s.source_audio[1] = model::share_audio(audio);
  s.next_id = 10;
  const std::uint64_t track = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Stereo, "T");
  model::Track& t = *s.track_by_id_mut(track);
  t.elastic = "polyphonic";
  model::Clip clip;
  clip.id = 5;
  clip.name = "minute";
  clip.length = std::int64_t(kFrames);
  clip.content = model::content::Audio{1, 0};
  t.playlists.at(0).clips.push_back(clip);
  s.edit.selected_clips = {5};
  return s;
}

bool write_wav(const fs::path& path, const model::AudioBuffer& audio) {
  return bench_support::write_wav24(path, 2, kRate, kFrames, [&](std::uint64_t f, std::uint16_t ch) {
    return std::int32_t(std::lround(std::clamp(audio.channels[ch][f], -1.0f, 1.0f) * 8388607.0f));
  });
}

bool have_sox() { return std::system("command -v sox >/dev/null 2>&1") == 0; }

// sox's wall time, or a negative value when it could not run.
double run_sox(const fs::path& in, const fs::path& out) {
  const bench_support::ChildRun run = bench_support::run_child({"sox", in.string(), out.string(), "tempo", "0.5"});
  return run.ok ? run.seconds : -1;
}

void BM_ElasticRenderMinuteRatio2(benchmark::State& state) {
  const model::AudioBuffer audio = minute();
  const model::Session start = session_with(audio);
  const bool sox = have_sox();
  fs::path dir;
  if (sox) {
    std::string tmpl = (fs::temp_directory_path() / "dravelin-stretch-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) != nullptr) dir = tmpl;
    if (dir.empty() || !write_wav(dir / "in.wav", audio)) {
      state.SkipWithError("could not write the input file");
      return;
    }
  }
  const nlohmann::json params = {{"ratio", 2.0}};
  double engine_s = 0, sox_s = 0;
  for (auto _ : state) {
    engine::Engine e(start);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = e.execute("clip.elastic_properties", params);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (!r || (*r)["rendered"] != 1) {
      state.SkipWithError("the render failed");
      break;
    }
    state.SetIterationTime(took);
    engine_s += took;
    if (sox) {
      const double t = run_sox(dir / "in.wav", dir / "out.wav");
      if (t < 0) {
        state.SkipWithError("sox failed");
        break;
      }
      sox_s += t;
    }
  }
  const double n = double(state.iterations());
  state.counters["engine_ms"] = engine_s / n * 1e3;
  if (sox && sox_s > 0) {
    state.counters["sox_ms"] = sox_s / n * 1e3;
    state.counters["x_faster"] = sox_s / engine_s;
  }
  if (!dir.empty()) {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
}
BENCHMARK(BM_ElasticRenderMinuteRatio2)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace
