/*
 * Builds the menu tree and answers, for one entry, which command it stands for, which parameters
 * it passes, how it is drawn and what choosing it does. build_tree feeds paths from the catalog
 * and the window table through insert_path, which shares common parents. command_for_path maps a
 * path to a command id; params_for_item, item_state and plan_invoke take such a path and id, and
 * look up the last path segment or the id in constant tables. Nothing mutable is kept here:
 * session data is read through the engine, and window flags come in with the ItemContext.
 */
#include "ui/menus/tree.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "catalog/catalog.hpp"
#include "engine/engine.hpp"
#include "engine/registry.hpp"
#include "model/session.hpp"
#include "model/time.hpp"
#include "ui/dialogs/dialogs.hpp"

namespace dravelin::ui::menus {

namespace {

using nlohmann::json;

struct KeyRow {
  std::string_view label;
  std::string_view key;
};

// Labels must equal the last segment of the menu path exactly, since key_in compares whole
// strings. The same keys serve the ruler entries and the main counter formats. The array size is
// written out, so a new row needs a new count; a count that is too high would leave rows with
// empty labels.
constexpr std::array<KeyRow, 10> kRulerKeys{{
    {"Bars|Beats", "bars_beats"},
    {"Min:Secs", "min_secs"},
    {"Timecode", "timecode"},
    {"Feet+Frames", "feet_frames"},
    {"Samples", "samples"},
    {"Tempo", "tempo"},
    {"Meter", "meter"},
    {"Markers", "markers"},
    {"Key Signature", "key"},
    {"Chord Symbols", "chords"},
}};

// The keys are what mix_section receives as `section` and keeps in `mix_views`. It treats `all`
// and `minimal` as orders to fill or clear that list and does not store them as keys.
constexpr std::array<KeyRow, 14> kSectionKeys{{
    {"Inserts A-E", "inserts_ae"},
    {"Inserts F-J", "inserts_fj"},
    {"Sends A-E", "sends_ae"},
    {"Sends F-J", "sends_fj"},
    {"I/O", "io"},
    {"Track Color", "color"},
    {"Comments", "comments"},
    {"EQ Curve", "eq_curve"},
    {"Meters and Faders", "meters"},
    {"Mic Preamps", "mic_preamps"},
    {"Instruments", "instruments"},
    {"Object", "object"},
    {"All", "all"},
    {"Minimal", "minimal"},
}};

// For these commands needs_dialog is true whatever dialogs::path_param says, so plan_invoke can
// answer DialogFirst instead of Run.
constexpr std::array<std::string_view, 20> kDialogFirst{
    "track.new",         "clip.clear",         "clip.rename",       "session.new",     "session.open",
    "session.save",      "session.save_as",    "session.save_copy", "file.bounce_mix", "file.import_audio",
    "file.import_midi",  "file.score_setup",   "track.group",       "edit.repeat",     "edit.shift",
    "edit.fades_create", "edit.strip_silence", "event.quantize",    "event.transpose", "setup.session",
};

// Pairs a command id with the text that plan_invoke hands on as the preselected choice of the
// operations window.
struct OperationRow {
  std::string_view command;
  std::string_view choice;
};

// The Time Operations entries and the operation each picks in its window.
constexpr std::array<OperationRow, 4> kTimeOperations{{
    {"event.insert_time", "insert"},
    {"event.cut_time", "cut"},
    {"event.meter", "change meter"},
    {"event.move_song_start", "move song start"},
}};

// The Tempo Operations entries and the curve each picks in its window.
constexpr std::array<OperationRow, 6> kTempoOperations{{
    {"event.tempo_constant", "constant"},
    {"event.tempo_linear", "linear"},
    {"event.tempo_parabolic", "parabolic"},
    {"event.tempo_s_curve", "s-curve"},
    {"event.tempo_scale", "scale"},
    {"event.tempo_stretch", "stretch"},
}};

// Menu entries whose command cannot run on the values the entry gives and
// that have no dialog to ask for more: drawn disabled, unless `runs` says
// the session gives the command what it needs.
struct NeedsValuesRow {
  std::string_view command;
  // Null means that no session state is enough, so the entry stays disabled. Otherwise the
  // function is asked again on each needs_values_text call, and the entry follows the session as
  // it changes.
  bool (*runs)(const model::Session&);
};

// An empty session gives false, as does one where the only armed tracks are of another kind.
bool has_armed_audio_track(const model::Session& s) {
  return std::ranges::any_of(s.tracks,
                             [](const auto& t) { return t->kind == model::TrackKind::Audio && t->mixer.record_arm; });
}

// Instrument tracks count as well as plain MIDI tracks, so a session with only instruments still
// enables the entry.
bool has_midi_track(const model::Session& s) {
  return std::ranges::any_of(s.tracks, [](const auto& t) {
    return t->kind == model::TrackKind::Midi || t->kind == model::TrackKind::Instrument;
  });
}

constexpr std::array<NeedsValuesRow, 7> kNeedsValues{{
    {"setup.current_timecode", nullptr},
    {"setup.current_feet_frames", nullptr},
    {"event.step_input", nullptr},
    {"track.scroll_to", nullptr},
    {"automation.write_range", nullptr},
    {"options.prepare_dpe_tracks", &has_armed_audio_track},
    {"file.send_to_sibelius", &has_midi_track},
}};

// Entries that open the window which asks for their values.
struct CommandWindowRow {
  // plan_invoke swaps this command for the window below, so choosing the entry shows the window
  // and does not run the command.
  std::string_view command;
  std::string_view window;
};
constexpr std::array<CommandWindowRow, 1> kCommandWindows{{
    {"event.identify_beat", "window.beat_detective"},
}};

// The nullopt for an unlisted command lets plan_invoke go on to its next table. The returned view
// refers to the row's own text, which for the constant tables lives as long as the program.
std::optional<std::string_view> choice_in(std::span<const OperationRow> rows, std::string_view command) {
  for (const auto& row : rows)
    if (row.command == command) return row.choice;
  return std::nullopt;
}

// Commands refused while the engine records.
constexpr std::array<std::string_view, 5> kNotWhileRecording{"app.quit", "session.new", "session.open", "session.close",
                                                             "session.revert"};

// Matching is exact and case-sensitive. An unknown label gives an empty view rather than an error,
// and callers pass that on as it is.
std::string_view key_in(std::span<const KeyRow> rows, std::string_view label) noexcept {
  for (const auto& row : rows)
    if (row.label == label) return row.key;
  return {};
}

// Searches from the right, so only the text after the last separator is kept. A path without a
// separator is its own leaf.
std::string_view leaf_of(std::string_view path) noexcept {
  const std::size_t at = path.rfind(catalog::kLevelSeparator);
  return at == std::string_view::npos ? path : path.substr(at + catalog::kLevelSeparator.size());
}

// An unsigned 8-bit decimal number with an optional leading "+"; 0 otherwise.
int rating_of(std::string_view text) noexcept {
  // Only one sign is taken off: "+5" gives 5, while "++5" meets the second plus in the loop and
  // gives 0.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return 0;
  int value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return 0;
    value = value * 10 + (c - '0');
    // Checking after each digit keeps the int from overflowing on long input. "255" passes, "256"
    // is refused at its third digit, and "0005" still gives 5.
    if (value > 255) return 0;
  }
  return value;
}

std::string_view scrolling_mode(std::string_view leaf) noexcept {
  if (leaf == "Continuous") return "continuous";
  if (leaf == "No Scrolling") return "none";
  if (leaf == "After Playback") return "after_playback";
  if (leaf == "Center Playhead") return "center";
  // Every leaf not named above ends up as page scrolling, including a label that was changed in
  // the menu but not here.
  return "page";
}

// The session option a checkable Options entry switches.
std::optional<bool> option_flag(const model::EditState& e, std::string_view command) {
  struct Row {
    std::string_view id;
    // A pointer to member lets one loop read whichever flag the row names from the EditState
    // passed in.
    bool model::EditState::*flag;
  };
  static constexpr std::array<Row, 13> kRows{{
      {"options.click", &model::EditState::click},
      {"options.quickpunch", &model::EditState::quickpunch},
      {"options.loop_record", &model::EditState::loop_record},
      {"options.loop_playback", &model::EditState::loop_playback},
      {"options.pre_post_roll", &model::EditState::pre_post_roll},
      {"options.link_track_edit", &model::EditState::link_track_edit},
      {"options.link_timeline_edit", &model::EditState::link_timeline_edit},
      {"options.tab_to_transient", &model::EditState::tab_to_transient},
      {"options.delay_compensation", &model::EditState::delay_compensation},
      {"options.pre_fader_metering", &model::EditState::pre_fader_metering},
      {"options.markers_follow_edit", &model::EditState::markers_follow_edit},
      {"options.automation_follows_edit", &model::EditState::automation_follows_edit},
      {"options.insertion_follows_playback", &model::EditState::insertion_follows_playback},
  }};
  for (const auto& row : kRows)
    if (row.id == command) return e.*row.flag;
  // Tells "not an option entry" apart from "option is off". item_state draws both as unchecked.
  return std::nullopt;
}

bool contains(std::span<const std::string> list, std::string_view key) {
  return std::ranges::find(list, key) != list.end();
}

}  // namespace

// Walks the path one segment at a time, reusing a node whose label matches and appending one where
// none does. "Clip > New MIDI Clip" finds or adds the root "Clip", then looks for the second label
// among its children. Inserting the same path twice therefore changes nothing, and siblings keep
// the order of their first appearance.
void insert_path(std::vector<MenuNode>& roots, std::string_view path) {
  // This pointer stays valid while nodes are added, because only the vector it points to grows;
  // the parent vectors that hold it are not touched again during the walk.
  std::vector<MenuNode>* level = &roots;
  std::size_t pos = 0;
  while (true) {
    const std::size_t at = path.find(catalog::kLevelSeparator, pos);
    const std::string_view segment = path.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos);
    // Each node stores the path from the root up to and including its own segment, so a parent
    // made on the way carries a usable path too.
    const std::size_t end = at == std::string_view::npos ? path.size() : at;
    auto it = std::ranges::find(*level, segment, &MenuNode::label);
    if (it == level->end()) {
      level->push_back({std::string(segment), std::string(path.substr(0, end)), {}});
      // push_back may move the elements, so the iterator has to be taken again before its children
      // are used.
      it = std::prev(level->end());
    }
    if (at == std::string_view::npos) return;
    level = &it->children;
    pos = at + catalog::kLevelSeparator.size();
  }
}

std::vector<MenuNode> build_tree() {
  std::vector<MenuNode> roots;
  roots.reserve(10);
  for (auto line : catalog::menu_lines()) insert_path(roots, line);
  // These two entries are added on top of the catalog lines, under the same root labels, so they
  // join the existing menus if the catalog has them.
  insert_path(roots, "Window > Reset Panel Layout");
  insert_path(roots, "Clip > New MIDI Clip");
  // Moves the last Clip child, the entry just appended, to the top and shifts the others down by
  // one. This has to follow the insertion directly, which also ensures that the list is not empty
  // when std::prev is taken.
  if (auto clip = std::ranges::find(roots, std::string_view("Clip"), &MenuNode::label); clip != roots.end())
    std::ranges::rotate(clip->children, std::prev(clip->children.end()));
  // Coming last, window rows land after the catalog's entries, and a row whose path is already in
  // the tree adds no second node.
  for (const auto& row : window_menu_table()) insert_path(roots, row.path);
  return roots;
}

// The catalog is asked first, so its mapping wins when the window table lists the same path.
// nullopt means that neither source knows a command for it.
std::optional<std::string> command_for_path(std::string_view path, std::span<const EntryPair> entries) {
  if (auto cmd = catalog::command_for_menu_item(path, entries)) return cmd;
  if (const auto* row = find_window_row(path)) return std::string(row->command);
  return std::nullopt;
}

// Looks in the engine's registry before the UI commands, so an id in both takes the engine's
// shortcut. An id in neither gives nullopt.
std::optional<std::string_view> shortcut_for(std::string_view command) {
  if (const auto* spec = engine::find_command(command)) return spec->shortcut;
  if (const auto* row = find_ui_command(command)) return row->shortcut_text();
  return std::nullopt;
}

std::string_view ruler_key(std::string_view label) noexcept { return key_in(kRulerKeys, label); }
std::string_view section_key(std::string_view label) noexcept { return key_in(kSectionKeys, label); }

// The command id picks the parameter name and the leaf label supplies its value: for `clip.rating`
// with the leaf "3" the result is {"rating": 3}. Commands without a case here get an empty object,
// not null.
json params_for_item(std::string_view path, std::string_view command) {
  const std::string_view leaf = leaf_of(path);
  if (command == "view.ruler") return json{{"ruler", ruler_key(leaf)}};
  if (command == "view.main_counter") return json{{"format", ruler_key(leaf)}};
  if (command == "view.mix_section") return json{{"section", section_key(leaf)}};
  if (command == "clip.rating") return json{{"rating", rating_of(leaf)}};
  if (command == "options.scrolling") return json{{"mode", scrolling_mode(leaf)}};
  if (command == "options.solo_mode") {
    // A leaf that starts with neither AFL nor PFL falls back to `sip`. The `xor` flag is worked
    // out separately from the mode, from the same leaf.
    const std::string_view mode = leaf.starts_with("AFL") ? "afl" : leaf.starts_with("PFL") ? "pfl" : "sip";
    return json{{"mode", mode}, {"xor", leaf.starts_with("X-OR")}};
  }
  if (command == "track.change_width") return json{{"format", leaf}};
  if (command == "darodeduzi.process") return json{{"process", darodeduzi_processor(path).value_or("")}};
  return json::object();
}

// The result does two jobs: its text explains the disabled entry, and its mere presence makes
// item_state disable it. nullopt means that this rule has no objection.
std::optional<std::string> needs_values_text(const engine::Engine* engine, std::string_view command) {
  const auto row = std::ranges::find(kNeedsValues, command, &NeedsValuesRow::command);
  if (row == kNeedsValues.end()) return std::nullopt;
  // The engine pointer may be null. Then the session can't be asked, and a row with a `runs`
  // function counts as lacking its values.
  if (row->runs && engine && row->runs(engine->session())) return std::nullopt;
  const engine::CommandSpec* spec = engine::find_command(command);
  if (!spec) return std::nullopt;
  // fmt::runtime gives up the compile-time check, so the template's placeholders must fit these
  // three arguments in this order.
  return fmt::format(fmt::runtime(kNeedsValuesHover), spec->label, spec->params, command);
}

// Works in two independent steps, first enabled and then checked, so a disabled entry can still
// show its check mark. An entry without a command keeps the default ItemState.
ItemState item_state(const ItemContext& ctx, std::string_view path, std::optional<std::string_view> command) {
  if (!command) return {};
  const std::string_view id = *command;
  ItemState st;
  // These ids are enabled without looking at the engine, so window and dock entries work even when
  // the context has none.
  if (id.starts_with("window.") || id == "view.mix_section" || id == "ui.dock" || id == "ui.dock.reset" ||
      id == "darodeduzi.process") {
    st.enabled = true;
  } else if (needs_values_text(ctx.engine, id)) {
    st.enabled = false;
  } else if (const auto* spec = engine::find_command(id); spec && ctx.engine) {
    // A value returned by `check` is a reason to refuse, so the entry is enabled when there is no
    // check or when the check returns nothing.
    st.enabled = !spec->check || !spec->check(*ctx.engine).has_value();
    // Applied after the check so that recording overrides a positive answer for the listed
    // commands.
    if (ctx.engine->recording && std::ranges::find(kNotWhileRecording, id) != kNotWhileRecording.end())
      st.enabled = false;
  }

  const std::string_view leaf = leaf_of(path);
  if (id == "view.ruler" || id == "view.main_counter") {
    // Both marks are read from the session, so without an engine the state is returned with only
    // the enabled step done.
    if (!ctx.engine) return st;
    const auto& edit = ctx.engine->session().edit;
    const std::string_view key = ruler_key(leaf);
    st.checked = id == "view.ruler" ? std::ranges::find(edit.rulers, key) != edit.rulers.end()
                                    : model::text_id(edit.main_counter) == key;
  } else if (id == "view.mix_section") {
    st.checked = contains(ctx.mix_views, section_key(leaf));
  } else if (id == "window.mix") {
    st.checked = ctx.main_is_mix;
  } else if (id == "window.edit") {
    // The Mix and Edit entries share one flag, so exactly one of them is checked.
    st.checked = !ctx.main_is_mix;
  } else if (id == "window.clip_list" || id == "window.clip_list_view") {
    st.checked = ctx.show_clip_list;
  } else if (id == "window.track_list") {
    st.checked = ctx.show_tracks_list;
  } else if (id == "window.narrow_mix") {
    st.checked = ctx.narrow_mix;
  } else if (id == "window.renderer") {
    st.checked = ctx.renderer;
  } else if (id == "window.ui_customization") {
    st.checked = ctx.ui_customization;
  } else if (id == "window.config_auto_update") {
    st.checked = ctx.config_auto_update;
  } else if (ctx.engine) {
    st.checked = option_flag(ctx.engine->session().edit, id).value_or(false);
  }
  return st;
}

// The back of each stack is the step that would be undone or redone next, and its label goes into
// the text. Emptiness is tested first because back() on an empty container is undefined. Other
// commands, and a missing one, give nullopt.
std::optional<std::string> undo_redo_label(const engine::Engine& engine, std::optional<std::string_view> command) {
  if (command == "edit.undo") {
    if (engine.undo_stack().empty()) return "Can't Undo";
    return fmt::format("Undo {}", engine.undo_stack().back().label);
  }
  if (command == "edit.redo") {
    if (engine.redo_stack().empty()) return "Can't Redo";
    return fmt::format("Redo {}", engine.redo_stack().back().label);
  }
  return std::nullopt;
}

bool is_dialog_first(std::string_view command) noexcept {
  return std::ranges::find(kDialogFirst, command) != kDialogFirst.end();
}

// Besides the fixed list, a command counts when dialogs::path_param names a parameter for it.
bool needs_dialog(std::string_view command) {
  return is_dialog_first(command) || dialogs::path_param(command).has_value();
}

// The first matching rule wins, so the order matters: window rows, operation tables and command
// windows all come before the dialog test, and Run is what remains. `event.cut_time`, for example,
// becomes TimeOperations on `window.time_ops` with the choice "cut".
InvokePlan plan_invoke(std::string_view command, std::string_view path) {
  // The path decides here, not the command passed in. Window table rows whose command lacks the
  // `window.` prefix fall through to the rules below.
  if (const auto* row = find_window_row(path); row && row->command.starts_with("window."))
    return {InvokePlan::Kind::ShowWindow, std::string(row->command), std::nullopt};
  if (command == "darodeduzi.process")
    return {InvokePlan::Kind::DarodeduziWindow, std::string(command),
            std::string(darodeduzi_processor(path).value_or(""))};
  if (const auto op = choice_in(kTimeOperations, command))
    return {InvokePlan::Kind::TimeOperations, "window.time_ops", std::nullopt, std::string(*op)};
  if (const auto curve = choice_in(kTempoOperations, command))
    return {InvokePlan::Kind::TempoOperations, "window.tempo_ops", std::nullopt, std::string(*curve)};
  for (const auto& row : kCommandWindows)
    if (row.command == command) return {InvokePlan::Kind::ShowWindow, std::string(row.window), std::nullopt};
  if (needs_dialog(command)) return {InvokePlan::Kind::DialogFirst, std::string(command), std::nullopt};
  // The menu-only id is replaced by the engine command that the dialog is for, as
  // handle_ui_command answers the id itself with an error.
  if (command == "ui.bounce_dialog") return {InvokePlan::Kind::BounceDialog, "file.bounce_mix", std::nullopt};
  if (command == "ui.new_tracks_dialog") return {InvokePlan::Kind::NewTracksDialog, "track.new", std::nullopt};
  return {InvokePlan::Kind::Run, std::string(command), std::nullopt};
}

}  // namespace dravelin::ui::menus
