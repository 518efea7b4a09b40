// Reading and writing the user-interface settings document with 20 saved
// window configurations (each a whole state value), against the plain value
// reader and writer of model/json on the same document. The settings path
// should stay within 3 times the plain one:
//   read:  bounded parse + `UiState::deserialize`  vs  `json::parse`
//   write: `check_storable` + `UiState::to_text`  vs  `json::write` of the tree
// The whole file round (load_ui_state / write_ui_state, with the check of the
// old file, fsync and rename) is measured too, for the record.

#include "dravelin_desktop/settings.hpp"
#include "model/json.hpp"
#include "ui/state/ui_state.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <filesystem>
#include <string>

namespace json = dravelin::model::json;
using dravelin::ui::UiState;

namespace {

UiState busy_state() {
  UiState s = UiState::make_default();
  for (int i = 0; i < 10; ++i) s.recent_sessions.push_back("/home/user/Music/Session " + std::to_string(i) + ".dravel");
  s.track_tint = 0.85f;
  s.ui_scale = 1.1f;
  s.mix_views.push_back("comments");
  for (std::uint64_t t = 1; t <= 8; ++t) s.plugin_windows.push_back({t, t % 3});
  s.audio.system = "ALSA";
  s.audio.sample_rate = 48000;
  UiState snapshot_of = s;
  for (int i = 1; i <= 20; ++i) {
    snapshot_of.show_about = i % 2 == 0;
    snapshot_of.window_size = {1600.0f + float(i), 1000.0f};
    s.configurations.push_back(
        {"Configuration " + std::to_string(i), dravelin::ui::StoredValue(snapshot_of.to_value())});
  }
  return s;
}

const UiState& state() {
  static const UiState s = busy_state();
  return s;
}

const std::string& document() {
  static const std::string text = state().to_text();
  return text;
}

void BM_ReadSettings(benchmark::State& st) {
  for (auto _ : st) {
    nlohmann::json tree;
    auto parsed = json::parse_into(document(), tree, dravelin::ui::kMaxDocumentDepth);
    auto s = UiState::deserialize(tree);
    benchmark::DoNotOptimize(parsed);
    benchmark::DoNotOptimize(s);
  }
  st.SetBytesProcessed(std::int64_t(st.iterations() * document().size()));
}
BENCHMARK(BM_ReadSettings);

void BM_ReadPlainTree(benchmark::State& st) {
  for (auto _ : st) {
    auto tree = json::parse(document());
    benchmark::DoNotOptimize(tree);
  }
  st.SetBytesProcessed(std::int64_t(st.iterations() * document().size()));
}
BENCHMARK(BM_ReadPlainTree);

void BM_WriteSettings(benchmark::State& st) {
  for (auto _ : st) {
    auto ok = dravelin::ui::check_storable(state());
    std::string text = state().to_text();
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(text);
  }
  st.SetBytesProcessed(std::int64_t(st.iterations() * document().size()));
}
BENCHMARK(BM_WriteSettings);

void BM_WritePlainTree(benchmark::State& st) {
  const nlohmann::json tree = json::parse(document()).value();
  for (auto _ : st) {
    std::string text = json::write(tree);
    benchmark::DoNotOptimize(text);
  }
  st.SetBytesProcessed(std::int64_t(st.iterations() * document().size()));
}
BENCHMARK(BM_WritePlainTree);

std::filesystem::path bench_file() {
  static const std::filesystem::path p = [] {
    auto dir = std::filesystem::temp_directory_path() / ("ui_state_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    return dir / "ui.json";
  }();
  return p;
}

void BM_LoadFile(benchmark::State& st) {
  if (!dravelin::desktop::write_ui_state(bench_file(), state())) st.SkipWithError("could not write");
  for (auto _ : st) {
    auto s = dravelin::desktop::load_ui_state(bench_file(), true);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_LoadFile);

void BM_WriteFile(benchmark::State& st) {
  for (auto _ : st) {
    auto r = dravelin::desktop::write_ui_state(bench_file(), state());
    benchmark::DoNotOptimize(r);
  }
  std::filesystem::remove_all(bench_file().parent_path());
}
BENCHMARK(BM_WriteFile)->Unit(benchmark::kMillisecond);

}  // namespace
