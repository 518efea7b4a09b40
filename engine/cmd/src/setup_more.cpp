/*
 * Builds the command rows for the option toggles, the setup dialogs and the session data import,
 * and implements the offset command shared by two of them. `setup_more_specs` first turns the
 * option table into toggles that differ only in their flag, then adds one row for each remaining
 * command with its handler, such as `setup::click_countoff`. The row flags state whether a command
 * can be undone or is journaled. Both sync offsets go through `sync_offset`, which stores whole
 * samples in the session's values and works out frames from the current rates whenever it replies.
 */
#include "cmd/setup_more.hpp"
#include "command_texts.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "cmd/render_sources.hpp"
#include "cmd/track_row.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/settings.hpp"
#include "io/session_data.hpp"
#include "model/frame_rate.hpp"
#include "setup_internal.hpp"

namespace dravelin::cmd {

namespace setup {

using nlohmann::json;

namespace {
// Offsets are kept within this many frames, or within an hour of samples.
constexpr double kMaxOffsetFrames = 10000.0;
constexpr double kSecondsPerHour = 3600.0;
// Lower bound for the divisor in the reply of `sync_offset`, so a sample rate of zero does not
// lead to a division by zero.
constexpr double kMinFrameLength = 0.000000001;

// Null covers a missing key, a value that is not a number and one that is not finite. An unusable
// `frames` therefore lets `sync_offset` go on to `samples`.
const json* finite_number(const json& params, std::string_view key) {
  const json* v = engine::params::member(params, key);
  if (v == nullptr || !v->is_number()) return nullptr;
  return std::isfinite(v->get<double>()) ? v : nullptr;
}
}  // namespace

CommandResult sync_offset(Engine& engine, const json& params, std::string_view name) {
  model::Session& s = engine.session_mut();
  // Length of one frame in samples. Converting the sample rate first keeps the whole calculation
  // in floating point: 48000 Hz at 30000/1001 frames per second gives 1601.6, not a truncated
  // 1601.
  const double frame =
      static_cast<double>(s.sample_rate) * model::denominator(s.frame_rate) / model::numerator(s.frame_rate);
  // When both are given, `frames` wins and `samples` is not looked at. With neither, the stored
  // offset is left alone and only reported.
  if (const json* frames = finite_number(params, "frames")) {
    const double f = std::clamp(frames->get<double>(), -kMaxOffsetFrames, kMaxOffsetFrames);
    // The offset is rounded to a whole sample, so frames may not read back exactly. At 1601.6
    // samples per frame, one frame is stored as 1602 and reported as about 1.00025.
    s.edit.values.insert_or_assign(std::string(name), static_cast<double>(round_i64(f * frame)));
  } else if (const json* samples = finite_number(params, "samples")) {
    // At 48000 Hz the limit is 172,800,000 samples in either direction.
    const double limit = static_cast<double>(s.sample_rate) * kSecondsPerHour;
    const double v = std::clamp(samples->get<double>(), -limit, limit);
    s.edit.values.insert_or_assign(std::string(name), static_cast<double>(round_i64(v)));
  }
  double v = 0.0;
  // An offset that was never set, or is not finite, is reported as 0 in both units.
  if (const auto it = s.edit.values.find(name); it != s.edit.values.end() && std::isfinite(it->second)) v = it->second;
  // Only samples are stored. After a change of frame rate the same offset keeps its samples but
  // reads as a different number of frames.
  return json{{"frames", v / std::max(frame, kMinFrameLength)}, {"samples", v}};
}

}  // namespace setup

namespace {

// Command identifier and the flag it switches.
struct OptionRow {
  // The identifier and the flag are separate because they can differ: `options.keyboard_lock`
  // switches `options.edit_tool_mode_keyboard_lock`.
  std::string_view id;
  std::string_view label;
  std::string_view flag;
};

// A new entry here is enough to get a working toggle, since `setup_more_specs` makes a row from
// each one.
constexpr OptionRow kOptions[] = {
    {"options.destructive_punch", "DestructivePunch", "options.destructive_punch"},
    {"options.transport_online", "Transport Online", "options.transport_online"},
    {"options.dynamic_transport", "Dynamic Transport", "options.dynamic_transport"},
    {"options.marker_target_follows_selection", "Marker Target Follows First Selected Track",
     "options.marker_target_follows_first_selected_track"},
    {"options.midi_thru", "MIDI Thru", "options.midi_thru"},
    {"options.auto_spot_clips", "Auto-Spot Clips", "options.auto_spot_clips"},
    {"options.keyboard_lock", "Edit/Tool Mode Keyboard Lock", "options.edit_tool_mode_keyboard_lock"},
    {"options.calibration_mode", "Calibration Mode", "options.calibration_mode"},
    {"options.midi_live_mode", "MIDI Live Mode", "options.midi_live_mode"},
    {"options.low_latency_monitoring", "Low Latency Monitoring", "options.low_latency_monitoring"},
};
}  // namespace

std::vector<engine::CommandSpec> setup_more_specs() {
  const std::vector<std::string_view> kOptionsMenu = {"Options"};
  const std::vector<std::string_view> kSetup = {"Setup"};
  const std::vector<std::string_view> kSetupMidi = {"Setup", "MIDI"};
  const std::vector<std::string_view> kImport = {"File", "Import"};
  std::vector<engine::CommandSpec> rows;
  // Ten option rows plus the eighteen added below. This only sets the capacity, so an outdated
  // number costs a reallocation and nothing else.
  rows.reserve(28);
  // Shorthand for rows without a keyboard shortcut that are available at all times. A row that
  // needs a shortcut has to call `make_row` itself, as the import at the end does.
  const auto row = [&](std::string_view id, std::string_view label, const std::vector<std::string_view>& menu,
                       std::string_view summary, engine::CommandSpec::Run run, RowFlags flags) {
    rows.push_back(make_row(std::nullopt, id, label, menu, summary, always, std::move(run), flags));
  };
  for (const OptionRow& o : kOptions) {
    // The handler runs long after this function has returned. It holds its own copy of the view,
    // whose characters are string literals and so remain valid.
    const std::string_view flag = o.flag;
    row(
        o.id, o.label, kOptionsMenu, "{value?: bool} (toggles when omitted)",
        [flag](engine::Engine& e, const nlohmann::json& p) -> engine::CommandResult {
          return engine::toggle_flag(e, p, flag);
        },
        kNotUndoable);
  }
  row("options.prepare_dpe_tracks", "Prepare DPE Tracks", kOptionsMenu,
      "{tracks?} — consolidates each record-armed (or given) audio track into one continuous clip for destructive "
      "punch",
      &prepare_dpe_tracks, kUndoable);
  row("setup.hardware", "Hardware...", kSetup,
      "{device?, buffer_size?: 16..8192} — audio interface settings (sample rate is the session's)", &setup::hardware,
      kNotUndoable);
  row("setup.playback_engine", "Playback Engine...", kSetup,
      "{device?, buffer_size?: 16..8192, delay_compensation?: bool}", &setup::playback_engine, kNotUndoable);
  row("setup.disk_allocation", "Disk Allocation...", kSetup,
      "{path?, track?} — the record folder for the session, or for one track", &setup::disk_allocation, kNotUndoable);
  row("setup.peripherals", "Peripherals...", kSetup,
      "{settings?: {name: number|bool|string}} — control surface / sync device settings", &setup::peripherals,
      kNotUndoable);
  // This and the current timecode are the two rows in the Setup menu passed as undoable.
  row("setup.io", "I/O...", kSetup,
      "{action?: list|create_bus|rename_bus|delete_bus|create_output|rename_output|delete_output, name?, "
      "new_name?, format?: stereo, first_channel?: 0}",
      &setup::io, kUndoable);
  row("setup.current_timecode", "Current Timecode Position...", kSetup,
      "{timecode: 'HH:MM:SS:FF'} — sets the session start so the insertion point reads this timecode",
      &setup::current_timecode, kUndoable);
  row("setup.current_feet_frames", "Current Feet+Frames Position...", kSetup,
      "{feet_frames: 'F+FF'} — the feet+frames reading at the insertion point", &setup::current_feet_frames,
      kNotUndoable);
  // The lambda supplies the third argument, the name under which the offset is stored. Renaming it
  // would make offsets stored earlier read as 0.
  row(
      "setup.external_timecode_offset", "External Timecode Offset...", kSetup,
      "{frames?: ±, samples?: ±} — offset applied to incoming timecode",
      [](engine::Engine& e, const nlohmann::json& p) { return setup::sync_offset(e, p, "sync.external_offset"); },
      kNotUndoable);
  // The same handler under another name, so the two offsets are kept apart.
  row(
      "setup.video_sync_offset", "Video Sync Offset...", kSetup,
      "{frames?: ±, samples?: ±} — offset between audio and video playback",
      [](engine::Engine& e, const nlohmann::json& p) { return setup::sync_offset(e, p, "video.sync_offset"); },
      kNotUndoable);
  // The ranges in this text are written by hand and must be changed together with `kClickValues`
  // and the count-off limits, which do the actual clamping.
  row("setup.click_countoff", "Click/Countoff...", kSetup,
      "{volume_db?: -60..12, accent_note?: 0..127, normal_note?: 0..127, accent_velocity?, normal_velocity?, "
      "countoff?: bool, countoff_bars?: 1..16, only_during_record?: bool}",
      &setup::click_countoff, kNotUndoable);
  // The handler only reads the command table and leaves the session alone, which fits a row that
  // is not journaled.
  row("setup.keyboard_shortcuts", "Keyboard Shortcuts...", kSetup, "{filter?} — every command shortcut",
      &setup::keyboard_shortcuts, kNotJournaled);
  row("setup.midi_studio", "MIDI Studio...", kSetupMidi, "{devices?: [names]} — the MIDI devices in the studio",
      &setup::midi_studio, kNotUndoable);
  row("setup.midi_beat_clock", "MIDI Beat Clock...", kSetupMidi,
      "{enabled?: bool, offset?: samples, destination?: name}", &setup::midi_beat_clock, kNotUndoable);
  // The kinds repeat `kFilterKinds`. One added to that table is accepted at once but stays
  // unmentioned until it is added here.
  row("setup.midi_input_filter", "MIDI Input Filter...", kSetupMidi,
      "{filter?: [notes|pitch_bend|mono_aftertouch|poly_aftertouch|program|cc|sysex|realtime], allow?: [...]} — "
      "filtered kinds are not recorded",
      &setup::midi_input_filter, kNotUndoable);
  row("setup.midi_input_devices", "MIDI Input Devices...", kSetupMidi, "{enable?: [names], disable?: [names]}",
      &setup::midi_input_devices, kNotUndoable);
  row("setup.transcription_settings", "Transcription Settings...", kSetup, "{enabled?: bool, language?: 'en'}",
      &setup::transcription_settings, kNotUndoable);
  rows.push_back(make_row("Alt+Shift+I", "file.import_session_data", "Session Data...", kImport,
                          "{path, tracks?: [names]} — imports tracks (clips, playlists, mixer, automation, audio) "
                          "from another session",
                          always, io::import_session_data));
  return rows;
}

}  // namespace dravelin::cmd
