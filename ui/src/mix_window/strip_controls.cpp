/*
 * Builds the interactive controls of a mixer strip: fader, volume field, pan, surround panner,
 * buttons, trim, object switch and routing selectors. Each control places itself from the
 * coordinates it is given, draws the model's current value, and sends a command when the user
 * changes it. Continuous changes go through coalesced() with a key naming the control and track,
 * while button clicks run as plain commands. A command may replace the track, so values needed
 * afterwards are copied first.
 */
#include "ui/mix_window/strip_controls.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/mix_window/access_labels.hpp"
#include "ui/mix_window/display_lists.hpp"
#include "ui/mix_window/fader.hpp"
#include "ui/mix_window/record_button.hpp"
#include "ui/mix_window/routing.hpp"
#include "ui/mix_window/strip_layout.hpp"
#include "ui/mix_window/strip_menus.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "ui/mix_window/surround_panner.hpp"
#include "ui/mix_window/value_field.hpp"
#include "ui/mix_window/value_text.hpp"
#include "uitk/containers.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"
#include "uitk/values.hpp"

namespace dravelin::ui::mix_window {

namespace {

using nlohmann::json;
using uitk::Color32;
using uitk::Rect;
using uitk::Vec2;

// A pan difference no larger than this counts as no change, so a knob that is merely redrawn sends
// no command.
constexpr float kPanChangeFloor = 1.1920929e-7f;
constexpr float kButtonGap = 6.0f;

// Numbers that are not finite travel as null.
json json_number(float v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// The key says which commands belong to one continuous change; trim_control clears the engine's
// merge key to separate two of them. The command's result is dropped.
void coalesced(App& app, std::string_view command, const json& params, const std::string& key) {
  (void)app.engine.execute_coalesced(command, params, key);
}

// A small value field's frame, drawn like a section panel.
void paint_field_frame(uitk::Painter& p, Rect r) {
  const StripPalette pal = strip_palette(widgets::light_theme());
  p.rect(r, 2, pal.field, {1.0f, pal.border});
  p.line_segment({r.min.x + 1, r.min.y + 1.5f}, {r.max.x - 1, r.min.y + 1.5f}, {1.0f, pal.shadow});
  p.line_segment({r.min.x + 2, r.max.y + 0.5f}, {r.max.x - 2, r.max.y + 0.5f}, {1.0f, pal.edge});
}

// Searches the current session on each call. The result may be null, and the pointer should not be
// used after a command has run.
const model::Track* find_track(const App& app, std::uint64_t id) { return app.engine.session().track_by_id(id); }

// An object track is marked by the presence of a flag named after its id: track 12 is an object if
// "object.12" exists, whatever the flag holds.
bool is_object(const model::Session& s, std::uint64_t track) {
  return s.edit.flags.contains(fmt::format("object.{}", track));
}

}  // namespace

// The fader and the volume field below it share this key, as both set the same value.
std::string fader_merge_key(std::uint64_t track) { return fmt::format("fader:{}", track); }
// The index keeps the two knobs of a stereo track apart: "pan:7:0" and "pan:7:1".
std::string pan_merge_key(std::uint64_t track, std::size_t index) { return fmt::format("pan:{}:{}", track, index); }
std::string trim_merge_key(std::uint64_t track) { return fmt::format("trim:{}", track); }
std::string surround_merge_key(std::uint64_t track) { return fmt::format("span:{}", track); }

StripAccents strip_accents(bool light) noexcept {
  // The automation label's inks are the theme's, readable on the selector.
  const theme::AutomationInks& inks = theme::automation_inks(light);
  if (light)
    return {Color32::from_rgb(45, 126, 64), Color32::from_rgb(178, 145, 20), Color32::from_rgb(194, 106, 22), inks.read,
            inks.write};
  return {Color32::from_rgb(70, 170, 90), Color32::from_rgb(222, 196, 52), Color32::from_rgb(232, 148, 40), inks.read,
          inks.write};
}

void fader_control(App& app, uitk::Ui& ui, std::uint64_t track_id, Rect rect) {
  const model::Track* track = find_track(app, track_id);
  if (!track) return;
  const auto [changed, db] = widgets::fader(ui, rect, uitk::Id::root("fader").with(track_id), track->mixer.volume_db);
  if (!changed) return;
  // The drag is the App's one gesture: the automation pass treats the volume
  // as touched while it lasts, and the frame update ends it on release.
  const auto* held = app.gesture ? std::get_if<edit_window::gesture::MixFader>(&*app.gesture) : nullptr;
  // The gesture is created on the first change of a drag and keeps the volume from before it.
  // Dragging from -6 over -5 to -3 leaves -6 stored, since later frames find the gesture for this
  // track. This must come before the command, which may replace the track being read here.
  if (!held || held->track != track_id) app.gesture = edit_window::gesture::MixFader{track_id, track->mixer.volume_db};
  coalesced(app, "mix.volume", {{"track", track_id}, {"db", json_number(db)}}, fader_merge_key(track_id));
}

void volume_field_control(App& app, uitk::Ui& ui, std::uint64_t track_id, Rect rect) {
  const model::Track* track = find_track(app, track_id);
  if (!track) return;
  const float db = track->mixer.volume_db;
  paint_field_frame(ui.painter(), rect);
  // The field shows one text and offers another for editing; a value comes back only when there is
  // something to apply, and is then sent like a fader move.
  const auto [r, value] = value_field(ui, rect, uitk::Id::root("volume-value").with(track_id), volume_text(db), 0.0f,
                                      volume_edit_text(db), parse_db);
  if (value)
    coalesced(app, "mix.volume", {{"track", track_id}, {"db", json_number(*value)}}, fader_merge_key(track_id));
}

// Returns the height used, which show() adds to its running position: 54, or 0 for a VCA track or
// one without pan values.
float pan_controls(App& app, uitk::Ui& ui, std::uint64_t track_id, float xl, float w, float top) {
  const model::Track* track = find_track(app, track_id);
  if (!track || track->kind == model::TrackKind::Vca || track->mixer.pan.empty()) return 0.0f;
  // A copy, because a command sent for the first knob may replace the track before the second is
  // drawn.
  const std::vector<float> pans = track->mixer.pan;
  // At most two knobs are drawn, even if the track holds more pan values.
  const std::size_t n = std::min<std::size_t>(pans.size(), 2);
  // A single knob is 34 wide. Two shrink with the strip: a width of 80 gives 32 each, centred at
  // 20 and 60, and a width of 60 gives 24 each.
  const float d = n == 1 ? 34.0f : std::min(w / 2 - 6, 32.0f);
  for (std::size_t i = 0; i < n; ++i) {
    const float x = n == 1 ? xl + w * 0.5f : xl + w * (0.25f + 0.5f * float(i));
    uitk::Ui knob = ui.child(Rect::from_center_size({x, top + 17}, {d, d}), uitk::Layout::top_down());
    const float before = pans[i];
    float value = before;
    widgets::pan_knob(knob, value, "Pan (drag; double-click centres)", d);
    // Comparisons with NaN are false, so a stored pan that is not finite would never pass the
    // first test. The second one lets a finite value from the knob replace it.
    if (std::fabs(value - before) > kPanChangeFloor || (std::isfinite(value) && !std::isfinite(before)))
      coalesced(app, "mix.pan", {{"track", track_id}, {"index", i}, {"pan", json_number(value)}},
                pan_merge_key(track_id, i));
    // The field is 8 wider than its knob and 13 high, so a knob of 32 has a field of 40 centred
    // under it.
    const Rect field = Rect::from_min_max({x - (d + 8) / 2, top + 35.5f}, {x + (d + 8) / 2, top + 48.5f});
    paint_field_frame(ui.painter(), field);
    // The text comes from the value at the start of the frame, so a knob move made just above
    // shows here on the next frame.
    const auto [r, typed] = value_field(ui, field, uitk::Id::root("pan-value").with(track_id).with(std::uint64_t(i)),
                                        pan_text(before), 0.0f, pan_edit_text(before), parse_pan);
    if (typed)
      coalesced(app, "mix.pan", {{"track", track_id}, {"index", i}, {"pan", json_number(*typed)}},
                pan_merge_key(track_id, i));
  }
  return 54.0f;
}

float surround_control(App& app, uitk::Ui& ui, std::uint64_t track_id, model::ChannelFormat destination, float xl,
                       float w, float top) {
  const std::vector<SpeakerMarker>& speakers = cached_speaker_layout(destination);
  const bool height = has_height_speakers(speakers);
  // The panner is square, at most 88 wide, with a strip below it that is twice as high when the
  // layout has height speakers. A width of 80 gives a side of 76 and a returned height of 76 + 22
  // + 6 = 104 with them, or 93 without.
  const float s = std::min(w - 4, 88.0f);
  const float extra = height ? 22.0f : 11.0f;
  uitk::Ui area = ui.child(Rect::from_min_size({xl + (w - s) / 2, top}, {s, s + extra + 2}), uitk::Layout::top_down());
  const model::Track* track = find_track(app, track_id);
  if (!track) return 0.0f;
  // The position is held by value, so it does not depend on the track once the command below is
  // sent.
  const model::SurroundPan at = panner_position(*track);
  const SurroundChange change = surround_panner(area, speakers, height, s, at.x, at.y, at.divergence, at.z);
  // Just the parameters that changed are added: x and y together for a move, otherwise divergence
  // or z alone. The values not touched are left out of the command.
  json params{{"track", track_id}};
  switch (change.kind) {
    case SurroundChange::Kind::None: break;
    case SurroundChange::Kind::Position:
      params["x"] = json_number(change.x);
      params["y"] = json_number(change.y);
      break;
    case SurroundChange::Kind::Divergence: params["divergence"] = json_number(change.value); break;
    case SurroundChange::Kind::Elevation: params["z"] = json_number(change.value); break;
  }
  // The three kinds of change share one key per track. An unchanged panner must not send a
  // command, as it would hold nothing but the track.
  if (change.kind != SurroundChange::Kind::None)
    coalesced(app, "mix.surround_pan", params, surround_merge_key(track_id));
  return s + extra + 6;
}

void strip_buttons(App& app, uitk::Ui& ui, std::uint64_t track_id, float xl, float w, float top) {
  const float bw = (w - kButtonGap) / 2;
  const StripAccents accent = strip_accents(widgets::light_theme());
  // Places a button in one of two columns. A width of 80 gives buttons of (80 - 6) / 2 = 37, the
  // second starting 43 from the left.
  const auto cell = [&](float y, int column) {
    return ui.child(Rect::from_min_size({xl + float(column) * (bw + kButtonGap), y}, {bw, 18}),
                    uitk::Layout::top_down());
  };
  const model::Track* track = find_track(app, track_id);
  if (!track) return;
  const model::TrackKind kind = track->kind;
  const model::Mixer& mixer = track->mixer;
  // The states are copied out before any button runs, because a click on the first may replace the
  // track that mixer refers to while the others are still to be drawn.
  const bool monitoring = mixer.input_monitor, armed = mixer.record_arm, soloed = mixer.solo, muted = mixer.mute;
  // The commands carry the track but no new state, so the toggling is left to the command rather
  // than decided from the value drawn here.
  const json target{{"track", track_id}};
  // For other kinds the upper row stays blank and solo and mute keep their place in the lower one,
  // so they line up across strips.
  if (recordable_or_video(kind)) {
    uitk::Ui monitor = cell(top, 0);
    if (widgets::text_button(monitor, "I", monitoring, accent.monitor, {bw, 18}, "Input monitoring").clicked())
      (void)app.run_command("mix.input_monitor", target);
    uitk::Ui record = cell(top, 1);
    if (record_button(record, {bw, 18}, armed, "Record enable").clicked())
      (void)app.run_command("mix.record_arm", target);
  }
  if (kind != model::TrackKind::Master) {
    uitk::Ui solo = cell(top + 22, 0);
    if (widgets::text_button(solo, "S", soloed, accent.solo, {bw, 18}, "Solo").clicked())
      (void)app.run_command("mix.solo", target);
    uitk::Ui mute = cell(top + 22, 1);
    if (widgets::text_button(mute, "M", muted, accent.mute, {bw, 18}, "Mute").clicked())
      (void)app.run_command("mix.mute", target);
  }
}

void trim_control(App& app, uitk::Ui& ui, std::uint64_t track_id, float xl, float w, float top) {
  const model::Track* track = find_track(app, track_id);
  if (!track || !recordable(track->kind)) return;
  uitk::Ui area = ui.child(Rect::from_min_max({xl + 6, top + 15}, {xl + w - 6, top + 31}), uitk::Layout::top_down());
  // The widget edits this local copy; the model changes only through the command below.
  double trim = track->mixer.trim_db;
  uitk::DragValueOptions options;
  options.speed = 0.1;
  options.min = -24;
  options.max = 24;
  options.suffix = " dB";
  options.decimals = 1;
  const uitk::Response r = uitk::drag_value(area, trim, options);
  // The command takes a list of tracks, though this control sends just its own.
  if (r.changed)
    coalesced(app, "mix.trim", {{"tracks", json::array({track_id})}, {"db", json_number(float(trim))}},
              trim_merge_key(track_id));
  // The gesture ends when the drag ends or the typed entry gives up the
  // focus: the next one is a step of its own.
  const uitk::Id focus_id = uitk::Id::root("trim-focus").with(track_id);
  // Whether the field had the focus in the previous frame, kept per track in the context's
  // temporary data and false at first. Losing the focus can only be seen by comparing two frames,
  // so the old value must be read before it is overwritten.
  bool& had_focus = ui.ctx().data().get_temp_mut_or_default<bool>(focus_id);
  const bool lost_focus = had_focus && !r.has_focus;
  had_focus = r.has_focus;
  // This follows the command above, so a last change made in the frame that ends the gesture still
  // goes out under the old key.
  if (r.drag_stopped || lost_focus) app.engine.merge_key.reset();
}

// Nothing is drawn for a track that cannot be recorded; show() tests the same before calling, and
// leaves the section's space free.
void object_switch(App& app, uitk::Ui& ui, std::uint64_t track_id, float xl, float w, float top) {
  const model::Track* track = find_track(app, track_id);
  if (!track || !recordable(track->kind)) return;
  const bool object = is_object(app.engine.session(), track_id);
  uitk::Ui area = ui.child(Rect::from_min_size({xl, top}, {w, 20}), uitk::Layout::top_down());
  auto [rect, r] = area.allocate_exact_size({w, 20}, uitk::Sense::click_only());
  const uitk::Style& style = ui.style();
  // The look follows the pointer and focus state, but an object track uses the selection colours
  // instead, with white text, so it stands out even when not hovered.
  const uitk::WidgetVisuals& v = style.interact(r.hovered, r.is_pointer_button_down_on, r.has_focus);
  if (object)
    ui.painter().rect(rect, v.corner_radius, style.visuals.selection.bg_fill, style.visuals.selection.stroke);
  else
    ui.painter().rect(rect, v.corner_radius, v.weak_bg_fill, v.bg_stroke);
  const Color32 text = object ? Color32::from_rgb(255, 255, 255) : v.text_color();
  ui.painter().text(rect.center(), uitk::Align::Center, uitk::Align::Center, object ? "OBJECT" : "BED", {9, "bold"},
                    text);
  describe(ui, r, uitk::WidgetType::Button, object ? "OBJECT" : "BED", ui.is_enabled(), object);
  uitk::hover_text(ui, r, "Route as an immersive object or to the bed");
  // Sends the wanted state itself, the opposite of the one drawn, rather than asking for a toggle.
  if (r.clicked()) (void)app.run_command("track.object", {{"tracks", json::array({track_id})}, {"object", !object}});
}

void group_badge_control(App& app, uitk::Ui& ui, std::uint64_t track_id, float xl, float w, float top, bool narrow) {
  uitk::Ui area = ui.child(Rect::from_min_size({xl + 2, top}, {w - 4, 16}), uitk::Layout::top_down());
  widgets::dropdown_button(area, group_badge(app.engine.session(), track_id, narrow),
                           strip_palette(widgets::light_theme()).weak_text, "", {w - 4, 16});
}

// Draws the input, output and automation selectors, 16 high and 18 apart, and hangs a popup menu
// under each. The labels and the mode are read before any popup runs, because a choice in a menu
// may replace the track; the menus get just the id and the mode copied here.
void io_selectors(App& app, uitk::Ui& ui, std::uint64_t track_id, float xl, float w, float top, bool narrow) {
  const model::Session& session = app.engine.session();
  const model::Track* track = session.track_by_id(track_id);
  if (!track) return;
  const StripPalette pal = strip_palette(widgets::light_theme());
  const StripAccents accent = strip_accents(widgets::light_theme());
  const auto selector = [&](float y, const std::string& label, Color32 color, const std::string& hover) {
    uitk::Ui row = ui.child(Rect::from_min_size({xl + 2, y}, {w - 4, 16}), uitk::Layout::top_down());
    return widgets::dropdown_button(row, label, color, hover, {w - 4, 16});
  };
  const std::uint64_t id = track_id;
  const std::string input = input_label(session, *track);
  const uitk::Response in = selector(top + 15, input, pal.strong_text, input);
  describe(ui, in, uitk::WidgetType::ComboBox, std::string(kInputLabel));
  const std::string output = output_name(session, track->mixer.output);
  const uitk::Response out = selector(top + 33, output, pal.strong_text, output);
  describe(ui, out, uitk::WidgetType::ComboBox, std::string(kOutputLabel));

  const model::AutomationMode mode = track->mixer.automation_mode;
  // Off and Read have colours of their own; any other mode shows the writing colour.
  const Color32 mode_color = mode == model::AutomationMode::Off    ? theme::automation_inks(widgets::light_theme()).idle
                             : mode == model::AutomationMode::Read ? accent.automation_read
                                                                   : accent.automation_writing;
  const uitk::Response automation =
      selector(top + 51, automation_label(mode, narrow), mode_color, automation_hover(mode));

  // Each popup has an id made from its purpose and the track, so opening one does not open its
  // counterpart on another strip.
  const uitk::Id input_menu = uitk::Id::root("mix-input").with(id);
  const uitk::Id output_menu = uitk::Id::root("mix-output").with(id);
  const uitk::Id automation_menu = uitk::Id::root("mix-automation").with(id);
  uitk::Context& ctx = ui.ctx();
  if (in.clicked()) uitk::open_popup(ctx, input_menu);
  if (out.clicked()) uitk::open_popup(ctx, output_menu);
  if (automation.clicked()) uitk::open_popup(ctx, automation_menu);
  // The popup calls are made on each frame, not just after a click; the click above only marks the
  // popup as open. The flag tells the shared menu whether it edits the input or the output.
  uitk::popup_below_widget(ui, input_menu, in, [&](uitk::Ui& menu) { io_menu(app, menu, id, true); });
  uitk::popup_below_widget(ui, output_menu, out, [&](uitk::Ui& menu) { io_menu(app, menu, id, false); });
  uitk::popup_below_widget(ui, automation_menu, automation,
                           [&](uitk::Ui& menu) { automation_mode_menu(menu, app, mode, id); });
}

}  // namespace dravelin::ui::mix_window
