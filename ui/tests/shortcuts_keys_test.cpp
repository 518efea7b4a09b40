/*
 * Checks how key presses become commands, at two levels. Most tests call decide, which turns a
 * key, its modifiers and a KeyState into a Decision listing the commands to run, without running
 * them. The last two send events through handle_keys, which carries out decisions through
 * callbacks and remembers held mode keys between frames. KeyState points at the session, so a test
 * can edit the session and decide again with the same state. Expected commands are compared with
 * their parameters and in order.
 */
#include "ui/shortcuts/keys.hpp"

#include <gtest/gtest.h>

#include "model/session.hpp"
#include "uitk/testing.hpp"

namespace dravelin::ui::shortcuts {
namespace shortcuts_keys_test {

using nlohmann::json;
using uitk::Key;

// Modifiers as the toolkit reports them on Linux: the Control key sets both
// `ctrl` and `command`.
uitk::Modifiers linux_mods(std::string_view spec) {
  // Each letter in the text switches on one modifier, in any order; an empty text means none.
  uitk::Modifiers m;
  m.alt = spec.find('a') != std::string_view::npos;
  m.shift = spec.find('s') != std::string_view::npos;
  m.ctrl = m.command = spec.find('c') != std::string_view::npos;
  return m;
}

// On macOS: 'm' the command key, 'c' the Control key.
uitk::Modifiers mac_mods(std::string_view spec) {
  uitk::Modifiers m;
  m.alt = spec.find('a') != std::string_view::npos;
  m.shift = spec.find('s') != std::string_view::npos;
  m.ctrl = spec.find('c') != std::string_view::npos;
  // The command key sets two fields here while Control leaves `command` alone, the reverse of
  // Linux, where Control sets it.
  m.command = m.mac_cmd = spec.find('m') != std::string_view::npos;
  return m;
}

// Builds a track with one playlist from pairs of start and length. Clip ids follow from the track
// id, so track 1 gets clips 101 and 102 and ids do not collide between tracks in these sessions.
model::Track track(std::uint64_t id, std::vector<std::pair<std::int64_t, std::int64_t>> clips = {}) {
  model::Track t;
  t.id = id;
  t.playlists.resize(1);
  std::uint64_t clip_id = id * 100;
  for (auto [start, length] : clips) {
    model::Clip c;
    c.id = ++clip_id;
    c.start = start;
    c.length = length;
    t.playlists[0].clips.push_back(c);
  }
  return t;
}

// Four tracks: 1, 2 (hidden), folder 3 (closed) holding 4.
model::Session session() {
  // The selection from 200 to 300 lies in the gap between track 1's clips, which end at 150 and
  // begin again at 400, so searching either way has a distinct answer.
  model::Session s;
  s.tracks.push_back(track(1, {{100, 50}, {400, 100}}));
  auto hidden = track(2);
  hidden.hidden = true;
  s.tracks.push_back(hidden);
  auto folder = track(3, {{1000, 10}});
  // Closing the folder takes track 4 out of the tracks resized with Alt, though track 4 itself is
  // not hidden.
  folder.folder_open = false;
  s.tracks.push_back(folder);
  auto inside = track(4);
  inside.folder = 3;
  s.tracks.push_back(inside);
  s.edit.selected_tracks = {1};
  s.edit.selection = {200, 300};
  s.edit.edit_mode = model::EditMode::Slip;
  return s;
}

// An empty want means that the key must run nothing.
struct Case {
  std::string_view what;
  Key key;
  uitk::Modifiers mods;
  std::vector<Command> want;
};

// Compares the run list alone; tests that care about the other fields of a Decision call decide
// themselves.
void check(const std::vector<Case>& cases, const KeyState& st) {
  for (const auto& c : cases) {
    const Decision d = decide({c.key, c.mods}, st);
    EXPECT_EQ(d.run, c.want) << c.what;
  }
}

// The default is an empty object and not a null value, because the two compare unequal in JSON and
// would fail every case without parameters.
Command cmd(std::string id, json params = json::object()) { return {std::move(id), std::move(params)}; }

TEST(ShortcutsKeys, FixedTableOnLinux) {
  const auto s = session();
  KeyState st{&s};
  // Modifiers change the parameters or the whole command: Ctrl makes Tab go back, Shift makes it
  // extend, and Ctrl+Alt+Tab passes on to the registry. Ctrl+Alt+Down resizes tracks 1 and 3,
  // since 2 is hidden and 4 sits in the closed folder. Mode keys send snap_to_grid false because
  // no other mode key is held.
  check(
      {
          {"space", Key::Space, linux_mods(""), {cmd("transport.toggle")}},
          {"ctrl space", Key::Space, linux_mods("c"), {cmd("transport.record")}},
          {"shift space", Key::Space, linux_mods("s"), {cmd("transport.half_speed")}},
          {"f12", Key::F12, linux_mods(""), {cmd("transport.record")}},
          {"enter", Key::Enter, linux_mods(""), {cmd("markers.add")}},
          {"ctrl tab goes back", Key::Tab, linux_mods("c"), {cmd("edit.tab", {{"back", true}, {"extend", false}})}},
          {"shift tab", Key::Tab, linux_mods("s"), {cmd("edit.tab", {{"back", false}, {"extend", true}})}},
          {"ctrl alt tab reaches the registry", Key::Tab, linux_mods("ca"), {cmd("options.tab_to_transient")}},
          {"ctrl up", Key::ArrowUp, linux_mods("c"), {cmd("track.height_up", {{"tracks", {1}}})}},
          // With Alt also every shown track outside closed folders.
          {"ctrl alt down", Key::ArrowDown, linux_mods("ca"), {cmd("track.height_down", {{"tracks", {1, 3}}})}},
          {"ctrl shift up", Key::ArrowUp, linux_mods("cs"), {cmd("clip.gain_nudge_up")}},
          {"minus", Key::Minus, linux_mods(""), {cmd("edit.nudge", {{"direction", -1}})}},
          {"shift plus", Key::Plus, linux_mods("s"), {cmd("view.grid", {{"step", 1}})}},
          {"shift alt minus", Key::Minus, linux_mods("sa"), {cmd("view.nudge", {{"step", -1}})}},
          {"ctrl equals", Key::Equals, linux_mods("c"), {cmd("window.toggle_mix_edit")}},
          {"shift equals", Key::Equals, linux_mods("s"), {cmd("view.grid", {{"step", 1}})}},
          {"ctrl alt [", Key::OpenBracket, linux_mods("ca"), {cmd("view.waveform_zoom", {{"factor", 0.5}})}},
          {"ctrl alt 3", Key::Num3, linux_mods("ca"), {cmd("clip.rating", {{"rating", 3}})}},
          {"ctrl alt 0", Key::Num0, linux_mods("ca"), {cmd("clip.rating", {{"rating", 0}})}},
          {"f7", Key::F7, linux_mods(""), {cmd("edit.tool", {{"tool", "selector"}})}},
          {"backtick from slip", Key::Backtick, linux_mods(""), {cmd("edit.mode", {{"mode", "spot"}})}},
          {"f2", Key::F2, linux_mods(""), {cmd("edit.mode", {{"mode", "slip"}, {"snap_to_grid", false}})}},
          {"alt 1", Key::Num1, linux_mods("a"), {cmd("edit.mode", {{"mode", "shuffle"}, {"snap_to_grid", false}})}},
          {"f4", Key::F4, linux_mods(""), {cmd("edit.mode", {{"mode", "grid"}, {"snap_to_grid", false}})}},
          // Ctrl written shortcuts never match on Linux.
          {"ctrl s is save, not search", Key::S, linux_mods("c"), {cmd("session.save")}},
      },
      st);
}

TEST(ShortcutsKeys, MixWindowInFrontLeavesTheNudgeKeysToTheCatalogues) {
  const auto s = session();
  KeyState st{&s};
  // With the Mix window in front the nudge and grid keys and the single letter A run nothing,
  // while the bare zoom key R still works.
  st.mix_in_front = true;
  check(
      {
          {"minus", Key::Minus, linux_mods(""), {}},
          {"shift minus", Key::Minus, linux_mods("s"), {}},
          {"shift equals", Key::Equals, linux_mods("s"), {}},
          {"a is not a command key there", Key::A, linux_mods(""), {}},
          {"r still zooms out", Key::R, linux_mods(""), {cmd("view.zoom_out")}},
      },
      st);
}

TEST(ShortcutsKeys, CommandsFocusSingleKeys) {
  // The session is not const because later steps change its selection and focus, which st sees
  // through its pointer.
  auto s = session();
  KeyState st{&s};
  // Moving to another track keeps the time range, hence 200 and 300 in both selections. Quote
  // takes the first boundary after 200, which is 400, and L the last one before it, 150.
  check(
      {
          {"a", Key::A, linux_mods(""), {cmd("edit.trim_start_to_insertion")}},
          {"z", Key::Z, linux_mods(""), {cmd("edit.undo")}},
          {"shift z", Key::Z, linux_mods("s"), {cmd("edit.redo")}},
          {"comma", Key::Comma, linux_mods(""), {cmd("edit.nudge", {{"direction", -1}, {"next", false}})}},
          {"slash", Key::Slash, linux_mods(""), {cmd("edit.nudge", {{"direction", 1}, {"next", true}})}},
          {"shift slash reaches the registry", Key::Slash, linux_mods("s"), {cmd("options.link_timeline_edit")}},
          {"4", Key::Num4, linux_mods(""), {cmd("view.zoom_preset", {{"preset", 4}})}},
          // Next shown track after 1 skips the hidden 2.
          {"semicolon",
           Key::Semicolon,
           linux_mods(""),
           {cmd("edit.select", {{"tracks", {3}}, {"start", 200}, {"end", 300}, {"exact", true}})}},
          // Previous from the first shown track stays on it.
          {"p",
           Key::P,
           linux_mods(""),
           {cmd("edit.select", {{"tracks", {1}}, {"start", 200}, {"end", 300}, {"exact", true}})}},
          // Clip boundaries of track 1: 100, 150, 400, 500; selection starts at 200.
          {"quote", Key::Quote, linux_mods(""), {cmd("transport.locate", {{"at", 400}})}},
          {"l", Key::L, linux_mods(""), {cmd("transport.locate", {{"at", 150}})}},
          {"colon", Key::Colon, linux_mods(""), {}},
      },
      st);
  // E runs no command; it sets a flag that handle_keys passes to a callback of its own.
  EXPECT_TRUE(decide({Key::E, linux_mods("")}, st).zoom_toggle);

  // The last shown track (4 is shown, only its folder is closed) re-selects itself.
  s.edit.selected_tracks = {4};
  // Track 3 has a clip at 1000, after the new start of 600, yet quote finds nothing: boundaries
  // come from the selected track, and track 4 has no clips.
  s.edit.selection = {600, 700};
  check({{"semicolon on the last",
          Key::Semicolon,
          linux_mods(""),
          {cmd("edit.select", {{"tracks", {4}}, {"start", 600}, {"end", 700}, {"exact", true}})}},
         {"quote with no boundary after", Key::Quote, linux_mods(""), {}}},
        st);
  // Stepping needs a starting point among the shown tracks, so neither an empty selection nor a
  // hidden track runs anything.
  s.edit.selected_tracks = {};
  check({{"semicolon without selection", Key::Semicolon, linux_mods(""), {}}}, st);
  s.edit.selected_tracks = {2};
  check({{"semicolon on a hidden track", Key::Semicolon, linux_mods(""), {}}}, st);

  // Another focus: only the bare zoom keys of stage C remain.
  s.edit.keyboard_focus = "clips";
  // A loses its command once the focus leaves the commands, while T still zooms.
  check({{"a", Key::A, linux_mods(""), {}}, {"t", Key::T, linux_mods(""), {cmd("view.zoom_in")}}}, st);
}

TEST(ShortcutsKeys, EditModeKeysAndTheKeptGridKind) {
  auto s = session();
  KeyState st{&s};
  // F4 while F2 is held: slip with snapping.
  st.held = {false, true, false, false};
  // The held array follows F1 to F4, so its second entry is F2. The held key picks the mode and F4
  // adds the snapping.
  Decision d = decide({Key::F4, linux_mods("")}, st);
  EXPECT_EQ(d.run, (std::vector{cmd("edit.mode", {{"mode", "slip"}, {"snap_to_grid", true}})}));
  EXPECT_TRUE(d.store_grid);
  // store_grid and grid_to_store are separate: here a store is asked for with no grid kind to
  // keep.
  EXPECT_EQ(d.grid_to_store, std::nullopt);

  // F4 alone in Grid mode: relative grid, and the grid kind is kept.
  s.edit.edit_mode = model::EditMode::Grid;
  // Clears all four held keys, so that F4 is judged alone.
  st.held = {};
  d = decide({Key::F4, linux_mods("")}, st);
  EXPECT_EQ(d.run, (std::vector{cmd("edit.mode", {{"mode", "relative_grid"}, {"snap_to_grid", false}})}));
  // The kind in force before the switch is kept, so that a later combination with F4 can bring it
  // back.
  EXPECT_EQ(d.grid_to_store, std::optional<std::string>("grid"));

  // Keyboard lock in Grid mode: F4 does nothing.
  s.edit.flags.insert("options.edit_tool_mode_keyboard_lock");
  // The lock flag stays in the session, so the rest of this test runs with it set as well.
  d = decide({Key::F4, linux_mods("")}, st);
  EXPECT_TRUE(d.run.empty());
  EXPECT_EQ(d.grid_to_store, std::nullopt);

  // F1 while F4 is held restores the kept grid kind first.
  st.held = {false, false, false, true};
  st.kept_grid = "relative_grid";
  d = decide({Key::F1, linux_mods("")}, st);
  // The order matters: pressing F4 first had switched the grid kind, so that is put back before
  // shuffle takes over as the mode. Reversed, the session would end in a grid mode.
  EXPECT_EQ(d.run, (std::vector{cmd("edit.mode", {{"mode", "relative_grid"}}),
                                cmd("edit.mode", {{"mode", "shuffle"}, {"snap_to_grid", true}})}));

  // Backtick cycles on from the grid modes.
  s.edit.edit_mode = model::EditMode::GridRelative;
  // Backtick goes round from the grid modes to shuffle. With shuffle locked it skips on to slip,
  // and from spot the relative_grid flag decides which grid kind comes next.
  EXPECT_EQ(decide({Key::Backtick, {}}, st).run, (std::vector{cmd("edit.mode", {{"mode", "shuffle"}})}));
  s.edit.flags.insert("edit.shuffle_lock");
  EXPECT_EQ(decide({Key::Backtick, {}}, st).run, (std::vector{cmd("edit.mode", {{"mode", "slip"}})}));
  s.edit.edit_mode = model::EditMode::Spot;
  // The flags add up, so the shuffle lock is still set here; it has no effect on the step from
  // spot.
  s.edit.flags.insert("edit.relative_grid");
  EXPECT_EQ(decide({Key::Backtick, {}}, st).run, (std::vector{cmd("edit.mode", {{"mode", "relative_grid"}})}));
}

TEST(ShortcutsKeys, CatalogueShortcuts) {
  const auto s = session();
  KeyState st{&s};
  // Registry rows first; an earlier row wins a shared shortcut.
  Decision d = decide({Key::L, linux_mods("ca")}, st);
  // The loop command shares Ctrl+Alt+L but comes later, which is why the search window shows no
  // shortcut beside it.
  EXPECT_EQ(d.run, (std::vector{cmd("edit.move_selection_left")}));
  // intercept marks commands that must first be offered to the dialog callback.
  EXPECT_TRUE(d.intercept);
  d = decide({Key::N, linux_mods("cs")}, st);
  EXPECT_EQ(d.run, (std::vector{cmd("track.new")}));
  EXPECT_TRUE(d.intercept);
  // The UI catalogue after the registry; its commands run at once.
  d = decide({Key::Num1, linux_mods("c")}, st);
  EXPECT_EQ(d.run, (std::vector{cmd("window.transport")}));
  EXPECT_FALSE(d.intercept);
  // Modifiers must match exactly: Alt+Shift+3 and Ctrl+Alt+3 are both bound, yet holding all three
  // modifiers runs nothing. Shift turns closing a window into closing the session.
  check(
      {
          {"alt quote", Key::Quote, linux_mods("a"), {cmd("window.task_manager")}},
          {"ctrl alt m", Key::M, linux_mods("ca"), {cmd("window.narrow_mix")}},
          {"ctrl w", Key::W, linux_mods("c"), {cmd("window.close")}},
          {"ctrl shift w", Key::W, linux_mods("cs"), {cmd("session.close")}},
          {"alt shift 3", Key::Num3, linux_mods("as"), {cmd("edit.consolidate")}},
          {"ctrl alt shift 3 goes nowhere", Key::Num3, linux_mods("cas"), {}},
          {"home", Key::Home, linux_mods(""), {cmd("transport.rtz")}},
          {"unbound key", Key::F11, linux_mods(""), {}},
          {"ctrl g is group, not fade", Key::G, linux_mods("c"), {cmd("track.group")}},
      },
      st);
}

TEST(ShortcutsKeys, MacosRows) {
  const auto s = session();
  KeyState st{&s};
  // Selects the macOS rows, where Control and Command are separate keys. Going back with Tab moves
  // to Alt, and Tab with Command or Control alone is left unused. Shortcuts written with Ctrl can
  // match here, so Command+Control+G fades to the end, while Ctrl+G on Linux groups tracks.
  st.macos = true;
  check(
      {
          {"cmd ctrl s", Key::S, mac_mods("mc"), {cmd("window.search")}},
          {"cmd ctrl 2", Key::Num2, mac_mods("mc"), {cmd("view.zoom_preset", {{"preset", 2}})}},
          {"ctrl shift semicolon", Key::Semicolon, mac_mods("cs"), {cmd("edit.extend_selection_down")}},
          {"cmd tab", Key::Tab, mac_mods("m"), {}},
          {"ctrl tab", Key::Tab, mac_mods("c"), {}},
          {"alt tab", Key::Tab, mac_mods("a"), {cmd("edit.tab", {{"back", true}, {"extend", false}})}},
          {"cmd ctrl g", Key::G, mac_mods("mc"), {cmd("edit.fade_to_end")}},
          {"cmd ctrl w", Key::W, mac_mods("mc"), {cmd("window.hide_floating")}},
          {"ctrl shift up", Key::ArrowUp, mac_mods("cs"), {cmd("clip.gain_nudge_up")}},
          {"cmd ctrl equals", Key::Equals, mac_mods("mc"), {cmd("window.score")}},
          {"cmd equals", Key::Equals, mac_mods("m"), {cmd("window.toggle_mix_edit")}},
      },
      st);
}

// Builds a key event; the defaults give a first press or a release without modifiers.
uitk::Event key_event(Key k, bool pressed, bool repeat = false, uitk::Modifiers m = {}) {
  uitk::Event e;
  e.kind = uitk::Event::Kind::Key;
  e.key = k;
  e.pressed = pressed;
  e.repeat = repeat;
  e.modifiers = m;
  return e;
}

TEST(ShortcutsKeys, FrameHandlingRunsEachPressOnceInOrder) {
  uitk::testing::Harness h;
  const auto s = session();
  std::vector<std::string> ran;
  std::vector<std::string> asked;
  bool take_over = false;
  // The callbacks are, in order, run a command, offer it to a dialog first, and toggle the zoom.
  // They capture by reference, so changing take_over affects later frames.
  KeyActions actions{[&](const std::string& id, const json&) { ran.push_back(id); },
                     [&](const std::string& id) {
                       asked.push_back(id);
                       return take_over;
                     },
                     [&] { ran.push_back("zoom_toggle"); }};
  const auto frame = [&](std::vector<uitk::Event> events, bool text_focus = false, bool modal = false) {
    h.frame(std::move(events), [&](uitk::Context& ctx) { handle_keys(ctx, KeyState{&s}, text_focus, modal, actions); });
  };
  // Two presses in one frame both run; the auto-repeat and the release add nothing.
  frame({key_event(Key::Space, true), key_event(Key::Space, true, true), key_event(Key::Enter, true),
         key_event(Key::Space, false), key_event(Key::E, true)});
  // Both callbacks that run something write to one list, which proves the order across them.
  EXPECT_EQ(ran, (std::vector<std::string>{"transport.toggle", "markers.add", "zoom_toggle"}));
  ran.clear();
  // Focus in a text field and an open modal are tried in separate frames, so each must block the
  // key by itself.
  frame({key_event(Key::Space, true)}, true);
  frame({key_event(Key::Space, true)}, false, true);
  EXPECT_TRUE(ran.empty());

  // A registry shortcut asks the dialog-first rule first.
  frame({key_event(Key::N, true, false, linux_mods("cs"))});
  // The list holds only track.new, so the keys of the earlier frames, which come from the fixed
  // table, were never offered to a dialog.
  EXPECT_EQ(asked, (std::vector<std::string>{"track.new"}));
  EXPECT_EQ(ran, (std::vector<std::string>{"track.new"}));
  // Returning true means that a dialog has taken the command over, so it must not run as well.
  take_over = true;
  ran.clear();
  frame({key_event(Key::O, true, false, linux_mods("c"))});
  EXPECT_TRUE(ran.empty());
}

TEST(ShortcutsKeys, F4KeepsTheGridKindBetweenFrames) {
  uitk::testing::Harness h;
  auto s = session();
  s.edit.edit_mode = model::EditMode::Grid;
  std::vector<json> modes;
  // This test records parameters alone. The other two callbacks are empty, so it has to stay with
  // keys that need neither.
  KeyActions actions{[&](const std::string&, const json& p) { modes.push_back(p); }, {}, {}};
  // The KeyState is built anew for each frame, so the held F4 and the kept grid kind have to
  // survive outside it.
  const auto frame = [&](std::vector<uitk::Event> events) {
    h.frame(std::move(events), [&](uitk::Context& ctx) { handle_keys(ctx, KeyState{&s}, false, false, actions); });
  };
  frame({key_event(Key::F4, true)});  // Grid to relative grid, "grid" kept; F4 stays held
  EXPECT_EQ(modes, (std::vector<json>{{{"mode", "relative_grid"}, {"snap_to_grid", false}}}));
  // The callback records without changing the session, so the new mode is set by hand before the
  // next press.
  s.edit.edit_mode = model::EditMode::GridRelative;
  modes.clear();
  frame({key_event(Key::F1, true)});  // F1 with F4 held: back to the kept grid kind, then snapping shuffle
  // F4 was never released, so F1 counts as a combination. Two commands come out: the kept "grid"
  // first, then shuffle with snapping.
  EXPECT_EQ(modes, (std::vector<json>{{{"mode", "grid"}}, {{"mode", "shuffle"}, {"snap_to_grid", true}}}));
}

}  // namespace shortcuts_keys_test
}  // namespace dravelin::ui::shortcuts
