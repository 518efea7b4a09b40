// Plug-in windows on a real engine in the window-less harness: the list
// walk (stale and duplicate entries dropped, closing), the titles, the
// header row, choices, a slider drag as one undo step, and the live
// instance following only what the session accepted.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <thread>
#include <map>
#include <string>
#include <vector>

#include "stub_player.hpp"
#include "clap_host/clap_host.hpp"
#include "cmd/mix.hpp"
#include "common/atomic_file.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "ui/lib/app.hpp"
#include "ui/panels/plugin_window.hpp"
#include "ui/panels/presets.hpp"
#include "uitk/containers.hpp"
#include "uitk/testing.hpp"

namespace panels_plugin_window_test {

namespace panels = dravelin::ui::panels;
using dravelin::ui::App;
using dravelin::ui::kInstrumentSlot;
using json = nlohmann::json;

// Stands in for the audio engine's player. The two flags answer for every track and slot alike, so
// a test sets them before drawing, and each parameter sent to the live instance is logged for
// later comparison.
class EditorPlayer final : public ui_test_support::StubPlayer {
 public:
  std::vector<std::string> set_params;
  bool editor = true;
  bool editor_open = false;
  bool has_editor(std::uint64_t, std::int64_t) const override { return editor; }
  bool is_editor_open(std::uint64_t, std::int64_t) const override { return editor_open; }
  // Logs one line such as "1/0/threshold=-12.000000". std::to_string writes six decimals, so an
  // expected line must be built from the same float with the same function.
  void set_param(std::uint64_t track, std::int64_t slot, std::string_view param, float value) override {
    set_params.push_back(std::to_string(track) + "/" + std::to_string(slot) + "/" + std::string(param) + "=" +
                         std::to_string(value));
  }
};

// Gives each test its own app, with a real engine and no player, and a 1200 x 800 screen. A test
// that needs a live instance puts an EditorPlayer into app.player itself.
struct PluginFixture {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  uitk::testing::Harness h{{1200, 800}};
  std::uint64_t track = 0;

  // Fills slot 2 with the EQ and slot 0 with the compressor; the tests rely on the other slots
  // being empty. The checks are EXPECT because the ASSERT macros return from the function, which a
  // constructor does not allow.
  PluginFixture() {
    auto made = app.run_command("track.new", json{{"name", "Drums"}});
    EXPECT_TRUE(made) << made.error();
    track = app.engine.session().tracks.front().get().id;
    auto eq = app.run_command("mix.insert", json{{"track", track}, {"slot", 2}, {"plugin", "eq_7band"}});
    EXPECT_TRUE(eq) << eq.error();
    auto comp = app.run_command("mix.insert", json{{"track", track}, {"slot", 0}, {"plugin", "compressor"}});
    EXPECT_TRUE(comp) << comp.error();
  }
  // Runs one frame of the whole window list. Drawing also prunes app.ui.plugin_windows, so tests
  // call this for that effect even when they ignore the output.
  uitk::FullOutput frame(std::vector<uitk::Event> events = {}) {
    return h.frame(std::move(events), [&](uitk::Context& ctx) { panels::show_plugin_windows(ctx, app); });
  }
  // The slot must be occupied, since it is dereferenced unchecked. The result refers into the live
  // session, so tests that want to alter a record, or keep it across commands, take a copy.
  const dravelin::model::Insert& insert(std::size_t slot) const {
    return *app.engine.session().tracks.front().get().mixer.inserts[slot];
  }
};

bool has_text(const uitk::FullOutput& out, std::string_view text) {
  return !uitk::testing::find_texts(out.shapes, text).empty();
}

TEST(PanelsPluginWindow, TitlesChoicesAndDuplicates) {
  // Insert slots count from 0 and are lettered from a, so slot 2 reads c. The instrument slot has
  // a word in place of a letter.
  EXPECT_EQ(panels::plugin_window_title("Drums", 2, "EQ 7-Band"), "Drums · c · EQ 7-Band");
  EXPECT_EQ(panels::plugin_window_title("Drums", kInstrumentSlot, "Synth"), "Drums · instrument · Synth");
  EXPECT_EQ(panels::plugin_slot_label(0), "a");

  // With 4 choices the stored value is rounded to the nearest index: 2.6 and 3.4 give 3, and 0.49
  // gives 0. Below the range it clamps, so -1 gives 0, but above it there is no choice: 3.5 rounds
  // to 4, one past the last index, and yields nullopt.
  const std::pair<float, std::optional<std::size_t>> choices[] = {{2.6f, 3}, {-1.0f, 0},           {7.0f, std::nullopt},
                                                                  {3.4f, 3}, {3.5f, std::nullopt}, {0.49f, 0}};
  for (const auto& [value, index] : choices) EXPECT_EQ(panels::choice_index(value, 4), index) << value;

  // The first occurrence of each track and slot pair stays where it is, so the remaining windows
  // keep their order.
  std::vector<dravelin::ui::PluginWindow> windows{{1, 2}, {1, kInstrumentSlot}, {1, 2}, {3, 2}, {1, kInstrumentSlot}};
  panels::drop_duplicate_windows(windows);
  EXPECT_EQ(windows, (std::vector<dravelin::ui::PluginWindow>{{1, 2}, {1, kInstrumentSlot}, {3, 2}}));

  for (const char* id : {"clap:x", "vst3:y", "au:z"}) EXPECT_TRUE(panels::is_external_plugin(id));
  EXPECT_FALSE(panels::is_external_plugin("compressor"));
  EXPECT_NE(panels::find_descriptor("compressor"), nullptr);
  // The prefix alone makes an id external; a descriptor also needs the plug-in to be found, so
  // callers must handle null.
  EXPECT_EQ(panels::find_descriptor("clap:not.installed"), nullptr);
}

TEST(PanelsPluginWindow, TheListDropsStaleAndRepeatedEntries) {
  PluginFixture f;
  // Slot 5 and the instrument slot are empty, no track has id 999, and slot 2 is listed twice.
  // Only the first slot 2 entry and slot 0 survive, in that order.
  f.app.ui.plugin_windows = {{f.track, 2}, {f.track, 5}, {f.track, 2}, {f.track, kInstrumentSlot},
                             {999, 0},     {f.track, 0}};
  const uitk::FullOutput out = f.frame();
  EXPECT_EQ(f.app.ui.plugin_windows, (std::vector<dravelin::ui::PluginWindow>{{f.track, 2}, {f.track, 0}}));
  EXPECT_TRUE(has_text(out, "Drums · c · EQ 7-Band"));
  EXPECT_TRUE(has_text(out, "Drums · a · Compressor/Limiter"));
  // One title after a single frame shows that the repeated entry goes before the windows are
  // drawn, not on the following frame.
  EXPECT_EQ(uitk::testing::find_texts(out.shapes, "Drums · c · EQ 7-Band").size(), 1u);
  // A built-in insert: no editor button.
  EXPECT_FALSE(has_text(out, "Open Plugin Editor"));
  EXPECT_TRUE(has_text(out, "Bypass"));

  ASSERT_TRUE(f.app.run_command("mix.insert_bypass", json{{"track", f.track}, {"slot", 0}}));
  EXPECT_TRUE(has_text(f.frame(), "BYPASSED"));

  // Removing the insert closes its window for good.
  ASSERT_TRUE(f.app.run_command("mix.insert_remove", json{{"track", f.track}, {"slot", 2}}));
  // The command changes only the session; it is the next drawn frame that notices the empty slot
  // and drops the entry.
  f.frame();
  EXPECT_EQ(f.app.ui.plugin_windows, (std::vector<dravelin::ui::PluginWindow>{{f.track, 0}}));
}

// Windows opened one after another cascade down and right, on the screen;
// a window already placed keeps its place.
TEST(PanelsPluginWindow, NewWindowsCascadeOnTheScreen) {
  PluginFixture f;
  // Together with the fixture's two inserts this occupies slots 0 to 4, enough windows to make the
  // cascade reach further across the screen.
  for (std::size_t slot : {1u, 3u, 4u})
    ASSERT_TRUE(f.app.run_command("mix.insert", json{{"track", f.track}, {"slot", slot}, {"plugin", "gain"}}));
  // Finds a window by its full title among the accessibility nodes of the last frame, so a frame
  // must have been drawn first. A missing window records a failure and returns an empty Rect,
  // because an ASSERT cannot return from a lambda that yields a value.
  const auto window_at = [&](std::size_t slot, const char* name) {
    const std::string title = panels::plugin_window_title("Drums", slot, name);
    for (const uitk::AccessNode& n : f.h.ctx().last_accessibility())
      if (n.info.type == uitk::WidgetType::Window && n.info.label == title) return n.rect;
    ADD_FAILURE() << "no window " << title;
    return uitk::Rect{};
  };
  f.app.ui.plugin_windows = {{f.track, 0}};
  f.frame();
  const uitk::Rect first = window_at(0, "Compressor/Limiter");
  f.app.ui.plugin_windows.push_back({f.track, 2});
  // Two frames are drawn because a new window sizes itself in its first one; the place is read
  // once that has settled.
  f.frame();
  f.frame();
  EXPECT_EQ(window_at(0, "Compressor/Limiter").min, first.min) << "a window already placed stays";
  const uitk::Rect second = window_at(2, "EQ 7-Band");
  EXPECT_FLOAT_EQ(second.min.x - first.min.x, 24);
  EXPECT_FLOAT_EQ(second.min.y - first.min.y, 24);
  // Further windows stay on the screen, each lower than the one before.
  for (std::size_t slot : {1u, 3u, 4u}) f.app.ui.plugin_windows.push_back({f.track, slot});
  f.frame();
  f.frame();
  float last_top = second.min.y;
  // Unlike the second window, these are not held to an exact step: only the right edge and the
  // order of the tops are checked, which leaves room for a window to be shifted left to fit.
  for (std::size_t slot : {1u, 3u, 4u}) {
    const uitk::Rect r = window_at(slot, "Gain");
    EXPECT_LE(r.max.x, 1200.0f) << slot;
    EXPECT_GT(r.min.y, last_top) << slot;
    last_top = r.min.y;
  }
}

// Two windows each opened alone once remember the same place; opened together, the second opens down and
// right of the first instead of exactly on top of it, and later frames keep both where they are.
TEST(PanelsPluginWindow, AWindowWhoseRememberedPlaceIsTakenOpensOffset) {
  PluginFixture f;
  const auto window_at = [&](std::size_t slot, const char* name) {
    const std::string title = panels::plugin_window_title("Drums", slot, name);
    for (const uitk::AccessNode& n : f.h.ctx().last_accessibility())
      if (n.info.type == uitk::WidgetType::Window && n.info.label == title) return n.rect;
    ADD_FAILURE() << "no window " << title;
    return uitk::Rect{};
  };
  f.app.ui.plugin_windows = {{f.track, 0}};
  f.frame();
  const uitk::Rect first = window_at(0, "Compressor/Limiter");
  // A frame with an empty list closes the window, so the EQ opened next finds the place free and
  // takes it.
  f.app.ui.plugin_windows = {};
  f.frame();
  f.app.ui.plugin_windows = {{f.track, 2}};
  f.frame();
  // The rest of the test means nothing unless both windows remember one place, hence ASSERT here.
  ASSERT_EQ(window_at(2, "EQ 7-Band").min, first.min) << "opened alone, each at the same place";
  f.app.ui.plugin_windows = {};
  f.frame();
  f.app.ui.plugin_windows = {{f.track, 0}, {f.track, 2}};
  // Repeated frames show that the offset is applied once. Were it added on each of the three, the
  // windows would not stay 24 apart.
  for (int i = 0; i < 3; ++i) f.frame();
  EXPECT_EQ(window_at(0, "Compressor/Limiter").min, first.min);
  const uitk::Rect second = window_at(2, "EQ 7-Band");
  EXPECT_FLOAT_EQ(second.min.x - first.min.x, 24);
  EXPECT_FLOAT_EQ(second.min.y - first.min.y, 24);
}

TEST(PanelsPluginWindow, TheEqWindowOpensShowingEveryParameterRow) {
  // The first and last of its 23 rows are drawn inside the window, under
  // the curve, without scrolling.
  PluginFixture f;
  const auto info = panels::find_descriptor("eq_7band");
  ASSERT_TRUE(info);
  // Also guards the front() and back() calls below, which need a list that is not empty.
  ASSERT_EQ(info->params.size(), 23u);
  f.app.ui.plugin_windows = {{f.track, 2}};
  f.frame();
  const uitk::FullOutput out = f.frame();
  for (const std::string& name : {info->params.front().name, info->params.back().name}) {
    SCOPED_TRACE(name);
    bool seen = false;
    // Being in the shape list does not make a text visible, so flatten pairs each shape with its
    // clip rectangle and the text's box is tested against it. The lower right corner is pulled in
    // by 1 to allow for a text that ends right on the clip edge.
    for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes)) {
      const auto* text = std::get_if<uitk::TextShape>(&shape->v);
      if (!text || text->galley->job.text != name) continue;
      const uitk::Rect drawn = uitk::Rect::from_min_size(text->pos, text->galley->size());
      seen = seen || (clip.contains(drawn.min) && clip.contains(drawn.max - uitk::Vec2{1, 1}));
    }
    EXPECT_TRUE(seen) << "the row is cut off";
  }
}

TEST(PanelsPluginWindow, ChoiceBoxShowsTheStoredChoice) {
  PluginFixture f;
  const auto info = panels::find_descriptor("eq_7band");
  ASSERT_NE(info, nullptr);
  // The text follows the index rule for stored values: 2.6 rounds to index 3, -1 clamps to index
  // 0, and 7 matches no choice, so the box shows a question mark.
  const std::pair<float, const char*> cases[] = {{2.6f, "24 dB/oct"}, {-1.0f, "6 dB/oct"}, {7.0f, "?"}};
  for (const auto& [value, text] : cases) {
    // Works on a copy, so an out-of-range value can be drawn without passing through the engine's
    // command.
    dravelin::model::Insert record = f.insert(2);
    record.params["hpf_slope"] = value;
    const uitk::FullOutput out = f.h.frame([&](uitk::Context& ctx) {
      uitk::window(ctx, uitk::WindowOptions{.title = "probe", .default_size = {340, 700}},
                   [&](uitk::Ui& ui) { panels::plugin_window_body(ui, f.app, f.track, 2, record, *info); });
    });
    EXPECT_TRUE(has_text(out, text)) << value;
  }
}

// Drags the slider of the row labelled `name` to the right over a few frames.
void drag_slider(PluginFixture& f, const std::function<void(uitk::Context&)>& draw, std::string_view name) {
  f.h.frame(draw);  // a new window sizes itself first
  const uitk::FullOutput first = f.h.frame(draw);
  const auto labels = uitk::testing::find_texts(first.shapes, name);
  // ASSERT leaves only this helper. The calling test runs on, so its own checks must still catch a
  // drag that never happened.
  ASSERT_FALSE(labels.empty()) << name;
  // The text position is its top edge; 6 further down is roughly the middle of the row, where the
  // slider's bar is looked for.
  const float row_y = labels.front()->pos.y + 6;
  // The slider's track: the sunken bar to the label's right on its row.
  const uitk::Color32 sunken = f.h.ctx().style().visuals.extreme_bg_color;
  std::optional<uitk::Rect> rail;
  for (const uitk::RectShape* r : uitk::testing::find_rects(first.shapes)) {
    // Other boxes share the sunken colour, so the bar must also be centred within 10 of the row,
    // start over 20 right of the label's left edge and be wider than 40. Of several matches the
    // widest wins.
    if (r->fill == sunken && std::abs(r->rect.center().y - row_y) < 10 && r->rect.min.x > labels.front()->pos.x + 20 &&
        r->rect.width() > 40 && (!rail || r->rect.width() > rail->width()))
      rail = r->rect;
  }
  ASSERT_TRUE(rail) << "no slider beside " << name;
  const uitk::Vec2 start{rail->min.x + rail->width() * 0.3f, rail->center().y};
  f.h.frame({uitk::Event::pointer_moved(start), uitk::Event::pointer_button(start, uitk::PointerButton::Primary, true)},
            draw);
  // Moves in steps of 8 to 32 in all, the point where the button is then released. Each step is a
  // frame of its own, so the value changes several times within one gesture.
  for (int i = 1; i <= 4; ++i) f.h.frame({uitk::Event::pointer_moved(start + uitk::Vec2{8.0f * i, 0})}, draw);
  const uitk::Vec2 end = start + uitk::Vec2{32, 0};
  f.h.frame({uitk::Event::pointer_button(end, uitk::PointerButton::Primary, false)}, draw);
}

TEST(PanelsPluginWindow, ASliderDragIsOneUndoStepAndTheLiveValueFollowsTheSession) {
  PluginFixture f;
  auto player = std::make_unique<EditorPlayer>();
  // The app takes ownership of the player on the next line; this plain pointer stays valid only
  // while app.player holds that object.
  EditorPlayer* live = player.get();
  f.app.player = std::move(player);
  // Counted after the fixture's own commands, so the later difference is the drag alone.
  const std::size_t undo_before = f.app.engine.undo_stack().size();
  f.app.ui.plugin_windows = {{f.track, 0}};
  drag_slider(
      f, [&](uitk::Context& ctx) { panels::show_plugin_windows(ctx, f.app); }, "Threshold");
  // The key must be there before at() is used below, which throws on a missing one.
  ASSERT_TRUE(f.insert(0).params.contains("threshold"));
  EXPECT_NE(f.insert(0).params.at("threshold"), -20.0f);
  EXPECT_EQ(f.app.engine.undo_stack().size(), undo_before + 1);
  ASSERT_FALSE(live->set_params.empty());
  // The last value sent must equal the one the session stored, not merely the slider's position,
  // so the sound and the saved project agree.
  EXPECT_EQ(live->set_params.back(),
            std::to_string(f.track) + "/0/threshold=" + std::to_string(f.insert(0).params.at("threshold")));

  // A parameter the insert refuses: the command fails, the live instance is left alone.
  live->set_params.clear();
  // The row is drawn from this altered descriptor while slot 0 still holds the real compressor, so
  // the drag sends a parameter id the engine does not know.
  dravelin::dsp::PluginInfo odd = *panels::find_descriptor("compressor");
  odd.params = {dravelin::dsp::ParamInfo{.id = "no_such_param", .name = "Odd", .min = 0, .max = 1}};
  const dravelin::model::Insert record = f.insert(0);
  // auto makes a full copy here, not a reference; otherwise the final comparison would set the
  // inserts against themselves.
  const auto before = f.app.engine.session().tracks.front().get().mixer.inserts;
  drag_slider(
      f,
      [&](uitk::Context& ctx) {
        uitk::window(ctx, uitk::WindowOptions{.title = "odd"},
                     [&](uitk::Ui& ui) { panels::plugin_window_body(ui, f.app, f.track, 0, record, odd); });
      },
      "Odd");
  EXPECT_TRUE(live->set_params.empty());
  EXPECT_EQ(f.app.engine.session().tracks.front().get().mixer.inserts, before);
}

TEST(PanelsPluginWindow, EditorButtonOfAnExternalInsert) {
  PluginFixture f;
  // Borrows the compressor's descriptor and relabels it, so no external plug-in has to be
  // installed. With no parameters the window has no slider rows.
  dravelin::dsp::PluginInfo external = *panels::find_descriptor("compressor");
  external.id = "clap:test.gain";
  external.params.clear();
  dravelin::model::Insert record = f.insert(0);
  record.plugin = "clap:test.gain";
  // Captures record by reference, so changing record.plugin further down alters what the next
  // frame draws. The session itself keeps the compressor.
  auto draw = [&](uitk::Context& ctx) {
    uitk::window(ctx, uitk::WindowOptions{.title = "ext"},
                 [&](uitk::Ui& ui) { panels::plugin_window_body(ui, f.app, f.track, 0, record, external); });
  };
  EXPECT_TRUE(has_text(f.h.frame(draw), "Open Plugin Editor"));  // no audio engine: disabled
  auto player = std::make_unique<EditorPlayer>();
  player->editor_open = true;
  f.app.player = std::move(player);
  EXPECT_TRUE(has_text(f.h.frame(draw), "Close Plugin Editor"));
  // A VST3 plug-in's editor is not hosted: none is offered.
  record.plugin = "vst3:0123456789ABCDEF0123456789ABCDEF";
  // The player still answers that an editor exists and is open, so it is the vst3 prefix of the id
  // that hides the button.
  const uitk::FullOutput vst3 = f.h.frame(draw);
  EXPECT_FALSE(has_text(vst3, "Open Plugin Editor") || has_text(vst3, "Close Plugin Editor"));
  record.plugin = "clap:test.gain";

  // An external instrument: the editor button and the note only.
  const uitk::FullOutput inst = f.h.frame([&](uitk::Context& ctx) {
    uitk::window(ctx, uitk::WindowOptions{.title = "inst"}, [&](uitk::Ui& ui) {
      // The same record and descriptor are passed; only the slot differs, and that is what swaps
      // the Bypass control for the note.
      panels::plugin_window_body(ui, f.app, f.track, kInstrumentSlot, record, external);
    });
  });
  EXPECT_TRUE(has_text(inst, "Load and edit sounds in the plugin's own editor."));
  EXPECT_FALSE(has_text(inst, "Bypass"));
}

// No audio engine makes an instance of a hosted insert: its window starts
// describing the plug-in (on a thread of its own, as the desktop does) and
// shows its rows once it is told. Debian's ZamComp.
TEST(PanelsPluginWindow, AHostedInsertShowsItsRowsWithoutAnAudioEngine) {
  namespace fs = std::filesystem;
  if (!fs::exists("/usr/lib/clap/ZamComp.clap"))
    GTEST_SKIP() << "Debian's zam-plugins is not installed (/usr/lib/clap/ZamComp.clap)";
  const test_support::TempDir home;
  // The environment has to be set before the rescan. A temporary HOME keeps the user's own files
  // out of it, CLAP_PATH names the one plug-in, and the VST3 path is a folder this test never
  // makes.
  const test_support::ScopedEnv home_var("HOME", home.path.string());
  const test_support::ScopedEnv clap_var("CLAP_PATH", "/usr/lib/clap/ZamComp.clap");
  const test_support::ScopedEnv vst3_var("VST3_PATH", (home.path / "none").string());
  (void)dravelin::clap_host::rescan();
  namespace cmd = dravelin::cmd;
  // Switches the lookup mode for this test and restores it in the destructor, so an ASSERT that
  // returns early cannot leave it set for later tests. Descriptions are finished before the mode
  // changes back, and both happen while the environment variables are still in place.
  struct Listing {
    Listing() { cmd::set_hosted_lookup(cmd::HostedLookup::Listing); }
    ~Listing() {
      cmd::finish_descriptions();
      cmd::set_hosted_lookup(cmd::HostedLookup::Instance);
    }
  } lookup;
  PluginFixture f;
  ASSERT_TRUE(
      f.app.run_command("mix.insert", json{{"track", f.track}, {"slot", 1}, {"plugin", "clap:com.zamaudio.ZamComp"}}));
  f.app.ui.plugin_windows.push_back({f.track, 1});
  bool rows = false;
  // The description arrives from another thread, so the window is redrawn until the row appears.
  // The limit of 2000 tries with 5 ms pauses gives it at least ten seconds before the test fails.
  for (int i = 0; i < 2000 && !rows; ++i) {
    rows = has_text(f.frame(), "Threshold");
    if (!rows) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(rows) << "no parameter rows in the window";
  // The window is as wide as its texts: names without the plug-in's
  // symbols, each value on one line, the editor button whole.
  const auto info = panels::find_descriptor("clap:com.zamaudio.ZamComp");
  ASSERT_TRUE(info);
  const uitk::FullOutput out = f.frame();
  for (const auto& p : info->params) {
    EXPECT_EQ(p.name.find('/'), std::string::npos) << p.name;
    const auto names = uitk::testing::find_texts(out.shapes, p.name);
    ASSERT_FALSE(names.empty()) << p.name;
    EXPECT_EQ(names.front()->galley->rows.size(), 1u) << p.name;
    // The insert was added without any parameter values, so each row is expected to show the
    // default, formatted by the parameter itself.
    const auto values = uitk::testing::find_texts(out.shapes, p.format_value(p.default_value));
    ASSERT_FALSE(values.empty()) << p.name;
    EXPECT_EQ(values.front()->galley->rows.size(), 1u) << p.name;
  }
  const auto button = uitk::testing::find_texts(out.shapes, "Open Plugin Editor");
  ASSERT_FALSE(button.empty());
  EXPECT_EQ(button.front()->galley->rows.size(), 1u);
  // A label shortened with an ellipsis still fills a single row, so the row count alone would not
  // reveal it. The loop below covers the third case, a whole text cut by its clip rectangle.
  EXPECT_FALSE(button.front()->galley->elided);
  for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes)) {
    const auto* text = std::get_if<uitk::TextShape>(&shape->v);
    if (!text || text->galley->job.text != "Open Plugin Editor") continue;
    EXPECT_LE(text->pos.x + text->galley->size().x, clip.max.x + 0.5f) << "the editor button is cut off";
  }
}

}  // namespace panels_plugin_window_test

namespace panels_plugin_window_test {

// Clicks the first text `label` drawn by `draw`, over the frames a click takes.
void click_text(uitk::testing::Harness& h, const std::function<void(uitk::Context&)>& draw, std::string_view label) {
  // Draws once to find where the label is now, then presses and releases in separate frames. The
  // point lies 3 right of and 5 below the text's corner. The first match is clicked, so the label
  // should not also occur earlier in the drawing.
  const uitk::FullOutput out = h.frame(draw);
  const auto found = uitk::testing::find_texts(out.shapes, label);
  ASSERT_FALSE(found.empty()) << label;
  const uitk::Vec2 at = found.front()->pos + uitk::Vec2{3, 5};
  h.frame({uitk::Event::pointer_moved(at), uitk::Event::pointer_button(at, uitk::PointerButton::Primary, true)}, draw);
  h.frame({uitk::Event::pointer_button(at, uitk::PointerButton::Primary, false)}, draw);
}

TEST(PanelsPluginWindow, PresetsMenuSavesAppliesAndResets) {
  test_support::TempDir dir;
  PluginFixture f;
  f.app.presets_folder = dir.path / "Presets";
  const auto info = panels::find_descriptor("compressor");
  auto draw = [&](uitk::Context& ctx) {
    // Read afresh on every frame, because each click runs commands that change the insert, and the
    // menu must see the new preset name and values.
    const dravelin::model::Insert record = f.insert(0);
    uitk::window(ctx, uitk::WindowOptions{.title = "menu", .default_size = {400, 400}},
                 [&](uitk::Ui& ui) { panels::presets_menu(ui, f.app, f.track, 0, *info, record); });
  };
  // Moves the ratio from its default of 4 to 8, so that a reset and a reapplied preset can be told
  // apart below.
  ASSERT_TRUE(
      f.app.run_command("mix.insert_param", json{{"track", f.track}, {"slot", 0}, {"param", "ratio"}, {"value", 8}}));
  f.h.frame(draw);
  click_text(f.h, draw, "Save");
  // The slash in Compressor/Limiter becomes an underscore, since the name is also the file name
  // and a slash would split it into folders.
  EXPECT_EQ(f.app.ui.status, "Saved preset Compressor_Limiter preset");
  EXPECT_EQ(f.insert(0).preset, "Compressor_Limiter preset");
  const std::filesystem::path file = dir.path / "Presets" / "compressor" / "Compressor_Limiter preset.json";
  // A failed read becomes an empty string, which cannot match the document, so a file that is
  // absent fails the check. The test never creates the Presets folder; saving has to.
  EXPECT_EQ(dravelin::read_file(file).value_or(""), panels::preset_document("compressor", f.insert(0).params));

  click_text(f.h, draw, "<factory default>");
  EXPECT_EQ(f.insert(0).params.at("ratio"), 4.0f);
  EXPECT_EQ(f.insert(0).preset, "<factory default>");
  click_text(f.h, draw, "Compressor_Limiter preset");
  EXPECT_EQ(f.insert(0).params.at("ratio"), 8.0f);
  EXPECT_EQ(f.insert(0).preset, "Compressor_Limiter preset");

  // A presets folder that cannot be made: the status says so and nothing is sent.
  const std::string before = dravelin::read_file(file).value_or("");
  // An ordinary file now sits where the presets folder should be, so no folder can be created
  // under it. The temporary stream closes at the end of the statement, before the menu is used.
  std::ofstream(dir.path / "blocked") << "x";
  f.app.presets_folder = dir.path / "blocked";
  const std::size_t undo = f.app.engine.undo_stack().size();
  click_text(f.h, draw, "Save");
  EXPECT_EQ(f.app.ui.status, "Could not save the preset");
  // An unchanged undo stack shows that the insert's preset name was not updated for a file that
  // was never written.
  EXPECT_EQ(f.app.engine.undo_stack().size(), undo);
  EXPECT_EQ(dravelin::read_file(file).value_or(""), before);

  f.app.presets_folder.reset();
  EXPECT_TRUE(has_text(f.h.frame(draw), "User presets need the desktop app."));
}

TEST(PanelsPluginWindow, EqCurveFromTheStoredGains) {
  PluginFixture f;
  const auto info = panels::find_descriptor("eq_7band");
  struct Case {
    std::map<std::string, float> params;
    float top_gap;  // how far the curve's highest point lies below the top edge
    bool flat;
  };
  // The plot is 110 high with 0 dB in the middle, so a flat EQ lies 55 below the top. An input
  // gain of 24 dB exceeds the +18 dB the plot can show and is held at the edge, giving a gap of 0.
  const Case cases[] = {
      {{}, 55.0f, true}, {{{"input_gain", 24.0f}}, 0.0f, true},  // a flat boost past +18 dB sits on the top edge
  };
  for (const Case& c : cases) {
    dravelin::model::Insert record = f.insert(2);
    // Replaces the whole map, so parameters the case does not name are absent from the record and
    // count as their defaults.
    record.params = c.params;
    auto draw = [&](uitk::Context& ctx) {
      uitk::window(ctx, uitk::WindowOptions{.title = "eq", .default_size = {400, 300}},
                   [&](uitk::Ui& ui) { panels::plugin_window_body(ui, f.app, f.track, 2, record, *info); });
    };
    f.h.frame(draw);
    const uitk::FullOutput out = f.h.frame(draw);
    std::optional<uitk::Rect> back;
    const uitk::PathShape* curve = nullptr;
    // The plot has no label to search for: its background is known by its fill colour and the
    // curve by its 160 points. Changing either in the panel means changing it here. The curve
    // pointer refers into out, which must outlive it.
    for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes)) {
      if (const auto* r = std::get_if<uitk::RectShape>(&shape->v); r && r->fill == uitk::Color32::from_rgb(14, 18, 22))
        back = r->rect;
      if (const auto* p = std::get_if<uitk::PathShape>(&shape->v); p && p->points.size() == 160) curve = p;
    }
    ASSERT_TRUE(back);
    ASSERT_NE(curve, nullptr);
    EXPECT_FLOAT_EQ(back->height(), 110.0f);
    // Screen y grows downwards, so the smallest y is the curve's highest point and its distance
    // from the background's top is the gap.
    float lo = 1e9f, hi = -1e9f;
    for (const uitk::Vec2& p : curve->points) {
      lo = std::min(lo, p.y);
      hi = std::max(hi, p.y);
    }
    EXPECT_NEAR(lo - back->min.y, c.top_gap, 0.01f);
    if (c.flat) {
      EXPECT_NEAR(hi - lo, 0.0f, 0.01f);
    }
    // The first and last points must meet the side edges, so the curve spans the full width of the
    // plot.
    EXPECT_FLOAT_EQ(curve->points.front().x, back->min.x);
    EXPECT_FLOAT_EQ(curve->points.back().x, back->max.x);
  }
}

}  // namespace panels_plugin_window_test
