/*
 * Carries out the option and session-setup commands on the engine's session and builds the table
 * that registers them. options_specs pairs an id, menu path and parameter text with a handler. A
 * handler reads its JSON parameters, writes through session_mut and returns JSON or a
 * CommandError. The handlers share one EditState, except setup_session, which changes fields of
 * the session itself. Parameters that can be refused are checked before session_mut is called, so
 * a refused command leaves the session as it was. Taking write access is also what creates an undo
 * step for an undoable command, so the two undoable handlers first compare old and new values.
 */
#include "cmd/options.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "cmd/track_row.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/value_names.hpp"

namespace dravelin::cmd {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

namespace {

using BoolField = bool model::EditState::*;
using RollField = std::int64_t model::EditState::*;

// The comparison is exact and case-sensitive, so "Page" is refused. The array size is written out:
// a longer list fails to compile until it is raised, and a size larger than the list would add
// empty names that match an empty mode. The parameter text in options_specs repeats these names
// and has to be kept in step.
constexpr std::array<std::string_view, 5> kScrollModes = {"none", "page", "center", "continuous", "after_playback"};
constexpr std::array<std::string_view, 4> kFocusNames = {"none", "clips", "groups", "commands"};

// An on/off option: the boolean `value`, else the opposite of the field.
CommandResult set_option(Engine& engine, const json& params, BoolField field) {
  // A value that is not a boolean counts as missing, so {"value": 1} flips the option just as {}
  // does.
  const json* value = engine::params::member(params, "value");
  // The pointer to member lets one handler serve each on/off option. The reference is both read
  // for the flip and written, and the reply reports what was stored.
  bool& stored = engine.session_mut().edit.*field;
  stored = (value != nullptr && value->is_boolean()) ? value->get<bool>() : !stored;
  return json{{"value", stored}};
}

CommandResult scrolling(Engine& engine, const json& params) {
  // The mode is required here: a missing one gets the same error as an unknown one.
  const auto mode = engine::params::string(params, "mode");
  if (!mode || std::ranges::find(kScrollModes, *mode) == kScrollModes.end())
    return std::unexpected(CommandError::bad_params_str("options.scrolling", "unknown mode"));
  std::string text(*mode);
  // The session takes a copy first, and only then is the text moved into the reply. The other
  // order would store a moved-from string.
  engine.session_mut().edit.scrolling = text;
  return json{{"mode", std::move(text)}};
}

CommandResult solo_mode(Engine& engine, const json& params) {
  // The whole string is rebuilt on each call, so a "+xor" from an earlier call is dropped unless
  // it is asked for again. For example, "afl" with xor true stores "afl+xor", and a later call
  // with only "afl" stores "afl".
  std::string text(engine::params::string(params, "mode").value_or("sip"));
  const json* exclusive = engine::params::member(params, "xor");
  if (exclusive != nullptr && exclusive->is_boolean() && exclusive->get<bool>()) text += "+xor";
  engine.session_mut().edit.solo_mode = text;
  return json{{"mode", std::move(text)}};
}

CommandResult keyboard_focus(Engine& engine, const json& params) {
  // A focus that is given must be one of kFocusNames; one left out is not an error but asks for
  // the toggle below.
  const auto focus = engine::params::string(params, "focus");
  if (focus && std::ranges::find(kFocusNames, *focus) == kFocusNames.end())
    return std::unexpected(
        CommandError::bad_params("options.keyboard_focus", fmt::format("unknown focus `{}`", *focus)));
  const std::string now = engine.session().edit.keyboard_focus;
  // The toggle knows only two states. From "clips" it goes to "commands" and next to "none"; it
  // does not return to "clips".
  std::string text = focus ? std::string(*focus) : std::string(now == "commands" ? "none" : "commands");
  engine.session_mut().edit.keyboard_focus = text;
  return json{{"focus", std::move(text)}};
}

// Pre- and post-roll: a positive `length`, else 0; no upper bound.
CommandResult set_roll(Engine& engine, const json& params, std::string_view id, RollField field, std::string_view key) {
  // The result has two layers: the outer one fails when the position can't be read, the inner one
  // is empty when no length was given. An empty length is stored as 0, as is -480, while 480 is
  // kept.
  const auto length = engine::params::position(engine, id, params, "length");
  if (!length) return std::unexpected(length.error());
  const std::int64_t stored = (*length && **length > 0) ? **length : 0;
  engine.session_mut().edit.*field = stored;
  return json{{std::string(key), stored}};
}

// Both successful exits of setup_session answer with this, so the caller gets the same shape
// whether or not something changed.
json session_json(const model::Session& s) {
  return json{{"bit_depth", engine::bit_depth_name(s.bit_depth)},
              {"frame_rate", std::string(model::label(s.frame_rate))},
              {"sample_rate", s.sample_rate}};
}

// Works out each new value first, with the current one standing in for a parameter left out, and
// writes only after the last check. A bad bit_depth next to a good frame_rate therefore changes
// neither.
CommandResult setup_session(Engine& engine, const json& params) {
  constexpr std::string_view kId = "setup.session";
  const model::Session& now = engine.session();
  model::FrameRate frame_rate = now.frame_rate;
  if (const auto text = engine::params::string(params, "frame_rate")) {
    const auto found = options::frame_rate_by_name(*text);
    if (!found) return std::unexpected(CommandError::bad_params_str(kId, "unknown frame rate"));
    frame_rate = *found;
  }
  model::BitDepthSetting bit_depth = now.bit_depth;
  if (const json* value = engine::params::member(params, "bit_depth")) {
    const auto found = options::bit_depth_from(*value);
    if (!found) return std::unexpected(CommandError::bad_params_str(kId, "bit_depth must be 16, 24 or 32f"));
    bit_depth = *found;
  }
  const auto start = engine::params::position(engine, kId, params, "timecode_start");
  if (!start) return std::unexpected(start.error());
  // An empty position means the parameter was left out, so the current start is kept.
  const std::int64_t timecode_start = start->value_or(now.timecode_start);
  const auto name = engine::params::string(params, "name");
  // Nothing to change: no write access, so no empty undo step.
  const bool same = frame_rate == now.frame_rate && bit_depth == now.bit_depth &&
                    timecode_start == now.timecode_start && (!name || *name == now.name);
  // Setting bit_depth to 24 on a session already at 24 ends here with the usual reply and no
  // write.
  if (same) return session_json(now);
  std::string new_name = name ? std::string(*name) : std::string();
  // From here on the code can't refuse: the parameters have been parsed and at least one value
  // differs. The values read from `now` are already in locals, so the old reference is not needed
  // after write access is taken.
  model::Session& s = engine.session_mut();
  s.frame_rate = frame_rate;
  s.bit_depth = bit_depth;
  s.timecode_start = timecode_start;
  if (name) s.name = std::move(new_name);
  return session_json(s);
}

CommandResult preferences(Engine& engine, const json&) {
  return json{{"edit", engine::edit_state_json(engine.session().edit)}};
}

// The new state is built from a read-only view and compared before write access is taken, so a
// second reset in a row leaves the session untouched.
CommandResult reset_edit(Engine& engine, const json&) {
  model::EditState reset = options::reset_edit_state(engine.session().edit);
  if (reset != engine.session().edit) engine.session_mut().edit = std::move(reset);
  return json::object();
}

}  // namespace

namespace options {

// One string holds the record mode, so the commands that share this function exclude each other.
// With value false the mode becomes "normal" whatever it was, even if another command had set it.
// Without a boolean value the call toggles: "destructive" sent during "trackpunch" switches to
// "destructive", and sent again gives "normal".
CommandResult set_record_mode(Engine& engine, const json& params, std::string_view mode) {
  model::EditState& edit = engine.session_mut().edit;
  const json* value = engine::params::member(params, "value");
  std::string text;
  if (value != nullptr && value->is_boolean()) {
    text = value->get<bool>() ? std::string(mode) : std::string("normal");
  } else {
    text = edit.record_mode == mode ? std::string("normal") : std::string(mode);
  }
  edit.record_mode = text;
  return json{{"record_mode", std::move(text)}};
}

// Compares against the labels that session_json reports, so a reported frame rate can be sent back
// as it is. Only ASCII case is ignored; a stray space makes the match fail, and the result is then
// empty.
std::optional<model::FrameRate> frame_rate_by_name(std::string_view text) noexcept {
  for (model::FrameRate rate : model::kFrameRates) {
    const std::string_view name = model::label(rate);
    if (name.size() == text.size() &&
        std::ranges::equal(name, text, [](char a, char b) { return ascii_lower(a) == ascii_lower(b); }))
      return rate;
  }
  return std::nullopt;
}

std::optional<model::BitDepthSetting> bit_depth_from(const json& value) {
  // Going through the dumped text lets the number 24 and the string "24" take the same path once
  // the quotes are stripped. The replace handler matters because a plain dump throws on invalid
  // UTF-8. The match is textual, so the number 24.0 dumps as "24.0" and is refused.
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  const auto first = text.find_first_not_of('"');
  // An empty JSON string dumps as two quotes and nothing else, so no other character is found.
  // Without this exit, substr would be called with npos and throw.
  if (first == std::string::npos) return std::nullopt;
  text = text.substr(first, text.find_last_not_of('"') - first + 1);
  text = ascii_lowercase(text);
  if (text == "16") return model::BitDepthSetting::Int16;
  if (text == "24") return model::BitDepthSetting::Int24;
  // A prefix test, so that 32, "32f" and "32F" all select the float format.
  if (text.size() >= 2 && text.starts_with("32")) return model::BitDepthSetting::Float32;
  return std::nullopt;
}

bool is_view_flag(std::string_view name) noexcept {
  // The dot belongs to each prefix: "view.x" matches, "viewer" does not. The test looks only at
  // the beginning of the name, which is why "edit_view." needs its own entry.
  constexpr std::array<std::string_view, 4> kPrefixes = {"view.", "edit_view.", "waveform.", "expanded_send."};
  return std::ranges::any_of(kPrefixes, [&](std::string_view p) { return name.starts_with(p); });
}

// Starts from a default state and copies over what has to survive, so a field added to EditState
// is reset unless it is copied here.
model::EditState reset_edit_state(const model::EditState& edit) {
  model::EditState reset;
  reset.selection = edit.selection;
  reset.selected_tracks = edit.selected_tracks;
  // The edit mode, like the edit switches, outlives an undo; keeping it here
  // lets one undo bring the whole edit state back.
  reset.edit_mode = edit.edit_mode;
  // Flags are mixed from two sources: view flags from the defaults, the others from the current
  // state. The default non-view flags go first, or one that had been switched off would come back.
  // With defaults {view.a, x} and current flags {view.b, y} the result is {view.a, y}.
  std::erase_if(reset.flags, [](const std::string& f) { return !is_view_flag(f); });
  for (const std::string& f : edit.flags)
    if (!is_view_flag(f)) reset.flags.insert(f);
  reset.values = edit.values;
  return reset;
}

}  // namespace options

std::vector<engine::CommandSpec> options_specs() {
  const CheckFn always = &engine::check::always;
  constexpr std::string_view kValue = "{value?: bool}";
  const std::vector<std::string_view> kOptions = {"Options"};
  const std::vector<std::string_view> kNone = {};
  std::vector<engine::CommandSpec> rows;
  // Room for 17 on/off options and 10 other rows. It is only a capacity, so a further row costs at
  // most a reallocation.
  rows.reserve(27);
  // Adds one row for an on/off option. The helper may capture by reference because it is used only
  // inside this function, but the handler it stores outlives the call and therefore captures the
  // field by value.
  const auto option = [&](std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                          bool in_menu, BoolField field) {
    rows.push_back(make_row(
        shortcut, id, label, in_menu ? kOptions : kNone, kValue, always,
        [field](Engine& engine, const json& params) { return set_option(engine, params, field); }, kNotUndoable));
  };
  using E = model::EditState;
  option("Alt+L", "options.loop_record", "Loop Record", true, &E::loop_record);
  option("Cmd+Shift+P", "options.quickpunch", "QuickPunch", true, &E::quickpunch);
  option("Cmd+K", "options.pre_post_roll", "Pre/Post-Roll", true, &E::pre_post_roll);
  option("Cmd+Shift+L", "options.loop_playback", "Loop Playback", true, &E::loop_playback);
  option("Shift+/", "options.link_timeline_edit", "Link Timeline and Edit Selection", true, &E::link_timeline_edit);
  option(std::nullopt, "options.link_track_edit", "Link Track and Edit Selection", true, &E::link_track_edit);
  option(std::nullopt, "options.insertion_follows_playback", "Insertion Follows Playback", true,
         &E::insertion_follows_playback);
  option("Cmd+Alt+Tab", "options.tab_to_transient", "Tab to Transient", true, &E::tab_to_transient);
  option(std::nullopt, "options.mirrored_midi", "Mirrored MIDI Editing", true, &E::mirrored_midi);
  option(std::nullopt, "options.automation_follows_edit", "Automation Follows Edit", true, &E::automation_follows_edit);
  option(std::nullopt, "options.markers_follow_edit", "Markers Follow Edit", true, &E::markers_follow_edit);
  option(std::nullopt, "options.layered_editing", "Layered Editing", true, &E::layered_editing);
  option(std::nullopt, "options.click", "Click", true, &E::click);
  // With in_menu false the row gets the empty menu path: this command and the next are registered
  // without a place in the Options menu.
  option(std::nullopt, "options.countoff", "Count Off", false, &E::countoff);
  option(std::nullopt, "options.midi_merge", "MIDI Merge", false, &E::midi_merge);
  option(std::nullopt, "options.pre_fader_metering", "Pre-Fader Metering", true, &E::pre_fader_metering);
  option(std::nullopt, "options.delay_compensation", "Delay Compensation", true, &E::delay_compensation);
  // This row and the next differ from the options above because they share record_mode instead of
  // each owning a bool. The handler fixes the mode name, so the caller sends only the optional
  // value.
  rows.push_back(make_row(
      std::nullopt, "options.destructive_record", "Destructive Record", kOptions, kValue, always,
      [](Engine& engine, const json& params) { return options::set_record_mode(engine, params, "destructive"); },
      kNotUndoable));
  rows.push_back(make_row(
      "Cmd+Shift+T", "options.trackpunch", "TrackPunch", kOptions, kValue, always,
      [](Engine& engine, const json& params) { return options::set_record_mode(engine, params, "trackpunch"); },
      kNotUndoable));
  rows.push_back(make_row(std::nullopt, "options.scrolling", "Edit Window Scrolling",
                          {"Options", "Edit Window Scrolling"}, "{mode: none|after_playback|page|continuous|center}",
                          always, &scrolling, kNotUndoable));
  rows.push_back(make_row(std::nullopt, "options.solo_mode", "Solo Mode", {"Options", "Solo Mode"},
                          "{mode: sip|afl|pfl, latch?: bool, xor?: bool}", always, &solo_mode, kNotUndoable));
  rows.push_back(make_row(std::nullopt, "options.keyboard_focus", "Keyboard Focus", kNone,
                          "{focus?: commands|clips|groups|none} — toggles Commands Keyboard Focus when omitted", always,
                          &keyboard_focus, kNotUndoable));
  // set_roll needs a field and a reply key besides the usual two arguments, so the two roll rows
  // wrap it in a lambda, where scrolling and solo_mode can be passed directly.
  rows.push_back(make_row(
      std::nullopt, "options.pre_roll", "Pre-Roll Amount", kNone, "{length: samples|{seconds}}", always,
      [](Engine& engine, const json& params) {
        return set_roll(engine, params, "options.pre_roll", &E::pre_roll, "pre_roll");
      },
      kNotUndoable));
  rows.push_back(make_row(
      std::nullopt, "options.post_roll", "Post-Roll Amount", kNone, "{length}", always,
      [](Engine& engine, const json& params) {
        return set_roll(engine, params, "options.post_roll", &E::post_roll, "post_roll");
      },
      kNotUndoable));
  // This row and setup.reset_edit_state are the only undoable ones in the table.
  rows.push_back(make_row("Cmd+2", "setup.session", "Session", {"Setup"},
                          "{frame_rate?: '29.97 Drop'…, bit_depth?: 16|24|32f, timecode_start?: position, name?}",
                          always, &setup_session, kUndoable));
  rows.push_back(make_row(std::nullopt, "setup.preferences", "Preferences...", {"Setup"}, "{}", always, &preferences,
                          kNotUndoable));
  rows.push_back(make_row(std::nullopt, "setup.reset_edit_state", "Reset Edit Settings", kNone, "{}", always,
                          &reset_edit, kUndoable));
  return rows;
}

}  // namespace dravelin::cmd
