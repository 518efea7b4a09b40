/*
 * Handles a track's sends in the mix window: the slot row, its menus, and a floating window for
 * one selected send. Values are read from the engine's session and changed through commands that
 * name the track and slot, so the widgets store no levels themselves. Clicking the value part of a
 * row in send_slot sets app.selected_send, and send_window shows that send until the selection is
 * cleared. A command can replace the session in the middle of a frame, so the drawing code works
 * from copies of the send.
 */
#include "ui/mix_window/sends.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <variant>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/draw.hpp"
#include "ui/mix_window/access_labels.hpp"
#include "ui/mix_window/fader.hpp"
#include "ui/mix_window/fader_law.hpp"
#include "ui/mix_window/routing.hpp"
#include "ui/mix_window/search_field.hpp"
#include "ui/mix_window/slot_face.hpp"
#include "ui/mix_window/slots.hpp"
#include "ui/mix_window/strip_menus.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "ui/mix_window/value_field.hpp"
#include "ui/mix_window/value_text.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"
#include "uitk/values.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::mix_window {

namespace {

using nlohmann::json;
using uitk::Color32;
using uitk::Rect;

// The knob's pan must differ from the stored pan by more than this before send_window_body issues
// a command, so an untouched knob sends nothing.
constexpr float kSendPanFloor = 1.1920929e-7f;
constexpr float kSendFineStep = 0.0004f;
// Share of the fader's travel covered by one unit of vertical drag: 100 units move it by 0.3, or
// by 0.04 with the fine step.
constexpr float kSendStep = 0.003f;

struct SendRowColors {
  Color32 face_top, face_bottom, text, muted, selected;
};
SendRowColors send_row_colors(bool light) {
  if (light)
    return {Color32::from_rgb(244, 245, 247), Color32::from_rgb(214, 216, 220), Color32::from_rgb(24, 25, 28),
            Color32::from_rgb(194, 106, 22), Color32::from_rgb(62, 116, 180)};
  return {Color32::from_rgb(92, 92, 92), Color32::from_rgb(75, 75, 75), Color32::from_rgb(214, 214, 214),
          Color32::from_rgb(232, 148, 40), Color32::from_rgb(64, 132, 196)};
}

Color32 send_green(bool light) { return light ? Color32::from_rgb(18, 108, 40) : Color32::from_rgb(104, 220, 120); }
Color32 send_caption_grey(bool light) {
  return light ? Color32::from_rgb(68, 70, 76) : Color32::from_rgb(150, 150, 152);
}

// JSON has no way to write NaN or infinity, so those are passed as an explicit null.
json send_number(float v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json send_target(std::uint64_t track, std::size_t slot) { return json{{"track", track}, {"slot", slot}}; }

// Used for single actions such as a click, a checkbox or a typed value; changes that arrive
// continuously go through send_coalesced. The key names the one property to change, and the others
// are left out of the parameters.
void send_level_command(App& app, std::uint64_t track, std::size_t slot, std::string_view key, json value) {
  json params = send_target(track, slot);
  params[std::string(key)] = std::move(value);
  (void)app.run_command("mix.send_level", params);
}

// Used for drags, sliders, the knob and the fader, which can produce a new value every frame. The
// merge key tells the engine which changes belong together.
void send_coalesced(App& app, std::uint64_t track, std::size_t slot, std::string_view key, float value,
                    const std::string& merge) {
  json params = send_target(track, slot);
  params[std::string(key)] = send_number(value);
  (void)app.engine.execute_coalesced("mix.send_level", params, merge);
}

// Returns null for an unknown track, a slot past the end and an empty slot alike. The pointer
// leads into the session's own data, so copy the send before running a command.
const model::SendSlot* find_send(const App& app, std::uint64_t track, std::size_t slot) {
  const model::Track* t = app.engine.session().track_by_id(track);
  if (!t || slot >= t->mixer.sends.size() || !t->mixer.sends[slot]) return nullptr;
  return &*t->mixer.sends[slot];
}

// The slider rows of the options menu.
void send_options_scale(uitk::Ui& ui, float level_db) {
  const bool light = widgets::light_theme();
  const auto [rect, _] = ui.allocate_exact_size({ui.available_width(), 25}, uitk::Sense::hover());
  const float left = rect.min.x, top = rect.min.y, width = rect.width();
  uitk::Painter& p = ui.painter();
  p.line_segment({left, top + 4}, {rect.max.x, top + 4},
                 {1, light ? Color32::from_rgb(100, 103, 109) : Color32::from_rgb(14, 14, 14)});
  const Color32 tick = send_caption_grey(light);
  struct Tick {
    float db;
    std::string_view label;
  };
  constexpr std::array<Tick, 6> ticks{{{-60, "-60"}, {-24, "-24"}, {-10, "-10"}, {0, "0"}, {6, "+6"}, {12, "+12"}}};
  for (std::size_t i = 0; i < ticks.size(); ++i) {
    // Ticks are placed by fader position, not by decibels, so their spacing follows the fader's
    // law.
    const float x = left + width * widgets::fader_position(ticks[i].db);
    p.line_segment({x, top + 1}, {x, top + 7}, {1, tick});
    // The first label starts at its tick and the last one ends at its tick, which keeps both
    // inside the row; the others are centred.
    const uitk::Align h = i == 0 ? uitk::Align::Min : i + 1 == ticks.size() ? uitk::Align::Max : uitk::Align::Center;
    p.text({x, top + 9}, h, uitk::Align::Min, ticks[i].label, uitk::FontId::proportional(8), tick);
  }
  const float x = left + width * widgets::fader_position(level_db);
  p.line_segment({x, top}, {x, top + 7}, {2, send_green(light)});
}

}  // namespace

// Track 7, slot 2 gives "send:7:2". The row drag, the options slider and the window's fader share
// this key, while pan has its own so that level and pan changes stay apart.
std::string send_merge_key(std::uint64_t track, std::size_t slot) { return fmt::format("send:{}:{}", track, slot); }
std::string send_pan_merge_key(std::uint64_t track, std::size_t slot) {
  return fmt::format("send-pan:{}:{}", track, slot);
}

// Splits a row into the part that opens the destination menu and the part that holds the level. A
// used row from 0 to 100 that is wide enough gives a route part of 0 to 88 and a value part of 89
// to 100, with a gap of 1. A narrow row is one single part: value if used, route if empty.
SendRowParts send_row_parts(Rect row, bool used) noexcept {
  // Written as a negated comparison so that a NaN width also counts as narrow.
  if (!(row.width() >= kSlotDetailWidth))
    return used ? SendRowParts{std::nullopt, row} : SendRowParts{row, std::nullopt};
  if (!used) return {row, std::nullopt};
  return {Rect::from_min_max(row.min, {row.max.x - 12, row.max.y}),
          Rect::from_min_max({row.max.x - 11, row.min.y}, row.max)};
}

// Works on fader position, so equal drags cover equal travel at any level. Screen y grows
// downwards, hence the minus: a dy of -50 raises the position by 0.15, or by 0.02 when fine. A NaN
// position becomes the bottom of the fader.
float send_drag_level(float level_db, float dy, bool fine) noexcept {
  float p = widgets::fader_position(level_db) - dy * (fine ? kSendFineStep : kSendStep);
  if (std::isnan(p)) p = 0.0f;
  return widgets::fader_db(std::clamp(p, 0.0f, 1.0f));
}

std::string send_tooltip_line(std::size_t slot, std::string_view destination, float level_db) {
  return fmt::format("Send {} to {}: {} dB", slot_letter(slot), destination, volume_text(level_db));
}

// Levels below -60 and NaN count as -60, so a step of +3 from -144 gives -57. At the top, 11 plus
// 3 stops at 12.
float send_step_level(float level_db, float step) noexcept {
  const float from = std::isnan(level_db) ? -60.0f : std::max(level_db, -60.0f);
  return std::clamp(from + step, -60.0f, 12.0f);
}

std::string send_window_title(std::string_view track, std::size_t slot) {
  return fmt::format("{} \u00b7 Send {}", track, slot_letter(slot));
}

Color32 empty_send_mark(bool light, bool wide) noexcept {
  const Color32 narrow = empty_slot_mark(light);
  if (!wide) return narrow;
  const Color32 text = send_row_colors(light).text;
  // Weights the text colour at 55% and the narrow mark at 45%: channels of 200 and 100 give 155.
  const auto mix = [](std::uint8_t t, std::uint8_t g) {
    return std::uint8_t(std::clamp(std::round(0.55f * float(t) + 0.45f * float(g)), 0.0f, 255.0f));
  };
  return Color32::from_rgb(mix(text.r, narrow.r), mix(text.g, narrow.g), mix(text.b, narrow.b));
}

// Draws one send slot and handles its pointer input. An empty slot offers a destination menu; a
// used one adds a level part that can be clicked, dragged or right-clicked. An unknown track draws
// nothing.
void send_slot(App& app, uitk::Ui& ui, std::uint64_t track_id, std::size_t slot, Rect row) {
  const model::Session& session = app.engine.session();
  if (!session.track_by_id(track_id)) return;
  const model::SendSlot* found = find_send(app, track_id, slot);
  // A copy: a command below may replace the track.
  const std::optional<model::SendSlot> send = found ? std::optional<model::SendSlot>(*found) : std::nullopt;
  const bool light = widgets::light_theme();
  const bool wide = row.width() >= kSlotDetailWidth;
  // The letter stops at 'z' for slot 25 and beyond; narrow rows have an arrow instead.
  const SlotMark mark = wide ? SlotMark::of_letter(char('a' + std::min<std::size_t>(slot, 25))) : SlotMark::arrow();
  const SendRowParts parts = send_row_parts(row, send.has_value());
  const Rect clip = ui.clip_rect();
  uitk::Painter& p = ui.painter();

  std::optional<uitk::Response> route;
  if (parts.route) {
    // Cutting the area down to the clip rectangle keeps parts scrolled out of sight from reacting.
    // The id includes track and slot so that each row has its own interaction and menu.
    route =
        ui.interact(parts.route->intersect(clip), uitk::Id::root("snd-route").with(track_id).with(std::uint64_t(slot)),
                    uitk::Sense::click_only());
    describe(ui, *route, uitk::WidgetType::Button, send_slot_label(slot));
  }
  if (!send) {
    const bool hovered = route && route->hovered;
    p.rect_filled(row, 2, empty_slot_fill(light, hovered));
    paint_slot_mark(p, row, mark, empty_send_mark(light, wide));
  } else {
    const SendRowColors c = send_row_colors(light);
    const std::string destination = output_name(session, send->target);
    paint_slot(p, row, c.face_top, c.face_bottom, mark, destination, widgets::fader_position(send->level_db),
               send->mute ? c.muted : c.text, true);
    const uitk::Response value =
        ui.interact(parts.value->intersect(clip), uitk::Id::root("send-value").with(track_id).with(std::uint64_t(slot)),
                    uitk::Sense::click_and_drag());
    describe(ui, value, uitk::WidgetType::Button, send_level_label(slot));
    const std::pair<std::uint64_t, std::size_t> self{track_id, slot};
    if (app.selected_send == self)
      p.rect(parts.value->shrink(0.5f), 1, Color32::transparent(), {1.5f, c.selected}, uitk::StrokeKind::Inside);
    // Alt-click sets 0 dB and leaves the selection alone. A plain click selects the send, which
    // opens its window, and a second click on the same send clears the selection again.
    if (value.clicked()) {
      if (ui.ctx().modifiers().alt) {
        send_level_command(app, track_id, slot, "db", 0.0);
      } else if (app.selected_send == self) {
        app.selected_send.reset();
      } else {
        app.selected_send = self;
      }
    }
    if (value.dragged) {
      // Each frame's movement is added to the level read at the start of this call, so a drag
      // builds on what the session holds and not on a remembered starting point.
      const float level = send_drag_level(send->level_db, value.drag_delta().y, ui.ctx().modifiers().shift);
      send_coalesced(app, track_id, slot, "db", level, send_merge_key(track_id, slot));
    }
    if (value.hovered)
      uitk::hover_text(ui, value,
                       fmt::format("{}\n{}", send_tooltip_line(slot, destination, send->level_db), kSendTooltipHelp));
    uitk::context_menu(ui, value, [&](uitk::Ui& menu) { send_options(app, menu, track_id, slot, *send); });
  }
  // A used narrow row has no route part, so it gets no destination menu, only the level part's
  // context menu.
  if (route) {
    const uitk::Id menu_id = route->id.with("menu");
    if (route->clicked()) uitk::open_popup(ui.ctx(), menu_id);
    // Kept outside the click test so that the menu can go on being drawn in the frames after the
    // click that opened it.
    uitk::popup_below_widget(ui, menu_id, *route, [&](uitk::Ui& menu) {
      if (send)
        send_menu(menu, app, track_id, slot, send->target);
      else
        empty_send_menu(menu, app, track_id, slot);
    });
  }
}

void send_options(App& app, uitk::Ui& ui, std::uint64_t track_id, std::size_t slot, const model::SendSlot& send) {
  // The sliders below may replace the engine's session before the bus row
  // reads it.
  const engine::SessionPtr keep = app.engine.session_ptr();
  const model::Session& session = *keep;
  (void)ui.allocate_space({230, 0});
  const std::string destination = output_name(session, send.target);
  uitk::label_colored(ui, fmt::format("Send {} \u00b7 {}", slot_letter(slot), destination),
                      ui.style().visuals.strong_text_color());
  // The slider begins at -60, so a silent send at -144, or a NaN level, is shown there. Its stored
  // level is not touched until the slider reports a change.
  float level = std::max(std::isnan(send.level_db) ? -144.0f : send.level_db, -60.0f);
  uitk::SliderOptions level_options;
  level_options.suffix = " dB";
  level_options.decimals = 1;
  level_options.text = "Level";
  if (uitk::slider(ui, level, -60.0f, 12.0f, level_options).changed)
    send_coalesced(app, track_id, slot, "db", level, send_merge_key(track_id, slot));
  send_options_scale(ui, send.level_db);
  send_level_steps(ui, app, track_id, slot, send.level_db);
  float pan = send.pan;
  uitk::SliderOptions pan_options;
  pan_options.text = "Pan";
  if (uitk::slider(ui, pan, -1.0f, 1.0f, pan_options).changed)
    send_coalesced(app, track_id, slot, "pan", pan, send_pan_merge_key(track_id, slot));
  send_switches(ui, app, track_id, slot, send.mute, send.pre_fader);
  if (const auto* bus = std::get_if<model::route::Bus>(&send.target)) {
    // The entry renames a track, not the bus itself: the first Aux track whose input is this
    // send's bus. If the send targets no bus, or no such track exists, the entry is not shown.
    for (const auto& t : session.tracks) {
      const auto* input = std::get_if<model::route::Bus>(&t->mixer.input);
      if (t->kind != model::TrackKind::Aux || !input || input->id != bus->id) continue;
      if (uitk::menu_entry(ui, "Rename bus\u2026")) app.dialog = dialog_request::RenameTrack{t->id, t->name};
      break;
    }
  }
}

// Steps start from the level passed in, go through send_step_level and so end between -60 and 12.
// The last button sets -144 directly, below the range the steps can reach.
void send_level_steps(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, float level_db) {
  struct Step {
    std::string_view label;
    float step;
  };
  constexpr std::array<Step, 4> steps{{{"\u22123", -3}, {"\u22121", -1}, {"+1", 1}, {"+3", 3}}};
  ui.horizontal([&](uitk::Ui& row) {
    for (const Step& s : steps)
      if (uitk::small_button(row, s.label).clicked())
        send_level_command(app, track, slot, "db", send_step_level(level_db, s.step));
    if (uitk::small_button(row, "0 dB").clicked()) send_level_command(app, track, slot, "db", 0.0);
    if (uitk::small_button(row, "\u2212\u221e").clicked()) send_level_command(app, track, slot, "db", -144.0);
  });
}

void send_switches(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, bool mute, bool pre_fader) {
  // The checkboxes need variables to write to; the session changes only through the commands.
  bool m = mute, pre = pre_fader;
  if (uitk::checkbox(ui, m, "Mute").changed) send_level_command(app, track, slot, "mute", m);
  if (uitk::checkbox(ui, pre, "Pre-fader").changed) send_level_command(app, track, slot, "pre_fader", pre);
}

void send_menu(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, const model::Route& destination) {
  const bool light = widgets::light_theme();
  (void)ui.allocate_space({250, 0});
  ui.horizontal([&](uitk::Ui& row) {
    uitk::label_colored(row, fmt::format("Send {}", slot_letter(slot)), row.style().visuals.strong_text_color());
    row.with_layout(uitk::Layout::right_to_left(), [&](uitk::Ui& right) {
      uitk::label_colored(right, output_name(app.engine.session(), destination), send_green(light));
    });
  });
  uitk::label_colored(ui, "DESTINATION", send_caption_grey(light));
  bus_search(app, ui, track, slot, destination);
  uitk::separator(ui);
  if (uitk::button(ui, "Remove send").clicked()) run_and_close(app, ui, "mix.send_remove", send_target(track, slot));
}

void empty_send_menu(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot) {
  (void)ui.allocate_space({250, 0});
  uitk::label_colored(ui, fmt::format("Send {} \u00b7 Choose destination", slot_letter(slot)),
                      ui.style().visuals.strong_text_color());
  bus_search(app, ui, track, slot, std::nullopt);
}

// Lists the buses that match the query and routes the send to the picked one. An empty destination
// means the slot has no send yet: no row is marked, and the command includes a starting level.
void bus_search(App& app, uitk::Ui& ui, std::uint64_t track, std::size_t slot,
                const std::optional<model::Route>& destination) {
  const model::Session& session = app.engine.session();
  const SearchField field =
      search_field(ui, uitk::Id::root("send-bus-search").with(track).with(std::uint64_t(slot)), kBusSearchHint);
  std::vector<std::string> names;
  std::optional<std::size_t> current;
  const auto* bus = destination ? std::get_if<model::route::Bus>(&*destination) : nullptr;
  for (const model::Bus& b : session.busses) {
    if (!search_matches(field, b.name)) continue;
    // The index refers to the filtered list, not to session.busses. With buses A, B and C and a
    // query that leaves B and C, a send to C is marked at 1.
    if (bus && bus->id == b.id && !current) current = names.size();
    names.push_back(b.name);
  }
  std::optional<std::string> chosen;
  if (const auto picked = search_results(ui, field, names, kSendBusListHeight, current)) chosen = names[*picked];
  uitk::separator(ui);
  // The button is drawn before chosen is tested, so it stays visible in the frame of a pick, and
  // the picked bus wins over a new one.
  if (uitk::button(ui, kNewBusEntry).clicked() && !chosen) chosen = new_bus_name(session);
  if (!chosen) return;
  json params = send_target(track, slot);
  params["bus"] = *chosen;
  // A new send starts at unity gain; a send that changes its bus keeps its level.
  if (!destination) params["level_db"] = 0.0;
  run_and_close(app, ui, "mix.send", params);
}

SendWindowColors send_window_colors(bool light) noexcept {
  if (light)
    return {Color32::from_rgb(18, 108, 40), Color32::from_rgb(62, 116, 180), Color32::from_rgb(194, 106, 22),
            Color32::from_rgb(224, 226, 228)};
  return {Color32::from_rgb(104, 220, 120), Color32::from_rgb(64, 132, 196), Color32::from_rgb(232, 148, 40),
          Color32::from_rgb(4, 4, 4)};
}

void send_toggles_row(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, const model::SendSlot& send,
                      const SendWindowColors& colors) {
  const float width = ui.available_width();
  uitk::Ui row = ui.child(Rect::from_min_size(ui.cursor(), {width, ui.style().spacing.interact_size.y}),
                          uitk::Layout::left_to_right());
  // Centres the two buttons, whose widths of 36 and 22 plus the gap of 4 make 62. A width of 150
  // gives a pad of 44; a width under 62 gives 0. The result is rounded to steps of 1/32.
  const float pad = std::round(std::max((width - 62.0f) * 0.5f, 0.0f) * 32.0f) / 32.0f;
  row.add_space(pad);
  if (widgets::text_button(row, "PRE", send.pre_fader, colors.pre, {36, 18}, "Pre-fader").clicked())
    send_level_command(app, track, slot, "pre_fader", !send.pre_fader);
  row.add_space(4);
  if (widgets::text_button(row, "M", send.mute, colors.mute, {22, 18}, "Mute send").clicked())
    send_level_command(app, track, slot, "mute", !send.mute);
  (void)ui.allocate_space({width, ui.style().spacing.interact_size.y});
}

// Stacks the destination, toggles, pan knob, fader and level field. Values shown come from the
// copy in send, so a change made here shows once the caller passes in a fresh copy.
void send_window_body(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, const model::SendSlot& send,
                      const SendWindowColors& colors) {
  uitk::label_colored(ui, output_name(app.engine.session(), send.target), colors.text);
  send_toggles_row(ui, app, track, slot, send, colors);
  float pan = send.pan;
  {
    const auto [rect, _] = ui.allocate_exact_size({32, 32}, uitk::Sense::hover());
    uitk::Ui knob = ui.child(rect, uitk::Layout::top_down());
    widgets::pan_knob(knob, pan, "Send pan (drag; double-click centres)", 32);
  }
  // The knob edits the local pan, and comparing it with the stored one shows whether it moved.
  if (std::fabs(pan - send.pan) > kSendPanFloor)
    send_coalesced(app, track, slot, "pan", pan, send_pan_merge_key(track, slot));
  uitk::label_colored(ui, pan_text(send.pan), colors.text);
  const auto [fader_rect, fader_response] = ui.allocate_exact_size({56, 220}, uitk::Sense::hover());
  describe(ui, fader_response, uitk::WidgetType::Slider, std::string(kSendLevelLabel));
  const auto [changed, db] = widgets::fader(ui, fader_rect, ui.id().with("send_fader"), send.level_db);
  if (changed) send_coalesced(app, track, slot, "db", db, send_merge_key(track, slot));
  const Rect field_rect = ui.allocate_space({64, 15});
  ui.painter().rect_filled(field_rect, 1, colors.field);
  const auto [response, typed] =
      value_field(ui, field_rect, ui.id().with("send_level_value"), volume_text(send.level_db), 0.0f,
                  volume_edit_text(send.level_db), parse_db);
  // An entry that yields no value sends no command.
  if (typed) send_level_command(app, track, slot, "db", send_number(*typed));
}

// Lays the body out in a child 150 wide, then moves the parent's cursor past it. The union with a
// strip 150 wide reserves the full width even where the content is narrower.
void send_window_column(uitk::Ui& ui, App& app, std::uint64_t track, std::size_t slot, const model::SendSlot& send,
                        const SendWindowColors& colors) {
  uitk::Ui column = ui.child(Rect::from_min_size(ui.cursor(), {150, ui.available_size().y}),
                             uitk::Layout::top_down(uitk::Align::Center));
  send_window_body(column, app, track, slot, send, colors);
  ui.advance_cursor_after_rect(column.min_rect().union_with(Rect::from_min_size(ui.cursor(), {150, 0})));
}

// Shows the window for app.selected_send and clears that selection on Escape, on closing the
// window, or when the track or send no longer exists.
void send_window(App& app, uitk::Context& ctx) {
  const uitk::Id escape_id = uitk::Id::root("send_window_escape");
  // Tells whether a text field had the focus or a popup was open at the end of the previous call.
  // The present state would not do, since the same Escape may already have ended the edit or
  // closed the popup, and the window would then close with it. With nothing stored yet it counts
  // as false.
  const bool busy = ctx.data().get_temp<bool>(escape_id) && *ctx.data().get_temp<bool>(escape_id);
  if (!busy && !app.dialog && !app.ui.show_search && ctx.key_pressed(uitk::Key::Escape)) app.selected_send.reset();
  if (app.selected_send) {
    const auto [track_id, slot] = *app.selected_send;
    const model::Track* track = app.engine.session().track_by_id(track_id);
    const model::SendSlot* found = track ? find_send(app, track_id, slot) : nullptr;
    if (!found) {
      app.selected_send.reset();
    } else {
      // Copied because commands issued inside the window may replace the session that found points
      // into.
      const model::SendSlot send = *found;
      bool open = true;
      uitk::WindowOptions options;
      options.title = send_window_title(track->name, slot);
      options.id_salt = "send_window";
      options.open = &open;
      // Room for the whole column: the fader alone is 220 tall.
      options.default_size = {174, 400};
      const auto pointer = ctx.pointer().latest_pos;
      // Opens 24 to the right of the pointer and 160 above it, or at a fixed place if no pointer
      // position is known.
      options.default_pos = pointer ? *pointer + uitk::Vec2{24, -160} : uitk::Vec2{200, 200};
      const SendWindowColors colors = send_window_colors(widgets::light_theme());
      (void)uitk::window(ctx, options,
                         [&](uitk::Ui& ui) { send_window_column(ui, app, track_id, slot, send, colors); });
      if (!open) app.selected_send.reset();
    }
  }
  // Stored on every call, with or without a selected send, so that the next Escape test has a
  // current value.
  ctx.data().insert_temp<bool>(escape_id, text_field_focused(ctx) || uitk::any_popup_open(ctx));
}

}  // namespace dravelin::ui::mix_window
