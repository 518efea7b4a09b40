/*
 * Checks the menu tree grown from the reference lines and what an entry needs once it stands in
 * the tree. A path is first resolved to a command through the entry list; path and command
 * together then give the parameters, the enabled and checked state, and the plan for invoking it.
 * State and undo labels are read from the live engine, so the tests change the engine and ask
 * again.
 */
#include "ui/menus/tree.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "catalog/catalog.hpp"
#include "engine/engine.hpp"

namespace dravelin::ui::menus {
namespace menus_tree_test {

using nlohmann::json;

// Searches one level only and by label, not by path. The pointer refers into the caller's vector,
// so it is good only while that vector stays unchanged; a missing label gives null.
const MenuNode* find(const std::vector<MenuNode>& level, std::string_view label) {
  for (const auto& n : level)
    if (n.label == label) return &n;
  return nullptr;
}

// Counts submenus as well as leaves: a tree of "A > B > C" and "A > D" has four nodes, A, B, C and
// D.
std::size_t count_nodes(const std::vector<MenuNode>& level) {
  std::size_t n = 0;
  for (const auto& node : level) n += 1 + count_nodes(node.children);
  return n;
}

TEST(MenusTree, GrowsFromTheReferenceListInFirstInsertionOrder) {
  const auto tree = build_tree();
  std::vector<std::string> tops;
  for (const auto& n : tree) tops.push_back(n.label);
  // A top menu takes its place when its first line is inserted, so reordering the reference lines
  // can reorder the menu bar.
  EXPECT_EQ(tops, (std::vector<std::string>{"File", "Edit", "View", "Track", "Clip", "Event", "DarodEduzi", "Options",
                                            "Setup", "Window"}));
  const MenuNode* clip = find(tree, "Clip");
  ASSERT_NE(clip, nullptr);
  EXPECT_EQ(clip->children.front().label, "New MIDI Clip");
  EXPECT_EQ(clip->children.front().path, "Clip > New MIDI Clip");
  // The entries that are not reference lines come after them, which puts each of these two last in
  // its menu.
  EXPECT_EQ(find(tree, "Window")->children.back().path, "Window > Reset Panel Layout");
  EXPECT_EQ(find(tree, "Setup")->children.back().path, "Setup > Appearance");

  // Every reference line is a leaf at its path; the lower-dock Clip Effects
  // entry and the search entry of the catalogue are not drawn.
  std::function<const MenuNode*(const std::vector<MenuNode>&, std::string_view)> at =
      [&](const std::vector<MenuNode>& level, std::string_view path) -> const MenuNode* {
    for (const auto& n : level) {
      if (n.path == path) return &n;
      // The separator belongs to the prefix test, so a node is entered only if its label is a
      // whole step of the path and not just the start of a longer label. Labels are unique within
      // a level, so no other branch needs trying after this one.
      if (path.starts_with(n.path + " > ")) return at(n.children, path);
    }
    return nullptr;
  };
  for (auto line : catalog::menu_lines()) {
    const MenuNode* node = at(tree, line);
    ASSERT_NE(node, nullptr) << line;
    EXPECT_EQ(node->path, line);
  }
  EXPECT_EQ(at(tree, "View > Other Displays > Lower Dock > Clip Effects"), nullptr);
  EXPECT_EQ(at(tree, "Window > Search"), nullptr);
  // Submenu headings are nodes too, so the tree must hold more nodes than there are lines.
  EXPECT_GT(count_nodes(tree), catalog::menu_lines().size());
}

TEST(MenusTree, InsertingAddsEachPathOnce) {
  std::vector<MenuNode> roots;
  insert_path(roots, "A > B > C");
  insert_path(roots, "A > B > C");
  insert_path(roots, "A > D");
  insert_path(roots, "E");
  insert_path(roots, "A > b");  // labels compare exactly
  // Five insertions leave two roots, A and E. Under A stand B, D and b in insertion order; the
  // repeated path reuses the nodes already there.
  ASSERT_EQ(roots.size(), 2u);
  ASSERT_EQ(roots[0].children.size(), 3u);
  EXPECT_EQ(roots[0].children[0].path, "A > B");
  EXPECT_EQ(roots[0].children[0].children[0].path, "A > B > C");
  EXPECT_EQ(roots[0].children[2].label, "b");
  EXPECT_TRUE(roots[1].children.empty());
}

TEST(MenusTree, EntryCommandsAndShortcuts) {
  const auto entries = ui_menu_entries();
  struct Case {
    std::string_view path;
    std::optional<std::string> command;
  };
  const Case cases[] = {
      {"Window > Transport", "window.transport"},
      {"Window > Reset Panel Layout", "ui.dock.reset"},
      {"Setup > Hardware...", "window.playback_engine"},
      {"Setup > Appearance", "window.ui_customization"},
      {"DarodEduzi > Other > Gain", "darodeduzi.process"},
      {"View > Mix Window Views > Comments", "view.mix_section"},
      {"Window > Partner Panels > Sound Search", std::nullopt},
      {"window > transport", std::nullopt},
  };
  // A path without a command gives nullopt, and so does a known path written in another case.
  for (const auto& c : cases) EXPECT_EQ(command_for_path(c.path, entries), c.command) << c.path;

  EXPECT_EQ(shortcut_for("track.new"), std::optional<std::string_view>("Cmd+Shift+N"));   // registry row
  EXPECT_EQ(shortcut_for("window.transport"), std::optional<std::string_view>("Cmd+1"));  // catalogue row
  // A command without a shortcut and an unknown command give the same nullopt, so a caller cannot
  // tell them apart by this result.
  EXPECT_EQ(shortcut_for("window.undo_history"), std::nullopt);
  EXPECT_EQ(shortcut_for("no.such"), std::nullopt);
}

TEST(MenusTree, EntryParameters) {
  struct Case {
    std::string_view path;
    std::string_view command;
    json want;
  };
  // The value comes from the last part of the path. An unknown ruler keeps its key with an empty
  // value, a rating that is no usable number ("none", "256") becomes 0 while "+5" is read as 5,
  // and an unknown solo mode such as "AF" falls back to "sip". Track widths are passed on as
  // written.
  const Case cases[] = {
      {"View > Rulers > Timecode", "view.ruler", {{"ruler", "timecode"}}},
      {"View > Rulers > Markers 2", "view.ruler", {{"ruler", ""}}},
      {"View > Main Counter > Bars|Beats", "view.main_counter", {{"format", "bars_beats"}}},
      {"View > Mix Window Views > Meters and Faders", "view.mix_section", {{"section", "meters"}}},
      {"Clip > Rating > none", "clip.rating", {{"rating", 0}}},
      {"Clip > Rating > 3", "clip.rating", {{"rating", 3}}},
      {"Clip > Rating > +5", "clip.rating", {{"rating", 5}}},
      {"Clip > Rating > 256", "clip.rating", {{"rating", 0}}},
      {"Options > Edit Window Scrolling > No Scrolling", "options.scrolling", {{"mode", "none"}}},
      {"Options > Edit Window Scrolling > Center Playhead", "options.scrolling", {{"mode", "center"}}},
      {"Options > Edit Window Scrolling > Page", "options.scrolling", {{"mode", "page"}}},
      {"Options > Solo Mode > X-OR (Cancels Previous Solo)", "options.solo_mode", {{"mode", "sip"}, {"xor", true}}},
      {"Options > Solo Mode > AFL (After Fader Listen)", "options.solo_mode", {{"mode", "afl"}, {"xor", false}}},
      {"Options > Solo Mode > PFL (Pre Fader Listen)", "options.solo_mode", {{"mode", "pfl"}, {"xor", false}}},
      {"Options > Solo Mode > AF", "options.solo_mode", {{"mode", "sip"}, {"xor", false}}},
      {"Track > Change Track Width > 7.1 SDDS", "track.change_width", {{"format", "7.1 SDDS"}}},
      {"DarodEduzi > Dynamics > De-Esser", "darodeduzi.process", {{"process", "de_esser"}}},
      {"DarodEduzi > Nowhere", "darodeduzi.process", {{"process", ""}}},
      {"Edit > Cut", "edit.cut", json::object()},
  };
  // The whole object is compared, so an extra key fails as well as a wrong value; a command
  // without parameters gives an empty object, not null.
  for (const auto& c : cases) EXPECT_EQ(params_for_item(c.path, c.command), c.want) << c.path;
}

TEST(MenusTree, EntryStatesAndChecks) {
  engine::Engine eng;
  const std::vector<std::string> views{"io", "comments"};
  // The context holds a pointer to the engine, so later changes to eng show in the next item_state
  // call without building a new context.
  ItemContext ctx{&eng};
  ctx.mix_views = views;
  ctx.narrow_mix = true;

  // The braces hold enabled first, then checked. An entry without a command is neither.
  EXPECT_EQ(item_state(ctx, "Window > Sketch to Front", std::nullopt), (ItemState{false, false}));
  EXPECT_EQ(item_state(ctx, "Window > Edit", "window.edit"), (ItemState{true, true}));
  EXPECT_EQ(item_state(ctx, "Window > Mix", "window.mix"), (ItemState{true, false}));
  EXPECT_EQ(item_state(ctx, "View > Narrow Mix", "window.narrow_mix"), (ItemState{true, true}));
  EXPECT_EQ(item_state(ctx, "View > Mix Window Views > Comments", "view.mix_section"), (ItemState{true, true}));
  // "comments" is among the views set above and "object" is not: both entries can be chosen, but
  // only the first carries a mark.
  EXPECT_EQ(item_state(ctx, "View > Mix Window Views > Object", "view.mix_section"), (ItemState{true, false}));
  EXPECT_EQ(item_state(ctx, "DarodEduzi > Other > Gain", "darodeduzi.process").enabled, true);
  EXPECT_EQ(item_state(ctx, "Nowhere", "no.such.command").enabled, false);

  // Rulers and the main counter follow the session.
  const auto& edit = eng.session().edit;
  // The expected value is read from the session itself, so this check does not depend on whether a
  // new session shows the timecode ruler.
  const bool has_timecode = std::ranges::find(edit.rulers, "timecode") != edit.rulers.end();
  EXPECT_EQ(item_state(ctx, "View > Rulers > Timecode", "view.ruler").checked, has_timecode);
  EXPECT_TRUE(item_state(ctx, "View > Rulers > Bars|Beats", "view.ruler").checked);
  // The path is built from the counter's own label, so it names whichever format the session
  // currently uses.
  EXPECT_EQ(item_state(ctx, std::string("View > Main Counter > ") + std::string(model::label(edit.main_counter)),
                       "view.main_counter")
                .checked,
            true);
  EXPECT_EQ(item_state(ctx, "Options > Click", "options.click").checked, edit.click);
  EXPECT_EQ(item_state(ctx, "Options > Delay Compensation", "options.delay_compensation").checked,
            edit.delay_compensation);

  // While recording, the session and quit entries are disabled.
  EXPECT_TRUE(item_state(ctx, "File > Open > Session...", "session.open").enabled);
  eng.recording = true;
  EXPECT_FALSE(item_state(ctx, "File > Open > Session...", "session.open").enabled);
  EXPECT_FALSE(item_state(ctx, "File > Quit", "app.quit").enabled);
  eng.recording = false;
}

TEST(MenusTree, UndoAndRedoLabels) {
  engine::Engine eng;
  EXPECT_EQ(undo_redo_label(eng, "edit.undo"), std::optional<std::string>("Can't Undo"));
  EXPECT_EQ(undo_redo_label(eng, "edit.redo"), std::optional<std::string>("Can't Redo"));
  // Only undo and redo get a label of their own here; nullopt stands for the other cases,
  // including an entry with no command.
  EXPECT_EQ(undo_redo_label(eng, "edit.cut"), std::nullopt);
  EXPECT_EQ(undo_redo_label(eng, std::nullopt), std::nullopt);
  ASSERT_TRUE(eng.execute("track.new", json::object()).has_value());
  const auto label = undo_redo_label(eng, "edit.undo");
  ASSERT_TRUE(label.has_value());
  // The label comes from the back of the undo stack, the newest step. Undoing it moves the step to
  // the redo stack, which the last check reads in the same way.
  EXPECT_EQ(*label, "Undo " + eng.undo_stack().back().label);
  ASSERT_TRUE(eng.execute("edit.undo", json::object()).has_value());
  EXPECT_EQ(undo_redo_label(eng, "edit.redo"), std::optional<std::string>("Redo " + eng.redo_stack().back().label));
}

TEST(MenusTree, InvokePlans) {
  using Kind = InvokePlan::Kind;
  struct Case {
    std::string_view command;
    std::string_view path;
    Kind kind;
    // The command the plan ends in, which may differ from the one asked for.
    std::string_view runs;
  };
  // The command's prefix does not settle the kind: window.playback_engine shows a window while
  // window.transport simply runs. The two dialog commands of the interface are swapped for the
  // engine commands they lead to, file.bounce_mix and track.new.
  const Case cases[] = {
      {"window.playback_engine", "Setup > Hardware...", Kind::ShowWindow, "window.playback_engine"},
      {"setup.session", "Setup > Session", Kind::DialogFirst, "setup.session"},
      {"darodeduzi.process", "DarodEduzi > Other > Gain", Kind::DarodeduziWindow, "darodeduzi.process"},
      {"track.new", "Track > New...", Kind::DialogFirst, "track.new"},
      {"ui.bounce_dialog", "", Kind::BounceDialog, "file.bounce_mix"},
      {"ui.new_tracks_dialog", "", Kind::NewTracksDialog, "track.new"},
      {"window.transport", "Window > Transport", Kind::Run, "window.transport"},
      {"edit.cut", "Edit > Cut", Kind::Run, "edit.cut"},
  };
  for (const auto& c : cases) {
    const auto plan = plan_invoke(c.command, c.path);
    EXPECT_EQ(plan.kind, c.kind) << c.command;
    EXPECT_EQ(plan.command, c.runs) << c.command;
  }
  EXPECT_EQ(plan_invoke("darodeduzi.process", "DarodEduzi > Other > Gain").processor,
            std::optional<std::string>("gain"));
  // A path that names no processor still plans the window, with an empty processor instead of
  // nullopt.
  EXPECT_EQ(plan_invoke("darodeduzi.process", "DarodEduzi").processor, std::optional<std::string>(""));
}

}  // namespace menus_tree_test
}  // namespace dravelin::ui::menus
