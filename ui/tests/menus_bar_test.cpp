// The menu bar on the window-less harness: its menus in order, the fixed
// additions of the File and Window menus, the application menu's entries,
// the language switch and the title.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "demo/demo.hpp"
#include "engine/registry.hpp"
#include "ui/i18n/i18n.hpp"
#include "ui/lib/app.hpp"
#include "ui/menus/bar.hpp"
#include "ui/menus/menu_view.hpp"
#include "ui/menus/tree.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace menus_bar_test {

using dravelin::ui::App;
using json = nlohmann::json;
using uitk::Event;
using uitk::Vec2;
namespace menus = dravelin::ui::menus;
namespace i18n = dravelin::ui::i18n;

// Draws the menu bar into a window-less harness and drives it as a user would: a test clicks a
// menu's title, clicks an entry in the opened menu, then reads what changed in the app's flags,
// status line or recorded command ids. The app and the harness live as long as the fixture, so a
// menu opened by one click is still open in the frames that follow. Later tests leave drawing
// aside and walk the menu tree directly, asking for an entry's view and invoking its command
// against an app built for the purpose.
struct Fixture {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  uitk::testing::Harness h{{1600, 900}};
  std::vector<std::string> calls;
  bool record = false;

  // Call this before the clicks that are to be recorded. Ids are kept in call order and the
  // parameters are dropped. The handler captures the fixture's address, so the fixture must not be
  // moved or copied once this has run.
  void record_calls() {
    record = true;
    app.ui_commands = [this](App&, std::string_view id, const json&) -> dravelin::ui::UiCommandOutcome {
      // The id arrives as a view, so it is copied into an owned string that can be compared after
      // the command has returned.
      calls.emplace_back(id);
      return std::nullopt;
    };
  }
  // The bar is laid out anew in every frame, under the same root id and over the whole harness
  // screen. Without events this is an idle frame that shows the result of earlier input.
  uitk::FullOutput frame(std::vector<Event> events = {}) {
    return h.frame(std::move(events), [&](uitk::Context& c) {
      uitk::Ui root(c, uitk::LayerId::background(), uitk::Id::root("root"),
                    uitk::Rect::from_min_size({0, 0}, h.screen));
      menus::menu_bar(app, root);
    });
  }
  // Runs an idle frame of its own before searching, so the answer reflects the state after the
  // last click. When the text occurs more than once, the first match counts.
  std::optional<uitk::TextShape> find(std::string_view text) {
    const auto found = uitk::testing::find_texts(frame().shapes, text);
    if (found.empty()) return std::nullopt;
    return *found.front();
  }
  // Aims at the middle of the text: one at (100, 4) measuring 40 by 16 is clicked at (120, 12).
  // Move, press and release go in separate frames, as real input would arrive. If the text is not
  // drawn, no event is sent and the result is false, which is why callers wrap this in
  // ASSERT_TRUE.
  bool click(std::string_view text) {
    const auto t = find(text);
    if (!t) return false;
    const Vec2 at = t->pos + t->galley->size() * 0.5f;
    frame({Event::pointer_moved(at)});
    frame({Event::pointer_button(at, uitk::PointerButton::Primary, true, {})});
    frame({Event::pointer_button(at, uitk::PointerButton::Primary, false, {})});
    return true;
  }
};

TEST(MenusBar, MenusInOrderAfterTheApplicationMenu) {
  Fixture f;
  const auto out = f.frame();
  // Starts left of the screen, so a first title at x = 0 still passes the strict comparison. After
  // that each title must begin to the right of the one before it.
  float last_x = -1;
  for (const char* label : {"Vavaruz Audio", "File", "Edit", "View", "Track", "Clip", "Event", "DarodEduzi", "Options",
                            "Setup", "Window"}) {
    const auto found = uitk::testing::find_texts(out.shapes, label);
    ASSERT_FALSE(found.empty()) << label;
    EXPECT_GT(found.front()->pos.x, last_x) << label;
    EXPECT_LT(found.front()->pos.y, menus::kMenuBarHeight) << label;
    last_x = found.front()->pos.x;
  }
  EXPECT_FALSE(uitk::testing::find_texts(out.shapes, "EN \u21c4 \u0639").empty());
}

TEST(MenusBar, OpenRecentFollowsOpen) {
  Fixture f;
  std::string open_label;
  // The drawn label is looked up by the entry's path rather than written out here, so rewording
  // the label does not break the test. The two loops reach direct children of the top-level menus,
  // which is deep enough for this path.
  for (const auto& top : menus::build_tree())
    for (const auto& child : top.children)
      if (child.path == "File > Open") open_label = child.label;
  ASSERT_FALSE(open_label.empty());
  ASSERT_TRUE(f.click("File"));
  const auto out = f.frame();
  const auto open = uitk::testing::find_texts(out.shapes, open_label);
  const auto recent = uitk::testing::find_texts(out.shapes, "Open Recent");
  ASSERT_FALSE(open.empty());
  ASSERT_EQ(recent.size(), 1u);
  // Directly below: no other text of the menu lies between the two rows.
  const float y0 = open.back()->pos.y, y1 = recent.front()->pos.y;
  EXPECT_GT(y1, y0);
  // The bound is on the distance between the tops of the two texts: rows at 50 and 72 are 22 apart
  // and pass, while 50 and 95 are 45 apart and fail.
  EXPECT_LT(y1 - y0, 40.0f);
}

TEST(MenusBar, WindowMenuEndsWithTheSeparateMixCheckBox) {
  Fixture f;
  ASSERT_TRUE(f.click("Window"));
  const auto reset = f.find("Reset Panel Layout");
  const auto box = f.find("Mix in Separate Window");
  ASSERT_TRUE(reset && box);
  EXPECT_GT(box->pos.y, reset->pos.y);
  // Choosing the entry flips the flag and closes the menu, so the menu has to be opened again
  // before the second click can turn the flag back off.
  ASSERT_TRUE(f.click("Mix in Separate Window"));
  EXPECT_TRUE(f.app.ui.mix_separate);
  EXPECT_FALSE(f.find("Mix in Separate Window")) << "the menu closes";
  ASSERT_TRUE(f.click("Window"));
  ASSERT_TRUE(f.click("Mix in Separate Window"));
  EXPECT_FALSE(f.app.ui.mix_separate);
}

// The menu is opened afresh before every entry. About and Session Info are checked through their
// flags, the other two through the recorded ids, and the exact comparison at the end also proves
// that the first two sent nothing through the command handler.
TEST(MenusBar, ApplicationMenu) {
  Fixture f;
  f.record_calls();
  ASSERT_TRUE(f.click("Vavaruz Audio"));
  ASSERT_TRUE(f.click("About Vavaruz Audio"));
  EXPECT_TRUE(f.app.ui.show_about);
  ASSERT_TRUE(f.click("Vavaruz Audio"));
  ASSERT_TRUE(f.click("Session Info"));
  EXPECT_TRUE(f.app.ui.show_session_info);
  ASSERT_TRUE(f.click("Vavaruz Audio"));
  ASSERT_TRUE(f.click("Session Audio Health"));
  ASSERT_TRUE(f.click("Vavaruz Audio"));
  ASSERT_TRUE(f.click("Quit"));
  EXPECT_EQ(f.calls, (std::vector<std::string>{"window.audio_health", "app.quit"}))
      << "the flags are set without a command";
}

TEST(MenusBar, EntriesRunTheirCommandsAndTheDarodEduziNote) {
  Fixture f;
  f.record_calls();
  ASSERT_TRUE(f.click("Window"));
  ASSERT_TRUE(f.click("Transport"));
  // Compared before the next menu is opened, so the single id can have come from the Transport
  // entry alone.
  EXPECT_EQ(f.calls, (std::vector<std::string>{"window.transport"}));
  ASSERT_TRUE(f.click("DarodEduzi"));
  EXPECT_TRUE(f.find("Processes selected clips offline"));
}

// An interface command that refuses (not the engine, whose refusals reach
// the status line by themselves) is not lost: the menu bar shows why.
TEST(MenusBar, AnInterfaceCommandsRefusalGoesToTheStatusLine) {
  Fixture f;
  // Refuses one id and answers the rest with nullopt, as the recording handler does. The error
  // text travels through the menu bar to the status line unchanged, which the final comparison
  // checks word for word.
  f.app.ui_commands = [](App&, std::string_view id, const json&) -> dravelin::ui::UiCommandOutcome {
    if (id != "window.transport") return std::nullopt;
    return std::unexpected(std::string("the Transport window cannot open now"));
  };
  ASSERT_TRUE(f.click("Window"));
  ASSERT_TRUE(f.click("Transport"));
  EXPECT_EQ(f.app.ui.status, "the Transport window cannot open now");
}

TEST(MenusBar, TitleAndLanguageSwitch) {
  Fixture f;
  auto& s = f.app.engine.session_mut();
  s.name = "Demo";
  EXPECT_EQ(menus::window_title(f.app), "Demo *  \u2014  Edit");
  f.app.ui.window = dravelin::ui::MainWindow::Mix;
  EXPECT_EQ(menus::window_title(f.app), "Demo *  \u2014  Mix");
  // The window is still set to Mix at this point, so this shows that the separate-window flag
  // outranks it when the title is chosen.
  f.app.ui.mix_separate = true;
  EXPECT_EQ(menus::window_title(f.app), "Demo *  \u2014  Edit") << "a separate Mix window leaves Edit in front";
  // The bar draws the same title text that window_title returns.
  EXPECT_TRUE(f.find("Demo *  \u2014  Edit"));

  // The switch puts the current language first, so the same control reads the other way round
  // after the click.
  ASSERT_TRUE(f.click("EN \u21c4 \u0639"));
  EXPECT_EQ(i18n::language(), i18n::Language::Arabic);
  EXPECT_EQ(menus::language_switch_text(), "\u0639 \u21c4 EN");
  // The language is read without a context or app, so it outlives this fixture. Without this
  // reset, later tests in the same process would search for English labels in an Arabic menu. The
  // checks before it are EXPECTs, which do not return early and skip it.
  i18n::set_language(f.h.ctx(), i18n::Language::English);
}

// The demo session with every track and clip selected over its whole
// length, so that entries acting on a selection are enabled.
App selected_demo() {
  App app = App::make(dravelin::demo::demo_engine(), nullptr);
  // An EXPECT because gtest's ASSERT macros need a function returning void. A failure is reported,
  // but the app is still returned.
  EXPECT_TRUE(app.engine.execute("edit.select_all", json::object()).has_value());
  return app;
}

// Collects entries without children, depth first and in menu order. The results point into the
// given nodes, so the tree must outlive them and must not be changed meanwhile; callers keep it in
// a named variable for that reason.
void leaves(const std::vector<menus::MenuNode>& nodes, std::vector<const menus::MenuNode*>& out) {
  for (const menus::MenuNode& n : nodes) {
    if (n.children.empty()) out.push_back(&n);
    leaves(n.children, out);
  }
}

// Every entry of the menus, chosen on a fresh demo session: an enabled entry
// opens its window or dialog or runs with the values its label gives, never
// answering "bad parameters"; an entry whose command needs values that no
// dialog asks for is drawn disabled and its hover text says how to run it.
TEST(MenusBar, NoEntryAnswersBadParameters) {
  const std::vector<menus::MenuNode> tree = menus::build_tree();
  const std::vector<menus::EntryPair> entries = menus::ui_menu_entries();
  std::vector<const menus::MenuNode*> all;
  leaves(tree, all);
  // Every entry is tried on the selected demo and on an empty engine. The app is rebuilt for each
  // try, so what one entry does to the session or the dialogs cannot affect the next.
  for (const bool demo : {true, false})
    for (const menus::MenuNode* node : all) {
      App app = demo ? selected_demo() : App::make(dravelin::engine::Engine{}, nullptr);
      menus::ItemContext ctx;
      ctx.engine = &app.engine;
      const menus::EntryView view = menus::entry_view(ctx, *node, entries, false);
      if (!view.command) continue;
      // Hover text marks an entry that cannot run from the menu. It must name the command in
      // backquotes and mention the command-line tool, and invoking the entry anyway must be
      // refused with that same text.
      if (!view.hover.empty()) {
        EXPECT_FALSE(view.state.enabled) << node->path;
        EXPECT_NE(view.hover.find("`" + *view.command + "`"), std::string::npos) << view.hover;
        EXPECT_NE(view.hover.find("dravelin-cli"), std::string::npos) << view.hover;
        const auto refused = menus::invoke_entry(app, *view.command, node->path);
        ASSERT_FALSE(refused.has_value()) << node->path;
        EXPECT_EQ(refused.error(), view.hover) << node->path;
        continue;
      }
      // Entries disabled for lack of something in the session are passed over here; the next test
      // covers their reasons.
      if (!view.state.enabled) continue;
      const auto ran = menus::invoke_entry(app, *view.command, node->path);
      if (!ran) {
        // Other refusals are acceptable, since a command may rightly decline on this session. Just
        // the prefix that signals missing or wrong values counts as a failure.
        EXPECT_FALSE(ran.error().starts_with("bad parameters")) << node->path << ": " << ran.error();
      }
    }
}

// Entries whose command works on something the session lacks are drawn
// disabled, and the command tells why.
TEST(MenusBar, EntriesLackingWhatTheyWorkOnAreDisabledWithTheReason) {
  struct Case {
    std::string_view path;
    std::string_view reason;
  };
  const std::vector<Case> cases = {
      {"Edit > Cut Special > Clip Effects", "the clip has no clip effects"},
      {"Edit > Copy Special > Clip Effects", "the clip has no clip effects"},
      {"Edit > Copy Selection to... > Target Playlist",
       "designate a target playlist first (Track \u203a Designate as Target Playlist)"},
      {"Edit > Move Selection to... > Target Playlist",
       "designate a target playlist first (Track \u203a Designate as Target Playlist)"},
      {"Edit > TCE Edit to Timeline Selection", "make a timeline selection first"},
      {"Track > Coalesce VCA Controller Automation", "the session has no VCA master"},
      {"Clip > New MIDI Clip", "select a MIDI or instrument track"},
      {"Clip > Unloop...", "the selection is not a looped clip"},
  };
  const std::vector<menus::EntryPair> entries = menus::ui_menu_entries();
  std::vector<const menus::MenuNode*> all;
  const std::vector<menus::MenuNode> tree = menus::build_tree();
  leaves(tree, all);
  // One app serves all the cases, because entries are viewed here and not invoked, so the session
  // stays the same throughout.
  App app = selected_demo();
  menus::ItemContext ctx;
  ctx.engine = &app.engine;
  for (const Case& c : cases) {
    // The list holds pointers, and the projection reads the path through them. The result is an
    // iterator to a pointer, hence the double dereference below.
    const auto node = std::ranges::find(all, c.path, &menus::MenuNode::path);
    ASSERT_NE(node, all.end()) << c.path;
    const menus::EntryView view = menus::entry_view(ctx, **node, entries, false);
    ASSERT_TRUE(view.command) << c.path;
    EXPECT_FALSE(view.state.enabled) << c.path;
    const dravelin::engine::CommandSpec* spec = dravelin::engine::find_command(*view.command);
    ASSERT_NE(spec, nullptr) << c.path;
    // The reason comes from the command's own report on this session, not from the menu's view. A
    // command that gives no reason shows up as a mismatch instead of an empty optional being read.
    EXPECT_EQ(spec->info(app.engine).disabled_reason.value_or(""), c.reason) << c.path;
  }
}

// The Time and Tempo Operations entries open their window on the operation
// chosen, and change nothing until its "Apply".
TEST(MenusBar, OperationEntriesOpenTheirWindow) {
  // The flag selects which window and which stored choice the case checks: the tempo pair when
  // true, the time pair when false.
  struct Case {
    std::string path;
    bool tempo;
    std::string choice;
  };
  const std::vector<Case> cases = {
      {"Event > Time Operations > Insert Time...", false, "insert"},
      {"Event > Time Operations > Cut Time...", false, "cut"},
      {"Event > Time Operations > Change Meter...", false, "change meter"},
      {"Event > Time Operations > Move Song Start...", false, "move song start"},
      {"Event > Tempo Operations > Constant...", true, "constant"},
      {"Event > Tempo Operations > S-Curve...", true, "s-curve"},
      {"Event > Tempo Operations > Stretch...", true, "stretch"},
  };
  const std::vector<menus::EntryPair> entries = menus::ui_menu_entries();
  for (const Case& c : cases) {
    App app = selected_demo();
    // Known starting choices, so that Insert Time, for example, has to turn "cut" into "insert",
    // and Constant has to replace "scale".
    app.ops.time_operation = "cut";
    app.ops.tempo_curve = "scale";
    // Held as a value rather than a reference, so it keeps the state from before the entry runs
    // and can be compared with the session afterwards.
    const auto before = app.engine.session();
    const std::optional<std::string> command = menus::command_for_path(c.path, entries);
    ASSERT_TRUE(command) << c.path;
    ASSERT_TRUE(menus::invoke_entry(app, *command, c.path).has_value()) << c.path;
    EXPECT_EQ(c.tempo ? app.ui.show_tempo_ops : app.ui.show_time_ops, true) << c.path;
    EXPECT_EQ(c.tempo ? app.ops.tempo_curve : app.ops.time_operation, c.choice) << c.path;
    EXPECT_TRUE(app.engine.session() == before) << c.path << " changed the session";
    // An edit that happened to leave the session equal would still show up here as an undo step.
    EXPECT_TRUE(app.engine.undo_stack().empty()) << c.path;
  }
}

}  // namespace menus_bar_test
