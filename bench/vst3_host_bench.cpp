// The VST3 host's costs against plain baselines in the same run:
// - one 256-frame stereo block through the test gain plug-in against the
//   built-in "gain" (goal: within 2x);
// - the first scan of 100 module files (fresh copies every iteration, since
//   modules never unload) against a plain dlopen loop over the same number
//   of fresh copies (goal: within 2x);
// - a rescan of those 100 bundles, their modules already loaded (goal: under
//   2 ms).

#include <dlfcn.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>
#include <vector>

#include "dsp/factory.hpp"
#include "registry/registry.hpp"
#include "vst3_host/vst3_host.hpp"

namespace {

namespace fs = std::filesystem;
using namespace dravelin;

constexpr std::size_t kBlock = 256;
constexpr int kFiles = 100;
const fs::path kFixtures = DRAVELIN_VST3_FIXTURES;
const fs::path kGainSo = kFixtures / "Gain.vst3/Contents/x86_64-linux/Gain.so";
constexpr std::string_view kGainId = "vst3:4452564C4741494E4649585400000001";

void run_block(benchmark::State& state, dsp::Processor& p) {
  p.prepare(kBlock, 2, 48000.0f);
  p.set_param(p.info().params.at(0).id, -6.0f);
  std::vector<std::vector<float>> block(2, std::vector<float>(kBlock));
  for (std::size_t i = 0; i < kBlock; ++i) block[0][i] = block[1][i] = float(i % 64) / 64.0f - 0.5f;
  for (auto _ : state) {
    p.process(block, kBlock);
    benchmark::DoNotOptimize(block[0][7]);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(std::int64_t(state.iterations()) * std::int64_t(kBlock));
}

void BM_BuiltinGainBlock(benchmark::State& state) {
  auto p = dsp::create("gain");
  run_block(state, *p);
}
BENCHMARK(BM_BuiltinGainBlock);

void BM_Vst3GainBlock(benchmark::State& state) {
  ::setenv("VST3_PATH", kFixtures.c_str(), 1);
  auto p = vst3_host::create(kGainId);
  if (!p) {
    state.SkipWithError("the test gain plug-in is not built");
    return;
  }
  run_block(state, *p);
}
BENCHMARK(BM_Vst3GainBlock);

// The same block through the gain made with the outside plug-in framework.
void BM_DpfVst3GainBlock(benchmark::State& state) {
  ::setenv("VST3_PATH", DRAVELIN_DPF_VST3_DIR, 1);
  vst3_host::rescan();
  auto p = vst3_host::create("vst3:2046504473616C636E61674400000000");
  if (!p) {
    state.SkipWithError("the DPF gain plug-in is not built");
    return;
  }
  run_block(state, *p);
}
BENCHMARK(BM_DpfVst3GainBlock);

// A folder of `kFiles` fresh bundles holding copies of the gain's module.
fs::path fresh_bundles(int round) {
  const fs::path dir =
      fs::temp_directory_path() / ("vst3-bench-" + std::to_string(::getpid()) + "-" + std::to_string(round));
  fs::remove_all(dir);
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "G" + std::to_string(i);
    const fs::path arch = dir / (name + ".vst3") / "Contents" / "x86_64-linux";
    fs::create_directories(arch);
    fs::copy_file(kGainSo, arch / (name + ".so"));
  }
  return dir;
}

int g_round = 0;

void BM_FirstScan100(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = fresh_bundles(g_round++);
    state.ResumeTiming();
    const auto entries = vst3_host::registry::scan({dir});
    benchmark::DoNotOptimize(entries.data());
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FirstScan100)->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_DlopenLoop100(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const fs::path dir = fresh_bundles(g_round++);
    std::vector<fs::path> files;
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = "G" + std::to_string(i);
      files.push_back(dir / (name + ".vst3") / "Contents" / "x86_64-linux" / (name + ".so"));
    }
    state.ResumeTiming();
    for (const fs::path& f : files) {
      void* h = ::dlopen(f.c_str(), RTLD_NOW);
      benchmark::DoNotOptimize(h ? ::dlsym(h, "GetPluginFactory") : nullptr);
    }
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}
BENCHMARK(BM_DlopenLoop100)->Iterations(15)->Unit(benchmark::kMillisecond);

void BM_Rescan100(benchmark::State& state) {
  const fs::path dir = fresh_bundles(g_round++);
  (void)vst3_host::registry::scan({dir});
  for (auto _ : state) {
    const auto entries = vst3_host::registry::scan({dir});
    benchmark::DoNotOptimize(entries.data());
  }
  fs::remove_all(dir);
}
BENCHMARK(BM_Rescan100)->Unit(benchmark::kMillisecond);

}  // namespace
