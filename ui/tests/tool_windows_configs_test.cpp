// Window configurations and the Appearance window: names after deletes,
// what a restore keeps and what it brings, refused layouts, which entry the
// automatic update refreshes, and when the scale reaches the toolkit.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "tool_windows_rig.hpp"
#include "ui/lib/fonts.hpp"
#include "uitk/fonts.hpp"
#include "ui/docking/dock.hpp"
#include "ui/menus/ui_commands.hpp"
#include "ui/panels/tool_windows.hpp"
#include "ui/tool_windows/appearance.hpp"
#include "ui/tool_windows/renderer.hpp"
#include "ui/tool_windows/usage.hpp"
#include "ui/tool_windows/window_configs.hpp"

namespace tool_windows_configs_test {

namespace dv = dravelin;
namespace windows = dravelin::ui::windows;
using dv::ui::App;
using nlohmann::json;
using tool_windows_rig::ToolRig;

// The configuration tests change this App's state directly and call the window functions on it
// without drawing a frame. Tests that need clicks or drawn text use a ToolRig instead.
App make_app() { return App::make(dv::engine::Engine{}, nullptr); }

// Keeps the list's order and its duplicates, so one comparison checks both the naming and the
// positions.
std::vector<std::string> names(const App& app) {
  std::vector<std::string> out;
  for (const auto& c : app.ui.configurations) out.push_back(c.first);
  return out;
}

// The stored state of entry i read back.
dv::ui::UiState stored(const App& app, std::size_t i) {
  // An index past the end throws from at(). An entry that can't be read fails the test here and
  // yields a default state, so the caller's remaining checks still run.
  auto read = dv::ui::UiState::deserialize(app.ui.configurations.at(i).second.get());
  EXPECT_TRUE(read) << read.error();
  return read ? *read : dv::ui::UiState{};
}

// A new name is the list's length plus one. Two entries give 1 and 2; deleting the first leaves
// one, so the next is again "Configuration 2". Names can therefore repeat, and entries must be
// addressed by index.
TEST(WindowConfigurations, NamesCountTheListAndNeverNest) {
  App app = make_app();
  ASSERT_TRUE(windows::store_configuration(app, windows::ConfigTarget::Append, false));
  ASSERT_TRUE(windows::store_configuration(app, windows::ConfigTarget::Append, false));
  EXPECT_EQ(names(app), (std::vector<std::string>{"Configuration 1", "Configuration 2"}));
  // The second entry was stored while the first was already in the list. Its own list is empty
  // because storing leaves the list out; otherwise an entry would carry all the earlier ones
  // inside it.
  EXPECT_TRUE(stored(app, 1).configurations.empty());
  windows::delete_configuration(app, 0);
  ASSERT_TRUE(windows::store_configuration(app, windows::ConfigTarget::Append, false));
  EXPECT_EQ(names(app), (std::vector<std::string>{"Configuration 2", "Configuration 2"}));

  // The window numbers its rows by position.
  ToolRig rig;
  // Reuses the list with the duplicate name: the position put before the name is what tells the
  // two rows apart.
  rig.app.ui.configurations = app.ui.configurations;
  rig.body = [](App& a, uitk::Ui& ui) { windows::window_configurations(a, ui); };
  rig.frame();
  EXPECT_TRUE(rig.shows("1  Configuration 2"));
  EXPECT_TRUE(rig.shows("2  Configuration 2"));
}

TEST(WindowConfigurations, TheWindowAddsRestoresAndDeletes) {
  ToolRig rig;
  rig.body = [](App& a, uitk::Ui& ui) { windows::window_configurations(a, ui); };
  rig.frame();
  rig.click_text(windows::config_texts::kNewConfiguration);
  ASSERT_EQ(names(rig.app), std::vector<std::string>{"Configuration 1"});
  // Both flags are moved away from what the restore must produce. show_automation goes back to the
  // stored false, while show_configurations has to end up true although it is cleared here.
  rig.app.ui.show_automation = true;
  rig.app.ui.show_configurations = false;
  rig.frame();
  rig.click_text("1  Configuration 1");
  EXPECT_FALSE(rig.app.ui.show_automation);
  EXPECT_TRUE(rig.app.ui.show_configurations) << "the window stays open";
  rig.click_text(windows::config_texts::kDelete);
  EXPECT_TRUE(rig.app.ui.configurations.empty());
  rig.frame();
  EXPECT_FALSE(rig.shows("1  Configuration 1"));
}

// Entry 0 is stored with one set of values, then those members are given different ones, so after
// the restore each checked value shows whether it came from the entry or from the running App.
TEST(WindowConfigurations, ARestoreKeepsListThemeWindowAndAudioAndAppliesTheScale) {
  App app = make_app();
  app.ui.show_automation = true;
  app.ui.ui_scale = 1.25f;
  app.ui.audio.output = "taken device";
  app.ui.theme = dv::ui::ThemeMode::Light;
  app.ui.track_tint = 0.25f;
  ASSERT_TRUE(windows::store_configuration(app, windows::ConfigTarget::Append, true));

  app.ui.show_automation = false;
  // The scale is held twice, in the App and in its UI state. Both are reset to 1.0, so finding
  // 1.25 in both afterwards can only come from the entry.
  app.ui.ui_scale = 1.0f;
  app.ui_scale = 1.0f;
  app.ui.audio.output = "device in force";
  app.ui.theme = dv::ui::ThemeMode::Dark;
  app.ui.track_tint = 0.75f;
  app.ui.show_configurations = false;
  // A second entry with the changed values makes the restored one neither the newest nor the only
  // one. The whole list is then copied, to show that a restore alters no entry.
  ASSERT_TRUE(windows::store_configuration(app, windows::ConfigTarget::Append, true));
  const auto list = app.ui.configurations;

  windows::restore_configuration(app, 0);
  EXPECT_TRUE(app.ui.show_automation);
  EXPECT_EQ(app.ui.track_tint, 0.25f);
  EXPECT_EQ(app.ui.configurations, list);
  EXPECT_EQ(app.ui.theme, dv::ui::ThemeMode::Dark);
  EXPECT_TRUE(app.ui.show_configurations);
  EXPECT_EQ(app.ui.audio.output, std::optional<std::string>("device in force"));
  EXPECT_EQ(app.ui_scale, 1.25f) << "the frame copies the App's scale back into the state";
  EXPECT_EQ(app.ui.ui_scale, 1.25f);
}

TEST(WindowConfigurations, AMixLayoutWithClipsIsRefusedAndChangesNothingButTheStatus) {
  App app = make_app();
  dv::ui::UiState bad = app.ui;
  // Gives the refused entry a harmless difference as well. If a restore applied some members
  // before it noticed the bad layout, this flag would show up in the comparison below.
  bad.show_automation = true;
  // The Edit window's layout holds the clips panel.
  bad.mix_docking = docking::default_workspace();
  // The entry is put straight into the list, because storing the App's own state would not produce
  // this layout.
  app.ui.configurations.emplace_back("Hand-made", dv::ui::StoredValue(bad.to_value()));
  // Copied after the entry was added, so the comparison covers the list too. The status is the one
  // member allowed to differ and is carried over before comparing.
  dv::ui::UiState before = app.ui;

  windows::restore_configuration(app, 0);
  EXPECT_TRUE(app.ui.status.starts_with("Window configuration could not be restored: ")) << app.ui.status;
  before.status = app.ui.status;
  EXPECT_EQ(app.ui, before);

  // An entry that is no state at all, or one holding a number beyond its
  // member's range, says so too and changes nothing else.
  dv::ui::UiState hand = app.ui;
  // Starts from the current state without its list, so that the number set next is the only thing
  // wrong with the entry.
  hand.configurations.clear();
  json beyond = hand.to_value();
  // A float ends near 3.4e38, so 1e39 is a valid JSON number that the member can't hold.
  beyond["ui_scale"] = 1e39;
  app.ui.configurations.emplace_back("Broken", dv::ui::StoredValue(json::array({1, 2})));
  app.ui.configurations.emplace_back("Huge", dv::ui::StoredValue(beyond));
  // Index 0 is still the "Hand-made" entry; the two just added are 1 and 2.
  for (std::size_t index : {1u, 2u}) {
    SCOPED_TRACE(index);
    // Without this the message left by the previous refusal would satisfy the check.
    app.ui.status.clear();
    before = app.ui;
    windows::restore_configuration(app, index);
    EXPECT_TRUE(app.ui.status.starts_with("Window configuration could not be restored: ")) << app.ui.status;
    before.status = app.ui.status;
    EXPECT_EQ(app.ui, before);
  }
}

TEST(WindowConfigurations, TheAutomaticUpdateRefreshesTheEntryLastRestored) {
  App app = make_app();
  for (int i = 0; i < 3; ++i) {
    // Tints of about 0.1, 0.2 and 0.3 make the three entries differ, so a write to the wrong one
    // is noticed.
    app.ui.track_tint = 0.1f * float(i + 1);
    ASSERT_TRUE(windows::store_configuration(app, windows::ConfigTarget::Append, true));
  }
  const auto third = app.ui.configurations[2];
  // Moves the active entry from the last one to the first. The flag set afterwards exists only in
  // the running state until an update writes it into an entry.
  windows::restore_configuration(app, 0);
  app.config_auto_update = true;
  app.ui.show_metadata = true;

  // The time is passed in as seconds, so the test never waits: 1.0 is before the two-second limit
  // and 2.5 after it.
  windows::auto_update_configuration(app, 1.0);
  EXPECT_FALSE(stored(app, 0).show_metadata) << "less than 2 s since the start";
  windows::auto_update_configuration(app, 2.5);
  EXPECT_TRUE(stored(app, 0).show_metadata);
  EXPECT_EQ(app.ui.configurations[2], third);
  EXPECT_EQ(app.ui.configurations.size(), 3u);

  // Deleting it leaves nothing to refresh; `window.config_update` still
  // writes the last entry.
  windows::delete_configuration(app, 0);
  // The former second and third entries now sit at 0 and 1. At 10 seconds the time limit no longer
  // holds the update back, so an unchanged list means there was no active entry.
  const auto kept = app.ui.configurations;
  app.ui.show_shortcuts = true;
  windows::auto_update_configuration(app, 10.0);
  EXPECT_EQ(app.ui.configurations, kept);
  // Unlike the automatic update, the command needs no active entry: it falls back to the last, now
  // index 1, and leaves index 0 as it was.
  ASSERT_TRUE(dv::ui::menus::handle_ui_command(app, "window.config_update", json::object()));
  EXPECT_TRUE(stored(app, 1).show_shortcuts);
  EXPECT_FALSE(stored(app, 0).show_shortcuts);
}

TEST(WindowConfigurations, WhatTheAutomaticUpdateStartsWith) {
  // Before any restore or creation: the last entry.
  App app = make_app();
  app.ui.configurations.emplace_back("A", dv::ui::StoredValue(app.ui.to_value()));
  app.ui.configurations.emplace_back("B", dv::ui::StoredValue(app.ui.to_value()));
  // The entries were put in the list by hand, so nothing has been marked as active and the last of
  // the two is chosen.
  EXPECT_EQ(windows::active_configuration(app), std::optional<std::size_t>(1));
  // Deleting one before it keeps it active where it moved to.
  windows::delete_configuration(app, 0);
  EXPECT_EQ(windows::active_configuration(app), std::optional<std::size_t>(0));
  // A configuration made by command is the active one.
  ASSERT_TRUE(dv::ui::menus::handle_ui_command(app, "window.config_new", json::object()));
  EXPECT_EQ(windows::active_configuration(app), std::optional<std::size_t>(1));
  // With none, the update never runs.
  App none = make_app();
  // The update is switched on and the time is far past the limit, so only the empty list stops it.
  // It must not create an entry of its own.
  none.config_auto_update = true;
  windows::auto_update_configuration(none, 100.0);
  EXPECT_TRUE(none.ui.configurations.empty());
}

// The Appearance window over the frame work that hands scale and motion to
// the toolkit.
struct AppearanceRig : ToolRig {
  // The output is kept in `last`, where the checks on drawn shapes read it. The scale and the
  // animation time are handed over even while the Appearance window is closed.
  void frame_all(std::vector<uitk::Event> events = {}) {
    last = run(std::move(events), [this](uitk::Context& ctx) { windows::ui_customization(app, ctx); });
  }
  // Moves in four equal steps, for instance by 100, 200, 300 and 400 for a drag of 400, and leaves
  // the button down. The caller has to send the release.
  void drag_all(uitk::Vec2 from, uitk::Vec2 to) {
    frame_all({uitk::Event::pointer_moved(from)});
    frame_all({uitk::Event::pointer_button(from, uitk::PointerButton::Primary, true)});
    for (int i = 1; i <= 4; ++i) frame_all({uitk::Event::pointer_moved(from + (to - from) * (float(i) / 4))});
  }
};

TEST(Appearance, TheScaleTakesEffectAfterTheButtonIsReleased) {
  AppearanceRig rig;
  rig.app.show_ui_customization = true;
  rig.frame_all();
  rig.frame_all();
  EXPECT_EQ(rig.h.ctx().zoom_factor(), 1.0f);
  EXPECT_EQ(rig.h.ctx().style().animation_time, windows::kAnimationSeconds);
  EXPECT_TRUE(rig.shows("100 %")) << "the slider shows the scale in percent";
  // The scale runs from 0.75 to 1.5, so 1.0 lies at (1.0 − 0.75) / (1.5 − 0.75), one third of the
  // slider's width.
  const auto slider = rig.widget_rect(uitk::WidgetType::Slider, "");
  ASSERT_TRUE(slider);
  // The knob of 100 % lies a third along the rail; drag it past the end.
  const uitk::Vec2 knob{slider->min.x + slider->width() / 3, slider->center().y};
  rig.drag_all(knob, {knob.x + 400, knob.y});
  EXPECT_GT(rig.app.ui_scale, 1.0f);
  EXPECT_EQ(rig.h.ctx().zoom_factor(), 1.0f) << "nothing rescales under the held pointer";
  // The release is sent where the drag ended, so the value stays put. Pointer positions are
  // divided by the zoom, so rescaling during the drag would have moved the knob away from the
  // pointer.
  rig.frame_all({uitk::Event::pointer_button({knob.x + 400, knob.y}, uitk::PointerButton::Primary, false)});
  rig.frame_all();
  EXPECT_EQ(rig.h.ctx().zoom_factor(), rig.app.ui_scale);
}

TEST(Appearance, ClampsMotionAndReset) {
  struct Case {
    float scale;
    float zoom;
  };
  // One case above the range, one below and one inside. The clamped value is also written back to
  // the App, so 2.0 leaves 1.5 in both places.
  for (const Case c : {Case{2.0f, 1.5f}, Case{0.5f, 0.75f}, Case{1.0f, 1.0f}}) {
    AppearanceRig rig;
    rig.h.ctx().set_zoom_factor(1.0f);
    rig.app.ui_scale = c.scale;
    rig.frame_all();
    EXPECT_EQ(rig.h.ctx().zoom_factor(), c.zoom) << c.scale;
    EXPECT_EQ(rig.app.ui_scale, c.zoom) << "the scale kept is the one in use";
  }
  AppearanceRig rig;
  rig.app.reduce_motion = true;
  rig.frame_all();
  EXPECT_EQ(rig.h.ctx().style().animation_time, 0.0f);
  // Motion is switched back on to show that the toolkit's time is set from the flag on each frame
  // and not just zeroed once.
  rig.app.reduce_motion = false;
  rig.frame_all();
  EXPECT_EQ(rig.h.ctx().style().animation_time, windows::kAnimationSeconds);

  rig.app.show_ui_customization = true;
  rig.app.ui_scale = 1.25f;
  rig.frame_all();
  rig.frame_all();
  // Drops what the earlier frames logged, so the count below covers the reset alone. One call is
  // expected: the theme goes out as a command, the scale is set without one.
  rig.calls.clear();
  rig.h.clock().advance(1.0);
  // Pointer positions come in pixels: points times the zoom now in force.
  const uitk::Vec2 reset = rig.text_at(windows::appearance_texts::kReset) * rig.h.ctx().zoom_factor();
  rig.frame_all({uitk::Event::pointer_moved(reset)});
  rig.frame_all({uitk::Event::pointer_button(reset, uitk::PointerButton::Primary, true)});
  rig.frame_all({uitk::Event::pointer_button(reset, uitk::PointerButton::Primary, false)});
  EXPECT_EQ(rig.app.ui_scale, 1.0f);
  ASSERT_EQ(rig.calls.size(), 1u);
  EXPECT_EQ(rig.calls[0].id, "ui.theme");
  EXPECT_EQ(rig.calls[0].params, (json{{"mode", "dark"}}));
}

// The Appearance window at its size: every row's control shows whole, the
// scale's value included, at 100 % and at 150 %. Measured with the fonts the
// program draws with: the harness's narrow test font would fit a value the
// system font cuts.
TEST(Appearance, EveryControlShowsWholeAtEveryScale) {
  for (const float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    AppearanceRig rig;
    auto fonts = uitk::make_system_font_backend(dv::ui::fonts::load_system_fonts().definitions);
    // Without system fonts the widths would mean nothing, so the test is skipped and does not
    // fail.
    if (!fonts) GTEST_SKIP() << "no system fonts: " << fonts.error();
    rig.h.ctx().set_fonts(std::move(*fonts));
    rig.app.show_ui_customization = true;
    rig.app.ui_scale = scale;
    // Several frames let the new zoom and the window's layout settle; the measurements use the
    // last one.
    for (int i = 0; i < 3; ++i) rig.frame_all();
    std::optional<uitk::Rect> window;
    for (const uitk::AccessNode& n : rig.h.ctx().last_accessibility())
      if (n.info.type == uitk::WidgetType::Window) window = n.rect;
    ASSERT_TRUE(window);
    const std::string value = windows::scale_text(scale);
    const auto found = uitk::testing::find_texts(rig.last.shapes, value);
    ASSERT_EQ(found.size(), 1u) << value;
    EXPECT_LE(found[0]->pos.x + found[0]->galley->size().x, window->max.x) << value << " is cut at the window's edge";
    // The text ends inside the area its window clips it to.
    for (const auto& [clip, shape] : uitk::testing::flatten(rig.last.shapes)) {
      // Compares addresses, not strings: the found text points into these same shapes, so this
      // picks the clip area belonging to exactly that text.
      if (std::get_if<uitk::TextShape>(&shape->v) == found[0]) {
        // Half a point for rounding: a cut glyph is wider than that.
        EXPECT_LE(found[0]->pos.x + found[0]->galley->size().x, clip.max.x + 0.5f) << value << " is clipped";
      }
    }
    for (const uitk::AccessNode& n : rig.h.ctx().last_accessibility()) {
      if (n.info.type != uitk::WidgetType::Window) {
        EXPECT_LE(n.rect.max.x, window->max.x) << n.info.label;
      }
    }
  }
}

// The Task Manager's note and the Renderer's closing line show whole inside
// their windows at their default sizes, at 100 % and at 150 %.
TEST(ToolWindowTexts, TaskManagerNoteAndRendererLineShowWhole) {
  // Scale 1.5 is the largest the App accepts, hence the tightest case for text in a window of
  // default size.
  for (const float scale : {1.0f, 1.5f}) {
    SCOPED_TRACE(scale);
    recording_app::RecordingApp r{{1280, 800}};
    r.app.ui_scale = scale;
    r.app.show_renderer = true;
    r.app.ui.show_task_manager = true;
    uitk::FullOutput out;
    for (int i = 0; i < 4; ++i)
      out = r.run({}, [&](uitk::Context& ctx) {
        // The Appearance window stays closed here, but its function still has to run, since it is
        // what hands the App's scale to the toolkit.
        windows::show(r.app, ctx);
        windows::ui_customization(r.app, ctx);
        windows::renderer_window(r.app, ctx);
      });
    const std::pair<std::string_view, std::string_view> texts[] = {
        {"Task Manager", windows::usage_texts::kTaskNote},
        {"Renderer", "No object tracks. Use the Object view in the Mix window to route tracks as objects."}};
    for (const auto& [title, text] : texts) {
      std::optional<uitk::Rect> window;
      for (const uitk::AccessNode& n : r.h.ctx().last_accessibility())
        if (n.info.type == uitk::WidgetType::Window && n.info.label == title) window = n.rect;
      ASSERT_TRUE(window) << title;
      const auto found = uitk::testing::find_texts(out.shapes, text);
      ASSERT_EQ(found.size(), 1u) << text;
      // Both edges are checked, since a text that wraps to stay within the width can still run out
      // at the bottom.
      const uitk::Rect drawn = uitk::Rect::from_min_size(found[0]->pos, found[0]->galley->size());
      EXPECT_LE(drawn.max.x, window->max.x) << title << ": cut at the right";
      EXPECT_LE(drawn.max.y, window->max.y) << title << ": cut at the bottom";
    }
  }
}

}  // namespace tool_windows_configs_test
