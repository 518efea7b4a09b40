// FLAC encoder speed and size against the reference command-line encoder.
//
// Both encode the same five minutes of a deterministic, music-like stereo
// signal at 44.1 kHz and 24 bits: ours from the float buffer (quantisation
// included), `flac -5` from the same samples written as a 24-bit WAV file
// (reading the WAV and writing its output file included; it also computes an
// MD5 signature, which ours leaves out). Each benchmark reports its output
// size and its speed as a multiple of real time.
//
// BM_ConvertCli and BM_FlacToolProcess run `dravelin-cli convert` and
// `flac -5` on that WAV file as whole processes, each timed from start to
// exit and reporting its peak resident memory (the child's maxrss); they run
// first, before the in-process benchmarks make this process large.
// BM_ConvertFlacCli converts FLAC files of two lengths back to WAV (also to
// another rate) the same way, to show that its peak stays flat.
//
//   build-flac/bench/flac_bench --benchmark_counters_tabular=true

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <numbers>
#include <string>
#include <vector>

#include "audio_io/flac.hpp"
#include "audio_io/pcm.hpp"

namespace {

using dravelin::audio_io::AudioBuffer;
using dravelin::audio_io::BitDepth;
namespace flac = dravelin::audio_io::flac;
namespace pcm = dravelin::audio_io::pcm;

constexpr std::uint32_t kRate = 44100;
constexpr std::size_t kFrames = std::size_t{kRate} * 300;  // five minutes
constexpr double kSeconds = double(kFrames) / kRate;

std::uint64_t mix64(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  return x ^ (x >> 31);
}

// A chord progression of decaying plucked notes with a few partials each, a
// bass line, a noisy hi-hat on every eighth note and a kick on the beat;
// every voice panned a little differently.
AudioBuffer make_music() {
  AudioBuffer b;
  b.sample_rate = kRate;
  b.channels.assign(2, std::vector<float>(kFrames, 0.0f));
  const double beat = 0.5;  // 120 beats per minute
  const double two_pi = 2 * std::numbers::pi;
  static constexpr int kChords[4][3] = {{0, 4, 7}, {-3, 0, 4}, {5, 9, 12}, {7, 11, 14}};
  for (std::size_t i = 0; i < kFrames; ++i) {
    const double t = double(i) / kRate;
    const double bar_pos = std::fmod(t, 4 * beat);
    const int chord = int(t / (4 * beat)) % 4;
    const double beat_pos = std::fmod(t, beat);
    const double eighth_pos = std::fmod(t, beat / 2);
    double left = 0, right = 0;
    for (int v = 0; v < 3; ++v) {
      const double f = 261.63 * std::pow(2.0, kChords[chord][v] / 12.0);
      const double env = std::exp(-3.0 * bar_pos);
      const double s = env * (0.20 * std::sin(two_pi * f * t) + 0.08 * std::sin(two_pi * 2 * f * t + 0.3) +
                              0.04 * std::sin(two_pi * 3 * f * t + 1.1));
      left += s * (0.4 + 0.3 * v);
      right += s * (1.0 - 0.3 * v);
    }
    const double bass_f = 65.41 * std::pow(2.0, kChords[chord][0] / 12.0);
    const double bass = 0.25 * std::exp(-2.0 * beat_pos) * std::sin(two_pi * bass_f * t);
    const double kick = 0.35 * std::exp(-25.0 * beat_pos) * std::sin(two_pi * (50 + 80 * std::exp(-30 * beat_pos)) * t);
    const double noise = double(mix64(i) >> 11) * 0x1p-53 * 2 - 1;
    const double hat = 0.05 * std::exp(-60.0 * eighth_pos) * noise;
    const double room = 0.002 * (double(mix64(i + 0x1234567) >> 11) * 0x1p-53 * 2 - 1);
    b.channels[0][i] = static_cast<float>(left + bass + kick + hat * 0.7 + room);
    b.channels[1][i] = static_cast<float>(right + bass + kick + hat * 1.2 - room);
  }
  return b;
}

const AudioBuffer& music() {
  static const AudioBuffer b = make_music();
  return b;
}

// The same samples the encoder stores without dither, as a 24-bit WAV file.
void write_wav(const std::filesystem::path& path, std::size_t frames = kFrames) {
  const auto& b = music();
  auto states = pcm::dither_states(24, false, 2);
  std::vector<std::uint8_t> data(frames * 2 * 3);
  for (std::size_t i = 0; i < frames; ++i)
    for (std::size_t c = 0; c < 2; ++c) {
      const auto v = static_cast<std::uint32_t>(pcm::quantize(states[c], b.channels[c][i]));
      std::uint8_t* p = &data[(i * 2 + c) * 3];
      p[0] = std::uint8_t(v), p[1] = std::uint8_t(v >> 8), p[2] = std::uint8_t(v >> 16);
    }
  std::vector<std::uint8_t> h;
  auto put = [&](std::uint32_t v, int n) {
    for (int k = 0; k < n; ++k) h.push_back(std::uint8_t(v >> (8 * k)));
  };
  auto tag = [&](const char* s) {
    for (int k = 0; k < 4; ++k) h.push_back(std::uint8_t(s[k]));
  };
  // WAVE_FORMAT_EXTENSIBLE, as 24-bit PCM should be labelled.
  tag("RIFF");
  put(static_cast<std::uint32_t>(60 + data.size()), 4);
  tag("WAVE");
  tag("fmt ");
  put(40, 4);
  put(0xFFFE, 2);
  put(2, 2);  // channels
  put(kRate, 4);
  put(kRate * 6, 4);  // bytes per second
  put(6, 2);          // block align
  put(24, 2);         // bits per sample
  put(22, 2);         // extension size
  put(24, 2);         // valid bits
  put(3, 4);          // front left, front right
  static constexpr std::uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  h.insert(h.end(), std::begin(kPcmGuid), std::end(kPcmGuid));
  tag("data");
  put(static_cast<std::uint32_t>(data.size()), 4);
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(h.data()), static_cast<std::streamsize>(h.size()));
  f.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

void report(benchmark::State& state, std::uint64_t out_bytes) {
  const double pcm_bytes = double(kFrames) * 2 * 3;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * pcm_bytes));
  state.counters["out_bytes"] = double(out_bytes);
  state.counters["ratio"] = double(out_bytes) / pcm_bytes;
  state.counters["x_realtime"] = benchmark::Counter(kSeconds * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The whole programs first, while this process is still small (see
// shared_wav).
// Runs a program (no shell) to its end: false when it could not run or
// failed. `peak_kib` gets its peak resident memory.
bool run_process(std::vector<std::string> argv, long& peak_kib) {
  const pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    if (const int null = ::open("/dev/null", O_WRONLY); null >= 0) ::dup2(null, STDOUT_FILENO);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  int status = 0;
  rusage usage{};
  if (::wait4(pid, &status, 0, &usage) != pid) return false;
  peak_kib = usage.ru_maxrss;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The bench's WAV file, written once per run of the program by a child of
// its own: the signal never enters this process, whose size every child
// process would otherwise carry into its peak (a forked child counts the
// pages it shares with its parent until it execs).
const std::filesystem::path& shared_wav() {
  static const std::filesystem::path path = [] {
    auto p = std::filesystem::temp_directory_path() / ("flac-bench-" + std::to_string(::getpid()) + "-in.wav");
    const pid_t pid = ::fork();
    if (pid == 0) {
      write_wav(p);
      ::_exit(0);
    }
    int status = 0;
    if (pid > 0) ::waitpid(pid, &status, 0);
    return p;
  }();
  return path;
}

void run_whole(benchmark::State& state, std::vector<std::string> argv, const std::filesystem::path& out) {
  long peak = 0;
  for (auto _ : state) {
    if (!run_process(argv, peak)) {
      state.SkipWithError(("failed: " + argv[0]).c_str());
      return;
    }
  }
  report(state, std::filesystem::file_size(out));
  state.counters["peak_rss_mib"] = double(peak) / 1024.0;
  state.counters["in_mib"] = double(std::filesystem::file_size(shared_wav())) / (1024.0 * 1024.0);
  std::error_code ec;
  std::filesystem::remove(out, ec);
}

void BM_ConvertCli(benchmark::State& state) {
  const auto out = std::filesystem::temp_directory_path() / ("flac-bench-" + std::to_string(::getpid()) + "-cli.flac");
  run_whole(state, {DRAVELIN_CLI, "convert", shared_wav().string(), out.string()}, out);
}
BENCHMARK(BM_ConvertCli)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_FlacToolProcess(benchmark::State& state) {
  if (std::system("flac --version >/dev/null 2>&1") != 0) {
    state.SkipWithError("the flac command-line tool is not installed");
    return;
  }
  const auto out = std::filesystem::temp_directory_path() / ("flac-bench-" + std::to_string(::getpid()) + "-tool.flac");
  run_whole(state, {"flac", "-5", "-s", "-f", "-o", out.string(), shared_wav().string()}, out);
}
BENCHMARK(BM_FlacToolProcess)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The first `minutes` of the signal as a FLAC file, written once per run by
// `dravelin-cli convert` (a child process, as for shared_wav).
std::filesystem::path shared_flac(int minutes) {
  const std::string stem = "flac-bench-" + std::to_string(::getpid()) + "-" + std::to_string(minutes) + "min";
  const auto flac_path = std::filesystem::temp_directory_path() / (stem + ".flac");
  if (std::filesystem::exists(flac_path)) return flac_path;
  const auto wav = std::filesystem::temp_directory_path() / (stem + ".wav");
  const pid_t pid = ::fork();
  if (pid == 0) {
    write_wav(wav, std::size_t(kRate) * 60 * std::size_t(minutes));
    ::_exit(0);
  }
  int status = 0;
  if (pid > 0) ::waitpid(pid, &status, 0);
  long peak = 0;
  (void)run_process({DRAVELIN_CLI, "convert", wav.string(), flac_path.string()}, peak);
  std::error_code ec;
  std::filesystem::remove(wav, ec);
  return flac_path;
}

// `dravelin-cli convert` of FLAC (read through the decoder) to WAV, at its
// own rate and (with `resample`) to 48 kHz, for inputs of 1 and 5 minutes:
// the audio is decoded and converted in blocks, so the peak resident memory
// (peak_rss_mib) stays flat as the input grows (in_mib).
void BM_ConvertFlacCli(benchmark::State& state) {
  const int minutes = int(state.range(0));
  const bool resample = state.range(1) != 0;
  const auto in = shared_flac(minutes);
  const auto out = std::filesystem::temp_directory_path() / ("flac-bench-" + std::to_string(::getpid()) + "-out.wav");
  std::vector<std::string> argv = {DRAVELIN_CLI, "convert", in.string(), out.string()};
  if (resample) argv.insert(argv.end(), {"--rate", "48000"});
  long peak = 0;
  for (auto _ : state) {
    if (!run_process(argv, peak)) {
      state.SkipWithError("dravelin-cli convert failed");
      return;
    }
  }
  state.counters["peak_rss_mib"] = double(peak) / 1024.0;
  state.counters["in_mib"] = double(std::filesystem::file_size(in)) / (1024.0 * 1024.0);
  state.counters["out_mib"] = double(std::filesystem::file_size(out)) / (1024.0 * 1024.0);
  std::error_code ec;
  std::filesystem::remove(out, ec);
}
BENCHMARK(BM_ConvertFlacCli)
    ->ArgNames({"minutes", "resample"})
    ->ArgsProduct({{1, 5}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

struct RemoveSharedWav {
  ~RemoveSharedWav() {
    std::error_code ec;
    const auto tmp = std::filesystem::temp_directory_path();
    const std::string stem = "flac-bench-" + std::to_string(::getpid());
    std::filesystem::remove(tmp / (stem + "-in.wav"), ec);
    for (const int minutes : {1, 5})
      std::filesystem::remove(tmp / (stem + "-" + std::to_string(minutes) + "min.flac"), ec);
  }
} g_remove_shared_wav;

void BM_EncodeOurs(benchmark::State& state) {
  const auto& b = music();
  const bool dither = state.range(0) != 0;
  std::uint64_t size = 0;
  for (auto _ : state) {
    auto out = flac::encode(b, BitDepth::Int24, dither);
    if (!out) {
      state.SkipWithError(out.error().to_string().c_str());
      return;
    }
    size = out->size();
    benchmark::DoNotOptimize(out->data());
  }
  report(state, size);
}
BENCHMARK(BM_EncodeOurs)->ArgName("dither")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EncodeFlacTool(benchmark::State& state) {
  if (std::system("flac --version >/dev/null 2>&1") != 0) {
    state.SkipWithError("the flac command-line tool is not installed");
    return;
  }
  const auto wav = std::filesystem::temp_directory_path() / ("flac-bench-" + std::to_string(::getpid()) + ".wav");
  write_wav(wav);
  auto out = wav;
  out.replace_extension(".flac");
  const std::string cmd = "flac -5 -s -f -o '" + out.string() + "' '" + wav.string() + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("flac -5 failed");
      return;
    }
  }
  report(state, std::filesystem::file_size(out));
  std::error_code ec;
  std::filesystem::remove(out, ec);
  std::filesystem::remove(wav, ec);
}
BENCHMARK(BM_EncodeFlacTool)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace
