// The dock command: every operation and refusal, the reset, the Mix
// window's rules, the panel flags both ways, the dock area's reset when a
// layout changes, and the cascade of floating windows.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <vector>

#include "ui/docking/dock_area_state.hpp"
#include "ui/docking/dock_command.hpp"
#include "ui/lib/app.hpp"
#include "ui/menus/ui_commands.hpp"
#include "uitk/testing.hpp"

namespace docking_command_test {

using dravelin::ui::App;
using dravelin::ui::MainWindow;
using dravelin::ui::UiState;
using json = nlohmann::json;
using docking::Panel;
using docking::Workspace;

// Builds a fresh application over an empty engine, so no test or table case inherits panel flags
// or layouts from another.
App make_dock_app() { return App::make(dravelin::engine::Engine{}, nullptr); }

// The panels of the docked tab group or floating group holding `panel`, in
// tab order; empty when the panel is in neither.
std::vector<Panel> group_of(const Workspace& ws, Panel panel) {
  // Floating groups are searched first and end the search at once. The order does not matter in a
  // valid workspace, where a panel stands in one place.
  for (const docking::Floating& f : ws.layout.floating)
    if (std::ranges::find(f.panels, panel) != f.panels.end()) return f.panels;
  std::vector<Panel> found;
  // A std::function is used because the lambda has to call itself by name, which it does through
  // the reference capture.
  std::function<void(const docking::Node&)> walk = [&](const docking::Node& n) {
    if (const auto* s = n.as_split()) {
      walk(*s->first);
      walk(*s->second);
    } else if (const auto* t = n.as_tabs()) {
      if (std::ranges::find(t->panels, panel) != t->panels.end()) found = t->panels;
    } else if (const auto* st = n.as_stack()) {
      // A stack counts as a group as well: when one entry matches, the panels of all its entries
      // are returned in their order.
      for (const auto& e : st->entries)
        if (e.panel == panel)
          for (const auto& e2 : st->entries) found.push_back(e2.panel);
    }
  };
  // The root is null when nothing is docked, and the result then stays empty.
  if (ws.layout.root) walk(*ws.layout.root);
  return found;
}

// Looks for the record kept of a closed panel, which is more than being absent from the layout: a
// panel could be missing without such a record.
bool is_hidden(const Workspace& ws, Panel panel) {
  return std::ranges::any_of(ws.hidden, [&](const auto& entry) { return entry.first == panel; });
}

// The pointer leads into the workspace passed in, so read it before the next command changes the
// layout. It is null for a docked or closed panel.
const docking::Floating* floating_of(const Workspace& ws, Panel panel) {
  for (const docking::Floating& f : ws.layout.floating)
    if (std::ranges::find(f.panels, panel) != f.panels.end()) return &f;
  return nullptr;
}

// Walks the docked tree alone, as floating groups hold no stack entries. The pointer leads into
// that tree and must be fetched again after each command, which may rebuild the nodes.
const docking::StackEntry* stack_entry(const Workspace& ws, Panel panel) {
  const docking::StackEntry* found = nullptr;
  std::function<void(const docking::Node&)> walk = [&](const docking::Node& n) {
    if (const auto* s = n.as_split()) {
      walk(*s->first);
      walk(*s->second);
    } else if (const auto* st = n.as_stack()) {
      for (const auto& e : st->entries)
        if (e.panel == panel) found = &e;
    }
  };
  if (ws.layout.root) walk(*ws.layout.root);
  return found;
}

// The Edit window with every panel open: memory and history floating, MIDI
// docked below.
App open_panels_app() {
  // Sets flags and leaves the layout as it is. The two are brought together by the next dock
  // command, which applies the flags to the workspace of the shown window.
  App app = make_dock_app();
  app.ui.show_memory_locations = app.ui.show_undo_history = app.ui.show_midi_editor = true;
  return app;
}

// The cases also fix the order of the checks. An unknown operation without a panel reports the
// missing panel, and the text listing the operations appears once a panel is given.
TEST(DockCommand, RefusalsChangeNothing) {
  struct Case {
    json params;
    std::string error;
  };
  // Absent, wrongly typed and out-of-range values are separate cases. A rect with three numbers
  // has the wrong shape, while one holding 1000001 has the right shape and a value beyond the
  // bound. A height of -1 or 1000000.5 is out of range too.
  const Case cases[] = {
      {json::object(), "operation is required"},
      {json{{"panel", "tracks"}}, "operation is required"},
      {json{{"operation", 5}, {"panel", "tracks"}}, "operation is required"},
      {json::array(), "operation is required"},
      {json{{"operation", "spin"}}, "panel is required"},
      {json{{"operation", "spin"}, {"panel", "tracks"}},
       "operation must be open, close, activate, float, move, moveFloating, resizeSplit, setStackOpen or resizeStack"},
      {json{{"operation", "Close"}, {"panel", "tracks"}},
       "operation must be open, close, activate, float, move, moveFloating, resizeSplit, setStackOpen or resizeStack"},
      {json{{"operation", "close"}, {"panel", 1}}, "panel is required"},
      {json{{"operation", "close"}, {"panel", "Tracks"}}, "Unknown panel: Tracks"},
      {json{{"operation", "move"}, {"panel", "history"}}, "target is required"},
      {json{{"operation", "move"}, {"panel", "history"}, {"target", "mixer"}}, "Unknown panel: mixer"},
      {json{{"operation", "move"}, {"panel", "history"}, {"target", "tracks"}, {"zone", "Center"}},
       "zone must be center, left, right, top or bottom"},
      {json{{"operation", "move"}, {"panel", "history"}, {"target", "tracks"}, {"zone", "left"}, {"before", nullptr}},
       "before only applies to a center move"},
      {json{{"operation", "move"}, {"panel", "history"}, {"target", "tracks"}, {"before", 3}},
       "before must be a panel ID or null"},
      {json{{"operation", "move"}, {"panel", "history"}, {"target", "tracks"}, {"before", "nope"}},
       "Unknown panel: nope"},
      {json{{"operation", "float"}, {"panel", "tracks"}}, "rect must be [x,y,width,height]"},
      {json{{"operation", "float"}, {"panel", "tracks"}, {"rect", {1, 2, 3}}}, "rect must be [x,y,width,height]"},
      {json{{"operation", "float"}, {"panel", "tracks"}, {"rect", "0,0,1,1"}}, "rect must be [x,y,width,height]"},
      {json{{"operation", "moveFloating"}, {"panel", "history"}, {"rect", {0, 0, 1000001, 10}}},
       "rect values must be finite and bounded"},
      {json{{"operation", "float"}, {"panel", "tracks"}, {"rect", json::array({0, "1", 10, 10})}},
       "rect values must be finite and bounded"},
      {json{{"operation", "setStackOpen"}, {"panel", "tracks"}, {"open", "yes"}}, "open must be a boolean"},
      {json{{"operation", "setStackOpen"}, {"panel", "tracks"}}, "open must be a boolean"},
      {json{{"operation", "resizeStack"}, {"panel", "tracks"}}, "height is required"},
      {json{{"operation", "resizeStack"}, {"panel", "tracks"}, {"height", -1}}, "height must be finite and bounded"},
      {json{{"operation", "resizeStack"}, {"panel", "tracks"}, {"height", 1000000.5}},
       "height must be finite and bounded"},
      {json{{"operation", "resizeStack"}, {"panel", "tracks"}, {"height", "10"}}, "height must be finite and bounded"},
      {json{{"operation", "resizeSplit"}, {"size", {{"Ratio", 0.5}}}}, "path is required"},
      {json{{"operation", "resizeSplit"}, {"path", json::array()}}, "size is required"},
      // The model's refusals come through unchanged.
      {json{{"operation", "float"}, {"panel", "canvas"}, {"rect", {0, 0, 100, 100}}},
       "this panel does not allow the requested docking operation"},
      {json{{"operation", "close"}, {"panel", "canvas"}}, "this panel does not allow the requested docking operation"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so that a case that wrongly changes something cannot disturb the
    // ones after it.
    App app = open_panels_app();
    // The copy holds both workspaces and the flags. It matters most for the last rows, where the
    // parameters are well formed and the refusal comes from the model at a later stage.
    const UiState before = app.ui;
    auto r = app.run_command("ui.dock", c.params);
    // An assertion and not an expectation, because the error may be read only when the result
    // holds one.
    ASSERT_FALSE(r) << c.params;
    EXPECT_EQ(r.error(), c.error) << c.params;
    EXPECT_EQ(app.ui, before) << c.params << ": a refusal changes no workspace and no flag";
  }
  // The reader's own texts for a malformed path, size or action: some text,
  // and still nothing changes.
  for (const json& params :
       {json{{"operation", "resizeSplit"}, {"path", {1}}, {"size", {{"Ratio", 0.5}}}},
        json{{"operation", "resizeSplit"}, {"path", json::array()}, {"size", {{"Half", 0.5}}}},
        json{{"action", {{"Teleport", json::object()}}}, {"operation", "close"}, {"panel", "tracks"}}}) {
    // The third case gives an unknown action next to a valid request to close the tracks. It must
    // fail as a whole: a bad action does not fall back on the named parameters.
    App app = open_panels_app();
    const UiState before = app.ui;
    auto r = app.run_command("ui.dock", params);
    ASSERT_FALSE(r) << params;
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(app.ui, before);
  }
}

// Each case starts from the same arrangement: tracks and memory share a docked group in that
// order, history floats alone, and the clips panel is closed. The expected groups below follow
// from this start.
TEST(DockCommand, EveryOperation) {
  struct Case {
    const char* name;
    json params;
    std::function<void(const App&)> check;
  };
  const std::vector<Case> cases = {
      {"close hides the panel and clears its flag",
       {{"operation", "close"}, {"panel", "tracks"}},
       [](const App& app) {
         EXPECT_TRUE(is_hidden(app.ui.docking, Panel::tracks));
         EXPECT_FALSE(app.ui.show_tracks_list);
       }},
      {"open puts a closed panel back and sets its flag",
       {{"operation", "open"}, {"panel", "clips"}},
       [](const App& app) {
         // The clips flag is switched off before the setup command, so here the panel really goes
         // from closed to open.
         EXPECT_TRUE(app.ui.docking.layout.contains(Panel::clips));
         EXPECT_TRUE(app.ui.show_clip_list);
       }},
      {"activate",
       {{"operation", "activate"}, {"panel", "tracks"}},
       [](const App& app) {
         // The path leads through the first child of the root and the first child of that split to
         // the tracks group. `active` is an index into the panels, so the check looks up the panel
         // at that index.
         const auto* tabs = app.ui.docking.layout.root->as_split()->first->as_split()->first->as_tabs();
         EXPECT_EQ(tabs->panels.at(tabs->active), Panel::tracks);
       }},
      {"float takes the rectangle",
       {{"operation", "float"}, {"panel", "tracks"}, {"rect", {10, 20.5, 300, 200}}},
       [](const App& app) {
         const docking::Floating* f = floating_of(app.ui.docking, Panel::tracks);
         ASSERT_NE(f, nullptr);
         // 20.5 has an exact float form, so the value read from JSON can be compared without a
         // tolerance.
         EXPECT_EQ(f->rect, (docking::WindowRect{10, 20.5f, 300, 200}));
       }},
      {"moveFloating",
       {{"operation", "moveFloating"}, {"panel", "history"}, {"rect", {-5, 7, 250, 310}}},
       [](const App& app) {
         // A negative position is within the allowed range, so a window may be placed partly
         // beyond the left edge.
         EXPECT_EQ(floating_of(app.ui.docking, Panel::history)->rect, (docking::WindowRect{-5, 7, 250, 310}));
       }},
      {"move without a zone joins right after the target",
       {{"operation", "move"}, {"panel", "history"}, {"target", "tracks"}},
       [](const App& app) {
         // Starting from tracks, memory, the panel lands at index 1. Joining at the end would give
         // tracks, memory, history, so the two rules cannot be confused.
         EXPECT_EQ(group_of(app.ui.docking, Panel::tracks),
                   (std::vector{Panel::tracks, Panel::history, Panel::memory}));
       }},
      {"move with a numeric zone counts as center",
       {{"operation", "move"}, {"panel", "history"}, {"target", "tracks"}, {"zone", 4}},
       [](const App& app) {
         // A zone that is not a string is treated as if it were absent. A string that is not a
         // known zone is refused, as "Center" is in the refusals above.
         EXPECT_EQ(group_of(app.ui.docking, Panel::tracks),
                   (std::vector{Panel::tracks, Panel::history, Panel::memory}));
       }},
      {"move with before null joins at the end",
       {{"operation", "move"}, {"panel", "history"}, {"target", "tracks"}, {"before", nullptr}},
       [](const App& app) {
         // Null is a value of its own here: an absent "before" means right after the target, a
         // null one means after the last tab.
         EXPECT_EQ(group_of(app.ui.docking, Panel::tracks),
                   (std::vector{Panel::tracks, Panel::memory, Panel::history}));
       }},
      {"move with before a panel",
       {{"operation", "move"}, {"panel", "history"}, {"target", "tracks"}, {"zone", "center"}, {"before", "tracks"}},
       [](const App& app) {
         // Target and "before" may name the same panel. History takes index 0 and pushes tracks to
         // 1 and memory to 2.
         EXPECT_EQ(group_of(app.ui.docking, Panel::tracks),
                   (std::vector{Panel::history, Panel::tracks, Panel::memory}));
       }},
      {"move to a side splits",
       {{"operation", "move"}, {"panel", "history"}, {"target", "canvas"}, {"zone", "right"}},
       [](const App& app) {
         EXPECT_EQ(group_of(app.ui.docking, Panel::history), std::vector{Panel::history});
         // `group_of` also finds floating groups, so a group of one does not yet prove that the
         // panel is docked. This second check does.
         EXPECT_EQ(floating_of(app.ui.docking, Panel::history), nullptr);
       }},
      {"resizeSplit",
       {{"operation", "resizeSplit"}, {"path", json::array({false})}, {"size", {{"FixedFirst", 200}}}},
       [](const App& app) {
         // Each step of the path picks a child, with false for the first one. A path of one false
         // therefore names the split directly under the root, and an empty path would name the
         // root itself.
         const auto* top = app.ui.docking.layout.root->as_split()->first->as_split();
         EXPECT_EQ(top->size, docking::SplitSize::fixed_first(200));
       }},
      {"an action wins over the named parameters",
       {{"action", {{"Close", {{"panel", "midi"}}}}}, {"operation", "close"}, {"panel", "tracks"}},
       [](const App& app) {
         // The named parameters ask for the tracks panel to be closed, yet the midi panel closes
         // and the tracks flag stays on.
         EXPECT_TRUE(is_hidden(app.ui.docking, Panel::midi));
         EXPECT_FALSE(app.ui.show_midi_editor);
         EXPECT_TRUE(app.ui.show_tracks_list);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    App app = open_panels_app();
    // The setup command below applies this flag and closes the clips panel before the command
    // under test runs.
    app.ui.show_clip_list = false;
    // A second panel in the tracks group, for the tab placements.
    ASSERT_TRUE(app.run_command(
        "ui.dock", json{{"operation", "move"}, {"panel", "memory"}, {"target", "tracks"}, {"before", nullptr}}));
    auto r = app.run_command("ui.dock", c.params);
    ASSERT_TRUE(r) << r.error();
    // The answer carries the whole workspace as it stands after the command, not just the part
    // that changed.
    EXPECT_EQ(*r, (json{{"docking", app.ui.docking.to_value()}}));
    // Validation returns a reason when it fails, so an empty result means the workspace is valid.
    EXPECT_FALSE(docking::validate_workspace(app.ui.docking));
    c.check(app);
  }
}

TEST(DockCommand, StackEntries) {
  // A stack of tracks and memory where the tracks group stood.
  App app = open_panels_app();
  // A reference to the member, so the checks below see what each command left there. A copy would
  // stay at the state before the first command.
  Workspace& ws = app.ui.docking;
  // The old tab group is destroyed by the assignment and the stack takes its place in the same
  // split. Tracks starts with a height of 120, memory with none set.
  ws.layout.root->as_split()->first->as_split()->first =
      std::make_unique<docking::Node>(docking::Node::stack({{Panel::tracks, true, 120.0f}, {Panel::memory, true, {}}}));
  // The first floating group is the memory window. It has to go because the panel now stands in
  // the stack, and a panel may not appear twice in one workspace.
  ws.layout.floating.erase(ws.layout.floating.begin());
  // Checked before any command runs, so that a mistake in the hand-built layout shows up here and
  // not as a puzzling refusal later.
  ASSERT_FALSE(docking::validate_workspace(ws));

  ASSERT_TRUE(app.run_command("ui.dock", json{{"operation", "setStackOpen"}, {"panel", "memory"}, {"open", false}}));
  EXPECT_FALSE(stack_entry(ws, Panel::memory)->open);
  // Negative zero passes the lower bound although -1 is refused. The comparison below holds for
  // either sign of zero, because floats treat both as equal.
  ASSERT_TRUE(app.run_command("ui.dock", json{{"operation", "resizeStack"}, {"panel", "memory"}, {"height", -0.0}}));
  EXPECT_EQ(stack_entry(ws, Panel::memory)->height, 0.0f);
  ASSERT_TRUE(app.run_command("ui.dock", json{{"operation", "resizeStack"}, {"panel", "tracks"}, {"height", 30.25}}));
  EXPECT_EQ(stack_entry(ws, Panel::tracks)->height, 30.25f);
  // Null removes the stored height. Leaving the parameter out is an error instead, as the refusals
  // above show.
  ASSERT_TRUE(app.run_command("ui.dock", json{{"operation", "resizeStack"}, {"panel", "tracks"}, {"height", nullptr}}));
  EXPECT_EQ(stack_entry(ws, Panel::tracks)->height, std::nullopt);
}

// Reset does not simply restore the default: panels whose flags are off are closed again
// afterwards.
TEST(DockCommand, ResetFollowsTheFlags) {
  App app = open_panels_app();
  // Moves the tracks panel away from its default place, so the reset has something to undo.
  ASSERT_TRUE(
      app.run_command("ui.dock", json{{"operation", "float"}, {"panel", "tracks"}, {"rect", {0, 0, 200, 200}}}));
  // The flags are changed directly, so at this point the layout still holds both panels.
  app.ui.show_undo_history = false;
  app.ui.show_clip_list = false;
  // The extra parameters ask for the memory panel to be closed. It stays open because the reset
  // does not carry out an operation.
  auto r = app.run_command("ui.dock.reset", json{{"operation", "close"}, {"panel", "memory"}});
  ASSERT_TRUE(r) << r.error();
  // The records of closed panels take part in the comparison, so the expected workspace is made by
  // closing the panels through the model and not by editing its lists.
  Workspace expected = docking::default_workspace();
  ASSERT_FALSE(docking::set_panel_open(expected, Panel::history, false));
  ASSERT_FALSE(docking::set_panel_open(expected, Panel::clips, false));
  EXPECT_EQ(app.ui.docking, expected) << "the default, with the flags applied and no other parameter read";
  EXPECT_FALSE(app.ui.show_undo_history);
  EXPECT_TRUE(app.ui.show_memory_locations);
  EXPECT_TRUE(is_hidden(app.ui.docking, Panel::history));
}

// The shown window decides which workspace the dock commands work on. The Mix window refuses the
// clips and midi panels and must leave the Edit window's layout alone.
TEST(DockCommand, MixWindow) {
  struct Refusal {
    const char* id;
    json params;
  };
  // Naming a forbidden panel as either the panel or the target is enough. The check comes before
  // the operation is judged, as "nonsense" shows, and applies to the reset too.
  const Refusal refusals[] = {
      {"ui.dock", json{{"operation", "move"}, {"panel", "clips"}, {"target", "tracks"}}},
      {"ui.dock", json{{"operation", "nonsense"}, {"target", "midi"}}},
      {"ui.dock", json{{"operation", "open"}, {"panel", "midi"}}},
      {"ui.dock.reset", json{{"panel", "midi"}}},
      // An action that would bring the clips panel in.
      {"ui.dock",
       json::parse(R"({"action":{"OpenAt":{"anchor":"canvas","panel":"clips","placement":{"Split":"Right"}}}})")},
  };
  for (const Refusal& c : refusals) {
    App app = make_dock_app();
    app.ui.window = MainWindow::Mix;
    const UiState before = app.ui;
    auto r = app.run_command(c.id, c.params);
    ASSERT_FALSE(r) << c.params;
    EXPECT_EQ(r.error(), "Clips and MIDI panels belong to the Edit window") << c.params;
    EXPECT_EQ(app.ui, before);
  }

  App app = make_dock_app();
  app.ui.window = MainWindow::Mix;
  // Switched on although the Mix window cannot hold the panel. Were this flag read back from the
  // Mix layout, it would be cleared, and the check below would notice.
  app.ui.show_clip_list = true;
  app.ui.show_undo_history = true;
  const Workspace edit_before = app.ui.docking;
  auto r = app.run_command("ui.dock", json{{"operation", "close"}, {"panel", "tracks"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, (json{{"docking", app.ui.mix_docking.to_value()}})) << "the key is docking for the Mix window too";
  EXPECT_TRUE(is_hidden(app.ui.mix_docking, Panel::tracks));
  // The history flag is on, so applying the flags leaves the panel in place while the tracks panel
  // is closed.
  EXPECT_TRUE(app.ui.mix_docking.layout.contains(Panel::history));
  EXPECT_FALSE(app.ui.show_tracks_list);
  EXPECT_TRUE(app.ui.show_clip_list) << "the Mix window leaves the Edit-only flags alone";
  EXPECT_EQ(app.ui.docking, edit_before);

  // Closing the tracks panel cleared its flag above, so the default Mix layout loses that panel
  // again as part of the reset.
  ASSERT_TRUE(app.run_command("ui.dock.reset", json::object()));
  EXPECT_EQ(app.ui.mix_docking.layout.contains(Panel::tracks), false) << "the flag is still off";

  // A stored Mix workspace holding the clips panel is refused before any
  // change.
  app.ui.mix_docking = docking::default_workspace();
  // Taken after the unusable workspace is stored, so the last comparison also shows that the
  // refusal leaves it as it is and does not replace it.
  const UiState before = app.ui;
  // The request itself names no forbidden panel, so the refusal can come only from the stored
  // layout.
  r = app.run_command("ui.dock", json{{"operation", "activate"}, {"panel", "tracks"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Clips and MIDI panels belong to the Edit window");
  EXPECT_EQ(app.ui, before);
}

TEST(DockCommand, PanelFlagsBothWays) {
  UiState state;
  // The functions are called directly on a state and a workspace that belong to no application, so
  // no command can bring the two into line in between.
  Workspace ws = docking::default_workspace();
  state.show_tracks_list = false;
  state.show_memory_locations = true;
  state.show_undo_history = false;
  state.show_clip_list = false;
  state.show_midi_editor = true;
  // The last argument is true for the Edit window and false for the Mix window. An empty result
  // means the flags were applied without a failure.
  ASSERT_FALSE(docking::apply_panel_flags(ws, state, true));
  EXPECT_TRUE(is_hidden(ws, Panel::tracks));
  EXPECT_TRUE(is_hidden(ws, Panel::history));
  EXPECT_TRUE(is_hidden(ws, Panel::clips));
  EXPECT_TRUE(ws.layout.contains(Panel::memory));
  EXPECT_TRUE(ws.layout.contains(Panel::midi));

  // The Mix window applies and reads only its three flags.
  Workspace mix = docking::default_mix_workspace();
  // The midi flag is still on in this state, yet the panel must not enter the Mix layout.
  ASSERT_FALSE(docking::apply_panel_flags(mix, state, false));
  EXPECT_FALSE(mix.layout.contains(Panel::clips));
  EXPECT_FALSE(mix.layout.contains(Panel::midi));
  EXPECT_FALSE(mix.layout.contains(Panel::tracks));

  UiState read;
  // Both Edit-only flags start on. The Mix layout lacks these panels, so reading them from it
  // would turn the flags off; that they remain on shows they were skipped.
  read.show_clip_list = true;
  read.show_midi_editor = true;
  docking::read_panel_flags(mix, read, false);
  EXPECT_FALSE(read.show_tracks_list);
  EXPECT_TRUE(read.show_memory_locations);
  EXPECT_FALSE(read.show_undo_history);
  EXPECT_TRUE(read.show_clip_list);
  EXPECT_TRUE(read.show_midi_editor);
  // Read as the Edit window, the same state now loses its clips flag because that panel is closed
  // in the layout, while midi is docked and keeps its flag.
  docking::read_panel_flags(ws, read, true);
  EXPECT_FALSE(read.show_clip_list);
  EXPECT_TRUE(read.show_midi_editor);

  // Reopened at the place it was closed from.
  state.show_tracks_list = true;
  // Applying the flags a second time changes just the tracks panel, whose flag was switched back
  // on. Its record from the earlier closing tells where it belongs.
  ASSERT_FALSE(docking::apply_panel_flags(ws, state, true));
  EXPECT_EQ(ws.layout.root->as_split()->first->as_split()->first->as_tabs()->panels, std::vector{Panel::tracks});
}

TEST(DockCommand, ParsePanel) {
  // Names and parser must agree for each panel value, so a panel added to the enumeration is
  // covered as soon as the count includes it.
  for (std::size_t i = 0; i < docking::kPanelCount; ++i)
    EXPECT_EQ(docking::parse_panel(docking::panel_name(Panel(i))), Panel(i));
  // The match is exact: a capital letter or a trailing space makes the name unknown. The error
  // repeats the text as it was given.
  for (const char* text : {"", "Canvas", "tracks ", "mixer"})
    EXPECT_EQ(docking::parse_panel(text).error(), std::string("Unknown panel: ") + text);
}

// Puts a drag, a group drag and an owned widget that the toolkit is
// dragging into the window's dock area memory.
void start_dock_drag(uitk::testing::Harness& h, bool is_edit) {
  // The widget's identifier is derived from the dock area's. The layout change test builds it
  // again from the same parts, so both places must stay in step, including the integer type of the
  // 5.
  const uitk::Id tab = docking::dock_area_id(is_edit).with("tab").with(std::uint64_t{5});
  const uitk::Rect area{{100, 100}, {200, 140}};
  // The press falls inside the widget's area. The toolkit needs the widget to take part in this
  // frame and in the next one for the press to become a drag.
  h.frame({uitk::Event::pointer_moved({150, 120}),
           uitk::Event::pointer_button({150, 120}, uitk::PointerButton::Primary, true)},
          [&](uitk::Context& ctx) { ctx.interact(area, tab, uitk::Sense::click_and_drag()); });
  // Moving 20 points to the right turns the press into a drag while the pointer stays inside the
  // area.
  h.frame({uitk::Event::pointer_moved({170, 120})},
          [&](uitk::Context& ctx) { ctx.interact(area, tab, uitk::Sense::click_and_drag()); });
  // A fatal assertion needs a function returning void, and it leaves only this helper; the calling
  // test goes on.
  ASSERT_TRUE(h.ctx().is_being_dragged(tab));
  uitk::IdTypeMap& data = h.ctx().data();
  // The entries are written straight into the toolkit's memory, so no dock area has to be drawn.
  // The keys differ per window, which lets a test hold a drag in one window and none in the other.
  data.insert_temp(docking::drag_key(is_edit), docking::PanelDrag{Panel::history});
  data.insert_temp(docking::group_drag_key(is_edit), docking::GroupDrag{Panel::memory});
  data.insert_temp(docking::owned_interactions_key(is_edit), docking::OwnedInteractions{{tab}});
}

// True while at least one of the three entries is left. A false result therefore proves that all
// of them are gone, while a true one does not prove that all are still there.
bool has_dock_drag(uitk::testing::Harness& h, bool is_edit) {
  uitk::IdTypeMap& data = h.ctx().data();
  return data.get_temp<docking::PanelDrag>(docking::drag_key(is_edit)) ||
         data.get_temp<docking::GroupDrag>(docking::group_drag_key(is_edit)) ||
         data.get_temp<docking::OwnedInteractions>(docking::owned_interactions_key(is_edit));
}

TEST(DockCommand, ALayoutChangeDropsTheDrag) {
  uitk::testing::Harness h;
  App app = open_panels_app();
  start_dock_drag(h, true);

  // No dock area has drawn yet: nothing to drop.
  ASSERT_TRUE(app.run_command("ui.dock", json{{"operation", "close"}, {"panel", "tracks"}}));
  EXPECT_TRUE(has_dock_drag(h, true));

  // Gives the commands the toolkit context whose drag entries they have to clear.
  app.dock_context = &h.ctx();
  // A call that changes nothing leaves the drag alone, and so does a refusal.
  ASSERT_TRUE(app.run_command("ui.dock", json{{"operation", "activate"}, {"panel", "history"}}));
  // The refused call comes while the context is known, so the drag survives because the layout did
  // not change and not because there was nowhere to look.
  ASSERT_FALSE(app.run_command("ui.dock", json{{"operation", "close"}, {"panel", "canvas"}}));
  EXPECT_TRUE(has_dock_drag(h, true));

  // The tracks panel was closed by the first command of this test, so opening it is a real change
  // of the layout.
  ASSERT_TRUE(app.run_command("ui.dock", json{{"operation", "open"}, {"panel", "tracks"}}));
  EXPECT_FALSE(has_dock_drag(h, true));
  EXPECT_FALSE(h.ctx().is_being_dragged(docking::dock_area_id(true).with("tab").with(std::uint64_t{5})))
      << "the toolkit drag of an owned widget stops";
}

TEST(DockCommand, UiSetDropsOnlyTheChangedWindowsDrag) {
  uitk::testing::Harness h;
  App app = open_panels_app();
  app.dock_context = &h.ctx();
  start_dock_drag(h, true);
  // One entry is enough to stand for a drag in the Mix window, since the check accepts any of the
  // three.
  h.ctx().data().insert_temp(docking::drag_key(false), docking::PanelDrag{Panel::tracks});

  // The change is made on a copy, so the application still has the old layout and "ui.set" is what
  // brings in the new one.
  Workspace edit = app.ui.docking;
  ASSERT_FALSE(docking::apply_action(edit, docking::Action::Close{Panel::history}));
  auto r = app.run_command("ui.set", json{{"docking", edit.to_value()}});
  ASSERT_TRUE(r) << r.error();
  // The layout is stored as sent, with the history panel closed.
  EXPECT_EQ(app.ui.docking, edit);
  EXPECT_FALSE(has_dock_drag(h, true));
  EXPECT_TRUE(has_dock_drag(h, false)) << "the Mix window's layout did not change";

  // A refused state leaves both dock areas alone.
  start_dock_drag(h, true);
  // The default layout differs from the stored one, so accepting it would end the drag. The number
  // given for "show_about" has the entire call refused, including its valid layout.
  ASSERT_FALSE(
      app.run_command("ui.set", json{{"docking", docking::default_workspace().to_value()}, {"show_about", 1}}));
  EXPECT_TRUE(has_dock_drag(h, true));
}

TEST(PanelCommands, ArrangeCascadesTheFloatingWindows) {
  App app = open_panels_app();
  // A third floating group, after the memory and history windows.
  ASSERT_TRUE(
      app.run_command("ui.dock", json{{"operation", "float"}, {"panel", "tracks"}, {"rect", {500, 500, 210, 190}}}));
  // Kept for the sizes and the order of the groups, both of which have to survive the arrangement.
  const std::vector<docking::Floating> stored = app.ui.docking.layout.floating;
  ASSERT_EQ(stored.size(), 3u);
  // The tile commands are expected to give the same cascade as the cascade command itself.
  for (const char* id :
       {"window.arrange_tile", "window.arrange_tile_h", "window.arrange_tile_v", "window.arrange_cascade"}) {
    SCOPED_TRACE(id);
    App run = open_panels_app();
    run.ui.docking = app.ui.docking;
    // The tracks panel floats while its flag is off. An arrangement that applied the flags would
    // close it and leave two groups instead of three.
    run.ui.show_tracks_list = false;
    auto r = run.run_command(id, json::object());
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, json::object());
    EXPECT_TRUE(run.reset_window_areas);
    EXPECT_EQ(run.ui.status, "");
    // The first corner is at 32, 80 and each further window is moved by 28 both ways: 32 + 28 = 60
    // and 80 + 28 = 108, then 88 and 136.
    const float corners[3][2] = {{32, 80}, {60, 108}, {88, 136}};
    ASSERT_EQ(run.ui.docking.layout.floating.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const docking::Floating& f = run.ui.docking.layout.floating[i];
      EXPECT_EQ(f.panels, stored[i].panels);
      // Only the corner is new. Width and height come from the stored rectangle, so the tracks
      // window keeps its 210 by 190.
      EXPECT_EQ(f.rect, (docking::WindowRect{corners[i][0], corners[i][1], stored[i].rect[2], stored[i].rect[3]}));
    }
    EXPECT_FALSE(run.ui.show_tracks_list) << "arranging touches no flag";
  }

  // The Mix window's floating windows when it is shown.
  App mix = make_dock_app();
  mix.ui.window = MainWindow::Mix;
  const Workspace edit_before = mix.ui.docking;
  ASSERT_TRUE(mix.run_command("window.arrange_cascade", json::object()));
  // The second window gets the second corner of the cascade, as in the Edit window, and keeps its
  // size of 260 by 300.
  EXPECT_EQ(mix.ui.mix_docking.layout.floating.at(1).rect, (docking::WindowRect{60, 108, 260, 300}));
  EXPECT_EQ(mix.ui.docking, edit_before);

  // No floating group: nothing changes and no status.
  App none = make_dock_app();
  none.ui.docking.layout.floating.clear();
  const UiState before = none.ui;
  ASSERT_TRUE(none.run_command("window.arrange_tile", json::object()));
  // The comparison covers the whole state, so an unwanted status message would fail it just as a
  // changed layout would.
  EXPECT_EQ(none.ui, before);

  // A workspace that does not validate: the status says why, the command
  // still succeeds and the workspace stays.
  App bad = make_dock_app();
  // The Edit window's default holds the clips and midi panels, which makes it invalid as a Mix
  // layout.
  bad.ui.mix_docking = docking::default_workspace();
  bad.ui.window = MainWindow::Mix;
  const Workspace stored_mix = bad.ui.mix_docking;
  auto r = bad.run_command("window.arrange_cascade", json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(bad.ui.status, "Panel windows could not be arranged: Clips and MIDI panels belong to the Edit window");
  EXPECT_EQ(bad.ui.mix_docking, stored_mix);
  // The request to reset the window areas is made even though the panel windows could not be
  // arranged.
  EXPECT_TRUE(bad.reset_window_areas);
}

TEST(PanelCommands, ArrangeDropsTheDrag) {
  uitk::testing::Harness h;
  App app = make_dock_app();
  app.dock_context = &h.ctx();
  start_dock_drag(h, true);
  // The default windows do not stand at the cascade's corners, so this first arrangement moves
  // them and thereby ends the drag.
  ASSERT_TRUE(app.run_command("window.arrange_cascade", json::object()));
  EXPECT_FALSE(has_dock_drag(h, true));
  // Arranged already: a second arrangement changes nothing and keeps a drag.
  start_dock_drag(h, true);
  ASSERT_TRUE(app.run_command("window.arrange_cascade", json::object()));
  EXPECT_TRUE(has_dock_drag(h, true));
}

// A toggle leaves the workspace behind its flag on purpose. The second half follows how the layout
// catches up, window by window.
TEST(PanelCommands, TogglesChangeOnlyTheFlag) {
  struct Case {
    const char* id;
    json params;
    // A pointer to the member lets one loop set and read a different flag for each row.
    bool UiState::*flag;
    bool before;
    json answer;
    bool after;
  };
  // A boolean "value" sets the flag and anything else inverts it, so the string "no" turns a flag
  // that is on to off by inversion. "window.midi_front" and "window.midi_back" do not read it: the
  // first switches on despite false, the second off despite true.
  const Case cases[] = {
      {"window.undo_history", {{"value", true}}, &UiState::show_undo_history, true, {{"value", true}}, true},
      {"window.undo_history", json::object(), &UiState::show_undo_history, true, {{"value", false}}, false},
      {"window.track_list", json::object(), &UiState::show_tracks_list, true, {{"value", false}}, false},
      {"window.clip_list", {{"value", "no"}}, &UiState::show_clip_list, true, {{"value", false}}, false},
      {"window.clip_list_view", json::object(), &UiState::show_clip_list, false, {{"value", true}}, true},
      {"window.memory_locations", {{"value", false}}, &UiState::show_memory_locations, true, {{"value", false}}, false},
      {"window.midi_editor", json::object(), &UiState::show_midi_editor, false, {{"value", true}}, true},
      {"window.midi_front", {{"value", false}}, &UiState::show_midi_editor, false, {{"value", true}}, true},
      {"window.midi_back", {{"value", true}}, &UiState::show_midi_editor, true, json::object(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    App app = open_panels_app();
    app.ui.*c.flag = c.before;
    // Brings the layout in line with the flags first. The copy taken next then differs from the
    // final layout only if the toggle itself touched the workspace.
    ASSERT_TRUE(app.run_command("ui.dock", json{{"operation", "activate"}, {"panel", "canvas"}}));
    const Workspace layout = app.ui.docking;
    auto r = app.run_command(c.id, c.params);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, c.answer);
    EXPECT_EQ(app.ui.*c.flag, c.after);
    EXPECT_EQ(app.ui.docking, layout) << "no workspace is touched";
  }

  // The layout follows at the next dock command on that window.
  App app = open_panels_app();
  ASSERT_TRUE(app.run_command("window.undo_history", json::object()));
  ASSERT_TRUE(app.run_command("ui.dock", json{{"operation", "activate"}, {"panel", "canvas"}}));
  EXPECT_TRUE(is_hidden(app.ui.docking, Panel::history));
  EXPECT_FALSE(app.ui.show_undo_history);

  // The clips flag while the Mix window is shown: the Mix window never
  // holds the panel; the Edit window follows when it next applies the flags.
  app.ui.window = MainWindow::Mix;
  ASSERT_TRUE(app.run_command("window.clip_list", json{{"value", false}}));
  // With the Mix window shown, this applies flags to the Mix layout alone, so the Edit layout
  // still holds the clips panel although its flag is off.
  ASSERT_TRUE(app.run_command("ui.dock", json{{"operation", "activate"}, {"panel", "canvas"}}));
  EXPECT_FALSE(app.ui.mix_docking.layout.contains(Panel::clips));
  EXPECT_TRUE(app.ui.docking.layout.contains(Panel::clips));
  EXPECT_FALSE(app.ui.show_clip_list);
  app.ui.window = MainWindow::Edit;
  // The same command with the Edit window shown now applies the waiting flag and closes the panel
  // there.
  ASSERT_TRUE(app.run_command("ui.dock", json{{"operation", "activate"}, {"panel", "canvas"}}));
  EXPECT_TRUE(is_hidden(app.ui.docking, Panel::clips));

  // Closing the floating windows closes the memory and history panels.
  for (const char* id : {"window.close", "window.hide_floating"}) {
    App closing = open_panels_app();
    ASSERT_TRUE(closing.run_command(id, json::object()));
    EXPECT_FALSE(closing.ui.show_memory_locations);
    EXPECT_FALSE(closing.ui.show_undo_history);
    // The close commands cleared the two flags; the reset applies them to the layout, so both
    // panels end up recorded as closed.
    ASSERT_TRUE(closing.run_command("ui.dock.reset", json::object()));
    EXPECT_TRUE(is_hidden(closing.ui.docking, Panel::memory));
    EXPECT_TRUE(is_hidden(closing.ui.docking, Panel::history));
  }
}

}  // namespace docking_command_test
