// One frame of the dock area's drawing: twelve tabs in four groups drawn in
// the toolkit's window-less harness, with the drop target asked once as
// during a drag (CPU only); to stay under 1 ms.
//
// Dock actions: 1,000 random actions through the workspace's transactional
// apply (each checks the workspace before and after), from the default Edit
// and Mix workspaces. Beside the mean: the slowest single call seen, and the
// dearest action (its best time over the iterations); every action is to
// stay under 50 us.
//
// The whole-state command: one `ui.set` on a state with 20 saved window
// configurations (the state to a value, the merge, the read back, the
// checks, the reply) against the plain model/json parse and write of that
// state's settings document; within 3 times the plain pair.

#include "model/json.hpp"
#include "ui/docking/dock.hpp"
#include "ui/docking/dock_area.hpp"
#include "ui/docking/dock_area_state.hpp"
#include "ui/docking/dock_render.hpp"
#include "ui/lib/app.hpp"
#include "ui/menus/ui_commands.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace docking;

// Four groups of three tabs in nested splits. The system has six panels, so
// the twelve tabs are its dockable five and the document view's neighbours
// twice over: drawing does not ask for distinct panels.
Layout twelve_tabs_in_four_groups() {
  auto group = [](std::vector<Panel> p) { return Node::tabs(std::move(p), 1); };
  Layout layout;
  layout.root = Node::split(
      SplitAxis::Horizontal, SizeKind::FixedFirst,
      Node::split(SplitAxis::Vertical, SizeKind::Ratio, group({Panel::tracks, Panel::clips, Panel::memory}),
                  group({Panel::history, Panel::midi, Panel::tracks}), 0.5f),
      Node::split(SplitAxis::Vertical, SizeKind::FixedSecond, group({Panel::clips, Panel::memory, Panel::history}),
                  group({Panel::midi, Panel::tracks, Panel::clips}), 300.0f),
      500.0f);
  return layout;
}

void BM_DockFrame(benchmark::State& state) {
  uitk::testing::Harness h({1600, 1000});
  const Layout layout = twelve_tabs_in_four_groups();
  std::size_t areas = 0, actions = 0;
  for (auto _ : state) {
    h.frame([&](uitk::Context& ctx) {
      DockPass pass = make_dock_pass(dock_area_id(true), dock_area_style(ctx.style().visuals, false), layout);
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("bench"), ctx.screen_rect());
      std::vector<bool> path;
      show_node(pass, ui, *layout.root, {{0, 102}, {1600, 1000}}, path);
      benchmark::DoNotOptimize(drop_target(Panel::history, pass.group_areas, 1400, 500));
      areas = pass.group_areas.size();
      actions = pass.actions.size();
    });
  }
  state.counters["group_areas"] = double(areas);
  state.counters["actions"] = double(actions);
}
BENCHMARK(BM_DockFrame)->Unit(benchmark::kMicrosecond);

Action random_action(std::mt19937& rng) {
  auto panel = [&] { return static_cast<Panel>(rng() % kPanelCount); };
  auto zone = [&] { return static_cast<Zone>(rng() % 5); };
  auto placement = [&]() -> Placement {
    if (rng() % 2) return SplitPlacement{zone()};
    if (rng() % 2) return TabPlacement{};
    return TabPlacement{panel()};
  };
  auto rect = [&]() -> WindowRect {
    std::uniform_real_distribution<float> d(-50.0f, 900.0f);
    return {d(rng), d(rng), d(rng), d(rng)};
  };
  switch (rng() % 10) {
    case 0: return Action::Move{panel(), panel(), placement()};
    case 1: return Action::Float{panel(), rect()};
    case 2: return Action::Close{panel()};
    case 3: return Action::Activate{panel()};
    case 4: return Action::Open{panel(), rng() % 3 ? std::optional<Panel>(panel()) : std::nullopt};
    case 5: return Action::OpenAt{panel(), panel(), placement()};
    case 6: return Action::MoveFloating{panel(), rect()};
    case 7: {
      std::vector<bool> path(rng() % 4);
      for (std::size_t i = 0; i < path.size(); ++i) path[i] = rng() % 2;
      std::uniform_real_distribution<float> d(0.0f, 1.0f);
      return Action::ResizeSplit{std::move(path), SplitSize{static_cast<SizeKind>(rng() % 3), d(rng) * 300.0f}};
    }
    case 8: return Action::SetStackOpen{panel(), rng() % 2 == 0};
    default: return Action::ResizeStack{panel(), rng() % 2 ? std::optional<float>(float(rng() % 500)) : std::nullopt};
  }
}

std::vector<Action> random_actions(std::size_t n) {
  std::mt19937 rng(29);
  std::vector<Action> out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(random_action(rng));
  return out;
}

void BM_RandomActions(benchmark::State& state) {
  const std::vector<Action> actions = random_actions(1000);
  const bool mix = state.range(0) != 0;
  double slowest_us = 0, total_us = 0;
  // Each action's best time over the iterations: the slowest of these is the
  // cost of the dearest action, without the machine's occasional stalls.
  std::vector<double> best(actions.size(), 1e300);
  std::size_t applied = 0;
  for (auto _ : state) {
    Workspace ws = mix ? default_mix_workspace() : default_workspace();
    applied = 0;
    for (std::size_t i = 0; i < actions.size(); ++i) {
      const Action& a = actions[i];
      auto t0 = std::chrono::steady_clock::now();
      auto result = apply_action(ws, a);
      auto t1 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(result);
      if (!result) ++applied;
      const double us = std::chrono::duration<double, std::micro>(t1 - t0).count();
      total_us += us;
      slowest_us = std::max(slowest_us, us);
      best[i] = std::min(best[i], us);
    }
    benchmark::DoNotOptimize(ws);
  }
  state.SetItemsProcessed(state.iterations() * std::int64_t(actions.size()));
  state.counters["mean_us"] = total_us / (double(state.iterations()) * double(actions.size()));
  state.counters["slowest_us"] = slowest_us;
  state.counters["dearest_action_us"] = *std::max_element(best.begin(), best.end());
  state.counters["applied"] = double(applied);
}
BENCHMARK(BM_RandomActions)->Arg(0)->Arg(1)->ArgNames({"mix"})->Unit(benchmark::kMicrosecond);

// A state as a long-used installation has it: recent sessions, open plug-in
// windows and 20 saved configurations, each a whole state value.
dravelin::ui::UiState ui_set_bench_state() {
  dravelin::ui::UiState s = dravelin::ui::UiState::make_default();
  for (int i = 0; i < 10; ++i) s.recent_sessions.push_back("/home/user/Music/Session " + std::to_string(i) + ".dravel");
  s.track_tint = 0.85f;
  s.mix_views.push_back("comments");
  for (std::uint64_t t = 1; t <= 8; ++t) s.plugin_windows.push_back({t, t % 3});
  s.audio.system = "ALSA";
  s.audio.sample_rate = 48000;
  dravelin::ui::UiState snapshot_of = s;
  for (int i = 1; i <= 20; ++i) {
    snapshot_of.show_about = i % 2 == 0;
    snapshot_of.window_size = {1600.0f + float(i), 1000.0f};
    s.configurations.push_back(
        {"Configuration " + std::to_string(i), dravelin::ui::StoredValue(snapshot_of.to_value())});
  }
  return s;
}

void BM_UiSetWholeState(benchmark::State& state) {
  dravelin::ui::App app = dravelin::ui::App::make(dravelin::engine::Engine{}, nullptr);
  app.ui = ui_set_bench_state();
  bool flag = false;
  for (auto _ : state) {
    flag = !flag;
    auto answer = dravelin::ui::menus::handle_ui_command(app, "ui.set", nlohmann::json{{"show_about", flag}});
    if (!answer || !*answer) state.SkipWithError("ui.set refused the state");
    benchmark::DoNotOptimize(answer);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(app.ui.to_text().size()));
}
BENCHMARK(BM_UiSetWholeState)->Unit(benchmark::kMicrosecond);

void BM_UiSetPlainDocument(benchmark::State& state) {
  namespace mj = dravelin::model::json;
  const std::string document = ui_set_bench_state().to_text();
  for (auto _ : state) {
    auto tree = mj::parse(document);
    std::string text = mj::write(*tree);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(document.size()));
}
BENCHMARK(BM_UiSetPlainDocument)->Unit(benchmark::kMicrosecond);

}  // namespace
