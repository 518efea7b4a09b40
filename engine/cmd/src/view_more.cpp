// The Edit window's display options: one switch in the edit state's flag set
// per option, set, cleared or toggled here and read by the interface when it
// draws; the ruler rows of the same menu come from `view_ruler_more_rows`.
// `view.flags` lists what is on.

#include "cmd/view.hpp"
#include "command_texts.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cmd/track_row.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/settings.hpp"

namespace dravelin::cmd {

namespace {

using engine::CommandResult;
using engine::Engine;
using nlohmann::json;
using Menu = std::vector<std::string_view>;

// This text only describes the parameters. The object itself is passed on unchanged by
// `Table::toggle`, and `engine::toggle_flag` reads `value`, so the wording here has to match what
// that function accepts.
constexpr std::string_view kToggleParams = "{value?: bool} (toggles when omitted)";
// For rows whose handler leaves its parameters unread.
constexpr std::string_view kNoParams = "{}";

// The optional Edit window columns, the track number included.
constexpr std::array<std::string_view, 14> kEditColumns = {"edit_view.comments",      "edit_view.mic_preamps",
                                                           "edit_view.instruments",   "edit_view.inserts_ae",
                                                           "edit_view.inserts_fj",    "edit_view.sends_ae",
                                                           "edit_view.sends_fj",      "edit_view.io",
                                                           "edit_view.object",        "edit_view.realtime_properties",
                                                           "edit_view.track_color",   "edit_view.marker_controls",
                                                           "edit_view.pinned_tracks", "edit_view.track_number"};

// One choice out of four. "No Time" is a flag of its own here, not the absence of the other three,
// so it needs its place in the group like the rest. The handlers keep a span over this array and
// use it long after the table is built, which is why it has static storage.
constexpr std::array<std::string_view, 4> kClipTime = {"view.clip.time.current", "view.clip.time.original",
                                                       "view.clip.time.user", "view.clip.time.none"};

// Peak and power are alternatives. The other waveform flags, `waveform.rectified` and
// `waveform.outlines`, stay out of this group because they combine with either one.
constexpr std::array<std::string_view, 2> kWaveform = {"waveform.peak", "waveform.power"};

// The flags that the All and None rows of the sends menu write in one go. Each must be spelled
// exactly as in `kSendRows`, or the single toggle and the group rows would act on different flags.
constexpr std::array<std::string_view, 10> kExpandedSends = {
    "expanded_send.a", "expanded_send.b", "expanded_send.c", "expanded_send.d", "expanded_send.e",
    "expanded_send.f", "expanded_send.g", "expanded_send.h", "expanded_send.i", "expanded_send.j"};

// One send toggle of the sends view: its id, label and flag.
struct SendRow {
  // The command id uses an underscore where the flag uses a dot: `view.expanded_send_c` switches
  // `expanded_send.c`.
  std::string_view id;
  std::string_view label;
  // Captured as a view by the toggle handler, so it must point at text that outlives the command
  // table, as a string literal does.
  std::string_view flag;
};

// The outer braces open the `std::array` and the inner ones the plain array inside it; with a
// single pair the first row would be taken for the whole inner array. A send added here also needs
// its flag in `kExpandedSends`.
constexpr std::array<SendRow, 10> kSendRows = {{
    {"view.expanded_send_a", "Send A", "expanded_send.a"},
    {"view.expanded_send_b", "Send B", "expanded_send.b"},
    {"view.expanded_send_c", "Send C", "expanded_send.c"},
    {"view.expanded_send_d", "Send D", "expanded_send.d"},
    {"view.expanded_send_e", "Send E", "expanded_send.e"},
    {"view.expanded_send_f", "Send F", "expanded_send.f"},
    {"view.expanded_send_g", "Send G", "expanded_send.g"},
    {"view.expanded_send_h", "Send H", "expanded_send.h"},
    {"view.expanded_send_i", "Send I", "expanded_send.i"},
    {"view.expanded_send_j", "Send J", "expanded_send.j"},
}};

// Every flag beginning with the prefix (all of them without a text prefix),
// in the set's order, and the rulers as they stand.
CommandResult list_flags(Engine& engine, const json& params) {
  // An absent prefix turns into an empty view, which every string starts with, so the loop needs
  // no separate case for it. The match is on flag names, not command ids: `view.clip.` keeps
  // `view.clip.name` and drops `waveform.peak`, while `view.clip_` matches none of the flags set
  // up in this table.
  const std::string_view prefix = engine::params::string(params, "prefix").value_or(std::string_view{});
  const model::EditState& edit = engine.session().edit;
  // Created as an array up front so that a search without a match answers `[]`; a default `json`
  // would answer `null`.
  json flags = json::array();
  for (const std::string& f : edit.flags)
    if (std::string_view(f).starts_with(prefix)) flags.push_back(f);
  // The rulers are a list of their own beside the flags, so the prefix does not filter them. Both
  // parts of the reply are copies, and later edits to the session do not change them.
  return json{{"flags", std::move(flags)}, {"rulers", edit.rulers}};
}

// Builds the rows in table order.
class Table {
 public:
  // The handler runs long after this call returns, so it captures `flag` by value. That copies
  // only the view, not the characters, and the text behind it must live as long as the command
  // does.
  void toggle(std::string_view id, std::string_view label, const Menu& menu, std::string_view flag) {
    add(id, label, menu, kToggleParams,
        [flag](Engine& e, const json& p) -> CommandResult { return engine::toggle_flag(e, p, flag); });
  }

  // For a flag that is one of several alternatives. `group` must contain `flag` itself as well as
  // its rivals, and the array behind the span must outlive the command, since only the span is
  // captured.
  void exclusive(std::string_view id, std::string_view label, const Menu& menu, std::string_view flag,
                 std::span<const std::string_view> group) {
    // The parameters are ignored: running the row picks this alternative, and running it again
    // does not switch it off as a toggle would.
    add(id, label, menu, kNoParams,
        [flag, group](Engine& e, const json&) -> CommandResult { return engine::set_exclusive_flag(e, flag, group); });
  }

  // Writes one fixed value to a whole list of flags. `value` is settled when the row is built, so
  // showing all and hiding all are two rows over the same list. The summary is passed in because
  // the two directions need different wording.
  void group(std::string_view id, std::string_view label, const Menu& menu, std::string_view summary,
             std::span<const std::string_view> flags, bool value) {
    add(id, label, menu, summary, [flags, value](Engine& e, const json&) -> CommandResult {
      return engine::more_util::set_flags(e, flags, value);
    });
  }

  // Takes the rows by value so that each can be moved out instead of copied. They land after
  // whatever has been added so far, so the place of the call decides their place in the table.
  void splice(std::vector<engine::CommandSpec> more) {
    for (engine::CommandSpec& s : more) rows_.push_back(std::move(s));
  }

  // For a finished row that does not fit the shared shape in `add`, such as one with another
  // handler kind or journal setting.
  void push(engine::CommandSpec spec) { rows_.push_back(std::move(spec)); }

  // Callable only on an rvalue, so the caller has to write `std::move(t).take()` and thereby shows
  // that the table is given up. It must be the last call, because the rows are moved out.
  std::vector<engine::CommandSpec> take() && { return std::move(rows_); }

 private:
  // The common end of `toggle`, `exclusive` and `group`: every row made through it has the
  // `always` check and is marked `kNotUndoable`, so a change of display option is not an undo
  // step.
  void add(std::string_view id, std::string_view label, const Menu& menu, std::string_view summary,
           engine::CommandSpec::Run run) {
    rows_.push_back(make_row(std::nullopt, id, label, menu, summary, always, std::move(run), kNotUndoable));
  }

  std::vector<engine::CommandSpec> rows_;
};

}  // namespace

// Rows come back in the order of the calls below, so moving a line moves its command.
std::vector<engine::CommandSpec> view_more_specs() {
  // Each menu is a path from the outermost entry inwards.
  const Menu kEditViews = {"View", "Edit Window Views"};
  const Menu kTempoRuler = {"View", "Rulers", "Tempo"};
  const Menu kKeyRuler = {"View", "Rulers", "Key Signature"};
  const Menu kMarkers = {"View", "Marker Displays"};
  const Menu kOther = {"View", "Other Displays"};
  const Menu kMidiEditor = {"View", "Other Displays", "Lower Dock", "MIDI Editor"};
  const Menu kClip = {"View", "Clip"};
  const Menu kWaveforms = {"View", "Waveforms"};
  const Menu kAutomation = {"View", "Automation"};
  const Menu kSends = {"View", "Expanded Sends"};
  const Menu kView = {"View"};
  const Menu kTransport = {"View", "Transport"};

  Table t;
  t.toggle("view.edit_comments", "Comments", kEditViews, "edit_view.comments");
  t.toggle("view.edit_mic_preamps", "Mic Preamps", kEditViews, "edit_view.mic_preamps");
  t.toggle("view.edit_instruments", "Instruments", kEditViews, "edit_view.instruments");
  t.toggle("view.edit_inserts_ae", "Inserts A-E", kEditViews, "edit_view.inserts_ae");
  t.toggle("view.edit_inserts_fj", "Inserts F-J", kEditViews, "edit_view.inserts_fj");
  t.toggle("view.edit_sends_ae", "Sends A-E", kEditViews, "edit_view.sends_ae");
  t.toggle("view.edit_sends_fj", "Sends F-J", kEditViews, "edit_view.sends_fj");
  t.toggle("view.edit_io", "I/O", kEditViews, "edit_view.io");
  t.toggle("view.edit_object", "Object", kEditViews, "edit_view.object");
  t.toggle("view.edit_realtime_properties", "Real-Time Properties", kEditViews, "edit_view.realtime_properties");
  t.toggle("view.edit_track_color", "Track Color", kEditViews, "edit_view.track_color");
  t.toggle("view.edit_marker_controls", "Marker Controls", kEditViews, "edit_view.marker_controls");
  t.toggle("view.edit_pinned_tracks", "Pinned Tracks", kEditViews, "edit_view.pinned_tracks");
  // All and Minimal cover the 14 flags of `kEditColumns`, one more than the 13 toggles above: the
  // track number has its toggle further down, directly under View. A new column needs both a
  // toggle and an entry in that array, or these two rows will pass it over.
  t.group("view.edit_all", "All", kEditViews, "{} — shows every Edit window column", kEditColumns, true);
  t.group("view.edit_minimal", "Minimal", kEditViews, "{} — hides every optional Edit window column", kEditColumns,
          false);

  // Spliced here so that the ruler commands follow the Edit window views and precede the tempo and
  // key signature displays.
  t.splice(view_ruler_more_rows());

  // From here on these are display flags, not names in the ruler list, so the ruler commands
  // spliced in above leave them alone.
  t.toggle("view.ruler_tempo_editor", "Tempo Editor", kTempoRuler, "view.ruler.tempo_editor");
  t.toggle("view.ruler_key_staff", "Key Signature Staff", kKeyRuler, "view.ruler.key_staff");
  t.toggle("view.marker_track_lane", "Track Lane", kMarkers, "view.marker.track_lane");
  t.toggle("view.marker_ruler_lines", "Ruler Lines", kMarkers, "view.marker.ruler_lines");
  t.toggle("view.marker_folder_lines", "Folder Lines", kMarkers, "view.marker.folder_lines");
  t.toggle("view.marker_ruler_lane_color", "Ruler Lane Color", kMarkers, "view.marker.ruler_lane_color");
  t.toggle("view.marker_track_lane_color", "Track Lane Color", kMarkers, "view.marker.track_lane_color");
  t.toggle("view.midi_input_display", "MIDI Input Display", kOther, "view.midi_input_display");
  t.toggle("view.midi_editor_clip_effects", "Clip Effects", kMidiEditor, "view.lower_dock.midi_editor.clip_effects");

  t.toggle("view.clip_sync_point", "Sync Point", kClip, "view.clip.sync_point");
  t.toggle("view.clip_processing_state", "Processing State", kClip, "view.clip.processing_state");
  t.toggle("view.clip_name", "Name", kClip, "view.clip.name");
  t.toggle("view.clip_channel_name", "Channel Name", kClip, "view.clip.channel_name");
  t.toggle("view.clip_scene_take", "Scene And Take", kClip, "view.clip.scene_take");
  t.toggle("view.clip_rating", "Rating", kClip, "view.clip.rating");
  t.toggle("view.clip_overlap_shadows", "Overlap Shadows", kClip, "view.clip.overlap_shadows");
  t.toggle("view.clip_transparency", "Transparency", kClip, "view.clip.transparency");
  t.toggle("view.clip_overwrite_indicator", "Overwrite Indicator", kClip, "view.clip.overwrite_indicator");
  t.toggle("view.clip_copy_move_indicators", "Copy/Move Indicators", kClip, "view.clip.copy_move_indicators");
  t.toggle("view.clip_gain_line", "Clip Gain Line", kClip, "view.clip.gain_line");
  t.toggle("view.clip_gain_info", "Clip Gain Info", kClip, "view.clip.gain_info");
  t.toggle("view.clip_effects_status", "Clip Effects Status", kClip, "view.clip.effects_status");
  t.toggle("view.clip_ara_note_overlay", "ARA Note Overlay", kClip, "view.clip.ara_note_overlay");
  // All four rows pass the same group, so that each choice knows the other three.
  t.exclusive("view.clip_time_current", "Current Time", kClip, "view.clip.time.current", kClipTime);
  t.exclusive("view.clip_time_original", "Original Time Stamp", kClip, "view.clip.time.original", kClipTime);
  t.exclusive("view.clip_time_user", "User Time Stamp", kClip, "view.clip.time.user", kClipTime);
  t.exclusive("view.clip_time_none", "No Time", kClip, "view.clip.time.none", kClipTime);
  // Not part of `kClipTime`, so it can be on together with whichever time is chosen.
  t.toggle("view.clip_all_channels", "Display on All Channels", kClip, "view.clip.all_channels");

  t.exclusive("view.waveform_peak", "Peak", kWaveforms, "waveform.peak", kWaveform);
  t.exclusive("view.waveform_power", "Power", kWaveforms, "waveform.power", kWaveform);
  t.toggle("view.waveform_rectified", "Rectified", kWaveforms, "waveform.rectified");
  t.toggle("view.waveform_outlines", "Outlines", kWaveforms, "waveform.outlines");
  t.toggle("view.waveform_overlapped_crossfades", "Overlapped Crossfades", kWaveforms,
           "waveform.overlapped_crossfades");
  t.toggle("view.automation_trim_playlist", "Trim Playlist", kAutomation, "view.automation.trim_playlist");
  t.toggle("view.automation_composite_playlist", "Composite Playlist", kAutomation,
           "view.automation.composite_playlist");

  t.group("view.expanded_sends_all", "All", kSends, "{} — expands every send in the sends view", kExpandedSends, true);
  t.group("view.expanded_sends_none", "None", kSends, kNoParams, kExpandedSends, false);
  // The handlers copy the views out of `s`, so nothing refers to the loop variable afterwards.
  for (const SendRow& s : kSendRows) t.toggle(s.id, s.label, kSends, s.flag);

  // Sits under View but shares its flag with `kEditColumns`, so the All and Minimal rows change it
  // too.
  t.toggle("view.track_number", "Track Number", kView, "edit_view.track_number");
  t.toggle("view.track_transcription_lane", "Track Transcription Lane", kView, "view.track_transcription_lane");
  t.toggle("view.dropped_video_frame_indicator", "Dropped Video Frame Indicator", kView,
           "view.dropped_video_frame_indicator");

  t.toggle("view.transport_counters", "Counters", kTransport, "view.transport.counters");
  t.toggle("view.transport_midi_controls", "MIDI Controls", kTransport, "view.transport.midi_controls");
  t.toggle("view.transport_synchronization", "Synchronization", kTransport, "view.transport.synchronization");
  t.toggle("view.transport_ableton_link", "Ableton Link", kTransport, "view.transport.ableton_link");
  t.toggle("view.transport_output_meters", "Output Meters", kTransport, "view.transport.output_meters");
  t.toggle("view.transport_expanded", "Expanded", kTransport, "view.transport.expanded");

  // Pushed directly because it differs from the rows above: it has no menu path, only reads the
  // session, and is marked `kNotJournaled` instead of `kNotUndoable`.
  t.push(make_row(std::nullopt, "view.flags", "View Flags", {}, "{prefix?} — lists the view/option flags that are on",
                  always, &list_flags, kNotJournaled));
  return std::move(t).take();
}

}  // namespace dravelin::cmd
