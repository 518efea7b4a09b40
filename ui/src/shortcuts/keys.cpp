/*
 * Turns key presses into commands. decide() sends a press through up to four stages: stage_a holds
 * the fixed keys, stage_b the single-key commands that need the commands focus and no mix window
 * in front, stage C two zoom keys for when stage_b stands aside, and stage_d the shortcuts of the
 * command tables. decide() only describes what to do, so shown_shortcut() can use it as a test;
 * handle_keys() carries the result out and keeps the grid mode noted by F4 between frames.
 */
#include "ui/shortcuts/keys.hpp"

#include <algorithm>
#include <variant>

#include "engine/registry.hpp"
#include "model/session.hpp"
#include "ui/menus/tables.hpp"
#include "ui/shortcuts/shortcut_text.hpp"
#include "uitk/context.hpp"

namespace dravelin::ui::shortcuts {

namespace {

using model::EditMode;
using nlohmann::json;
using uitk::Key;

// Bounds the walk up through the folders, so that folders holding each other in a circle cannot
// make it endless.
constexpr std::size_t kFolderDepth = 64;

struct Mods {
  bool cmd, ctrl, alt, shift, none;
};

Mods mods_of(const uitk::Modifiers& m) { return {m.command, m.ctrl, m.alt, m.shift, !m.any()}; }

Decision run(std::string id, json params = json::object()) {
  Decision d;
  d.run.push_back({std::move(id), std::move(params)});
  return d;
}

// The stage a press goes on to.
enum class Next { B, D };
using Outcome = std::variant<Decision, Next>;

const model::Track* find_track(const model::Session& s, std::uint64_t id) {
  for (const auto& t : s.tracks)
    if (t->id == id) return &t.get();
  return nullptr;
}

bool in_closed_folder(const model::Session& s, const model::Track& track) {
  std::optional<std::uint64_t> folder = track.folder;
  for (std::size_t depth = 0; folder && depth < kFolderDepth; ++depth) {
    const model::Track* f = find_track(s, *folder);
    if (!f) return false;  // a folder that cannot be found counts as open
    if (!f->folder_open) return true;
    folder = f->folder;
  }
  return false;
}

// Lists the selected tracks, hidden or not; `with_shown` adds those that are visible and outside
// closed folders. With none to list it returns an empty object, so the command gets no `tracks`
// member instead of an empty list.
json height_params(const model::Session& s, bool with_shown) {
  json ids = json::array();
  const auto& selected = s.edit.selected_tracks;
  for (const auto& t : s.tracks) {
    const bool chosen = std::ranges::find(selected, t->id) != selected.end();
    if (chosen || (with_shown && !t->hidden && !in_closed_folder(s, t.get()))) ids.push_back(t->id);
  }
  if (ids.empty()) return json::object();
  return json{{"tracks", std::move(ids)}};
}

bool grid_mode(EditMode m) { return m == EditMode::Grid || m == EditMode::GridRelative; }

// Goes round shuffle, slip, spot and grid; from either grid, a locked shuffle is passed over for
// slip.
std::string_view next_mode(const model::EditState& e) {
  switch (e.edit_mode) {
    case EditMode::Shuffle: return "slip";
    case EditMode::Slip: return "spot";
    case EditMode::Spot: return e.flag("edit.relative_grid") ? "relative_grid" : "grid";
    case EditMode::Grid:
    case EditMode::GridRelative: break;
  }
  return e.flag("edit.shuffle_lock") ? "slip" : "shuffle";
}

// F1 to F4 (also Alt with 1 to 4); `n` counts from 1.
Decision edit_mode_key(int n, const KeyState& st) {
  const auto& e = st.session->edit;
  bool snap = false;
  const bool f4_pressed = n == 4;
  if (f4_pressed) {
    // F4 pressed while F1, F2 or F3 is held picks that key's mode with snapping; the lowest key
    // held wins.
    for (int i = 0; i < 3; ++i)
      if (st.held[i]) {
        n = i + 1;
        snap = true;
        break;
      }
  } else if (st.held[3]) {
    snap = true;
  }
  // The lock matters only in a grid mode: F4 alone then leaves the mode as it is, and no grid is
  // noted for later.
  const bool locked = grid_mode(e.edit_mode) && e.flag("options.edit_tool_mode_keyboard_lock");
  std::optional<std::string> current;
  if (grid_mode(e.edit_mode) && !locked) current = e.flag("edit.relative_grid") ? "relative_grid" : "grid";

  Decision d;
  std::optional<std::string> read;
  if (f4_pressed) {
    // Stored on each F4 press, even when it is none, so that a grid noted by an earlier press is
    // not used again.
    d.store_grid = true;
    d.grid_to_store = current;
  } else if (snap) {
    read = st.kept_grid;
  }
  if (n < 4) {
    static constexpr std::string_view kModes[] = {"shuffle", "slip", "spot"};
    // Goes back to the grid that the F4 press switched away from before taking the new mode. In
    // grid, F4 notes `grid` and runs `relative_grid`; F1 with F4 still held then runs `grid`,
    // followed by `shuffle` with snapping.
    if (read) d.run.push_back({"edit.mode", json{{"mode", *read}}});
    d.run.push_back({"edit.mode", json{{"mode", kModes[n - 1]}, {"snap_to_grid", snap}}});
    return d;
  }
  if (locked) return d;
  std::string_view target;
  if (e.edit_mode == EditMode::Grid) {
    target = "relative_grid";
  } else if (e.edit_mode == EditMode::GridRelative) {
    target = "grid";
  } else {
    target = e.flag("edit.relative_grid") ? "relative_grid" : "grid";
  }
  d.run.push_back({"edit.mode", json{{"mode", target}, {"snap_to_grid", false}}});
  return d;
}

int digit_of(Key k) {
  if (k >= Key::Num0 && k <= Key::Num9) return int(k) - int(Key::Num0);
  return -1;
}

// Outside macOS the one Ctrl key sets both `cmd` and `ctrl`, as press_of() shows, so tests such as
// `mac && m.ctrl` single out the separate Control key of macOS. Next::B still offers the press to
// the single-key commands, while Next::D goes straight to the command tables.
Outcome stage_a(const Press& p, const KeyState& st) {
  const Mods m = mods_of(p.mods);
  const bool mac = st.macos;
  const Key k = p.key;
  switch (k) {
    case Key::Space:
      // The order settles mixed modifiers: Cmd+Alt+Space records, and Alt+Shift+Space goes to the
      // command tables.
      if (m.cmd) return run("transport.record");
      if (m.alt) return Next::D;
      if (m.shift) return run("transport.half_speed");
      return run("transport.toggle");
    case Key::F12:
      if (m.none) return run("transport.record");
      return Next::B;
    case Key::Enter:
      if (m.none) return run("markers.add");
      return Next::B;
    case Key::Tab:
      if ((mac && m.cmd) || (!mac && m.cmd && m.alt) || (mac && m.ctrl && !m.cmd)) return Next::D;
      // Alt goes back, and outside macOS Ctrl does too; Shift extends in either direction.
      return run("edit.tab", json{{"back", m.alt || (!mac && m.ctrl)}, {"extend", m.shift}});
    case Key::ArrowDown:
    case Key::ArrowUp: {
      const bool down = k == Key::ArrowDown;
      if (m.ctrl && m.shift && !m.alt) {
        if (mac) return Next::D;
        return run(down ? "clip.gain_nudge_down" : "clip.gain_nudge_up");
      }
      // Ctrl alone acts on the selected tracks, Ctrl+Alt on the shown ones as well, and
      // Ctrl+Alt+Shift on the selected ones again.
      if (m.ctrl && (!m.shift || m.alt))
        return run(down ? "track.height_down" : "track.height_up", height_params(*st.session, m.alt && !m.shift));
      return Next::B;
    }
    case Key::Minus:
    case Key::Plus: {
      const int dir = k == Key::Minus ? -1 : 1;
      if (m.cmd || st.mix_in_front) return Next::D;
      if (!m.shift) return run("edit.nudge", json{{"direction", dir}});
      if (m.ctrl) return run("edit.nudge", json{{"direction", dir}});
      if (m.alt) return run("view.nudge", json{{"step", dir}});
      return run("view.grid", json{{"step", dir}});
    }
    case Key::Equals:
      if (m.cmd && !(mac && m.ctrl)) return run("window.toggle_mix_edit");
      // With Shift the Equals key does the work of Shift+Plus: a grid step, or a nudge step when
      // Alt is held too.
      if (m.shift && m.alt && !m.cmd && !m.ctrl && !st.mix_in_front) return run("view.nudge", json{{"step", 1}});
      if (m.shift && !m.alt && !m.cmd && !m.ctrl && !st.mix_in_front) return run("view.grid", json{{"step", 1}});
      return Next::D;
    case Key::OpenBracket:
    case Key::CloseBracket:
      if (m.cmd && m.alt && !m.shift && !(mac && m.ctrl))
        return run("view.waveform_zoom", json{{"factor", k == Key::OpenBracket ? 0.5 : 2.0}});
      return Next::B;
    case Key::F1:
    case Key::F2:
    case Key::F3:
    case Key::F4:
      if (m.none) return edit_mode_key(int(k) - int(Key::F1) + 1, st);
      return Next::B;
    case Key::F5:
    case Key::F6:
    case Key::F7:
    case Key::F8:
    case Key::F9:
    case Key::F10: {
      static constexpr std::string_view kTools[] = {"zoom", "trim", "selector", "grabber", "scrubber", "pencil"};
      if (m.none) return run("edit.tool", json{{"tool", kTools[int(k) - int(Key::F5)]}});
      return Next::B;
    }
    case Key::Backtick:
      if (m.none) return run("edit.mode", json{{"mode", next_mode(st.session->edit)}});
      return Next::B;
    case Key::Semicolon:
    case Key::Colon:
      if (mac && m.ctrl && m.shift && !m.alt) {
        if (m.cmd) return Next::D;
        return run("edit.extend_selection_down");
      }
      return Next::B;
    case Key::S:
      if (mac && m.cmd && m.ctrl) return run("window.search");
      return Next::B;
    default: break;
  }
  const int digit = digit_of(k);
  // A key that is not a digit gives -1 and leaves here together with 6 to 9; the rules below can
  // then count on 0 to 5.
  if (digit < 0 || digit > 5) return Next::B;
  const bool cmd_alt = m.cmd && m.alt;
  if (cmd_alt && !m.shift && !(mac && m.ctrl)) return run("clip.rating", json{{"rating", digit}});
  if (cmd_alt && digit >= 1 && digit <= 4) return Next::D;
  if (digit >= 1 && digit <= 4) {
    if (m.alt && !m.ctrl && !m.cmd && !m.shift) return edit_mode_key(digit, st);
    if (m.alt && (m.shift || m.ctrl) && !m.cmd) return Next::D;
  }
  if (digit >= 1 && mac && m.cmd && m.ctrl && !m.alt && !m.shift)
    return run("view.zoom_preset", json{{"preset", digit}});
  return Next::B;
}

// Steps from the first selected track through the tracks that are not hidden and stops at the
// ends. With 3, 5 and 8 shown and 5 selected, a step of 1 selects 8, and a further one stays
// there. The time range is passed along unchanged.
Decision select_shown(const model::Session& s, int step) {
  const auto& selected = s.edit.selected_tracks;
  if (selected.empty()) return {};
  std::vector<std::uint64_t> shown;
  for (const auto& t : s.tracks)
    if (!t->hidden) shown.push_back(t->id);
  const auto at = std::ranges::find(shown, selected.front());
  if (at == shown.end()) return {};  // none shown, or the first selected one is hidden
  const auto i = std::clamp<std::ptrdiff_t>(at - shown.begin() + step, 0, std::ptrdiff_t(shown.size()) - 1);
  return run("edit.select", json{{"tracks", json::array({shown[std::size_t(i)]})},
                                 {"start", s.edit.selection.start},
                                 {"end", s.edit.selection.end},
                                 {"exact", true}});
}

// Finds the nearest clip edge strictly after or before the selection's start, among the active
// clips of the selected tracks. With clips at 0 to 100 and 100 to 250 and the start at 100,
// forward goes to 250 and back to 0. If there is no such edge the empty decision still ends the
// search, so the command tables are not tried.
Decision locate_boundary(const model::Session& s, bool forward) {
  std::vector<std::int64_t> bounds;
  for (auto id : s.edit.selected_tracks) {
    const model::Track* t = find_track(s, id);
    if (!t || !t->active()) continue;
    for (const auto& c : t->active()->clips) {
      bounds.push_back(c.start);
      bounds.push_back(c.start + c.length);
    }
  }
  // Both binary searches below need the edges in order.
  std::ranges::sort(bounds);
  const std::int64_t from = s.edit.selection.start;
  std::optional<std::int64_t> to;
  if (forward) {
    const auto it = std::ranges::upper_bound(bounds, from);
    if (it != bounds.end()) to = *it;
  } else {
    const auto it = std::ranges::lower_bound(bounds, from);
    if (it != bounds.begin()) to = *std::prev(it);
  }
  if (!to) return {};
  return run("transport.locate", json{{"at", *to}});
}

// A Decision ends the search and Next::D goes to the command tables. An empty optional means that
// this stage does not apply, and decide() then tries stage C first.
std::optional<Outcome> stage_b(const Press& p, const KeyState& st) {
  const Mods m = mods_of(p.mods);
  const model::Session& s = *st.session;
  if (m.alt || m.ctrl || m.cmd || st.mix_in_front || s.edit.keyboard_focus != "commands") return std::nullopt;
  switch (p.key) {
    case Key::Semicolon: return m.shift ? run("edit.extend_selection_down") : select_shown(s, 1);
    case Key::Colon:
      if (m.shift) return run("edit.extend_selection_down");
      return Next::D;
    case Key::P: return m.shift ? run("edit.extend_selection_up") : select_shown(s, -1);
    case Key::Z: return run(m.shift ? "edit.redo" : "edit.undo");
    default: break;
  }
  if (m.shift) return std::nullopt;  // stage C
  const auto nudge = [](int dir, bool next) { return run("edit.nudge", json{{"direction", dir}, {"next", next}}); };
  switch (p.key) {
    case Key::A: return run("edit.trim_start_to_insertion");
    case Key::S: return run("edit.trim_end_to_insertion");
    case Key::D: return run("edit.fade_to_start");
    case Key::G: return run("edit.fade_to_end");
    case Key::F: return run("edit.fades_create");
    case Key::B: return run("edit.separate");
    case Key::C: return run("edit.copy");
    case Key::X: return run("edit.cut");
    case Key::V: return run("edit.paste");
    case Key::E: {
      // Carries no command: handle_keys() calls the zoom_toggle action for it.
      Decision d;
      d.zoom_toggle = true;
      return d;
    }
    case Key::R: return run("view.zoom_out");
    case Key::T: return run("view.zoom_in");
    case Key::O: return run("edit.selection_to_timeline");
    case Key::Num0: return run("edit.timeline_to_selection");
    case Key::Num1:
    case Key::Num2:
    case Key::Num3:
    case Key::Num4:
    case Key::Num5: return run("view.zoom_preset", json{{"preset", digit_of(p.key)}});
    case Key::N: return run("options.insertion_follows_playback");
    case Key::OpenBracket: return run("transport.play_selection");
    case Key::CloseBracket: return run("edit.play_timeline");
    case Key::Comma: return nudge(-1, false);
    case Key::Period: return nudge(1, false);
    case Key::M: return nudge(-1, true);
    case Key::Slash: return nudge(1, true);
    case Key::Quote: return locate_boundary(s, true);
    case Key::L: return locate_boundary(s, false);
    default: return Next::D;
  }
}

// Outside macOS Cmd stands for the Ctrl key, so a shortcut that names Ctrl itself matches nothing
// there. The press's own `ctrl` is not compared, because it is set along with `command`.
bool matches(const Shortcut& sc, const Press& p, bool macos) {
  if (sc.key != p.key || sc.cmd != p.mods.command || sc.shift != p.mods.shift || sc.alt != p.mods.alt) return false;
  return macos ? sc.ctrl == p.mods.ctrl : !sc.ctrl;
}

Decision stage_d(const Press& p, const KeyState& st) {
  const auto hit = catalogue_match(p, st.macos);
  if (!hit) return {};
  Decision d = run(hit->id);
  // Only the engine's commands are offered to the intercept action first; the interface's own go
  // straight to `run`.
  d.intercept = hit->from_registry;
  return d;
}

// The shortcuts of both catalogues, parsed once, in the order they are matched.
struct Bound {
  Shortcut keys;
  // A view into the command table, whose text must live as long as the static list below.
  std::string_view id;
  bool from_registry;
};

const std::vector<Bound>& bound_shortcuts() {
  static const std::vector<Bound> bound = [] {
    std::vector<Bound> out;
    // The engine's rows come first and catalogue_match() takes the first hit, so they win where
    // both tables bind the same keys. Text that does not parse is left out.
    for (const auto& row : engine::command_specs())
      if (row.shortcut)
        if (const auto sc = parse(*row.shortcut)) out.push_back({*sc, row.id, true});
    for (const auto& row : ui_command_catalogue())
      if (const auto sc = parse(row.shortcut)) out.push_back({*sc, row.id, false});
    return out;
  }();
  return bound;
}

}  // namespace

std::optional<CatalogueMatch> catalogue_match(const Press& press, bool macos) {
  for (const Bound& b : bound_shortcuts())
    if (matches(b.keys, press, macos)) return CatalogueMatch{std::string(b.id), b.from_registry};
  return std::nullopt;
}

// Builds the press that a shortcut stands for. Outside macOS both Cmd and Ctrl become the one Ctrl
// key, which sets `command` and `ctrl` together.
Press press_of(const Shortcut& shortcut, bool macos) {
  Press p{shortcut.key, {}};
  p.mods.alt = shortcut.alt;
  p.mods.shift = shortcut.shift;
  if (macos) {
    p.mods.command = p.mods.mac_cmd = shortcut.cmd;
    p.mods.ctrl = shortcut.ctrl;
  } else {
    p.mods.command = p.mods.ctrl = shortcut.cmd || shortcut.ctrl;
  }
  return p;
}

// Shows a shortcut only if pressing it would run `command`. The keys go through decide() with a
// default KeyState, so one already taken by a fixed key or an earlier row gives an empty text: a
// row that binds plain Space to anything but transport.toggle shows nothing.
std::string shown_shortcut(std::string_view text, std::string_view command, bool macos) {
  const std::optional<Shortcut> keys = parse(text);
  if (!keys) return {};
  KeyState state;
  state.macos = macos;
  const Decision d = decide(press_of(*keys, macos), state);
  if (d.zoom_toggle || d.run.size() != 1 || d.run.front().id != command) return {};
  return display_text(text, macos);
}

Decision decide(const Press& press, const KeyState& state) {
  // Takes the place of a null session, so the stages can read `st.session` without testing it;
  // shown_shortcut() relies on this.
  static const model::Session fallback;
  KeyState st = state;
  if (!st.session) st.session = &fallback;
  const Outcome a = stage_a(press, st);
  if (const auto* d = std::get_if<Decision>(&a)) return *d;
  if (std::get<Next>(a) == Next::B) {
    if (const auto b = stage_b(press, st)) {
      if (const auto* d = std::get_if<Decision>(&*b)) return *d;
      return stage_d(press, st);  // stage B sends the rest straight on
    }
    // Stage C.
    if (!press.mods.any() && press.key == Key::R) return run("view.zoom_out");
    if (!press.mods.any() && press.key == Key::T) return run("view.zoom_in");
  }
  return stage_d(press, st);
}

// Repeats are left out, so holding a key down runs its command once.
std::vector<Press> presses_of(const std::vector<uitk::Event>& events) {
  std::vector<Press> out;
  for (const auto& e : events)
    if (e.kind == uitk::Event::Kind::Key && e.pressed && !e.repeat) out.push_back({e.key, e.modifiers});
  return out;
}

void handle_keys(uitk::Context& ctx, KeyState state, bool text_field_focused, bool modal_open,
                 const KeyActions& actions) {
  // Returning before anything is consumed leaves the presses to the text field or the dialog.
  if (text_field_focused || modal_open) return;
  const uitk::Id kept_id = uitk::Id::root(kKeptGridId);
  for (const Press& press : presses_of(ctx.events())) {
    state.held = {ctx.key_down(Key::F1), ctx.key_down(Key::F2), ctx.key_down(Key::F3), ctx.key_down(Key::F4)};
    // Read again for each press, since an F4 earlier in the same frame may just have stored it.
    const auto* kept = ctx.data().get_temp<std::optional<std::string>>(kept_id);
    state.kept_grid = kept ? *kept : std::nullopt;
    const Decision d = decide(press, state);
    // A key bound to a command is the command's: the focused widget does not take it as well.
    if (!d.nothing()) ctx.consume_key(press.mods, press.key);
    if (d.store_grid) ctx.data().insert_temp<std::optional<std::string>>(kept_id, d.grid_to_store);
    if (d.zoom_toggle && actions.zoom_toggle) actions.zoom_toggle();
    // An intercept action that returns true has dealt with the command, so `run` is skipped for
    // this press.
    if (d.intercept && !d.run.empty() && actions.intercept && actions.intercept(d.run.front().id)) continue;
    for (const auto& c : d.run)
      if (actions.run) actions.run(c.id, c.params);
  }
}

}  // namespace dravelin::ui::shortcuts
