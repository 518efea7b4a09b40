// One frame of each group of tool windows, and of all of them together,
// over the large session of the fixture.

#include "tool_windows_fixture.hpp"

namespace tool_windows_bench {
namespace {

// The windows of the window manager that read the session: Automation,
// Color Palette, Session Audio Health, Metadata Inspector, Clip Effects,
// the three usage windows, Window Configurations and Keyboard Shortcuts.
void BM_SessionWindows(benchmark::State& state) {
  Fixture f;
  f.open_session_windows();
  f.app.ui.show_event_list = f.app.ui.show_midi_keyboard = f.app.ui.show_workspace = false;
  f.measure(state, [&](uitk::Context& c) { windows::show(f.app, c); });
}

// One window of the window manager alone, by its row.
void BM_ToolWindow(benchmark::State& state) {
  Folder folder;
  Fixture f;
  const windows::ToolWindow& w = windows::kToolWindows[std::size_t(state.range(0))];
  f.app.ui.workspace_dir = folder.path.string();
  f.app.ui.*(w.flag) = true;
  state.SetLabel(std::string(w.title));
  f.measure(state, [&](uitk::Context& c) { windows::show(f.app, c); });
}

// The MIDI Event List and the MIDI Keyboard over the 10,000-note clip.
void BM_MidiWindows(benchmark::State& state) {
  Fixture f;
  f.app.ui.show_event_list = f.app.ui.show_midi_keyboard = true;
  f.measure(state, [&](uitk::Context& c) { windows::show(f.app, c); });
}

// The Workspace window over a folder of 2,500 listed files.
void BM_WorkspaceWindow(benchmark::State& state) {
  Folder folder;
  Fixture f;
  f.app.ui.workspace_dir = folder.path.string();
  f.app.ui.show_workspace = true;
  f.measure(state, [&](uitk::Context& c) { windows::show(f.app, c); });
}

// The five operation windows.
void BM_OperationWindows(benchmark::State& state) {
  Fixture f;
  f.open_operation_windows();
  f.measure(state, [&](uitk::Context& c) { ops_windows::show(f.app, c); });
}

// Appearance and the Renderer with two object tracks.
void BM_AppearanceAndRenderer(benchmark::State& state) {
  Fixture f;
  f.app.show_ui_customization = f.app.show_renderer = true;
  f.measure(state, [&](uitk::Context& c) {
    windows::ui_customization(f.app, c);
    windows::renderer_window(f.app, c);
  });
}

// The contributors view over 5,000 people, in both of its views.
void BM_Contributors(benchmark::State& state) {
  Fixture f;
  const std::vector<about::ContributorRow> rows = contributor_rows();
  const std::uint8_t mode = std::uint8_t(state.range(0));
  f.ctx.data().insert_persisted(uitk::Id::root("about_credits_view"), about::CreditsViewState{.view_mode = mode});
  f.measure(state, [&](uitk::Context& c) {
    body_in(c, "bench_about", uitk::Rect::from_min_size({400, 100}, {560, 520}),
            [&](uitk::Ui& ui) { about::contributors(ui, rows); });
  });
}

// Every window above at once.
void BM_AllToolWindows(benchmark::State& state) {
  Folder folder;
  Fixture f;
  f.open_session_windows();
  f.open_operation_windows();
  f.app.ui.workspace_dir = folder.path.string();
  f.app.show_ui_customization = f.app.show_renderer = true;
  const std::vector<about::ContributorRow> rows = contributor_rows();
  f.measure(state, [&](uitk::Context& c) {
    windows::show(f.app, c);
    ops_windows::show(f.app, c);
    windows::ui_customization(f.app, c);
    windows::renderer_window(f.app, c);
    body_in(c, "bench_about", uitk::Rect::from_min_size({400, 100}, {560, 520}),
            [&](uitk::Ui& ui) { about::contributors(ui, rows); });
  });
}

BENCHMARK(BM_SessionWindows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ToolWindow)->DenseRange(0, int(windows::kToolWindows.size()) - 1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MidiWindows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WorkspaceWindow)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OperationWindows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppearanceAndRenderer)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Contributors)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AllToolWindows)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tool_windows_bench
