// The operation windows.

#include "ui/tool_windows/operations.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <expected>
#include <span>

#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "uitk/containers.hpp"
#include "uitk/ui.hpp"
#include "uitk/values.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::ops_windows {

namespace {

using nlohmann::json;
using Outcome = std::expected<json, std::string>;

// Draws the operation windows and turns their widgets into engine commands. On each frame show
// walks a table of windows and calls the body of every one whose UiState flag is set. The bodies
// edit fields in App::ops, so the choices outlive the frame, and a button press builds JSON
// parameters for app.run_command. For most windows the outcome is stored as text in the same state
// and drawn again on later frames. The real-time properties body differs: it sends as soon as a
// slider moves and drops the outcome.
constexpr std::size_t kResultBytes = 160;
// Applies to beat results whether they succeeded or failed; kResultBytes limits successful results
// only.
constexpr std::size_t kBeatResultBytes = 300;

// The texts are both what the list shows and what midi_operations compares against, so a renamed
// entry must be renamed there too. The last entry has no comparison of its own and is reached
// through the final else.
constexpr std::array<std::string_view, 5> kMidiOperations{"quantize", "transpose", "change velocity",
                                                          "flatten performance", "restore performance"};
// These texts go out unchanged as the "grid" parameter of event.quantize.
constexpr std::array<std::string_view, 6> kQuantizeGrids{"1/4", "1/8", "1/8t", "1/16", "1/16t", "1/32"};
// "move song start" is matched by no comparison in time_operations; it is what remains after the
// other three.
constexpr std::array<std::string_view, 4> kTimeOperations{"insert", "cut", "change meter", "move song start"};
constexpr std::array<std::uint32_t, 4> kMeterDenominators{2, 4, 8, 16};
// "linear" is the fallback in tempo_operations, so any text that matches no other curve also runs
// the linear command.
constexpr std::array<std::string_view, 6> kTempoCurves{"constant", "linear", "parabolic",
                                                       "s-curve",  "scale",  "stretch"};

// Numbers that are not finite go out as null.
json ops_number(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Folds both sides of the expected into one displayable text: the result as compact JSON, or the
// error message with the failed flag set.
OpsResult ops_outcome(const Outcome& outcome) {
  if (outcome) return {outcome->dump(), false};
  return {outcome.error(), true};
}

// A labelled combo box over a list of texts.
void ops_choice(uitk::Ui& ui, std::string_view id, std::string_view label, std::string& current,
                std::span<const std::string_view> entries) {
  ui.horizontal([&](uitk::Ui& row) {
    uitk::combo_box(row, id, current, [&](uitk::Ui& list) {
      // Each entry is the stored value and the visible text at once, which is why callers can
      // compare the field with the table's literals.
      for (std::string_view e : entries) uitk::selectable_value(list, current, std::string(e), e);
    });
    uitk::label(row, label);
  });
}

// A whole-number slider over a signed field.
bool ops_int_slider(uitk::Ui& ui, std::int64_t& value, double min, double max, std::string_view text) {
  // The slider works on a double. The ranges used here are at most 960 either way, so whole
  // numbers convert exactly.
  double v = double(value);
  const bool changed = uitk::slider(ui, v, min, max, {.integer = true, .text = std::string(text)}).changed;
  // The field is written only on a change, so merely drawing the slider never alters it. Clamping
  // comes before rounding, and llround rounds halves away from zero: -3.5 becomes -4.
  if (changed) value = std::int64_t(std::llround(std::clamp(v, min, max)));
  return changed;
}

// The start and end tempos as the factor of "scale" and "stretch" takes
// them: 1 in place of a value below 1 or not finite.
double ops_tempo_factor_side(double bpm) { return (std::isfinite(bpm) && bpm >= 1) ? bpm : 1.0; }

// One row of the table in show. The flag is a pointer to member, so the table can be a
// compile-time constant and still address the state of whichever App is passed in. The body is a
// plain function pointer, so every window body must keep the same signature.
struct OpsWindow {
  std::string_view title;
  bool UiState::*flag;
  uitk::Vec2 size;
  void (*body)(App&, uitk::Ui&);
};

}  // namespace

// The limit counts bytes, not characters, and the ellipsis comes on top of it. The cut steps back
// over UTF-8 continuation bytes so that no character is split: "aé" is three bytes, and with a
// limit of 2 the cut would fall inside the "é", so end moves to 1 and the result is "a…".
std::string cut_text(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[end] is a valid index here because the early return has left only texts longer than
  // max_bytes.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end)) + "\u2026";
}

// Draws nothing until an operation has run. Errors are shown whole so the reason stays readable,
// while successful JSON is cut to kResultBytes.
void show_result(uitk::Ui& ui, const std::optional<OpsResult>& result) {
  if (!result) return;
  const bool light = theme::is_light();
  if (result->failed) {
    uitk::label_colored(ui, result->text,
                        light ? uitk::Color32::from_rgb(190, 42, 38) : uitk::Color32::from_rgb(214, 52, 46));
  } else {
    uitk::label_colored(ui, cut_text(result->text, kResultBytes),
                        light ? uitk::Color32::from_rgb(18, 108, 40) : uitk::Color32::from_rgb(104, 220, 120));
  }
}

// Both button rows fill the same pending command, which runs once after the widgets are laid out.
// Its outcome is kept as text only, so errors and results are drawn in the same style.
void beat_detective(App& app, uitk::Ui& ui) {
  OpsWindowState& ops = app.ops;
  uitk::label(ui, "Analyses the edit selection on the selected tracks.");
  uitk::slider(ui, ops.sensitivity, 0.0f, 1.0f, {.text = "Sensitivity"});
  uitk::checkbox(ui, ops.separate_clips, "Separate clips at detected beats");
  uitk::checkbox(ui, ops.set_session_tempo, "Set the session tempo from the beats");
  // The string_view may outlive the lambdas because it refers to string literals.
  std::optional<std::pair<std::string_view, json>> command;
  ui.horizontal([&](uitk::Ui& row) {
    // Analyze sends false for both switches whatever the checkboxes say, so only Apply passes the
    // choices on.
    if (uitk::button(row, "Analyze").clicked())
      command.emplace("event.beat_detective",
                      json{{"sensitivity", ops_number(ops.sensitivity)}, {"separate", false}, {"set_tempo", false}});
    if (uitk::button(row, "Apply").clicked())
      command.emplace("event.beat_detective", json{{"sensitivity", ops_number(ops.sensitivity)},
                                                   {"separate", ops.separate_clips},
                                                   {"set_tempo", ops.set_session_tempo}});
  });
  uitk::separator(ui);
  ui.horizontal([&](uitk::Ui& row) {
    uitk::label(row, "Identify Beat: selection is");
    // The minimum is taken while the value is still unsigned; a very large count would otherwise
    // turn negative in the conversion to int.
    int bars = int(std::min<std::uint32_t>(ops.beat_bars, 64));
    if (uitk::drag_value(row, bars, {.min = 1, .max = 64, .integer = true}).changed)
      ops.beat_bars = std::uint32_t(std::clamp(bars, 1, 64));
    uitk::label(row, "bar(s)");
    // Comes after the drag value has written its change, so a press uses the current count.
    if (uitk::button(row, "Set Tempo").clicked()) command.emplace("event.identify_beat", json{{"bars", ops.beat_bars}});
  });
  if (command) {
    const Outcome outcome = app.run_command(command->first, command->second);
    ops.beat_result = ops_outcome(outcome).text;
  }
  if (!ops.beat_result.empty()) uitk::label(ui, cut_text(ops.beat_result, kBeatResultBytes));
}

// The raw tempos go to the curve commands, while "scale" and "stretch" reduce them to a single
// factor first.
void tempo_operations(App& app, uitk::Ui& ui) {
  OpsWindowState& ops = app.ops;
  ops_choice(ui, "tempo_curve", "Curve", ops.tempo_curve, kTempoCurves);
  uitk::drag_value(ui, ops.start_tempo, {.min = 5, .max = 999, .prefix = "start bpm "});
  uitk::drag_value(ui, ops.end_tempo, {.min = 5, .max = 999, .prefix = "end bpm "});
  uitk::label(ui,
              "Applies across the edit selection (constant: at the insertion point; scale: factor = end / start; "
              "stretch: factor = start / end).");
  if (uitk::button(ui, "Apply").clicked()) {
    // Both sides are at least 1 and finite, so neither quotient below can divide by zero. With
    // start 100 and end 120, "scale" sends 120 / 100 = 1.2 and "stretch" sends 100 / 120, about
    // 0.833.
    const double s = ops_tempo_factor_side(ops.start_tempo), e = ops_tempo_factor_side(ops.end_tempo);
    // Shared by the linear, parabolic and s-curve commands, which all take the same two
    // parameters.
    const json span{{"start_bpm", ops_number(ops.start_tempo)}, {"end_bpm", ops_number(ops.end_tempo)}};
    Outcome outcome;
    if (ops.tempo_curve == "constant") {
      // A constant tempo uses the start field alone; the end tempo is ignored.
      outcome = app.run_command("event.tempo_constant", {{"bpm", ops_number(ops.start_tempo)}});
    } else if (ops.tempo_curve == "parabolic") {
      outcome = app.run_command("event.tempo_parabolic", span);
    } else if (ops.tempo_curve == "s-curve") {
      outcome = app.run_command("event.tempo_s_curve", span);
    } else if (ops.tempo_curve == "scale") {
      outcome = app.run_command("event.tempo_scale", {{"factor", ops_number(e / s)}});
    } else if (ops.tempo_curve == "stretch") {
      outcome = app.run_command("event.tempo_stretch", {{"factor", ops_number(s / e)}});
    } else {
      outcome = app.run_command("event.tempo_linear", span);
    }
    ops.tempo_result = ops_outcome(outcome);
  }
  show_result(ui, ops.tempo_result);
}

// Shows only the fields the chosen operation needs, then sends the matching command on Apply.
// Fields of the other operations keep their values while hidden.
void time_operations(App& app, uitk::Ui& ui) {
  OpsWindowState& ops = app.ops;
  ops_choice(ui, "time_operation", "Operation", ops.time_operation, kTimeOperations);
  if (ops.time_operation == "insert") {
    uitk::drag_value(ui, ops.inserted_time, {.min = 0, .max = 3600, .suffix = " s"});
  } else if (ops.time_operation == "change meter") {
    ui.horizontal([&](uitk::Ui& row) {
      // Limited before the conversion to int, as for the bar count in beat_detective, and written
      // back only on a change.
      int numerator = int(std::min<std::uint32_t>(ops.meter_numerator, 64));
      if (uitk::drag_value(row, numerator, {.min = 1, .max = 64, .integer = true}).changed)
        ops.meter_numerator = std::uint32_t(std::clamp(numerator, 1, 64));
      uitk::label(row, "/");
      uitk::combo_box(row, "meter_denominator", std::to_string(ops.meter_denominator), [&](uitk::Ui& list) {
        for (std::uint32_t d : kMeterDenominators)
          uitk::selectable_value(list, ops.meter_denominator, d, std::to_string(d));
      });
    });
  } else {
    uitk::label(ui, "Uses the edit selection.");
  }
  if (uitk::button(ui, "Apply").clicked()) {
    // Read at the moment of the press, so the command uses the selection as it is now. Insert,
    // meter and song start send this position; cut sends none.
    const std::int64_t p = app.engine.session().edit.selection.start;
    Outcome outcome;
    if (ops.time_operation == "insert") {
      // The nested braces make "length" an object, so 2.5 s goes out as {"seconds": 2.5} beside
      // the start position.
      outcome = app.run_command("event.insert_time",
                                {{"start", p}, {"length", {{"seconds", ops_number(ops.inserted_time)}}}});
    } else if (ops.time_operation == "cut") {
      outcome = app.run_command("event.cut_time", json::object());
    } else if (ops.time_operation == "change meter") {
      outcome = app.run_command(
          "event.meter", {{"numerator", ops.meter_numerator}, {"denominator", ops.meter_denominator}, {"at", p}});
    } else {
      outcome = app.run_command("event.move_song_start", {{"to", p}});
    }
    ops.time_result = ops_outcome(outcome);
  }
  show_result(ui, ops.time_result);
}

// The first three operations have parameters and show widgets for them; the two performance
// operations show none and send an empty object.
void midi_operations(App& app, uitk::Ui& ui) {
  OpsWindowState& ops = app.ops;
  ops_choice(ui, "midi_operation", "Operation", ops.midi_operation, kMidiOperations);
  if (ops.midi_operation == "quantize") {
    ops_choice(ui, "quantize_grid", "Grid", ops.quantize_grid, kQuantizeGrids);
    // Strength and swing are sent as percentages from 0 to 100, not as fractions.
    uitk::slider(ui, ops.quantize_strength, 0.0, 100.0, {.text = "Strength %"});
    uitk::slider(ui, ops.swing, 0.0, 100.0, {.text = "Swing %"});
  } else if (ops.midi_operation == "transpose") {
    ops_int_slider(ui, ops.transposition, -48, 48, "Semitones");
  } else if (ops.midi_operation == "change velocity") {
    ops_int_slider(ui, ops.velocity_change, -127, 127, "Add");
  }
  uitk::label(ui, "Applies to the selected MIDI clips (or those under the selection).");
  if (uitk::button(ui, "Apply").clicked()) {
    Outcome outcome;
    if (ops.midi_operation == "quantize") {
      outcome = app.run_command("event.quantize", {{"grid", ops.quantize_grid},
                                                   {"strength", ops_number(ops.quantize_strength)},
                                                   {"swing", ops_number(ops.swing)}});
    } else if (ops.midi_operation == "transpose") {
      outcome = app.run_command("event.transpose", {{"semitones", ops.transposition}});
    } else if (ops.midi_operation == "change velocity") {
      outcome = app.run_command("event.change_velocity", {{"add", ops.velocity_change}});
    } else if (ops.midi_operation == "flatten performance") {
      outcome = app.run_command("event.flatten_performance", json::object());
    } else {
      outcome = app.run_command("event.restore_performance", json::object());
    }
    ops.midi_result = ops_outcome(outcome);
  }
  show_result(ui, ops.midi_result);
}

// The sliders show the values held in App::ops; they are not read back from the selected tracks.
// Each moved slider adds one key, and all keys of a frame go out in one command.
void midi_real_time(App& app, uitk::Ui& ui) {
  OpsWindowState& ops = app.ops;
  uitk::label(ui, "Non-destructive, applied at playback to the selected MIDI tracks.");
  // Only the property that moved is sent: the others keep what the tracks
  // hold (a script or an earlier run may have set them).
  json moved = json::object();
  if (ops_int_slider(ui, ops.rt_velocity, -127, 127, "Velocity +")) moved["velocity"] = ops.rt_velocity;
  if (ops_int_slider(ui, ops.rt_transposition, -48, 48, "Transpose")) moved["transpose"] = ops.rt_transposition;
  if (uitk::slider(ui, ops.rt_duration, 1.0, 400.0, {.text = "Duration %"}).changed)
    moved["duration"] = ops_number(ops.rt_duration);
  if (ops_int_slider(ui, ops.rt_delay, -960, 960, "Delay (ticks)")) moved["delay"] = ops.rt_delay;
  // An empty object means nothing moved, and then no command is sent. The fixed "rtp" key is the
  // same for every slider.
  if (!moved.empty()) (void)app.engine.execute_coalesced("event.midi_rtp", moved, "rtp");
  ui.horizontal([&](uitk::Ui& row) {
    if (uitk::button(row, "Write to Notes").clicked()) (void)app.run_command("track.write_midi_rtp", json::object());
    if (uitk::button(row, "Clear").clicked()) {
      (void)app.run_command("event.midi_rtp", {{"clear", true}});
      // The sliders return to neutral, where 100 % leaves durations unchanged. This happens
      // whatever the command returned, since its outcome is dropped. The sliders were already
      // handled above, so the reset adds nothing to moved in this frame.
      ops.rt_velocity = 0;
      ops.rt_transposition = 0;
      ops.rt_duration = 100;
      ops.rt_delay = 0;
    }
  });
}

// Draws each open window and records a change of its flag.
void show(App& app, uitk::Context& ctx) {
  static constexpr std::array<OpsWindow, 5> kWindows{{
      {"Beat Detective", &UiState::show_beat_detective, {360, 220}, &beat_detective},
      {"Tempo Operations", &UiState::show_tempo_ops, {360, 200}, &tempo_operations},
      {"Time Operations", &UiState::show_time_ops, {360, 200}, &time_operations},
      {"MIDI Operations", &UiState::show_midi_ops, {360, 220}, &midi_operations},
      {"MIDI Real-Time Properties", &UiState::show_rtp, {340, 200}, &midi_real_time},
  }};
  for (const OpsWindow& w : kWindows) {
    // The window works on a local copy, so the comparison afterwards can tell a close from an
    // ordinary frame and mark the UI state dirty only then.
    bool open = app.ui.*w.flag;
    if (!open) continue;
    uitk::window(ctx, {.title = std::string(w.title), .open = &open, .default_size = w.size},
                 [&](uitk::Ui& ui) { w.body(app, ui); });
    if (open != app.ui.*w.flag) {
      app.ui.*w.flag = open;
      app.ui_state_dirty = true;
    }
  }
}

}  // namespace dravelin::ui::ops_windows
