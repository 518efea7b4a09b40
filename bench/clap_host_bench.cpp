// The CLAP host against the work it wraps, in the same run:
//
// BM_GainBlock: one 256-frame stereo block through the CLAP gain test
// plug-in (found through the catalogue, -6 dB) against the built-in `gain`
// at the same setting. Iteration time is the CLAP block; the counters give
// both times in nanoseconds and their ratio. Goal: within 2x.
//
// BM_FirstScan: a first scan of 100 module files (fresh copies of the gain
// fixture each iteration, since modules never unload) against a plain loop
// that dlopens 100 such copies and looks up their entry. Iteration time is
// the scan; the counters give both in milliseconds and the ratio. Goal:
// within 2x.
//
// BM_Rescan: a rescan of those 100 files once they are loaded. Goal: under
// 2 ms.

#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "clap_host/clap_host.hpp"
#include "dsp/factory.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const fs::path kGain = fs::path(DRAVELIN_CLAP_FIXTURES) / "dravelin-gain.clap";
constexpr int kFiles = 100;

// A private HOME and a CLAP_PATH of our own, so that only our files count.
struct Sandbox {
  fs::path root;
  Sandbox() {
    root = fs::temp_directory_path() / ("dravelin-clap-bench-" + std::to_string(::getpid()));
    fs::create_directories(root / "home");
    ::setenv("HOME", (root / "home").c_str(), 1);
  }
  ~Sandbox() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // A folder with `kFiles` new copies of the gain fixture.
  fs::path fresh_folder() {
    static int round = 0;
    const fs::path dir = root / ("round" + std::to_string(round++));
    fs::create_directories(dir);
    for (int i = 0; i < kFiles; ++i) fs::copy_file(kGain, dir / ("gain" + std::to_string(i) + ".clap"));
    return dir;
  }
};

Sandbox& sandbox() {
  static Sandbox s;
  return s;
}

double run_block(dravelin::dsp::Processor& p, std::vector<std::vector<float>>& audio, int blocks) {
  const auto start = Clock::now();
  for (int i = 0; i < blocks; ++i) {
    p.process(audio, 256);
    benchmark::DoNotOptimize(audio[0][0]);
  }
  return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / blocks;
}

// One 256-frame stereo block of a hosted gain at -6 dB, timed against the
// built-in gain in the same run.
void time_gain_block(benchmark::State& state, const char* folder, const char* id, const char* param,
                     const char* counter) {
  sandbox();
  ::setenv("CLAP_PATH", folder, 1);
  dravelin::clap_host::rescan();
  auto hosted = dravelin::clap_host::create(id);
  auto builtin = dravelin::dsp::create("gain");
  if (!hosted || !builtin) {
    state.SkipWithError("the gain plug-in was not found");
    return;
  }
  hosted->prepare(256, 2, 48000.0f);
  builtin->prepare(256, 2, 48000.0f);
  hosted->set_param(param, -6.0f);
  builtin->set_param("gain", -6.0f);
  std::vector<std::vector<float>> audio(2, std::vector<float>(256, 0.25f));
  run_block(*hosted, audio, 1000);  // settle both
  run_block(*builtin, audio, 1000);
  double hosted_ns = 0;
  double builtin_ns = 0;
  for (auto _ : state) {
    const double h = run_block(*hosted, audio, 1000);
    builtin_ns += run_block(*builtin, audio, 1000);
    hosted_ns += h;
    state.SetIterationTime(h * 1e-9);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters[counter] = hosted_ns / n;
  state.counters["builtin_ns"] = builtin_ns / n;
  state.counters["ratio"] = hosted_ns / builtin_ns;
}

void BM_GainBlock(benchmark::State& state) {
  time_gain_block(state, kGain.parent_path().c_str(), "clap:dravelin.test.gain", "1", "clap_ns");
}
BENCHMARK(BM_GainBlock)->UseManualTime()->Iterations(200);

// The same block through the gain made with the outside plug-in framework.
void BM_DpfGainBlock(benchmark::State& state) {
  time_gain_block(state, DRAVELIN_DPF_CLAP_DIR, "clap:org.dravelin.tests.dpf-gain", "0", "dpf_ns");
}
BENCHMARK(BM_DpfGainBlock)->UseManualTime()->Iterations(200);

void BM_FirstScan(benchmark::State& state) {
  double scan_ms = 0;
  double dlopen_ms = 0;
  fs::path last;
  for (auto _ : state) {
    const fs::path scanned = sandbox().fresh_folder();
    const fs::path opened = sandbox().fresh_folder();
    ::setenv("CLAP_PATH", scanned.c_str(), 1);

    auto start = Clock::now();
    const auto list = dravelin::clap_host::rescan();
    const double s = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    benchmark::DoNotOptimize(list.data());

    start = Clock::now();
    for (int i = 0; i < kFiles; ++i) {
      const fs::path file = opened / ("gain" + std::to_string(i) + ".clap");
      void* handle = dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
      benchmark::DoNotOptimize(handle != nullptr ? dlsym(handle, "clap_entry") : nullptr);
    }
    dlopen_ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    scan_ms += s;
    state.SetIterationTime(s * 1e-3);
    if (list.empty()) state.SkipWithError("the scan found nothing");
    last = scanned;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["scan_ms"] = scan_ms / n;
  state.counters["dlopen_ms"] = dlopen_ms / n;
  state.counters["ratio"] = scan_ms / dlopen_ms;
}
// Every iteration leaves 200 libraries loaded: keep the count small.
BENCHMARK(BM_FirstScan)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

void BM_Rescan(benchmark::State& state) {
  static const fs::path loaded = sandbox().fresh_folder();
  ::setenv("CLAP_PATH", loaded.c_str(), 1);
  dravelin::clap_host::rescan();
  for (auto _ : state) {
    const auto list = dravelin::clap_host::rescan();
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_Rescan)->Unit(benchmark::kMicrosecond);

}  // namespace
