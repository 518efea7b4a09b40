/*
 * Builds the command rows for the event.* and markers.* ids, each joining an id, title, menu path
 * and parameter help text to an availability check and a handler. No handler runs here: a row only
 * holds it, to be called later with an engine and JSON parameters. The two functions each return
 * their own list and share no state. In the help texts a question mark marks an optional parameter
 * and a bar separates alternatives.
 */
#include "cmd/event.hpp"
#include "command_texts.hpp"

#include <nlohmann/json.hpp>

#include "cmd/edit_analysis.hpp"
#include "cmd/event_beats.hpp"
#include "cmd/event_chords.hpp"
#include "cmd/event_markers.hpp"
#include "cmd/event_midi.hpp"
#include "cmd/event_notes.hpp"
#include "cmd/event_record.hpp"
#include "cmd/event_rtp.hpp"
#include "cmd/event_song_start.hpp"
#include "cmd/event_step.hpp"
#include "cmd/event_tempo.hpp"
#include "cmd/event_tempo_ops.hpp"
#include "cmd/event_time.hpp"
#include "cmd/track_row.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::cmd {

namespace {}  // namespace

// Returns the basic tempo, meter and time edits, the MIDI note edits, then the memory locations.
// The arguments of make_row run shortcut or nullopt, id, title, menu path, help text, availability
// check, handler and, on some rows, a flag such as kNotUndoable.
std::vector<engine::CommandSpec> event_specs() {
  // An empty path is for commands placed under no menu heading; the other paths run from the outer
  // menu to the submenu. The views point at string literals, so the text outlives these local
  // vectors.
  const std::vector<std::string_view> kNone = {};
  const std::vector<std::string_view> kEvent = {"Event"};
  const std::vector<std::string_view> kTimeOps = {"Event", "Time Operations"};
  const std::vector<std::string_view> kTempoOps = {"Event", "Tempo Operations"};
  const std::vector<std::string_view> kMidiOps = {"Event", "MIDI Operations"};
  std::vector<engine::CommandSpec> rows;
  // Equals the number of push_back calls below. A row added without raising it costs at most a
  // reallocation, not a wrong result.
  rows.reserve(22);
  rows.push_back(make_row(std::nullopt, "event.tempo", "Tempo Change", kNone,
                          "{bpm, at?: position (default session start)}", always, &event::tempo));
  rows.push_back(
      make_row(std::nullopt, "event.tempo_remove", "Remove Tempo Change", kNone, "{at}", always, &event::tempo_remove));
  rows.push_back(make_row(std::nullopt, "event.meter", "Change Meter...", kTimeOps,
                          "{numerator, denominator, at?: position}", always, &event::meter));
  rows.push_back(
      make_row(std::nullopt, "event.tempo_scale", "Scale...", kTempoOps, "{factor}", always, &event::tempo_scale));
  rows.push_back(make_row(std::nullopt, "event.tempo_constant", "Constant...", kTempoOps, "{bpm, start?, end?}", always,
                          &event::tempo_constant));
  rows.push_back(make_row(std::nullopt, "event.insert_time", "Insert Time...", kTimeOps, "{start?, length | end}",
                          has_tracks, &event::insert_time));
  rows.push_back(make_row(std::nullopt, "event.cut_time", "Cut Time...", kTimeOps, "{start?, end?}", has_tracks,
                          &event::cut_time));
  // The note edits from here to Remove Duplicate Notes are gated by has_selection even though
  // clips is optional in their parameters. The help text only describes: the handler decides what
  // an omitted grid, strength or swing means, so a new default has to be changed in both places.
  rows.push_back(make_row("Alt+0", "event.quantize", "Quantize...", kMidiOps,
                          "{grid?: 1/16 | ticks, strength?: 100, swing?: 0, clips?}", has_selection, &event::quantize));
  rows.push_back(make_row("Alt+T", "event.transpose", "Transpose...", kMidiOps, "{semitones, clips?}", has_selection,
                          &event::transpose));
  rows.push_back(make_row(std::nullopt, "event.change_velocity", "Change Velocity...", kMidiOps,
                          "{set?|add?|scale?|min?,max?, clips?}", has_selection, &event::change_velocity));
  rows.push_back(make_row("Alt+P", "event.change_duration", "Change Duration...", kMidiOps,
                          "{set?|add?|scale?|legato?: gap, clips?}", has_selection, &event::change_duration));
  rows.push_back(make_row(std::nullopt, "event.remove_duplicate_notes", "Remove Duplicate Notes", kEvent, "{clips?}",
                          has_selection, &event::remove_duplicate_notes));
  rows.push_back(make_row(std::nullopt, "event.add_key_change", "Add Key Change...", kEvent, "{key: 'C major', at?}",
                          always, &event::add_key_change));
  rows.push_back(
      make_row(std::nullopt, "event.renumber_bars", "Renumber Bars...", kEvent, "{}", always, &event::renumber_bars));
  rows.push_back(make_row("Cmd+Shift+.", "event.all_notes_off", "All MIDI Notes Off", kEvent, "{}", always,
                          &event::all_notes_off));
  rows.push_back(make_row(std::nullopt, "event.midi_note", "Add MIDI Note", kNone,
                          "{clip, pitch, start_ticks, length_ticks, velocity?: 100}", has_selection,
                          &event::midi_note));
  // The ids switch to the markers prefix here, but the handlers stay in the event namespace under
  // short names such as add, remove and edit.
  rows.push_back(make_row("Enter", "markers.add", "New Memory Location", kNone,
                          "{name?, at?, start?, end?, kind?: marker|selection|none, ruler?: 1..5}", always,
                          &event::add));
  rows.push_back(make_row(std::nullopt, "markers.delete", "Delete Memory Location", kNone, "{number | id}", always,
                          &event::remove));
  rows.push_back(make_row(std::nullopt, "markers.edit", "Edit Memory Location", kNone,
                          "{number | id, name?, comments?, at?, color?}", always, &event::edit));
  // Recall, next and previous pass kNotUndoable, whereas the add, delete and edit rows above leave
  // that argument at the default of make_row.
  rows.push_back(make_row("Period + n + Period", "markers.recall", "Recall Memory Location", kNone, "{number}", always,
                          &event::recall, kNotUndoable));
  rows.push_back(
      make_row(std::nullopt, "markers.next", "Go to Next Marker", kNone, "{}", always, &event::next, kNotUndoable));
  rows.push_back(make_row(std::nullopt, "markers.previous", "Go to Previous Marker", kNone, "{}", always,
                          &event::previous, kNotUndoable));
  return rows;
}

// Returns the window queries, tempo curves, performance, chord and beat commands. The menu paths
// are repeated because those in event_specs are local to it; both copies must stay spelled alike
// to name the same menus.
std::vector<engine::CommandSpec> event_more_specs() {
  const std::vector<std::string_view> kEvent = {"Event"};
  const std::vector<std::string_view> kTimeOps = {"Event", "Time Operations"};
  const std::vector<std::string_view> kTempoOps = {"Event", "Tempo Operations"};
  const std::vector<std::string_view> kMidiOps = {"Event", "MIDI Operations"};
  std::vector<engine::CommandSpec> rows;
  rows.reserve(19);
  // Adapts tempo_curve, which takes four arguments, to the two-argument Run. The closure outlives
  // this call, so it captures id and shape by value. Copying the string_view is enough only
  // because the ids passed in are string literals; a view of a temporary string would dangle.
  const auto curve = [](std::string_view id, event::TempoCurveShape shape) -> engine::CommandSpec::Run {
    return [id, shape](engine::Engine& e, const nlohmann::json& p) { return event::tempo_curve(e, p, id, shape); };
  };
  rows.push_back(make_row(std::nullopt, "event.time_ops_window", "Time Operations Window", kTimeOps,
                          "{} — tempo/meter map, song start and selection for the Time Operations window", always,
                          &event::time_ops_window, kNotJournaled));
  // Runs the same handler as the Time Operations window, so a change to what time_ops_window
  // returns reaches both commands.
  rows.push_back(make_row(std::nullopt, "event.tempo_ops_window", "Tempo Operations Window", kTempoOps, "{}", always,
                          &event::time_ops_window, kNotJournaled));
  rows.push_back(make_row(std::nullopt, "event.midi_ops_window", "MIDI Operations Window", kMidiOps,
                          "{} — input quantize and stored performances", always, &event::midi_ops_window,
                          kNotJournaled));
  rows.push_back(make_row(std::nullopt, "event.move_song_start", "Move Song Start...", kTimeOps,
                          "{to: position} — moves the song start; tick-based clips and later tempo/meter events move "
                          "with it",
                          always, &event::move_song_start));
  // The id is given twice, to the row and to the handler, and the two must agree or tempo_curve
  // would run under another command's name. The three curve rows share that handler and differ in
  // the shape they bind.
  rows.push_back(make_row(std::nullopt, "event.tempo_linear", "Linear...", kTempoOps,
                          "{start?, end?, start_bpm?, end_bpm, resolution?: '1/8'|ticks}", always,
                          curve("event.tempo_linear", event::TempoCurveShape::Linear)));
  rows.push_back(make_row(std::nullopt, "event.tempo_parabolic", "Parabolic...", kTempoOps,
                          "{start?, end?, start_bpm?, end_bpm, curvature?: -1..1 (0.5), resolution?}", always,
                          curve("event.tempo_parabolic", event::TempoCurveShape::Parabolic)));
  rows.push_back(make_row(std::nullopt, "event.tempo_s_curve", "S-Curve...", kTempoOps,
                          "{start?, end?, start_bpm?, end_bpm, resolution?}", always,
                          curve("event.tempo_s_curve", event::TempoCurveShape::SCurve)));
  // As described, the factor applies to duration and not to bpm: factor 2 on a passage at 120 bpm
  // makes it last twice as long, which takes 60 bpm.
  rows.push_back(make_row(std::nullopt, "event.tempo_stretch", "Stretch...", kTempoOps,
                          "{start?, end?, factor? | length?: new length} — scales the tempo inside the selection so it "
                          "lasts `factor` times as long",
                          always, &event::tempo_stretch));
  rows.push_back(make_row(std::nullopt, "event.select_split_notes", "Select/Split Notes...", kMidiOps,
                          "{clips?, pitch_from?: 0, pitch_to?: 127, action?: select|split} — split moves the matching "
                          "notes to a new MIDI track",
                          has_selection, &event::select_split_notes));
  rows.push_back(make_row(std::nullopt, "event.input_quantize", "Input Quantize...", kMidiOps,
                          "{enabled?: bool, grid?: '1/16'|ticks, strength?: 0..100, swing?: 0..100}", always,
                          &event::input_quantize, kNotUndoable));
  rows.push_back(make_row(
      std::nullopt, "event.step_input", "Step Input...", kMidiOps,
      "{track?, pitch?: 60 | pitches?: [..], duration?: '1/8'|ticks, velocity?: 100, rest?: bool, advance?: true}",
      &engine::check::has_tracks, &event::step_input));
  rows.push_back(make_row(std::nullopt, "event.restore_performance", "Restore Performance...", kMidiOps,
                          "{clips?} — returns MIDI clips to their stored original performance", has_selection,
                          &event::restore_performance));
  rows.push_back(make_row(std::nullopt, "event.flatten_performance", "Flatten Performance...", kMidiOps,
                          "{clips?} — makes the current notes the performance that Restore returns to", has_selection,
                          &event::flatten_performance));
  rows.push_back(make_row(std::nullopt, "event.midi_track_offsets", "MIDI Track Offsets", kEvent,
                          "{track?, offset?: samples|{seconds}} — sets (or lists) per-track MIDI playback offsets",
                          always, &event::midi_track_offsets, kNotUndoable));
  rows.push_back(
      make_row(std::nullopt, "event.midi_rtp", "MIDI Real-Time Properties", kEvent,
               "{tracks?, velocity?: ±127, transpose?: ±127, duration?: % (100), delay?: ticks, clear?: bool}", always,
               &event::midi_rtp, kNotUndoable));
  // Consecutive equal names share one marker: bars named C, C, G report three chords but add two
  // markers. Tracks that are neither MIDI nor instrument are dropped from the request, and when
  // none is left the scan uses every MIDI and instrument track.
  rows.push_back(make_row(std::nullopt, "event.extract_chords", "Extract Chords from Selection", kEvent,
                          "{tracks?, start?, end?} — names the chord in each bar and adds it as a marker on Markers 2",
                          has_edit_selection, &event::extract_chords));
  // The lambda supplies edit::detect_transients, so beat_detective names no detection routine
  // itself and can be driven by another one. The defaults in the help text repeat the fallbacks
  // coded there (0.5, false, false) and have to change together with them.
  rows.push_back(make_row(std::nullopt, "event.beat_detective", "Beat Detective", kEvent,
                          "{tracks?, start?, end?, sensitivity?: 0.5, separate?: false, set_tempo?: false}",
                          has_edit_selection, [](engine::Engine& e, const nlohmann::json& p) {
                            return event::beat_detective(e, p, &edit::detect_transients);
                          }));
  // For example, one 4/4 bar marked over a two-second selection puts four quarter notes in two
  // seconds, so the tempo is 120 bpm.
  rows.push_back(make_row("Cmd+I", "event.identify_beat", "Identify Beat...", kEvent,
                          "{start?, end?, bars?: 1, beats?: 0} — sets the tempo so the selection lasts that many bars",
                          has_edit_selection, &event::identify_beat));
  rows.push_back(make_row(std::nullopt, "event.retrospective_record", "Retrospective Record", kEvent,
                          "{track?, notes?: [{pitch, start?: position | start_ticks?, length_ticks?: 240, velocity?: "
                          "100}]} — turns captured MIDI into a clip (input quantize applies)",
                          always, &event::retrospective_record));
  return rows;
}

}  // namespace dravelin::cmd
