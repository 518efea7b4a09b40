// The menus' per-frame work: the menu tree grown from the reference list,
// the user interface's entry list and, while the Search window is open, the
// whole search (entries built, scored, sorted). Target: all three within
// 1 ms per frame.

#include <benchmark/benchmark.h>

#include "ui/menus/tables.hpp"
#include "ui/menus/tree.hpp"
#include "ui/search/search.hpp"
#include "ui/shortcuts/keys.hpp"

namespace {

using namespace dravelin::ui;

void BM_MenuTree(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(menus::build_tree());
}
BENCHMARK(BM_MenuTree)->Unit(benchmark::kMicrosecond);

void BM_MenuEntries(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(menus::ui_menu_entries());
}
BENCHMARK(BM_MenuEntries)->Unit(benchmark::kMicrosecond);

// A scattered query makes every entry walk its text letter by letter.
void BM_SearchFull(benchmark::State& state) {
  for (auto _ : state) {
    const auto all = search::entries();
    benchmark::DoNotOptimize(search::results("trk sel", all));
  }
}
BENCHMARK(BM_SearchFull)->Unit(benchmark::kMicrosecond);

// One frame with the Search window open: tree, entry list and search.
void BM_MenuFrame(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(menus::build_tree());
    benchmark::DoNotOptimize(menus::ui_menu_entries());
    const auto all = search::entries();
    benchmark::DoNotOptimize(search::results("trk sel", all));
  }
}
BENCHMARK(BM_MenuFrame)->Unit(benchmark::kMicrosecond);

// A key that walks both catalogues to their end and matches nothing.
void BM_KeyPressUnbound(benchmark::State& state) {
  shortcuts::KeyState st;
  const shortcuts::Press press{uitk::Key::F11, {}};
  for (auto _ : state) benchmark::DoNotOptimize(shortcuts::decide(press, st));
}
BENCHMARK(BM_KeyPressUnbound)->Unit(benchmark::kMicrosecond);

}  // namespace
