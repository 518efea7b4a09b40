// The drawing pass's order and cadence, the user-interface snapshot and
// files dropped onto a sampler.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include <utility>
#include <functional>

#include "demo/demo.hpp"
#include "ui/docking/dock.hpp"
#include "ui/lib/app.hpp"
#include "ui/menus/tree.hpp"
#include "uitk/testing.hpp"
#include "uitk/text_edit.hpp"
#include "uitk/widgets.hpp"
#include "uitk/ui.hpp"

namespace lib_draw_test {

using dravelin::ui::App;
using json = nlohmann::json;

struct Fixture {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  uitk::testing::Harness h;
  std::vector<std::string> drawn;

  Fixture() {
    app.draw_menu_bar = [this](App&, uitk::Ui&) { drawn.push_back("menu bar"); };
    app.draw_main_window = [this](App&, uitk::Ui&) { drawn.push_back("main"); };
  }
  // One frame; the delay the output asks for.
  std::optional<double> frame(std::vector<uitk::Event> events = {}) {
    uitk::FullOutput out = h.frame(std::move(events), [&](uitk::Context& ctx) {
      app.update(ctx);
      uitk::Ui root(ctx, uitk::LayerId::background(), uitk::Id::root("root"), ctx.screen_rect());
      app.draw(root);
    });
    return out.viewport_output[uitk::ViewportId::root()].repaint_delay;
  }
  // One frame: where the text `title` is drawn first, if it is.
  std::optional<uitk::Vec2> frame_finding(std::string_view title) {
    auto found = uitk::testing::find_texts(h.frame([&](uitk::Context& ctx) {
                                              app.update(ctx);
                                              uitk::Ui root(ctx, uitk::LayerId::background(), uitk::Id::root("root"),
                                                            ctx.screen_rect());
                                              app.draw(root);
                                            }).shapes,
                                           title);
    if (found.empty()) return std::nullopt;
    return found.front()->pos;
  }
};

TEST(AppDraw, FirstFramesWaitForTheFontsThenTheCadenceFollowsTheTransport) {
  Fixture f;
  EXPECT_EQ(f.frame(), std::optional<double>(0.0)) << "the first frame draws nothing and asks for another";
  EXPECT_TRUE(f.drawn.empty());
  f.frame();
  EXPECT_EQ(f.drawn, (std::vector<std::string>{"menu bar", "main"}));

  auto delay = f.frame();
  EXPECT_FALSE(delay) << "at rest nothing asks for a frame: the loop waits for events";

  f.app.play();
  delay = f.frame();
  ASSERT_TRUE(delay);
  EXPECT_NEAR(*delay, 0.033, 0.02);
  f.app.ui.window = dravelin::ui::MainWindow::Mix;
  delay = f.frame();
  EXPECT_NEAR(*delay, 0.016, 0.01);
  f.app.finish_recording();

  f.app.track_meters[1].left = 0.5f;  // still falling
  delay = f.frame();
  EXPECT_NEAR(*delay, 0.08, 0.02);
  f.app.track_meters[1].left = 0.0001f;
  delay = f.frame();
  EXPECT_FALSE(delay) << "a meter at 0.0001 asks for nothing";
  // Whatever part of a meter still moves keeps the frames coming until it
  // has fallen: the other channel, a held peak, the output meter.
  const std::vector<std::pair<std::string, std::function<void(App&)>>> moving = {
      {"right channel", [](App& a) { a.track_meters[1].right = 0.5f; }},
      {"held peak", [](App& a) { a.track_meters[1].peak_left = 0.5f; }},
      {"output meter", [](App& a) { a.output_meter.left = 0.5f; }},
  };
  for (const auto& [name, set] : moving) {
    SCOPED_TRACE(name);
    f.app.track_meters.clear();
    f.app.output_meter = {};
    set(f.app);
    delay = f.frame();
    ASSERT_TRUE(delay);
    EXPECT_NEAR(*delay, 0.08, 0.02);
  }
  f.app.track_meters.clear();
  f.app.output_meter = {};
  EXPECT_FALSE(f.frame());

  f.app.synthetic_input.push_back(uitk::Event::key_event(uitk::Key::A, true));
  f.app.synthetic_input.push_back(uitk::Event::key_event(uitk::Key::B, true));
  EXPECT_EQ(f.frame(), std::optional<double>(0.0));
}

// The whole window, without stand-ins: once the first frames have settled
// an empty session asks for no further frame, an insertion point on a shown
// track blinks at its own half second.
TEST(AppDraw, AtRestTheWholeWindowAsksForNoFrame) {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  uitk::testing::Harness h;
  const auto frame = [&] {
    h.clock().advance(0.1);
    uitk::FullOutput out = h.frame({}, [&](uitk::Context& ctx) {
      app.update(ctx);
      uitk::Ui root(ctx, uitk::LayerId::background(), uitk::Id::root("root"), ctx.screen_rect());
      app.draw(root);
    });
    return uitk::next_frame_delay(out);
  };
  for (int i = 0; i < 6; ++i) frame();
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(frame()) << "frame " << i;

  ASSERT_TRUE(app.run_command("track.new", json{{"name", "Vocals"}}));
  const std::uint64_t track = app.engine.session().tracks.front()->id;
  ASSERT_TRUE(app.run_command("edit.select", json{{"tracks", {track}}, {"start", 0}}));
  frame();
  const std::optional<double> blink = frame();
  ASSERT_TRUE(blink);
  EXPECT_LE(*blink, 0.5);
}

TEST(AppDraw, StandInsPaintTheBarAndTheToolbarStrip) {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  uitk::testing::Harness h;
  uitk::FullOutput out;
  for (int i = 0; i < 2; ++i) {
    out = h.frame([&](uitk::Context& ctx) {
      app.update(ctx);
      uitk::Ui root(ctx, uitk::LayerId::background(), uitk::Id::root("root"), ctx.screen_rect());
      app.draw(root);
    });
  }
  bool bar = false, strip = false;
  for (const uitk::RectShape* r : uitk::testing::find_rects(out.shapes)) {
    if (r->fill == uitk::Color32::from_rgb(22, 22, 23) && r->rect.min.y == 0) bar = true;
    if (r->fill == uitk::Color32::from_rgb(30, 30, 31) && r->rect.min.y == 24) strip = true;
  }
  EXPECT_TRUE(bar);
  EXPECT_TRUE(strip);
}

TEST(AppDraw, TheMainWindowShowsTheEditOrTheMixDockArea) {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  uitk::testing::Harness h({1200, 800});
  // The found shapes point into the last frame's output, kept here.
  uitk::FullOutput out;
  auto texts = [&](std::string_view text) {
    for (int i = 0; i < 3; ++i) {
      out = h.frame([&](uitk::Context& ctx) {
        app.update(ctx);
        uitk::Ui root(ctx, uitk::LayerId::background(), uitk::Id::root("root"), ctx.screen_rect());
        app.draw(root);
      });
    }
    return uitk::testing::find_texts(out.shapes, text);
  };
  // The Edit window: the toolbar strip, then the tab bars below it.
  const auto edit = texts("Clips");
  ASSERT_EQ(edit.size(), 1u);
  EXPECT_GT(edit[0]->visual_rect().min.y, 24 + 52);
  EXPECT_EQ(app.dock_context, &h.ctx());
  // The Mix window in front: its own layout, without the clips, right
  // under the menu bar.
  app.ui.window = dravelin::ui::MainWindow::Mix;
  EXPECT_TRUE(texts("Clips").empty());
  const auto mix = texts("Tracks and Groups");
  ASSERT_EQ(mix.size(), 1u);
  EXPECT_LT(mix[0]->visual_rect().max.y, 24 + 26 + 1);
  EXPECT_TRUE(app.ui.docking.layout.contains(docking::Panel::clips)) << "the Edit layout is left as it was";
}

TEST(AppDraw, OnlyAFocusedTextFieldKeepsTheKeysFromTheShortcuts) {
  Fixture f;
  std::string text;
  f.app.draw_main_window = [&](App&, uitk::Ui& root) {
    uitk::Ui upper = root.child({{0, 100}, {400, 150}}, uitk::Layout::top_down());
    (void)uitk::button(upper, "Focusable");
    uitk::Ui lower = root.child({{0, 200}, {400, 250}}, uitk::Layout::top_down());
    (void)uitk::text_edit_singleline(lower, text);
  };
  auto space = [] {
    return std::vector<uitk::Event>{uitk::Event::key_event(uitk::Key::Space, true), uitk::Event::text_event(" "),
                                    uitk::Event::key_event(uitk::Key::Space, false)};
  };
  auto click = [&](uitk::Vec2 at) {
    f.frame({uitk::Event::pointer_moved(at)});
    f.frame({uitk::Event::pointer_button(at, uitk::PointerButton::Primary, true),
             uitk::Event::pointer_button(at, uitk::PointerButton::Primary, false)});
    f.frame();
  };
  f.frame();
  f.frame();
  click({10, 105});
  EXPECT_FALSE(f.h.ctx().focused()) << "a click gives a button no keyboard focus";
  f.frame(space());
  f.frame();
  EXPECT_TRUE(f.app.engine.playing) << "a clicked button does not take Space";
  f.frame(space());
  f.frame();
  ASSERT_FALSE(f.app.engine.playing);
  click({20, 208});
  f.frame(space());
  f.frame();
  EXPECT_FALSE(f.app.engine.playing) << "the text field takes Space";
  EXPECT_EQ(text, " ");
}

// A key whose command needs values no dialog asks for runs nothing and
// shows what its disabled menu entry says.
TEST(AppDraw, AKeyWhoseEntryIsDisabledForWantOfValuesOnlyShowsWhy) {
  Fixture f;
  f.app = App::make(dravelin::demo::demo_engine(), nullptr);
  f.app.draw_menu_bar = [](App&, uitk::Ui&) {};
  f.app.draw_main_window = [](App&, uitk::Ui&) {};
  const auto before = f.app.engine.session();
  f.frame();
  f.frame();
  const std::optional<std::string> needs = dravelin::ui::menus::needs_values_text(&f.app.engine, "track.scroll_to");
  ASSERT_TRUE(needs);
  uitk::Modifiers mods;
  mods.command = mods.ctrl = mods.alt = true;
  f.frame({uitk::Event::key_event(uitk::Key::F, true, mods), uitk::Event::key_event(uitk::Key::F, false, mods)});
  f.frame();
  EXPECT_EQ(f.app.ui.status, *needs);
  EXPECT_TRUE(f.app.engine.session() == before);
}

TEST(AppDraw, TheSearchWindowClosesOnEscape) {
  Fixture f;
  f.frame();
  f.frame();
  ASSERT_TRUE(f.app.run_command("window.search", json{{"value", true}}));
  f.frame();
  EXPECT_TRUE(f.app.ui.show_search);
  f.frame({uitk::Event::key_event(uitk::Key::Escape, true), uitk::Event::key_event(uitk::Key::Escape, false)});
  EXPECT_FALSE(f.app.ui.show_search);
}

// An entry chosen in the search window whose interface command refuses
// leaves its reason on the status line.
TEST(AppDraw, ARefusalOfAnEntryChosenInTheSearchWindowIsShown) {
  Fixture f;
  std::vector<std::string> refused;
  f.app.ui_commands = [&refused](App&, std::string_view id, const json&) -> dravelin::ui::UiCommandOutcome {
    refused.emplace_back(id);
    return std::unexpected("refused: " + std::string(id));
  };
  f.frame();
  f.frame();
  f.app.ui.show_search = true;
  f.app.search_query = "Transport";
  // Enter in the frame the window opens in: it chooses the entry, and no
  // shortcut of the key runs beside it ("New Memory Location" is Enter's).
  const std::size_t undo_steps = f.app.engine.undo_stack().size();
  f.frame({uitk::Event::key_event(uitk::Key::Enter, true), uitk::Event::key_event(uitk::Key::Enter, false)});
  ASSERT_EQ(refused.size(), 1u) << "the entry chosen ran its command once";
  EXPECT_EQ(f.app.ui.status, "refused: " + refused.front());
  EXPECT_TRUE(f.app.engine.session().markers.empty());
  EXPECT_EQ(f.app.engine.undo_stack().size(), undo_steps) << "a shortcut ran beside the entry";
}

TEST(AppDraw, ToolWindowsOpenedWithoutAPlaceCascade) {
  // Two tool windows opened together and a third opened later, none with a
  // place of its own: each title lies down and right of the one before, so
  // that none hides another.
  Fixture f;
  f.frame();
  f.frame();
  ASSERT_TRUE(f.app.run_command("window.task_manager", json{{"value", true}}));
  ASSERT_TRUE(f.app.run_command("window.system_usage", json{{"value", true}}));
  for (int i = 0; i < 3; ++i) f.frame();
  const std::optional<uitk::Vec2> first = f.frame_finding("Task Manager");
  const std::optional<uitk::Vec2> second = f.frame_finding("System Usage");
  ASSERT_TRUE(f.app.run_command("window.disk_usage", json{{"value", true}}));
  for (int i = 0; i < 3; ++i) f.frame();
  const std::optional<uitk::Vec2> third = f.frame_finding("Disk Usage");
  ASSERT_TRUE(first && second && third);
  // The two opened together take the first two places in their drawing
  // order; the later one the next.
  std::vector<uitk::Vec2> at = {*first, *second};
  std::ranges::sort(at, {}, &uitk::Vec2::x);
  at.push_back(*third);
  for (std::size_t k = 1; k < at.size(); ++k) {
    EXPECT_GE(at[k].x - at[k - 1].x, 16.0f) << k << ": " << at[k].x << " beside " << at[k - 1].x;
    EXPECT_GE(at[k].y - at[k - 1].y, 16.0f) << k << ": " << at[k].y << " under " << at[k - 1].y;
  }
}

// A menu entry chosen with a click whose press and release come in one frame
// (a touchpad tap, `xdotool click`) opens its dialog with the keyboard in its
// field, as a click held for a frame does: typed text names the new track.
TEST(AppDraw, AQuickClickOnAMenuEntryLeavesItsDialogTheKeyboard) {
  for (const bool one_frame : {false, true}) {
    SCOPED_TRACE(one_frame ? "press and release in one frame" : "in two frames");
    Fixture f;
    // The program's own menu bar and main window.
    f.app.draw_menu_bar = nullptr;
    f.app.draw_main_window = nullptr;
    f.frame();
    f.frame();
    const auto click = [&](uitk::Vec2 p) {
      f.h.clock().advance(1.0);
      f.frame({uitk::Event::pointer_moved(p)});
      const uitk::Event down = uitk::Event::pointer_button(p, uitk::PointerButton::Primary, true);
      const uitk::Event up = uitk::Event::pointer_button(p, uitk::PointerButton::Primary, false);
      if (one_frame) {
        f.frame({down, up});
      } else {
        f.frame({down});
        f.frame({up});
      }
    };
    const std::optional<uitk::Vec2> track_menu = f.frame_finding("Track");
    ASSERT_TRUE(track_menu);
    click(*track_menu + uitk::Vec2{4, 4});
    const std::optional<uitk::Vec2> entry = f.frame_finding("New...");
    ASSERT_TRUE(entry);
    click(*entry + uitk::Vec2{4, 4});
    ASSERT_TRUE(f.app.dialog.has_value());
    f.frame({uitk::Event::text_event("Drums")});
    f.frame({uitk::Event::key_event(uitk::Key::Enter, true)});
    f.frame();
    std::vector<std::string> names;
    for (const auto& t : f.app.engine.session().tracks) names.push_back(t->name);
    EXPECT_EQ(names, (std::vector<std::string>{"Drums"}));
  }
}

TEST(AppInspect, SnapshotOfTheInterface) {
  Fixture f;
  f.app.engine.session_mut().edit.selection = {480, 960};
  f.app.set_status("hello");
  json snap;
  f.h.frame([&](uitk::Context& ctx) { snap = f.app.inspect(ctx); });
  EXPECT_EQ(snap.at("position"), 480) << "stopped: the selection's start";
  EXPECT_EQ(snap.at("playing"), false);
  EXPECT_EQ(snap.at("status"), "hello");
  EXPECT_EQ(snap.at("audio_device"), nullptr);
  EXPECT_EQ(snap.at("dialog"), nullptr);
  EXPECT_EQ(snap.at("ui").size(), 54u);
  EXPECT_EQ(snap.at("window_size"), json::array({800.0, 600.0}));
  EXPECT_EQ(snap.size(), 8u);
}

TEST(AppDroppedFiles, OnlyAudioFilesOverASamplerAreTaken) {
  Fixture f;
  App& app = f.app;
  ASSERT_TRUE(app.run_command("track.new", json::object()));
  const std::uint64_t track = app.engine.session().tracks[0]->id;
  app.sampler_drop_zones = {{uitk::Rect{{0, 0}, {50, 50}}, track}};

  std::vector<uitk::DroppedFile> kept;
  auto drop = [&](std::vector<std::string> paths, std::optional<uitk::Vec2> at) {
    uitk::RawInput in;
    in.screen_rect = {{0, 0}, {800, 600}};
    if (at) in.events.push_back(uitk::Event::pointer_moved(*at));
    for (auto& p : paths) in.dropped_files.push_back({p});
    f.h.ctx().run(in, [&](uitk::Context& ctx) { kept = app.open_dropped_file(ctx); });
  };
  // Outside every zone: everything goes back to the window shell.
  drop({"/a/song.mid", "/a/kick.WAV"}, uitk::Vec2{100, 100});
  EXPECT_EQ(kept.size(), 2u);
  // Over the zone (its edge counts): the first sample file is loaded (and,
  // the track having no sampler, refused on the status line); the MIDI file
  // and the second sample file go back.
  drop({"/a/song.mid", "/a/kick.WAV", "/a/snare.flac"}, uitk::Vec2{50, 50});
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].path, "/a/song.mid");
  EXPECT_EQ(kept[1].path, "/a/snare.flac");
  EXPECT_TRUE(app.ui.status.starts_with("/a/kick.WAV: ")) << app.ui.status;
  // A first sample file without an absolute path is set aside with its track.
  drop({"rel/snare.flac", "/a/kick.WAV"}, uitk::Vec2{50, 50});
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].path, "/a/kick.WAV");
  ASSERT_EQ(app.set_aside_sampler_drops.size(), 1u);
  EXPECT_EQ(app.set_aside_sampler_drops[0].first.path, "rel/snare.flac");
}

}  // namespace lib_draw_test
