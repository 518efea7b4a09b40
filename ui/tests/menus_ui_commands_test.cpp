// The commands the user interface decides itself: every catalogue command is
// decided here and none reaches the engine; the set-or-toggle rule; the
// refusals and their texts; configurations and the whole-state command.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>

#include "engine/journal.hpp"
#include "ui/i18n/i18n.hpp"
#include "ui/lib/app.hpp"
#include "ui/menus/tables.hpp"
#include "ui/menus/ui_commands.hpp"
#include "uitk/testing.hpp"

namespace menus_ui_commands_test {

using dravelin::ui::App;
using dravelin::ui::menus::handle_ui_command;
using json = nlohmann::json;

// Builds a new app over a default engine on each call, so flags and journal entries do not carry
// over from one case to the next.
App make_app() { return App::make(dravelin::engine::Engine{}, nullptr); }

TEST(UiCommands, EveryCatalogueCommandIsDecidedHereAndNeverReachesTheEngine) {
  for (const dravelin::ui::UiCommandRow& row : dravelin::ui::ui_command_catalogue()) {
    SCOPED_TRACE(std::string(row.id));
    App app = make_app();
    // The result has two layers. The outer optional tells whether the command is decided here; the
    // inner result tells whether it succeeded. This check looks at the outer layer only, so a
    // command that refuses empty parameters still passes.
    EXPECT_TRUE(handle_ui_command(app, row.id, json::object()).has_value());
    (void)app.run_command(row.id, json::object());
    // The command has now run by both roads, directly and through run_command. An empty journal
    // and a generation of 1 show that neither road changed the engine.
    EXPECT_TRUE(app.engine.journal.empty());
    EXPECT_EQ(app.engine.generation(), 1u);
  }
  App app = make_app();
  // Near misses: an engine command, a wrong capital, a trailing space, an unknown name and a bare
  // prefix. Ids must match whole, so for these the outer optional stays empty.
  for (const char* id : {"track.new", "ui.Theme", "window.transport ", "ui.unknown", "window."}) {
    EXPECT_FALSE(handle_ui_command(app, id, json::object()).has_value()) << id;
  }
}

TEST(UiCommands, SetOrToggle) {
  App app = make_app();
  struct Case {
    json params;
    bool before, after;
  };
  // Only a boolean under "value" sets the flag. Anything else toggles it: no parameters, the text
  // "yes", another key, or an array instead of an object. So "yes" turns false into true, and
  // {"other": true} turns true into false.
  const Case cases[] = {
      {json::object(), false, true},         {json::object(), true, false},
      {json{{"value", true}}, true, true},   {json{{"value", true}}, false, true},
      {json{{"value", false}}, true, false}, {json{{"value", "yes"}}, false, true},
      {json{{"other", true}}, true, false},  {json::array({true}), false, true},
  };
  for (const Case& c : cases) {
    app.ui.show_transport = c.before;
    auto r = handle_ui_command(app, "window.transport", c.params);
    // Both layers are checked before the double dereference below: the command was decided here,
    // and it was not refused.
    ASSERT_TRUE(r && *r) << c.params;
    EXPECT_EQ(**r, (json{{"value", c.after}})) << c.params;
    EXPECT_EQ(app.ui.show_transport, c.after) << c.params;
  }
  // Two toggles under different names must cancel out. If the names had separate flags, the first
  // toggle would leave this one false.
  app.ui.show_clip_list = true;
  (void)handle_ui_command(app, "window.clip_list", json::object());
  (void)handle_ui_command(app, "window.clip_list_view", json::object());
  EXPECT_TRUE(app.ui.show_clip_list) << "two names, one flag";

  // A report left from an earlier run is dropped by the command, so an old failure is not shown as
  // a current one.
  app.audio_health_report = dravelin::ui::AudioHealthReport{.failure = "old"};
  (void)handle_ui_command(app, "window.audio_health", json::object());
  EXPECT_FALSE(app.audio_health_report);
}

TEST(UiCommands, MainWindowAndFloatingWindows) {
  App app = make_app();
  // The toggle answers with a capital ("Mix", "Edit") while the direct commands answer "mix" and
  // "edit"; callers that compare the text must allow for both.
  EXPECT_EQ(**handle_ui_command(app, "window.toggle_mix_edit", json::object()), (json{{"window", "Mix"}}));
  EXPECT_EQ(app.ui.window, dravelin::ui::MainWindow::Mix);
  EXPECT_EQ(**handle_ui_command(app, "window.edit", json::object()), (json{{"window", "edit"}}));
  // With the mixer in a window of its own, the toggle leaves the main window on Edit and asks for
  // the Mix window to be raised instead.
  app.ui.mix_separate = true;
  EXPECT_EQ(**handle_ui_command(app, "window.toggle_mix_edit", json::object()), (json{{"window", "Edit"}}));
  EXPECT_EQ(app.ui.window, dravelin::ui::MainWindow::Edit);
  EXPECT_TRUE(app.raise_mix_window);
  EXPECT_EQ(**handle_ui_command(app, "window.mix", json::object()), (json{{"window", "mix"}}));

  // Search is switched on as a control: it is not a floating window and has to survive the
  // command.
  app.ui.show_transport = app.ui.show_automation = app.ui.show_search = true;
  app.ui.plugin_windows = {{3, 0}};
  app.ui.darodeduzi = "gain";
  EXPECT_EQ(**handle_ui_command(app, "window.hide_floating", json::object()), json::object());
  EXPECT_FALSE(app.ui.show_transport || app.ui.show_automation);
  EXPECT_TRUE(app.ui.show_search) << "only the floating windows close";
  EXPECT_TRUE(app.ui.plugin_windows.empty());
  EXPECT_FALSE(app.ui.darodeduzi);
}

TEST(UiCommands, Refusals) {
  struct Case {
    const char* id;
    json params;
    std::string error;
  };
  // The message quotes the value as it was given. The language is not trimmed, so " ar" is refused
  // with its space showing. A missing, an empty and a non-text section all give the same message.
  const Case cases[] = {
      {"ui.theme", json{{"mode", "blue"}}, "unknown theme `blue` (system, light or dark)"},
      {"ui.language", json{{"lang", "eng"}}, "unknown language `eng` (en or ar)"},
      {"ui.language", json{{"lang", " ar"}}, "unknown language ` ar` (en or ar)"},
      {"view.mix_section", json::object(), "`section` required"},
      {"view.mix_section", json{{"section", ""}}, "`section` required"},
      {"view.mix_section", json{{"section", 4}}, "`section` required"},
      {"ui.bounce_dialog", json::object(),
       "ui.bounce_dialog opens a dialog from the menu only; call file.bounce_mix with a path"},
      {"ui.new_tracks_dialog", json::object(),
       "ui.new_tracks_dialog opens a dialog from the menu only; call track.new with parameters"},
      {"ui.dock", json{{"op", "open"}}, "operation is required"},
  };
  for (const Case& c : cases) {
    App app = make_app();
    // A copy of the whole interface state, so that any field touched before the refusal shows up
    // in the comparison.
    const dravelin::ui::UiState before = app.ui;
    auto r = app.run_command(c.id, c.params);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error(), c.error);
    EXPECT_EQ(app.ui, before) << c.id << ": a refusal changes nothing";
  }
}

TEST(UiCommands, ThemeLanguageAndMixSections) {
  App app = make_app();
  // The theme name is trimmed and lowercased before matching, and the answer holds the normalised
  // form: " Dark " gives "dark".
  EXPECT_EQ(**handle_ui_command(app, "ui.theme", json{{"mode", " Dark "}}), (json{{"mode", "dark"}}));
  EXPECT_EQ(**handle_ui_command(app, "ui.theme", json{{"mode", "LIGHT"}}), (json{{"mode", "light"}}));
  EXPECT_EQ(app.ui.theme, dravelin::ui::ThemeMode::Light);
  // Without a mode the command reports the current theme and leaves it alone.
  EXPECT_EQ(**handle_ui_command(app, "ui.theme", json::object()), (json{{"mode", "light"}}));

  uitk::testing::Harness h;
  app.context = &h.ctx();
  EXPECT_EQ(**handle_ui_command(app, "ui.language", json{{"lang", "AR"}}), (json{{"lang", "ar"}}));
  EXPECT_EQ(dravelin::ui::i18n::language(), dravelin::ui::i18n::Language::Arabic);
  EXPECT_EQ(**handle_ui_command(app, "ui.language", json::object()), (json{{"lang", "ar"}}));
  // The language is read without naming an app, so it outlives this one; English is put back for
  // the tests that follow.
  EXPECT_EQ(**handle_ui_command(app, "ui.language", json{{"lang", "en"}}), (json{{"lang", "en"}}));
  // The harness is declared after the app and is destroyed before it, so the pointer into it is
  // cleared first.
  app.context = nullptr;

  app.ui.mix_views = {"io"};
  // Naming a section toggles it: it is added at the end when absent and removed when present.
  // "all" and "minimal" replace the list instead, and "all" does not include eq_curve.
  EXPECT_EQ(**handle_ui_command(app, "view.mix_section", json{{"section", "eq_curve"}}),
            (json{{"mix_views", {"io", "eq_curve"}}}));
  EXPECT_EQ(**handle_ui_command(app, "view.mix_section", json{{"section", "eq_curve"}}), (json{{"mix_views", {"io"}}}));
  EXPECT_EQ(**handle_ui_command(app, "view.mix_section", json{{"section", "all"}}),
            (json{{"mix_views", {"inserts_ae", "inserts_fj", "sends_ae", "sends_fj", "io", "comments", "color"}}}));
  EXPECT_EQ(**handle_ui_command(app, "view.mix_section", json{{"section", "minimal"}}),
            (json{{"mix_views", json::array()}}));
}

TEST(UiCommands, ConfigurationsAndTheWholeState) {
  App app = make_app();
  // With nothing to update yet, the command creates the first configuration.
  EXPECT_EQ(**handle_ui_command(app, "window.config_update", json::object()), (json{{"configurations", 1}}));
  app.ui.show_transport = true;
  EXPECT_EQ(**handle_ui_command(app, "window.config_new", json::object()), (json{{"configurations", 2}}));
  ASSERT_EQ(app.ui.configurations.size(), 2u);
  EXPECT_EQ(app.ui.configurations[0].first, "Configuration 1");
  EXPECT_EQ(app.ui.configurations[1].first, "Configuration 2");
  EXPECT_EQ(app.ui.configurations[1].second.get().at("show_transport"), true);
  // A saved state holds an empty list of configurations, so snapshots do not nest inside one
  // another and grow with each save.
  EXPECT_EQ(app.ui.configurations[1].second.get().at("configurations"), json::array());
  app.ui.show_transport = false;
  (void)handle_ui_command(app, "window.config_update", json::object());
  EXPECT_EQ(app.ui.configurations.size(), 2u);
  EXPECT_EQ(app.ui.configurations[1].first, "Configuration 2");
  EXPECT_EQ(app.ui.configurations[1].second.get().at("show_transport"), false);

  // The parameters may hold just some of the fields, while the answer carries the complete state
  // under "ui".
  auto r = handle_ui_command(app, "ui.set", json{{"show_transport", true}});
  ASSERT_TRUE(r && *r);
  EXPECT_TRUE(app.ui.show_transport);
  EXPECT_EQ((**r).at("ui"), app.ui.to_value());

  const dravelin::ui::UiState before = app.ui;
  // A valid field stands next to an invalid one: the update is refused as a whole, so show_about
  // must not change either.
  r = handle_ui_command(app, "ui.set", json{{"theme", "blue"}, {"show_about", true}});
  ASSERT_TRUE(r && !*r);
  EXPECT_TRUE(r->error().starts_with("bad ui state: ")) << r->error();
  EXPECT_EQ(app.ui, before);
}

}  // namespace menus_ui_commands_test
