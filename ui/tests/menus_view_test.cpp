/*
 * Checks what a menu entry shows and what a click or key press on it does. entry_view resolves an
 * entry's path to its command, state, translated label and shortcut, and show_menu draws the entry
 * and hands command and path to a callback. Shown keys are tested by turning their text back into
 * a key press and asking the shortcut code what it would run. The display language is shared
 * between tests, so the Arabic test sets English again at its end.
 */
#include "ui/menus/menu_view.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "ui/i18n/i18n.hpp"
#include "ui/shortcuts/keys.hpp"
#include "ui/shortcuts/shortcut_text.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::menus {
namespace menus_view_test {

// Builds a childless node from a path. The label is the text after the last separator, which is
// three characters long, so "Window > Edit" gives "Edit"; a path without a separator is its own
// label.
MenuNode leaf(std::string path) {
  const auto at = path.rfind(" > ");
  return {at == std::string::npos ? path : path.substr(at + 3), path, {}};
}

TEST(MenusView, EntryViews) {
  engine::Engine eng;
  ItemContext ctx{&eng};
  const auto entries = ui_menu_entries();

  // The last argument selects the Apple form of the shortcuts. With false, Cmd+Z is written
  // Ctrl+Z, as the checks further down show.
  auto v = entry_view(ctx, leaf("Window > Edit"), entries, false);
  EXPECT_EQ(v.label, "✔ Edit");
  EXPECT_EQ(v.shortcut, "") << "Ctrl+= toggles between the windows: it is not this entry's key";
  EXPECT_TRUE(v.state.enabled);

  v = entry_view(ctx, leaf("Edit > Can't Undo"), entries, false);
  EXPECT_EQ(v.command, std::optional<std::string>("edit.undo"));
  EXPECT_EQ(v.label, "Can't Undo");
  EXPECT_EQ(v.shortcut, "Ctrl+Z");
  ASSERT_TRUE(eng.execute("track.new", nlohmann::json::object()).has_value());
  // The path still says "Can't Undo" although the label has changed: the path finds the command,
  // and the label is worked out afresh from the undo stack.
  EXPECT_EQ(entry_view(ctx, leaf("Edit > Can't Undo"), entries, false).label, "Undo " + eng.undo_stack().back().label);
  EXPECT_EQ(entry_view(ctx, leaf("Edit > Can't Undo"), entries, true).shortcut, "Cmd+Z");

  // Shortcuts written with Ctrl are not shown off Apple systems.
  EXPECT_EQ(entry_view(ctx, leaf("Window > Hide All Floating Windows"), entries, false).shortcut, "");

  v = entry_view(ctx, leaf("Window > Partner Panels > Sound Search"), entries, false);
  EXPECT_EQ(v.command, std::nullopt);
  EXPECT_EQ(v.state, (ItemState{false, false}));
  EXPECT_EQ(v.shortcut, "");
}

// Collects the childless nodes depth first, in menu order. The pointers refer into the caller's
// tree, which must outlive them and stay unchanged.
void leaves(const std::vector<MenuNode>& nodes, std::vector<const MenuNode*>& out) {
  for (const MenuNode& n : nodes) {
    if (n.children.empty()) out.push_back(&n);
    leaves(n.children, out);
  }
}

// The key press a shown shortcut asks for, as the window system delivers
// it: off Apple systems the Control key sets both the Control and the
// command flags.
shortcuts::Press press_for(std::string_view shown, bool apple) {
  const std::optional<shortcuts::Shortcut> sc = shortcuts::parse(shown);
  EXPECT_TRUE(sc) << shown;
  // A failed EXPECT does not end the function, so the empty shortcut must not be dereferenced;
  // ASSERT cannot be used in a function that returns a value.
  if (!sc) return {};
  shortcuts::Press p{sc->key, {}};
  p.mods.alt = sc->alt;
  p.mods.shift = sc->shift;
  // For example, "Ctrl+Z" off Apple systems sets ctrl and command, while "Cmd+Z" on an Apple
  // system sets command and mac_cmd but leaves ctrl clear.
  p.mods.ctrl = apple ? sc->ctrl : sc->ctrl || sc->cmd;
  p.mods.command = sc->cmd || (!apple && sc->ctrl);
  p.mods.mac_cmd = apple && sc->cmd;
  return p;
}

// Every entry of the menus: the key shown beside it, pressed, runs that
// entry's command and nothing else; an entry whose key runs something else
// (or nothing on this platform) shows none.
TEST(MenusView, EveryShownKeyRunsItsEntry) {
  engine::Engine eng;
  ItemContext ctx{&eng};
  const auto entries = ui_menu_entries();
  const std::vector<MenuNode> tree = build_tree();
  std::vector<const MenuNode*> all;
  leaves(tree, all);
  struct Known {
    std::string_view path;
    bool apple;
    std::string_view shown;
  };
  // Keys shared by two commands, and keys of one platform only.
  const Known known[] = {
      {"Clip > Loop...", false, ""},
      {"Window > Edit", false, ""},
      {"Window > Mix", false, ""},
      {"Window > Hide All Floating Windows", false, ""},
      {"Window > Hide All Floating Windows", true, "Cmd+Ctrl+W"},
      {"Window > Transport", false, "Ctrl+1"},
  };
  for (const Known& k : known) {
    // The list holds pointers, so the iterator is dereferenced twice below, once to the pointer
    // and once to the node.
    const auto node = std::ranges::find(all, k.path, &MenuNode::path);
    ASSERT_NE(node, all.end()) << k.path;
    EXPECT_EQ(entry_view(ctx, **node, entries, k.apple).shortcut, k.shown) << k.path << (k.apple ? " (Apple)" : "");
  }
  for (const bool apple : {false, true}) {
    shortcuts::KeyState state;
    state.macos = apple;
    for (const MenuNode* node : all) {
      const EntryView view = entry_view(ctx, *node, entries, apple);
      // No key is shown, so there is nothing to press. This is how an entry whose key belongs to
      // another command leaves the loop.
      if (view.shortcut.empty()) continue;
      const shortcuts::Decision d = shortcuts::decide(press_for(view.shortcut, apple), state);
      ASSERT_TRUE(view.command);
      // Exactly one command may run, and it must be the entry's own. A zoom toggle is reported
      // apart from the run list, so it has to be ruled out separately.
      EXPECT_TRUE(d.run.size() == 1 && d.run[0].id == *view.command && !d.zoom_toggle)
          << node->path << " shows " << view.shortcut << (apple ? " (Apple)" : "") << ", which runs "
          << (d.run.empty() ? std::string("nothing") : d.run[0].id);
    }
  }
}

TEST(MenusView, ArabicLabelsAreTranslated) {
  uitk::testing::Harness h;
  i18n::set_language(h.ctx(), i18n::Language::Arabic);
  engine::Engine eng;
  ItemContext ctx{&eng};
  const auto entries = ui_menu_entries();
  EXPECT_EQ(entry_view(ctx, leaf("Edit > Can't Undo"), entries, false).label, i18n::tr("Can't Undo"));
  // Without this check the comparison above would also pass with the English text left
  // untranslated.
  EXPECT_NE(i18n::tr("Can't Undo"), "Can't Undo");
  EXPECT_EQ(entry_view(ctx, leaf("Window > Edit"), entries, false).label, "✔ " + i18n::tr("Edit"));
  i18n::set_language(h.ctx(), i18n::Language::English);
}

TEST(MenusView, OnlyEnabledEntriesInvoke) {
  uitk::testing::Harness h;
  engine::Engine eng;
  ItemContext ctx{&eng};
  const auto entries = ui_menu_entries();
  std::vector<std::pair<std::string, std::string>> invoked;
  // Draws both entries in one frame with the given input. The root id and the rectangle stay the
  // same from frame to frame, so a press and its release meet the same entries.
  const auto draw = [&](std::vector<uitk::Event> events) {
    return h.frame(std::move(events), [&](uitk::Context& c) {
      uitk::Ui ui(c, uitk::LayerId::background(), uitk::Id::root("menu"),
                  uitk::Rect::from_min_size({0, 0}, {300, 400}));
      show_menu(ui, leaf("Window > Transport"), entries, ctx, false,
                [&](const std::string& cmd, const std::string& path) { invoked.emplace_back(cmd, path); });
      show_menu(ui, leaf("Window > Partner Panels > Sound Search"), entries, ctx, false,
                [&](const std::string& cmd, const std::string& path) { invoked.emplace_back(cmd, path); });
    });
  };
  // A first frame without input shows where the texts stand; the clicks below are aimed by these
  // positions.
  const auto out = draw({});
  EXPECT_EQ(uitk::testing::find_texts(out.shapes, "Transport").size(), 1u);
  EXPECT_EQ(uitk::testing::find_texts(out.shapes, "Ctrl+1").size(), 1u);
  // Moves, presses and releases in three separate frames. Each event is copied from the one before
  // it, so all three carry the same position.
  const auto click = [&](uitk::Vec2 at) {
    uitk::Event move{};
    move.kind = uitk::Event::Kind::PointerMoved;
    move.pos = at;
    uitk::Event press = move;
    press.kind = uitk::Event::Kind::PointerButton;
    press.pressed = true;
    uitk::Event release = press;
    release.pressed = false;
    draw({move});
    draw({press});
    draw({release});
  };
  const auto* second = uitk::testing::find_texts(out.shapes, "Sound Search").at(0);
  click({150, second->pos.y + 2});  // the disabled entry
  // The disabled entry is clicked first, so a call it made could not be mistaken for one by the
  // enabled entry.
  EXPECT_TRUE(invoked.empty());
  const auto* first = uitk::testing::find_texts(out.shapes, "Transport").at(0);
  click({150, first->pos.y + 2});
  ASSERT_EQ(invoked.size(), 1u);
  EXPECT_EQ(invoked[0], (std::pair<std::string, std::string>{"window.transport", "Window > Transport"}));
}

// A checked entry's mark stands in a column of its own: the labels of checked
// and unchecked entries line up.
TEST(MenusView, CheckMarksHaveAColumnOfTheirOwn) {
  uitk::testing::Harness h;
  engine::Engine eng;
  ItemContext ctx{&eng};
  const auto entries = ui_menu_entries();
  const auto out = h.frame([&](uitk::Context& c) {
    uitk::Ui ui(c, uitk::LayerId::background(), uitk::Id::root("menu"), uitk::Rect::from_min_size({0, 0}, {300, 400}));
    // In a new engine the first entry is checked and the second is not, which gives one label of
    // each sort to compare.
    for (const char* path : {"Window > Edit", "Window > Transport"})
      show_menu(ui, leaf(path), entries, ctx, false, [](const std::string&, const std::string&) {});
  });
  const auto checked = uitk::testing::find_texts(out.shapes, "Edit");
  const auto plain = uitk::testing::find_texts(out.shapes, "Transport");
  // The mark is looked up as a text of its own: here it is drawn apart from the label, whereas
  // entry_view joins the two into one string.
  const auto mark = uitk::testing::find_texts(out.shapes, "\u2714");
  ASSERT_EQ(checked.size(), 1u);
  ASSERT_EQ(plain.size(), 1u);
  ASSERT_EQ(mark.size(), 1u);
  EXPECT_FLOAT_EQ(checked[0]->pos.x, plain[0]->pos.x);
  // The right edge of the mark must lie left of the label, so the two cannot overlap.
  EXPECT_LT(mark[0]->pos.x + mark[0]->galley->size().x, checked[0]->pos.x);
  EXPECT_NEAR(mark[0]->pos.y, checked[0]->pos.y, 1.0f) << "the mark on the checked entry's row";
}

}  // namespace menus_view_test
}  // namespace dravelin::ui::menus
