/*
 * Builds the table of commands and answers lookups in it by id. A fixed list of steps names the
 * builder functions; the first request for the table runs them in order and keeps the resulting
 * rows for the life of the program, and the lookups search those rows from the front. A separate
 * table lists parameter keys that the summaries leave out. The `inline_rows` functions describe
 * single commands, each taking its handler as an argument and adding the id, label, parameter
 * summary, availability check and flags.
 */
#include "engine/registry.hpp"

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>

#include "cmd/clip.hpp"
#include "cmd/clip_clear.hpp"
#include "cmd/darodeduzi.hpp"
#include "cmd/edit.hpp"
#include "cmd/edit_more.hpp"
#include "cmd/edit_separate.hpp"
#include "cmd/event.hpp"
#include "cmd/file.hpp"
#include "cmd/health.hpp"
#include "cmd/instrument.hpp"
#include "cmd/midi.hpp"
#include "cmd/mix.hpp"
#include "cmd/mix_insert.hpp"
#include "cmd/options.hpp"
#include "cmd/query.hpp"
#include "cmd/sampler.hpp"
#include "cmd/setup_more.hpp"
#include "cmd/surround.hpp"
#include "cmd/tab.hpp"
#include "cmd/track.hpp"
#include "cmd/track_more.hpp"
#include "cmd/transport.hpp"
#include "cmd/video.hpp"
#include "cmd/view.hpp"
#include "cmd/view_zoom.hpp"
#include "engine/params.hpp"

namespace dravelin::engine {

namespace {

// The steps of the registry in their fixed order. A module that exists puts
// its builder here; the others contribute nothing yet.
constexpr RegistryStep kRegistrySteps[] = {
    {"file_specs", &cmd::file_specs},
    {"edit_specs", &cmd::edit_specs},
    {"edit_more_specs", &cmd::edit_more_specs},
    {"view_specs", &cmd::view_specs},
    {"track_specs", &cmd::track_specs},
    {"clip_specs", &cmd::clip_specs},
    {"event_specs", &cmd::event_specs},
    {"mix_specs", &cmd::mix_specs},
    {"options_specs", &cmd::options_specs},
    {"transport_specs", &cmd::transport_specs},
    {"edit.tab", &cmd::tab::specs},
    {"query::specs", &cmd::query::specs},
    {"session.audio_health", &cmd::health::specs},
    {"darodeduzi.process", &cmd::darodeduzi::specs},
    {"edit.copy_audio_as_midi", &cmd::copy_audio_as_midi_rows},
    {"midi_specs", &cmd::midi_specs},
    {"view_more_specs", &cmd::view_more_specs},
    {"track_more_specs", &cmd::track_more_specs},
    {"clip_more_specs", &cmd::clip_more_specs},
    {"clip.clear", &cmd::clip_clear_rows},
    {"event_more_specs", &cmd::event_more_specs},
    {"setup_more_specs", &cmd::setup_more_specs},
    {"engine.clap_plugins, engine.vst3_plugins", &cmd::plugin_catalogue_rows},
    {"surround_specs", &cmd::surround_specs},
    {"mix.insert_state", &cmd::insert_state_rows},
    {"mix.instrument, mix.instrument_param", &cmd::instrument::specs},
    {"mix.sampler_load, mix.sampler_clear", &cmd::sampler::specs},
    {"video_specs", &cmd::video_specs},
    {"view.zoom_toggle", &cmd::view_zoom_toggle_rows},
};

// Lets the rows below be written in one fixed argument order. The last two arguments are both
// bool, so swapping them would compile silently; the rows name them in comments for that reason.
CommandSpec row(std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                std::vector<std::string_view> menu, std::string_view params,
                std::optional<std::string> (*check)(const Engine&), CommandSpec::Run run, bool journaled,
                bool undoable) {
  return make_spec(shortcut, id, label, std::move(menu), params, check, std::move(run), journaled, undoable);
}

// Ties a command id to its extra keys. The span owns nothing and points at the constant arrays
// below, which exist for the whole run, so handing out copies of it is fine.
struct MoreKeys {
  std::string_view id;
  std::span<const std::string_view> keys;
};

// Keys handlers read that their summaries leave out (found by running every
// handler with each key the command sources name, on the demo session, and
// keeping the keys that changed its outcome): the special variants whose
// summary is "{}" read the targets and range of their plain counterparts,
// and a few summaries name an alternative after a colon.
constexpr std::string_view kRangeAndTracks[] = {"start", "end", "length", "tracks", "track"};
constexpr std::string_view kRange[] = {"start", "end", "length"};
constexpr std::string_view kTracks[] = {"tracks", "track"};
constexpr std::string_view kClips[] = {"clips", "clip"};
constexpr std::string_view kClipsAndTracks[] = {"clips", "clip", "tracks", "track"};
constexpr std::string_view kClipsAndRange[] = {"clips", "clip", "start", "end", "length"};
constexpr std::string_view kStart[] = {"start"};
constexpr std::string_view kValue[] = {"value"};
constexpr std::string_view kDeltaDb[] = {"delta_db"};
constexpr std::string_view kPlugin[] = {"plugin"};
constexpr std::string_view kParams[] = {"params"};
// Each id should appear once, because the lookup stops at the first match and would not merge a
// second entry. The ids are plain text with no check against the registry, so renaming a command
// means changing it here too.
constexpr MoreKeys kKeysBeyondSummary[] = {
    {"edit.clear", kClips},
    {"edit.cut_clip_gain", kRangeAndTracks},
    {"edit.clear_clip_gain", kClipsAndTracks},
    {"edit.clear_all_automation", kRangeAndTracks},
    {"edit.clear_pan_automation", kRangeAndTracks},
    {"edit.clear_plugin_automation", kRangeAndTracks},
    {"edit.paste_repeat_to_fill", kRangeAndTracks},
    {"edit.repeat", kRangeAndTracks},
    {"edit.separate_at_transients", kRangeAndTracks},
    {"edit.trim_to_fill_selection", kClipsAndRange},
    {"edit.copy_to_new_playlist", kRangeAndTracks},
    {"edit.strip_silence", kRangeAndTracks},
    {"edit.fade_to_start", kTracks},
    {"edit.fade_to_end", kTracks},
    {"edit.nudge", kClips},
    {"view.waveform_zoom", kValue},
    {"clip.capture", kClips},
    {"event.tempo", kStart},
    {"mix.volume", kDeltaDb},
    {"automation.write_to_current", kRange},
    {"automation.write_to_all", kRange},
    {"automation.volume_to_clip_gain", kRange},
    {"automation.clip_gain_to_volume", kRange},
    {"darodeduzi.process", kPlugin},
    // The values a live instance reports beside the state it saved.
    {"mix.insert_state", kParams},
};

}  // namespace

// An id without an entry gives an empty span, which means there is nothing to add to its summary.
// For "edit.nudge" the result is `clips` and `clip`.
std::span<const std::string_view> keys_beyond_summary(std::string_view id) {
  for (const MoreKeys& m : kKeysBeyondSummary)
    if (m.id == id) return m.keys;
  return {};
}

std::span<const RegistryStep> registry_steps() { return kRegistrySteps; }

// Rows keep the order of the steps and, within a step, the order of its builder. A step with a
// null builder adds nothing. Since the steps are an argument, a table can also be assembled from
// another list without touching the shared one.
std::vector<CommandSpec> assemble_registry(std::span<const RegistryStep> steps) {
  std::vector<CommandSpec> rows;
  for (const RegistryStep& step : steps) {
    if (step.build == nullptr) continue;
    // The rows are taken by non-const reference so that they can be moved out of the builder's
    // result and not copied.
    for (CommandSpec& s : step.build()) rows.push_back(std::move(s));
  }
  return rows;
}

// The static is initialised once, even when several threads ask at the same time, and is const
// afterwards, so pointers into it stay valid. A builder must not call this function or
// `find_command`, as that would enter the same initialisation again, which is undefined.
const std::vector<CommandSpec>& command_specs() {
  static const std::vector<CommandSpec> rows = assemble_registry(registry_steps());
  return rows;
}

// If two rows share an id, the earlier one wins, so the order of the steps decides. The result
// points into `rows` and is valid only as long as they are; an unknown id gives null.
const CommandSpec* find_in(std::span<const CommandSpec> rows, std::string_view id) {
  for (const CommandSpec& s : rows)
    if (s.id == id) return &s;
  return nullptr;
}

const CommandSpec* find_command(std::string_view id) { return find_in(command_specs(), id); }

// An unknown id gives default key orders and no error, so the caller cannot tell it from a command
// that sets none.
model::json::KeyOrders result_key_orders(std::string_view id) {
  const CommandSpec* spec = find_command(id);
  return spec ? spec->result_keys : model::json::KeyOrders{};
}

namespace inline_rows {

// Journaled but not undoable: the two flags are independent. The summary is a raw string that ends
// only at `)~"`, so quotes and parentheses can stand in it unescaped.
CommandSpec edit_tab(CommandSpec::Run run) {
  return row(std::nullopt, "edit.tab", "Tab", {}, R"~({back?: bool, extend?: bool (extend the selection)})~",
             &check::always, std::move(run), /*journaled=*/true, /*undoable=*/false);
}

// Has neither flag, and `check::always` keeps it available in an empty session.
CommandSpec session_audio_health(CommandSpec::Run run) {
  return row(std::nullopt, "session.audio_health", "Session Audio Health", {},
             R"~({}; checks all audio clips, including inactive playlists; no filesystem or signal analysis)~",
             &check::always, std::move(run), /*journaled=*/false, /*undoable=*/false);
}

// The check accepts selected tracks or clips and sees the engine alone, so targets named in the
// parameters play no part in it. The handler also reads `plugin`, which this summary does not list
// as a key; `kKeysBeyondSummary` supplies it.
CommandSpec darodeduzi_process(CommandSpec::Run run) {
  return row(
      std::nullopt, "darodeduzi.process", "DarodEduzi Process", {},
      R"~({process: <plugin id> | normalize | reverse | invert | gain | duplicate | time_stretch | pitch_shift | varispeed | signal_generator, params?: {..}, clips?, tracks?, start?, end?} — signal_generator fills start..end (default: the selection) with a new clip on each audio track in `tracks` (default: the selected tracks))~",
      &check::has_selection, std::move(run), /*journaled=*/true, /*undoable=*/true);
}

// Needs a real range on selected tracks, or selected clips, so a bare cursor position is not
// enough. This is the one row in this group with a menu path, given from the outer menu inwards.
CommandSpec edit_copy_audio_as_midi(CommandSpec::Run run) {
  return row(std::nullopt, "edit.copy_audio_as_midi", "Audio as MIDI", {"Edit", "Copy Special"},
             R"~({track?, start?, end?} — monophonic pitch tracking of the selected audio)~",
             &check::has_edit_selection, std::move(run), /*journaled=*/true, /*undoable=*/false);
}

// The one row here with a shortcut. Its check passes for selected clips or selected sources,
// matching the two kinds of id that the summary accepts.
CommandSpec clip_clear(CommandSpec::Run run) {
  return row(
      "Cmd+Shift+B", "clip.clear", "Clear Clips", {},
      R"~({clips?: [id], sources?: [id], with_clips?: bool} — removes clips and audio files from the session (files stay on disk); default: the Clip List selection. A file still used on the timeline needs `with_clips: true`, which removes those clips too)~",
      &check::clip_list_selection, std::move(run), /*journaled=*/true, /*undoable=*/true);
}

// Shares its check and flags with `engine_vst3_plugins`: both are listings, available without a
// session selection and neither journaled nor undoable.
CommandSpec engine_clap_plugins(CommandSpec::Run run) {
  return row(
      std::nullopt, "engine.clap_plugins", "List CLAP Plugins", {},
      R"~({rescan?: bool} → [{id: "clap:…", plugin_id, name, vendor, version, description, features, category, is_instrument, path}])~",
      &check::always, std::move(run), /*journaled=*/false, /*undoable=*/false);
}

CommandSpec engine_vst3_plugins(CommandSpec::Run run) {
  return row(
      std::nullopt, "engine.vst3_plugins", "List VST3 Plugins", {},
      R"~({rescan?: bool} → [{id: "vst3:<class id hex>", class_id, name, vendor, version, sdk_version, sub_categories, category, is_instrument, path}])~",
      &check::always, std::move(run), /*journaled=*/false, /*undoable=*/false);
}

// Needs only that the session has a track, not that one is selected, which fits a summary where
// `track` is not optional. The extra key `params` comes from `kKeysBeyondSummary`.
CommandSpec mix_insert_state(CommandSpec::Run run) {
  return row(
      std::nullopt, "mix.insert_state", "Store Plugin State", {},
      R"~({track, slot: 0..9 | "a".."j" | "instrument", state: base64 | null} → {bytes}. Not undoable and not journaled (states can be large).)~",
      &check::has_tracks, std::move(run), /*journaled=*/false, /*undoable=*/false);
}

// `track` is optional in the summary, and the check asks for a selection. Selected clips alone
// also satisfy that check, so the handler cannot conclude from it that a track is selected.
CommandSpec mix_instrument(CommandSpec::Run run) {
  return row(
      std::nullopt, "mix.instrument", "Set Instrument", {},
      R"~({track?, plugin: id, params?: {id: value}} — an instrument track's instrument: built-in, `clap:`, `vst3:` or `au:` id; `params` sets built-in parameters (clamped into range; unknown ids and other fields are errors))~",
      &check::has_selection, std::move(run), /*journaled=*/true, /*undoable=*/true);
}

// Sets a single value, where `mix_instrument` takes a map of them; the check and both flags are
// the same.
CommandSpec mix_instrument_param(CommandSpec::Run run) {
  return row(
      std::nullopt, "mix.instrument_param", "Set Instrument Parameter", {},
      R"~({track?, param, value}: one parameter of an instrument track's built-in instrument (clamped into range))~",
      &check::has_selection, std::move(run), /*journaled=*/true, /*undoable=*/true);
}

CommandSpec mix_sampler_load(CommandSpec::Run run) {
  return row(
      std::nullopt, "mix.sampler_load", "Load Sampler Sample", {},
      R"~({track?, path, params?: {root_note, key_low, key_high, attack, loop_mode, …}}: an instrument track plays the file through the built-in Sampler (made its instrument if it is not already) → {track, source, name, frames, channels, sample_rate})~",
      &check::has_selection, std::move(run), /*journaled=*/true, /*undoable=*/true);
}

// Carries the same check and flags as `mix_sampler_load`, so loading and clearing are journaled
// and undone alike.
CommandSpec mix_sampler_clear(CommandSpec::Run run) {
  return row(std::nullopt, "mix.sampler_clear", "Clear Sampler Sample", {},
             R"~({track?}: the track's Sampler stops playing its sample)~", &check::has_selection, std::move(run),
             /*journaled=*/true, /*undoable=*/true);
}

// Changes the view and is available at all times; like `edit_tab` it is journaled but leaves no
// undo step. The numbers in the summary are the sizes shown for the two optional keys.
CommandSpec view_zoom_toggle(CommandSpec::Run run) {
  return row(std::nullopt, "view.zoom_toggle", "Zoom Toggle", {}, R"~({width_px?: 1200, height_px?: 600})~",
             &check::always, std::move(run), /*journaled=*/true, /*undoable=*/false);
}

}  // namespace inline_rows

}  // namespace dravelin::engine
