// H.264 decoding next to ffmpeg's on the same file, as CPU time (the
// machine may be shared, so wall times are noisy):
//
// BM_H264Decode/<content>: every sample of a movie (made by ffmpeg with
// libx264 at the first run) read through the movie and decoded on this
// thread by one decoder, flushed at the end; the iteration time is this
// thread's CPU time. Contents, High profile (CABAC, three B-frames with a
// pyramid, 8x8 transform) unless said otherwise, each long enough that
// start-up does not count (10 s at 1080p, 20 s at 720p, 4 s at 2160p):
//   testsrc2_1080p     ffmpeg's moving test pattern at 8 Mbit/s (flat
//                      areas: easy to decode);
//   grain_1080p        a zooming Mandelbrot set with film-like grain at
//                      8 Mbit/s;
//   life_1080p         a cellular automaton with the same grain at 8 Mbit/s
//                      (fine moving detail everywhere);
//   camera_1080p       moving gradients under strong changing noise, as a
//                      camera's pictures in low light, at 12 Mbit/s;
//   gradients_720p     moving gradients with grain at 1280x720 and 4 Mbit/s,
//                      Main profile with CAVLC and two B-frames;
//   cavlc25_720p       the same at 25 Mbit/s (many residual symbols);
//   grain_2160p        the Mandelbrot grain at 3840x2160 and 20 Mbit/s;
//   life_2160p         the cellular automaton at 3840x2160 and 20 Mbit/s.
// Goal: within 1.3x of `ffmpeg -threads 1 -i x.mp4 -f null -` at 1080p,
// 1.4x at 720p CAVLC, 1.5x at 2160p. Both sides are timed without their
// start: ffmpeg's CPU time (user and system, of the whole process) less
// that of the same command stopped after the first frame (`-frames:v 1`:
// start-up, probing and the first picture), and ours less that of a fresh
// decoder on the first sample. Counters ours_ms, ffmpeg_ms (the mean of
// three runs each way) and ratio. Pin the program to one core
// (`taskset -c N`) so that both decoders run on the same one. To compare
// two builds, give both the same DRAVELIN_H264_BENCH_MOVIES folder (see
// movie_path).
//
// BM_H264Ffmpeg/<content>: that ffmpeg run alone (less its first frame), so
// its figure shows even while our decoder refuses the movie.
//
// BM_H264Deblock1080p: the loop filter alone over every macroblock of a
// synthetic 1080p picture (intra, coded and moving inter macroblocks mixed),
// per picture.
//
// Without ffmpeg the movie benchmarks report that and skip.

#include "video/h264/decoder.hpp"
#include "video/h264/deblock.hpp"
#include "video/movie.hpp"

#include <benchmark/benchmark.h>

#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/bench_movie.hpp"
#include "support/child_run.hpp"

namespace {

namespace fs = std::filesystem;
namespace video = dravelin::video;
namespace h264 = dravelin::video::h264;

struct Content {
  const char* name;
  std::string source;  // lavfi graph
  int frames;
  const char* bitrate;
  const char* profile = "high";
  const char* x264_params = "cabac=1:8x8dct=1:bframes=3:b-pyramid=normal";
};

constexpr const char* kGrain = "noise=alls=14:allf=t+u";
constexpr const char* kLife =
    "life=s=1920x1080:r=25:mold=10:ratio=0.3:seed=7:life_color=#d0c090:death_color=#203040:mold_color=#605040";
constexpr const char* kCavlc = "cabac=0:bframes=2";

const Content kTestsrc1080{"testsrc2_1080p", "testsrc2=s=1920x1080:r=25", 250, "8M"};
const Content kGrain1080{"grain_1080p", std::string("mandelbrot=s=1920x1080:r=25,") + kGrain, 250, "8M"};
const Content kLife1080{"life_1080p", std::string(kLife) + "," + kGrain, 250, "8M"};
const Content kCamera1080{"camera_1080p", "gradients=s=1920x1080:r=25:speed=0.03:seed=5,noise=alls=28:allf=t", 250,
                          "12M"};
const Content kGradients720{
    "gradients_720p", std::string("gradients=s=1280x720:r=25:speed=0.02:seed=3,") + kGrain, 500, "4M", "main", kCavlc};
const Content kCavlc25720{
    "cavlc25_720p", std::string("gradients=s=1280x720:r=25:speed=0.02:seed=3,") + kGrain, 500, "25M", "main", kCavlc};
const Content kGrain2160{
    "grain_2160p", std::string("mandelbrot=s=1920x1080:r=25,scale=3840:2160:flags=bicubic,") + kGrain, 100, "20M"};
const Content kLife2160{"life_2160p", std::string(kLife) + ",scale=3840:2160:flags=neighbor," + kGrain, 100, "20M"};

const bench_support::WorkDir& work_dir() {
  static const bench_support::WorkDir dir("dravelin-h264-bench");
  return dir;
}

// The movie of a content, made on first use; empty when ffmpeg could not
// make it. The environment variable DRAVELIN_H264_BENCH_MOVIES may name a
// folder that keeps the movies between runs (each made there when missing),
// so that runs of two builds decode the same files: ffmpeg does not make the
// same movie twice (its encoder's threads and the gradients source vary).
fs::path movie_path(const Content& c) {
  static std::map<std::string, fs::path> made;
  if (const auto it = made.find(c.name); it != made.end()) return it->second;
  const char* kept = std::getenv("DRAVELIN_H264_BENCH_MOVIES");
  const fs::path dir = kept != nullptr && *kept != '\0' ? fs::path(kept) : work_dir().path;
  const fs::path p = dir / (std::string(c.name) + ".mp4");
  if (kept != nullptr && *kept != '\0' && fs::is_regular_file(p)) return made[c.name] = p;
  const auto run = bench_support::run_child({"ffmpeg",       "-nostdin",    "-y",
                                             "-f",           "lavfi",       "-i",
                                             c.source,       "-frames:v",   std::to_string(c.frames),
                                             "-c:v",         "libx264",     "-profile:v",
                                             c.profile,      "-preset",     "medium",
                                             "-b:v",         c.bitrate,     "-maxrate",
                                             c.bitrate,      "-bufsize",    c.bitrate,
                                             "-x264-params", c.x264_params, "-pix_fmt",
                                             "yuv420p",      p.string()});
  return made[c.name] = run.ok ? p : fs::path();
}

// ffmpeg's CPU time for the movie on one thread, optionally stopped after
// its first frame; negative when it failed.
double ffmpeg_run_seconds(const Content& c, bool first_frame_only) {
  std::vector<std::string> args = {"ffmpeg", "-nostdin", "-threads", "1", "-i", movie_path(c).string()};
  if (first_frame_only) args.insert(args.end(), {"-frames:v", "1"});
  args.insert(args.end(), {"-f", "null", "-"});
  const auto run = bench_support::run_child(args);
  return run.ok ? run.cpu_seconds : -1.0;
}

// ffmpeg's CPU time decoding the movie on one thread less that of its
// start-up and first frame, the mean of three runs each; negative when it
// failed.
double ffmpeg_cpu_seconds(const Content& c) {
  static std::map<std::string, double> measured;
  if (const auto it = measured.find(c.name); it != measured.end()) return it->second;
  double whole = 0, first = 0;
  for (int i = 0; i < 3; ++i) {
    const double w = ffmpeg_run_seconds(c, false), f = ffmpeg_run_seconds(c, true);
    if (w < 0 || f < 0) return measured[c.name] = -1.0;
    whole += w / 3;
    first += f / 3;
  }
  return measured[c.name] = std::max(whole - first, 1e-6);
}

double thread_cpu_seconds() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

void BM_H264Decode(benchmark::State& state, const Content& c) {
  auto movie = bench_support::open_bench_movie(state, movie_path(c), std::uint64_t(c.frames),
                                               video::CodecState::Kind::H264, "H.264");
  if (!movie) return;
  std::vector<std::vector<std::uint8_t>> samples;
  for (std::uint64_t s = 0; s < std::uint64_t(c.frames); ++s) {
    auto bytes = movie->read_sample(s);
    if (!bytes) {
      state.SkipWithError("a sample does not read");
      return;
    }
    samples.push_back(std::move(*bytes));
  }
  // A fresh decoder on the first sample alone, as ffmpeg's first frame is
  // taken off its time.
  double first = 0;
  for (int i = 0; i < 3; ++i) {
    const double start = thread_cpu_seconds();
    auto decoder = video::H264Decoder::from_avcc(movie->codec_state().avcc);
    if (!decoder) {
      state.SkipWithError(("the avcC record is refused: " + decoder.error().display()).c_str());
      return;
    }
    auto frames = decoder->decode(samples[0], 0);
    benchmark::DoNotOptimize(frames);
    first += (thread_cpu_seconds() - start) / 3;
  }
  double ours = 0;
  for (auto _ : state) {
    const double start = thread_cpu_seconds();
    auto decoder = video::H264Decoder::from_avcc(movie->codec_state().avcc);
    if (!decoder) {
      state.SkipWithError(("the avcC record is refused: " + decoder.error().display()).c_str());
      return;
    }
    std::size_t pictures = 0;
    for (std::size_t s = 0; s < samples.size(); ++s) {
      auto frames = decoder->decode(samples[s], s);
      if (!frames) {
        state.SkipWithError(("a sample does not decode: " + frames.error().display()).c_str());
        return;
      }
      pictures += frames->size();
      benchmark::DoNotOptimize(frames->data());
    }
    pictures += decoder->flush().size();
    const double t = thread_cpu_seconds() - start;
    if (pictures != std::size_t(c.frames)) {
      state.SkipWithError("not every picture came out");
      return;
    }
    ours += t - first;
    state.SetIterationTime(t);
  }
  const double theirs = ffmpeg_cpu_seconds(c);
  if (theirs < 0) {
    state.SkipWithError("ffmpeg failed");
    return;
  }
  const double n = double(state.iterations());
  state.counters["ours_ms"] = ours / n * 1e3;
  state.counters["ffmpeg_ms"] = theirs * 1e3;
  state.counters["ratio"] = ours / n / theirs;
  state.SetItemsProcessed(std::int64_t(state.iterations()) * c.frames);
}
#define H264_BENCH_CONTENTS(X)     \
  X(testsrc2_1080p, kTestsrc1080)  \
  X(grain_1080p, kGrain1080)       \
  X(life_1080p, kLife1080)         \
  X(camera_1080p, kCamera1080)     \
  X(gradients_720p, kGradients720) \
  X(cavlc25_720p, kCavlc25720)     \
  X(grain_2160p, kGrain2160)       \
  X(life_2160p, kLife2160)

#define H264_BENCH_DECODE(name, content) \
  BENCHMARK_CAPTURE(BM_H264Decode, name, content)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
H264_BENCH_CONTENTS(H264_BENCH_DECODE)

void BM_H264Ffmpeg(benchmark::State& state, const Content& c) {
  if (movie_path(c).empty()) {
    state.SkipWithError("ffmpeg is not installed or could not make the movie");
    return;
  }
  const double first = ffmpeg_run_seconds(c, true);
  for (auto _ : state) {
    const double whole = ffmpeg_run_seconds(c, false);
    if (whole < 0 || first < 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }
    state.SetIterationTime(std::max(whole - first, 1e-6));
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * c.frames);
}
#define H264_BENCH_FFMPEG(name, content) \
  BENCHMARK_CAPTURE(BM_H264Ffmpeg, name, content)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
H264_BENCH_CONTENTS(H264_BENCH_FFMPEG)

// A 1920x1088 picture: a 16x16 pattern of macroblock kinds (intra, intra 8x8,
// coded inter, inter moving by a few quarter samples, inter without
// residual), two slices, QPs around 30, textured samples.
std::unique_ptr<h264::PictureState> deblock_picture() {
  constexpr std::uint32_t w = 120, h = 68;
  auto state = h264::PictureState::create(h264::DecodedPicture::make(w, h, 1, 0));
  h264::PictureState& st = *state;
  std::uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 24;
  };
  for (std::size_t i = 0; i < st.luma.size; ++i) st.luma.data[i] = std::uint8_t(100 + (i % 16) + (next() & 7));
  for (std::size_t i = 0; i < st.cb.size; ++i) st.cb.data[i] = std::uint8_t(120 + (next() & 7));
  for (std::size_t i = 0; i < st.cr.size; ++i) st.cr.data[i] = std::uint8_t(130 + (next() & 7));
  st.slices.clear();
  st.slices.push_back({{1, 2}, {3}, 0, 0, 0});
  st.slices.push_back({{2, 1}, {3}, 0, 2, 2});

  for (std::uint32_t a = 0; a < w * h; ++a) {
    auto& mb = st.mbs[a];
    mb.slice_number = a < w * h / 2 ? 0 : 1;
    mb.qp_y = std::uint8_t(28 + next() % 6);
    mb.qp_cb = mb.qp_cr = std::uint8_t(mb.qp_y - 1);
    mb.ref_idx_l0.fill(0);
    mb.ref_idx_l1.fill(-1);
    switch (next() % 8) {
      case 0: mb.kind = std::uint8_t(h264::MbKind::Intra4x4); break;
      case 1:
        mb.kind = std::uint8_t(h264::MbKind::Intra8x8);
        mb.transform_8x8 = 1;
        break;
      case 2:
      case 3:
        mb.kind = std::uint8_t(h264::MbKind::Inter);
        mb.nonzero_luma = std::uint16_t(next() * 257);
        break;
      case 4:
      case 5:
        mb.kind = std::uint8_t(h264::MbKind::Inter);
        for (auto& v : mb.mv_l0) v = {std::int16_t(next() % 12), std::int16_t(next() % 12)};
        mb.ref_idx_l1 = {0, 0, -1, -1};
        break;
      default: mb.kind = std::uint8_t(h264::MbKind::PSkip); break;
    }
  }
  return state;
}

void BM_H264Deblock1080p(benchmark::State& state) {
  const auto picture = deblock_picture();
  h264::PictureState& st = *picture;
  const auto copy = [](const h264::Plane& p) { return std::vector<std::uint8_t>(p.data, p.data + p.size); };
  const std::vector<std::uint8_t> original[3] = {copy(st.luma), copy(st.cb), copy(st.cr)};
  for (auto _ : state) {
    state.PauseTiming();
    std::ranges::copy(original[0], st.luma.data);
    std::ranges::copy(original[1], st.cb.data);
    std::ranges::copy(original[2], st.cr.data);
    state.ResumeTiming();
    for (std::uint32_t a = 0; a < st.mb_width * st.mb_height; ++a) h264::deblock::filter_macroblock(st, a, st.mb_width);
    benchmark::DoNotOptimize(st.luma.data);
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()));
}
BENCHMARK(BM_H264Deblock1080p)->Unit(benchmark::kMillisecond);

}  // namespace
