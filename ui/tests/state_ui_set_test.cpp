// The whole-state command: the shallow merge, what it accepts and refuses,
// and that a refused state never becomes current (numbers that would not
// store, documents past the settings file's size limit).

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <string>
#include <vector>

#include "ui/lib/app.hpp"
#include "ui/menus/ui_commands.hpp"

namespace state_ui_set_test {

using dravelin::ui::App;
using dravelin::ui::UiState;
using json = nlohmann::json;

// An App over an empty engine and, through the null second argument, without an audio output. A
// fresh one is made per case so that an accepted state cannot leak into the next.
App make_set_app() { return App::make(dravelin::engine::Engine{}, nullptr); }

// A case lists just the reply members that should differ. The full expectation is the state before
// the command with those members replaced, so a member that changes unasked fails the case too.
TEST(UiSet, AcceptedChanges) {
  struct Case {
    const char* name;
    json params;
    json expect;  // members of the reply that must equal these; others as before
  };
  // Built by the docking code itself, so the case sends a layout in the form the reader expects.
  // It must come back unchanged, and `show_tracks_list` must be true although the layout closes
  // the tracks panel.
  const json mix_layout = [] {
    docking::Workspace ws = docking::default_mix_workspace();
    (void)docking::set_panel_open(ws, docking::Panel::tracks, false);
    return ws.to_value();
  }();
  // clang-format off
  const Case cases[] = {
      {"nothing", json::object(), json::object()},
      {"a flag", {{"show_about", true}}, {{"show_about", true}}},
      {"an unknown key is dropped", {{"show_abuot", true}}, json::object()},
      {"a main window by name", {{"window", "Mix"}}, {{"window", "Mix"}}},
      {"a main window in single-key form", {{"window", {{"Mix", nullptr}}}}, {{"window", "Mix"}}},
      {"the merge is shallow",
       {{"audio", {{"sample_rate", 48000}}}},
       {{"audio", {{"buffer_size", nullptr}, {"input", nullptr}, {"output", nullptr}, {"sample_rate", 48000},
                   {"system", nullptr}}}}},
      {"single precision widened", {{"track_tint", 0.85}}, {{"track_tint", 0.8500000238418579}}},
      {"a configuration's value is any value", {{"configurations", json::array({json::array({"A", 5})})}},
       {{"configurations", json::array({json::array({"A", 5})})}}},
      {"a layout", {{"mix_docking", mix_layout}}, {{"mix_docking", mix_layout}, {"show_tracks_list", true}}},
      {"null params", nullptr, json::object()},
      {"array params", json::array({1, 2}), json::object()},
      {"number params", 3, json::object()},
      {"string params", "show_about", json::object()},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = make_set_app();
    // Values other than null make the shallow merge visible: the case that sends just
    // `sample_rate` replaces the whole `audio` object, so 256 and "alsa" must turn into null. In
    // the other cases both must survive.
    app.ui.audio.system = "alsa";
    app.ui.audio.buffer_size = 256;
    json expect = app.ui.to_value();
    for (auto it = c.expect.begin(); it != c.expect.end(); ++it) expect[it.key()] = it.value();
    auto r = app.run_command("ui.set", c.params);
    ASSERT_TRUE(r) << r.error();
    // The reply and the live state are compared separately, since a right reply does not prove
    // that the App took the state over. The extra parentheses keep the macro from splitting the
    // braces at their comma.
    EXPECT_EQ(*r, (json{{"ui", expect}}));
    EXPECT_EQ(app.ui.to_value(), expect);
  }
  // The reply's members in byte order of their keys.
  App app = make_set_app();
  const json reply = (*app.run_command("ui.set", json::object())).at("ui");
  std::vector<std::string> keys;
  for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
  // A member added to the state or removed from it changes this number. The assertion also guards
  // `begin() + 3` below, which needs at least three keys.
  ASSERT_EQ(keys.size(), 54u);
  EXPECT_EQ((std::vector<std::string>(keys.begin(), keys.begin() + 3)),
            (std::vector<std::string>{"audio", "configurations", "darodeduzi"}));
  EXPECT_EQ(keys.back(), "workspace_dir");
}

TEST(UiSet, RefusedStatesChangeNothing) {
  docking::Workspace no_canvas = docking::default_workspace();
  // The root becomes one tab group with the tracks panel alone, and the floating panels are
  // dropped next, so the document view has no place in either.
  no_canvas.layout.root = docking::Node::tabs({docking::Panel::tracks});
  no_canvas.layout.floating.clear();
  struct Case {
    const char* name;
    json params;
    std::string error;  // the whole text, or its start when `prefix_only`
    bool prefix_only = false;
  };
  // A float ends near 3.403e38, so 3.5e38 is just past it. The window size case also sends a valid
  // `window_maximized`, which must not be applied on its own. In the last case the one path
  // already has 4194304 bytes, so its quotes and the other members take the document past the
  // limit.
  const Case cases[] = {
      {"a flag of the wrong type", {{"show_about", 1}}, "bad ui state: ", true},
      {"the case of a main window's name", {{"window", "mix"}}, "bad ui state: ", true},
      {"no docking", {{"docking", nullptr}}, "bad ui state: ", true},
      {"a Mix layout with the clips panel",
       {{"mix_docking", docking::default_workspace().to_value()}},
       "Clips and MIDI panels belong to the Edit window"},
      {"an Edit layout without the document view",
       {{"docking", no_canvas.to_value()}},
       "The panel layout must contain its document view and bounded hidden panels"},
      // Refused by the reader, as the same numbers in ui.json are.
      {"a tint past single precision",
       {{"track_tint", 1e39}},
       "bad ui state: invalid value: floating point `1e39`, expected a number in range"},
      {"a window size past single precision",
       {{"window_size", {-1e39, 800}}, {"window_maximized", true}},
       "bad ui state: invalid value: floating point `-1e39`, expected a number in range"},
      {"a scale past single precision",
       {{"ui_scale", 3.5e38}},
       "bad ui state: invalid value: floating point `3.5e38`, expected a number in range"},
      {"a document past the settings file's limit",
       {{"recent_sessions", {std::string(dravelin::ui::kMaxDocumentBytes, 'a')}}},
       "bad ui state: the settings document would pass its size limit of 4194304 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = make_set_app();
    const UiState before = app.ui;
    auto r = app.run_command("ui.set", c.params);
    ASSERT_FALSE(r);
    if (c.prefix_only) {
      EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
      // The prefix alone is not enough: some detail must follow it, though its wording is left
      // open.
      EXPECT_GT(r.error().size(), c.error.size());
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_EQ(app.ui, before);
  }

  // With two wrong members the text concerns the one whose key sorts first.
  App app = make_set_app();
  // json keeps object keys sorted, so `audio` comes before `show_about` although it is written
  // second here.
  auto r = app.run_command("ui.set", json{{"show_about", 1}, {"audio", 5}});
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("AudioConfig"), std::string::npos) << r.error();
  EXPECT_EQ(r.error().find("boolean"), std::string::npos) << r.error();
}

TEST(UiSet, ConfigurationsStayStorable) {
  App app = make_set_app();
  // Just under the limit: the state is accepted, but a snapshot of it would
  // take the document past the limit.
  const std::size_t room = dravelin::ui::kMaxDocumentBytes - app.ui.to_text().size();
  // The path fits once but not twice. With 4,190,000 bytes of room it has 2,095,064, and a
  // snapshot that repeats it needs 4,190,128.
  ASSERT_TRUE(app.run_command("ui.set", json{{"workspace_dir", std::string(room / 2 + 64, 'w')}}));
  const UiState before = app.ui;
  for (const char* id : {"window.config_new", "window.config_update"}) {
    auto r = app.run_command(id, json::object());
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error(), "bad ui state: the settings document would pass its size limit of 4194304 bytes");
    EXPECT_EQ(app.ui, before);
  }
  // A live value that went bad is not snapshotted either.
  app.ui.workspace_dir.clear();
  // Written straight into the field, past the checks of `ui.set`. The path was cleared first to
  // make room in the document, so the size limit cannot be what refuses this snapshot.
  app.ui.track_tint = std::numeric_limits<float>::infinity();
  auto r = app.run_command("window.config_new", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "bad ui state: `track_tint` is not a finite number");
  EXPECT_TRUE(app.ui.configurations.empty());
}

}  // namespace state_ui_set_test
