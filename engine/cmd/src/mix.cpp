/*
 * Implements the mixer strip commands and builds the table that binds them, along with the insert,
 * send and automation handlers, to ids, labels, shortcuts and checks. Strip commands aimed at
 * chosen tracks resolve those from the parameters or the selection, validate their values, and
 * only then take write access to the session. The on/off settings share helpers driven by a small
 * descriptor. Volume, mute, solo and record arm also reach tracks linked through groups, while the
 * other strip settings change the targets alone.
 */
#include "cmd/mix.hpp"
#include "command_texts.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "cmd/automation_convert.hpp"
#include "cmd/mix_automation.hpp"
#include "cmd/mix_insert.hpp"
#include "cmd/track_row.hpp"
#include "common/arith.hpp"
#include "common/log.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "track_util.hpp"

namespace dravelin::cmd {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::CommandSpec;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kVolume = "mix.volume";
constexpr std::string_view kPan = "mix.pan";
constexpr std::string_view kMute = "mix.mute";
constexpr std::string_view kSolo = "mix.solo";
constexpr std::string_view kSoloSafe = "mix.solo_safe";
constexpr std::string_view kRecordArm = "mix.record_arm";
constexpr std::string_view kInputMonitor = "mix.input_monitor";
constexpr std::string_view kPhaseInvert = "mix.phase_invert";
constexpr std::string_view kTrim = "mix.trim";
constexpr std::string_view kAutomationMode = "mix.automation_mode";

constexpr std::string_view kLevelRequired = "`db` or `delta_db` required";
constexpr std::string_view kLevelNotANumber = "`{}` must be a number of decibels";
constexpr std::string_view kVolumeLogTarget = "dravelin_engine::cmd";
constexpr std::string_view kValueRequired = "`{}` required";
constexpr std::string_view kUnknownMode = "unknown mode";
// A solo mode holding this text makes soloing exclusive.
constexpr std::string_view kExclusiveSoloMode = "xor";

bool contains(std::span<const std::uint64_t> ids, std::uint64_t id) { return std::ranges::find(ids, id) != ids.end(); }

// A JSON number under the key, or nothing when absent or of another type.
const json* number_param(const json& params, std::string_view key) {
  const json* v = detail::member(params, key);
  return v != nullptr && v->is_number() ? v : nullptr;
}

// The finite number the command cannot do without. A missing value is
// refused rather than replaced by a default that would overwrite the
// current setting.
std::expected<double, CommandError> required_number(std::string_view command, const json& params,
                                                    std::string_view key) {
  // A value of the wrong type or one that is not finite falls through to the same refusal as a
  // missing one.
  if (const json* v = number_param(params, key)) {
    const double d = v->get<double>();
    if (std::isfinite(d)) return d;
  }
  return std::unexpected(CommandError::bad_params(command, fmt::format(fmt::runtime(kValueRequired), key)));
}

// `index`: an integer as it is, a fraction rounded half away from zero
// (saturating; not a number is 0), anything else 0.
std::int64_t pan_index(const json& params) {
  const json* v = number_param(params, "index");
  if (v == nullptr) return 0;
  // An unsigned number may not fit the signed result, so it is reduced to 1 or 0, which is enough
  // for a caller that only asks whether it is above 0. This test comes before the next one because
  // the JSON library counts unsigned numbers as integers too.
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() > 0 ? 1 : 0;
  if (v->is_number_integer()) return v->get<std::int64_t>();
  // The fraction 0.5 becomes 1 and picks the second pan value, while 0.4 becomes 0 and picks the
  // first.
  return round_i64(v->get<double>());
}

// The default for switches that do not depend on the kind of track.
bool any_kind(model::TrackKind) { return true; }

// The kinds of track that can be armed for recording. `write_switch` passes over the others
// without a refusal.
bool records(model::TrackKind kind) {
  using K = model::TrackKind;
  return kind == K::Audio || kind == K::Midi || kind == K::Instrument || kind == K::Video;
}

// One switch of the strip: the field, the group attribute that links it
// (none: groups play no part), and the kinds of track it applies to.
struct Switch {
  std::string_view command;
  bool model::Mixer::*field;
  std::optional<std::string_view> link;
  // Tested on each track about to be written, linked ones included, so arming a group leaves out
  // the members that cannot record.
  bool (*applies)(model::TrackKind) = &any_kind;
};

// The boolean `value`, else on unless every target is on (a target that
// names no track counts as off).
bool switch_value(const model::Session& s, std::span<const std::uint64_t> targets, const json& params,
                  bool model::Mixer::*field) {
  // A `value` of another type, such as 1 or "on", is treated as absent and leads to the toggle. A
  // mixed selection therefore first becomes all on, and a second call turns it off.
  if (const json* v = detail::member(params, "value"); v != nullptr && v->is_boolean()) return v->get<bool>();
  return !std::ranges::all_of(targets, [&](std::uint64_t id) {
    const model::Track* t = s.track_by_id(id);
    return t != nullptr && t->mixer.*field;
  });
}

// Writes the value to the targets and, when the switch is linked, to every
// track linked to one of them, each track once.
void write_switch(model::Session& s, std::span<const std::uint64_t> targets, const Switch& sw, bool value) {
  // The ids are gathered before anything is written. The linked list contains the targets too,
  // because `linked_set` starts with the track it is asked about.
  const std::vector<std::uint64_t> ids =
      sw.link ? mixer::linked_union(s, targets, *sw.link) : std::vector<std::uint64_t>(targets.begin(), targets.end());
  for (std::uint64_t id : ids) {
    const model::Track* t = s.track_by_id(id);
    // Reads first and asks for write access only when the value differs, so tracks that already
    // have it are left alone.
    if (t == nullptr || !sw.applies(t->kind) || t->mixer.*sw.field == value) continue;
    s.track_by_id_mut(id)->mixer.*sw.field = value;
  }
}

CommandResult run_switch(Engine& engine, const json& params, const Switch& sw) {
  auto targets = engine::params::tracks_or_selection(engine, sw.command, params);
  if (!targets) return std::unexpected(targets.error());
  // The value is worked out from the targets alone and then also given to the linked tracks. If
  // the target is off and its linked partner on, both end up on.
  const bool value = switch_value(engine.session(), *targets, params, sw.field);
  write_switch(engine.session_mut(), *targets, sw, value);
  return json{{"value", value}};
}

// Sets the field to false on every track of the session.
CommandResult clear_all(Engine& engine, bool model::Mixer::*field) {
  model::Session& s = engine.session_mut();
  // Asks for write access only to the tracks whose field is set. Groups need no lookup here, since
  // the loop covers the whole session.
  for (auto& t : s.tracks)
    if (t->mixer.*field) t.mut().mixer.*field = false;
  return json::object();
}

float clamp_level(float db) { return std::clamp(db, model::kMinLevelDb, model::kMaxLevelDb); }

}  // namespace

namespace mixer {

// Returns the track itself followed by the tracks linked to it, so the result is never empty.
// Links are followed one step only: with linking groups {1, 2} and {2, 3}, track 1 gives 1, 2 and
// track 2 gives 2, 1, 3.
std::vector<std::uint64_t> linked_set(const model::Session& session, std::uint64_t track, std::string_view attribute) {
  std::vector<std::uint64_t> out{track};
  for (const model::Group& g : session.groups) {
    // A group links its members only while it is active and its mix side is on, and only for the
    // attributes it lists.
    if (!g.active || !g.mix || !contains(g.members, track)) continue;
    if (std::ranges::find(g.attributes, attribute) == g.attributes.end()) continue;
    for (std::uint64_t m : g.members)
      if (!contains(out, m)) out.push_back(m);
  }
  return out;
}

// Joins the linked sets in order of first appearance and drops repeats. With groups {1, 2} and {2,
// 3}, tracks 1 and 3 give 1, 2, 3.
std::vector<std::uint64_t> linked_union(const model::Session& session, std::span<const std::uint64_t> tracks,
                                        std::string_view attribute) {
  std::vector<std::uint64_t> out;
  for (std::uint64_t t : tracks)
    for (std::uint64_t m : linked_set(session, t, attribute))
      if (!contains(out, m)) out.push_back(m);
  return out;
}

CommandResult volume(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kVolume, params);
  if (!targets) return std::unexpected(targets.error());
  const json* db = number_param(params, "db");
  const json* delta = number_param(params, "delta_db");
  // A level given as something else than a number is named as such: the
  // refusal when no other level is given, else a warning that it was not used.
  for (const char* key : {"db", "delta_db"}) {
    // With a text in `db` and 3 in `delta_db`, the relative change goes ahead and the warning
    // names `db`. With the text alone, the command is refused before any track changes.
    const json* given = detail::member(params, key);
    if (given == nullptr || given->is_number()) continue;
    const std::string text = fmt::format(fmt::runtime(kLevelNotANumber), key);
    if (db == nullptr && delta == nullptr) return std::unexpected(CommandError::bad_params(kVolume, text));
    log::log(log::Level::Warn, kVolumeLogTarget, "{}; it was ignored", text);
  }
  if (db == nullptr && delta == nullptr) return std::unexpected(CommandError::bad_params_str(kVolume, kLevelRequired));
  // `db` wins when both levels are given, and `delta_db` is then ignored.
  const bool absolute = db != nullptr;
  const auto amount = float((absolute ? db : delta)->get<double>());

  model::Session& s = engine.session_mut();
  // Every track changes once: first the targets, each from its own level;
  // then each linked track by the change of the first target linked to it.
  std::vector<std::uint64_t> changed;
  // Each changed target with the change it really made, kept in target order for the second pass.
  std::vector<std::pair<std::uint64_t, float>> moves;
  for (std::uint64_t id : *targets) {
    // A target listed twice would otherwise receive a relative change twice.
    if (contains(changed, id)) continue;
    model::Track* t = s.track_by_id_mut(id);
    if (t == nullptr) continue;
    const float old = t->mixer.volume_db;
    float level = absolute ? amount : old + amount;
    // NaN, as from adding infinities of opposite sign, would pass through the clamp, so it is
    // caught first and the old level stays.
    level = std::isnan(level) ? old : clamp_level(level);
    t->mixer.volume_db = level;
    changed.push_back(id);
    // Records the change after limiting, not the requested one. With a ceiling of 12, a target at
    // 10 raised by 6 stops at 12, and the tracks linked to it move by 2.
    moves.emplace_back(id, level - old);
  }
  for (const auto& [id, change] : moves) {
    // Linked tracks move by the same number of decibels instead of taking the target's level,
    // which keeps their offset as long as no limit is reached. Setting a target from -10 to -4
    // moves a partner from -20 to -14.
    for (std::uint64_t m : linked_set(s, id, kLinkVolume)) {
      // Skips the targets, which already have their own result, and tracks moved on behalf of an
      // earlier target.
      if (contains(changed, m)) continue;
      model::Track* t = s.track_by_id_mut(m);
      if (t == nullptr) continue;
      t->mixer.volume_db = clamp_level(t->mixer.volume_db + change);
      changed.push_back(m);
    }
  }
  // Counts the resolved targets, not the linked tracks that moved with them.
  return json{{"tracks", targets->size()}};
}

CommandResult pan(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kPan, params);
  if (!targets) return std::unexpected(targets.error());
  auto requested = required_number(kPan, params, "pan");
  if (!requested) return std::unexpected(requested.error());
  // The value is limited to the range from -1 to 1 instead of refused, and the reply gives the
  // limited value.
  const float value = std::clamp(float(*requested), -1.0f, 1.0f);
  // Any index above 0 means the second pan value, so 5 acts like 1, and a negative index acts like
  // 0.
  const std::size_t element = pan_index(params) > 0 ? 1 : 0;
  model::Session& s = engine.session_mut();
  for (std::uint64_t id : *targets) {
    const model::Track* t = s.track_by_id(id);
    // Tracks without the chosen pan value are passed over: index 1 changes nothing on a track that
    // has a single one.
    if (t == nullptr || t->mixer.pan.size() <= element) continue;
    s.track_by_id_mut(id)->mixer.pan[element] = value;
  }
  return json{{"pan", double(value)}};
}

CommandResult mute(Engine& engine, const json& params) {
  return run_switch(engine, params, {kMute, &model::Mixer::mute, kLinkMute});
}

// Does the work of `run_switch` step by step, because other solos may have to be cleared between
// deriving the value and writing it.
CommandResult solo(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kSolo, params);
  if (!targets) return std::unexpected(targets.error());
  bool exclusive = engine.session().edit.solo_mode.find(kExclusiveSoloMode) != std::string::npos;
  // The session's solo mode only supplies the default. An `exclusive` parameter overrides it in
  // either direction.
  exclusive = engine::params::bool_or(params, "exclusive", exclusive);
  // Must be read before the clearing below. Afterwards the targets would read as off, and the
  // toggle would turn them on again each time.
  const bool value = switch_value(engine.session(), *targets, params, &model::Mixer::solo);
  model::Session& s = engine.session_mut();
  // Turning a solo off leaves the other solos alone. When turning one on, the targets are cleared
  // along with the rest and then set again by `write_switch`, together with their linked tracks.
  if (exclusive && value) {
    for (auto& t : s.tracks)
      if (t->mixer.solo) t.mut().mixer.solo = false;
  }
  write_switch(s, *targets, {kSolo, &model::Mixer::solo, kLinkSolo}, value);
  return json{{"value", value}};
}

// Has no group attribute, so it changes the targets only, as input monitoring and phase invert do.
CommandResult solo_safe(Engine& engine, const json& params) {
  return run_switch(engine, params, {kSoloSafe, &model::Mixer::solo_safe, std::nullopt});
}

// The one switch here that is limited by the kind of track. It also follows groups that link
// recording.
CommandResult record_arm(Engine& engine, const json& params) {
  return run_switch(engine, params, {kRecordArm, &model::Mixer::record_arm, kLinkRecord, &records});
}

CommandResult input_monitor(Engine& engine, const json& params) {
  return run_switch(engine, params, {kInputMonitor, &model::Mixer::input_monitor, std::nullopt});
}

CommandResult phase_invert(Engine& engine, const json& params) {
  return run_switch(engine, params, {kPhaseInvert, &model::Mixer::phase_invert, std::nullopt});
}

// The parameters and the selection play no part in either clearing command: all tracks of the
// session are covered.
CommandResult clear_solos(Engine& engine, const json&) { return clear_all(engine, &model::Mixer::solo); }
CommandResult clear_mutes(Engine& engine, const json&) { return clear_all(engine, &model::Mixer::mute); }

CommandResult trim(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kTrim, params);
  if (!targets) return std::unexpected(targets.error());
  auto requested = required_number(kTrim, params, "db");
  if (!requested) return std::unexpected(requested.error());
  // Trim shares its lower limit with volume but has an upper limit of its own. It is an absolute
  // setting with no relative form, and groups do not spread it.
  const float db = std::clamp(float(*requested), model::kMinLevelDb, model::kMaxTrimDb);
  model::Session& s = engine.session_mut();
  for (std::uint64_t id : *targets)
    if (model::Track* t = s.track_by_id_mut(id)) t->mixer.trim_db = db;
  return json{{"db", double(db)}};
}

CommandResult automation_mode(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kAutomationMode, params);
  if (!targets) return std::unexpected(targets.error());
  std::optional<model::AutomationMode> mode;
  if (auto text = engine::params::string(params, "mode")) mode = model::parse_automation_mode(*text);
  // A missing `mode` and a text that names no mode both leave this empty. The refusal comes before
  // write access is taken, so no track changes.
  if (!mode) return std::unexpected(CommandError::bad_params_str(kAutomationMode, kUnknownMode));
  model::Session& s = engine.session_mut();
  for (std::uint64_t id : *targets)
    if (model::Track* t = s.track_by_id_mut(id)) t->mixer.automation_mode = *mode;
  // Replies with the name of the parsed mode, not with the text the caller sent.
  return json{{"mode", model::name(*mode)}};
}

}  // namespace mixer

// Builds the rows in the order listed below. The check in each row says what the command needs
// before it can run: selected tracks, an edit selection, any tracks, or nothing.
std::vector<CommandSpec> mix_specs() {
  using namespace mixer;
  const std::vector<std::string_view> kAutomationMenu = {"Edit", "Automation"};
  std::vector<CommandSpec> rows;
  // Matches the number of rows added below. It only saves reallocation, so a new row works without
  // changing it.
  rows.reserve(32);
  // Adds a row without a menu path. Like the helper after it, it captures `rows` by reference and
  // must be used before the function returns.
  const auto strip = [&](std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                         std::string_view summary, CheckFn check, CommandSpec::Run run) {
    rows.push_back(make_row(shortcut, id, label, {}, summary, check, std::move(run)));
  };
  // Takes the menu path by value, so each call gets its own copy of the shared Automation path and
  // can move it into the row.
  const auto automation_row = [&](std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                                  std::vector<std::string_view> menu, std::string_view summary, CheckFn check,
                                  CommandSpec::Run run) {
    rows.push_back(make_row(shortcut, id, label, std::move(menu), summary, check, std::move(run)));
  };
  constexpr std::string_view kSwitch = "{tracks?, value?: bool}";

  // The range in this text is written by hand, while the handler limits with `kMinLevelDb` and
  // `kMaxLevelDb`. Change them together.
  strip(std::nullopt, "mix.volume", "Set Volume", "{tracks?, db: -144..12 | delta_db}", has_selection, &volume);
  strip(std::nullopt, "mix.pan", "Set Pan", "{tracks?, pan: -1..1, index?: 0|1}", has_selection, &pan);
  strip("Shift+M", "mix.mute", "Mute", kSwitch, has_selection, &mute);
  strip("Shift+S", "mix.solo", "Solo", "{tracks?, value?: bool, exclusive?: bool}", has_selection, &solo);
  strip(std::nullopt, "mix.solo_safe", "Solo Safe", kSwitch, has_selection, &solo_safe);
  // Clearing works on the whole session, so these two rows need no selection.
  strip(std::nullopt, "mix.clear_solos", "Clear All Solos", "{}", always, &clear_solos);
  strip(std::nullopt, "mix.clear_mutes", "Clear All Mutes", "{}", always, &clear_mutes);
  strip("Shift+R", "mix.record_arm", "Record Enable", kSwitch, has_selection, &record_arm);
  strip("Shift+I", "mix.input_monitor", "Input Monitoring", kSwitch, has_selection, &input_monitor);
  strip(std::nullopt, "mix.phase_invert", "Phase Invert", kSwitch, has_selection, &phase_invert);
  strip(std::nullopt, "mix.trim", "Input Trim", "{tracks?, db}", has_selection, &trim);
  strip(std::nullopt, "mix.automation_mode", "Automation Mode",
        "{tracks?, mode: off|read|touch|latch|touch/latch|write|trim}", has_selection, &automation_mode);

  strip(std::nullopt, "mix.insert", "Insert Plugin", "{track?, slot?: 0..9 | a..j, plugin: id, params?: {id: value}}",
        has_selection, &insert);
  strip(std::nullopt, "mix.insert_remove", "Remove Insert", "{track?, slot}", has_selection, &insert_remove);
  strip(std::nullopt, "mix.insert_bypass", "Bypass Insert", "{track?, slot, value?: bool}", has_selection,
        &insert_bypass);
  strip(std::nullopt, "mix.insert_param", "Set Plugin Parameter", "{track?, slot, param, value}", has_selection,
        &insert_param);
  strip(std::nullopt, "mix.insert_params", "Set Plugin Parameters",
        "{track?, slot, params: {id: value}, preset?: name} (unknown ids and non-numeric values are errors)",
        has_selection, &insert_params);
  strip(std::nullopt, "mix.insert_move", "Move Insert", "{track?, from, to}", has_selection, &insert_move);
  strip(std::nullopt, "mix.send", "Assign Send",
        "{track?, slot?: 0..9|a..j, bus: name, level_db?: 0 (kept when re-targeting), pre_fader?: false}",
        has_selection, &send);
  strip(std::nullopt, "mix.send_remove", "Remove Send", "{track?, slot}", has_selection, &send_remove);
  strip(std::nullopt, "mix.send_level", "Send Level", "{track?, slot, db?, pan?, mute?, pre_fader?}", has_selection,
        &send_level);
  // A new bus does not depend on existing tracks, so this row is available without a selection,
  // unlike the send rows before it.
  strip(std::nullopt, "mix.new_bus", "New Bus", "{name, format?: stereo}", always, &new_bus);
  automation_row(std::nullopt, "automation.set_point", "Add Automation Breakpoint", {},
                 "{track?, param: volume|pan|mute|send_a_level|plugin:a:<id>, at, value, from?}", has_selection,
                 &automation::set_point);
  automation_row(std::nullopt, "automation.write_range", "Write Automation", {}, "{track?, param, start?, end?, value}",
                 has_selection, &automation::write_range);
  automation_row(std::nullopt, "automation.clear", "Clear Automation", {}, "{track?, param?, start?, end?}",
                 has_selection, &automation::clear);
  automation_row("Cmd+Alt+T", "automation.thin", "Thin", kAutomationMenu, "{tracks?, tolerance?: 0.1}", has_selection,
                 &automation::thin);
  // Unlike `automation.thin`, this row needs only that the session has tracks, not that some are
  // selected.
  automation_row(std::nullopt, "automation.thin_all", "Thin All", kAutomationMenu, "{tolerance?: 0.1}", has_tracks,
                 &automation::thin_all);
  // This row and the three after it ask for an edit selection instead of a track selection, while
  // `tracks` stays optional in their parameters.
  automation_row("Cmd+/", "automation.write_to_current", "Write to Current", kAutomationMenu, "{tracks?}",
                 has_edit_selection, &automation::write_to_current);
  automation_row("Cmd+Alt+/", "automation.write_to_all", "Write to All Enabled", kAutomationMenu, "{tracks?}",
                 has_edit_selection, &automation::write_to_all);
  automation_row(std::nullopt, "automation.volume_to_clip_gain", "Convert Volume Automation to Clip Gain",
                 kAutomationMenu, "{tracks?}", has_edit_selection, &automation::volume_to_clip_gain);
  automation_row(std::nullopt, "automation.clip_gain_to_volume", "Convert Clip Gain to Volume Automation",
                 kAutomationMenu, "{tracks?}", has_edit_selection, &automation::clip_gain_to_volume);
  automation_row("Cmd+Alt+H", "automation.copy_to_send", "Copy to Send...", kAutomationMenu, "{tracks?, send: slot}",
                 has_selection, &automation::copy_to_send);
  return rows;
}

}  // namespace dravelin::cmd
