// The Edit toolbar's strip: the edit-mode, counter, grid and nudge,
// count-off/meter/tempo and master meter boxes, and the frames of all eight.

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "playback/player.hpp"
#include "ui/icons/icons.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/mix_window/meter.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "ui/toolbar/toolbar.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"
#include "uitk/memory.hpp"
#include "uitk/text_edit.hpp"

namespace dravelin::ui::toolbar {

namespace {

using json = nlohmann::json;
using uitk::Align;
using uitk::Color32;
using uitk::FontId;
using uitk::Rect;
using uitk::Vec2;
using model::EditMode;

// Draws the Edit toolbar and holds the palette and the conversions between samples, ticks, tempo
// and meter that its boxes need. show wraps eight boxes into rows, paints the frames and lets each
// box draw itself; panel puts that into a sideways scroll. A box reads the session, paints, and
// turns clicks into commands. A command may replace the session, so values needed after a click
// are copied first, and each box that needs the session fetches it again. Colours are looked up by
// entry number and theme, so the gaps in the table's numbers do no harm.
struct Entry {
  int entry;
  Color32 dark, light;
};

constexpr std::array<Entry, 20> kPalette = {{
    {7, Color32::from_rgb(30, 30, 31), Color32::from_rgb(194, 196, 200)},
    {8, Color32::from_rgb(24, 24, 25), Color32::from_rgb(208, 210, 214)},
    {12, Color32::from_rgb(214, 214, 214), Color32::from_rgb(24, 25, 28)},
    {13, Color32::from_rgb(150, 150, 152), Color32::from_rgb(68, 70, 76)},
    {16, Color32::from_rgb(4, 4, 4), Color32::from_rgb(224, 226, 228)},
    {17, Color32::from_rgb(104, 220, 120), Color32::from_rgb(18, 108, 40)},
    {18, Color32::from_rgb(200, 200, 200), Color32::from_rgb(54, 57, 63)},
    {19, Color32::from_rgb(64, 132, 196), Color32::from_rgb(62, 116, 180)},
    // The light theme's switch faces: white on the darker green of a switch
    // that is on, and a dark green on the pale faces of one that is off,
    // each at 4.5:1 or more.
    {21, Color32::from_rgb(92, 196, 108), Color32::from_rgb(46, 122, 60)},
    {22, Color32::from_rgb(10, 30, 12), Color32::from_rgb(255, 255, 255)},
    {23, Color32::from_rgb(98, 196, 112), Color32::from_rgb(20, 70, 30)},
    {24, Color32::from_rgb(58, 58, 60), Color32::from_rgb(214, 216, 220)},
    {25, Color32::from_rgb(78, 78, 80), Color32::from_rgb(200, 203, 208)},
    {45, Color32::from_rgb(214, 52, 46), Color32::from_rgb(190, 42, 38)},
    {60, Color32::from_rgb(8, 8, 8), Color32::from_rgb(118, 121, 127)},
    {61, Color32::from_rgb(20, 36, 22), Color32::from_rgb(202, 212, 204)},
    {62, Color32::from_rgb(30, 50, 32), Color32::from_rgb(192, 212, 198)},
    {63, Color32::from_rgb(50, 50, 50), Color32::from_rgb(118, 121, 127)},
    {64, Color32::from_rgb(40, 40, 40), Color32::from_rgb(188, 191, 196)},
    {65, Color32::from_rgb(64, 64, 66), Color32::from_rgb(172, 175, 181)},
}};

// Sets the scale of all tick arithmetic here: one beat of the tempo is 960 ticks.
constexpr int kTicksPerQuarter = 960;
constexpr std::string_view kMiddleDot = "\u00b7";

struct ModeButton {
  std::string_view label;
  int column, row;
  EditMode mode;
  std::string_view key;
};

// Two columns by two rows, with Slip under Shuffle and Grid under Spot. GridRelative has no entry
// because it shares the Grid button.
constexpr std::array<ModeButton, 4> kModeButtons = {{
    {"SHUFFLE", 0, 0, EditMode::Shuffle, "F1"},
    {"SPOT", 1, 0, EditMode::Spot, "F3"},
    {"SLIP", 0, 1, EditMode::Slip, "F2"},
    {"GRID", 1, 1, EditMode::Grid, "F4"},
}};

// The name of the Command key in hover texts.
constexpr std::string_view command_key_name() {
#if defined(__APPLE__)
  return "Cmd";
#else
  return "Ctrl";
#endif
}

FontId bold(float size) { return FontId{size, "bold"}; }

void frame_box(uitk::Painter& p, Rect box, int fill, int outline) {
  p.rect(box, 4.0f, color(fill), {1.0f, color(outline)}, uitk::StrokeKind::Inside);
}

// A click area at `rect` with an identifier of its own.
uitk::Response area(uitk::Ui& ui, Rect rect, std::string_view salt, uitk::Sense sense = uitk::Sense::click_only()) {
  // The identifier is made from the salt, so two areas of the same box need different salts or
  // they would share their clicks.
  return ui.interact(rect, ui.make_id(salt), sense);
}

// The mode's name as the edit.mode command takes it. The return after the switch covers a value
// outside the enumeration.
std::string_view mode_text(EditMode m) {
  switch (m) {
    case EditMode::Shuffle: return "shuffle";
    case EditMode::Slip: return "slip";
    case EditMode::Spot: return "spot";
    case EditMode::Grid: return "grid";
    case EditMode::GridRelative: return "relative_grid";
  }
  return "slip";
}

// Turns a click into one command. The two modifier cases come first and return, so a command-click
// on Shuffle changes the lock without choosing the mode, and a Shift-click on Grid from another
// mode changes the snap and leaves the mode alone.
void edit_mode_click(App& app, const ModeButton& b, uitk::Modifiers mods) {
  const model::EditState& edit = app.engine.session().edit;
  const EditMode current = edit.edit_mode;
  if (b.mode == EditMode::Shuffle && mods.command) {
    (void)app.run_command("edit.shuffle_lock", json::object());
    return;
  }
  // True for the modes other than the two grid modes. With a grid mode already on, a Shift-click
  // on Grid goes on to the switch between absolute and relative.
  const bool other_mode = current == EditMode::Shuffle || current == EditMode::Slip || current == EditMode::Spot;
  if (b.mode == EditMode::Grid && mods.shift && other_mode) {
    (void)app.run_command("edit.snap_to_grid", json::object());
    return;
  }
  std::string_view mode = mode_text(b.mode);
  // A click while a grid mode is on swaps it for the other one. From Shuffle, Slip or Spot, the
  // session's flag decides which of the two comes up.
  if (b.mode == EditMode::Grid) {
    if (current == EditMode::Grid)
      mode = "relative_grid";
    else if (current == EditMode::GridRelative)
      mode = "grid";
    else
      mode = edit.flag("edit.relative_grid") ? "relative_grid" : "grid";
  }
  (void)app.run_command("edit.mode", json{{"mode", mode}, {"snap_to_grid", mods.shift}});
}

// The text follows the lock: a locked Shuffle button explains how to unlock it. Spot is handled by
// the default case.
std::string mode_hover(const ModeButton& b, bool locked) {
  switch (b.mode) {
    case EditMode::Grid:
      return fmt::format("Grid mode ({}; again for Relative); Shift-click: Snap to Grid in the other modes", b.key);
    case EditMode::Shuffle:
      if (locked) return fmt::format("Shuffle is locked ({}-click to unlock)", command_key_name());
      return fmt::format("Shuffle mode ({}); {}-click locks it out", b.key, command_key_name());
    case EditMode::Slip: return fmt::format("Slip mode ({}); Shift-click adds Snap to Grid", b.key);
    default: return fmt::format("Spot mode ({}); Shift-click adds Snap to Grid", b.key);
  }
}

void edit_mode_box(App& app, uitk::Ui& ui, Rect box) {
  const model::EditState& edit = app.engine.session().edit;
  const EditMode current = edit.edit_mode;
  // The flags are copied here, as the loop goes on drawing buttons after a click may have replaced
  // the session.
  const bool locked = edit.flag("edit.shuffle_lock");
  const bool snap = edit.flag("edit.snap_to_grid");
  // A margin of 6 points on each side leaves 52 - 12 = 40 points of height, so 20 for each cell
  // and 18 once it is shrunk. In width, show's 2 * widest + 44 gives each cell the widest label
  // plus 16.
  const Vec2 cell{(box.width() - 12) / 2, (box.height() - 12) / 2};
  const uitk::Modifiers mods = ui.ctx().modifiers();
  for (const ModeButton& b : kModeButtons) {
    const Vec2 origin{box.min.x + 6 + float(b.column) * cell.x, box.min.y + 6 + float(b.row) * cell.y};
    const Rect rect = Rect::from_min_size(origin, cell).shrink(1);
    const uitk::Response r = area(ui, rect, fmt::format("mode{}", b.label));
    // Both grid modes light the one Grid button; its label then tells them apart.
    const bool selected = current == b.mode || (b.mode == EditMode::Grid && current == EditMode::GridRelative);
    widgets::paint_face(ui.painter(), rect, r, color(selected ? 21 : 61));
    const Color32 text = color(selected ? 22 : 23);
    // The lock takes the place of the label, while the button still accepts clicks, since a
    // command-click is what unlocks it.
    if (b.mode == EditMode::Shuffle && locked) {
      icons::paint_icon(ui.painter(), Rect::from_center_size(rect.center(), {15, 15}), "lock", color(12));
    } else {
      const std::string_view label =
          b.mode == EditMode::Grid && current == EditMode::GridRelative ? "REL GRID" : b.label;
      ui.painter().text(rect.center(), Align::Center, Align::Center, label, bold(10.5f), text);
    }
    if (b.mode == EditMode::Grid && snap)
      ui.painter().rect_stroke(rect, 1.0f, {1.5f, color(21)}, uitk::StrokeKind::Inside);
    ui.widget_info(r, {uitk::WidgetType::RadioButton, true, std::string(b.label), selected, {}, {}});
    // Runs after the button is painted, so the new mode shows from the next frame on.
    if (r.clicked()) edit_mode_click(app, b, mods);
    uitk::hover_text(ui, r, mode_hover(b, locked));
  }
}

// A text at `pos`, anchored left or right, centred vertically.
void text_at(uitk::Ui& ui, Vec2 pos, Align h, std::string_view text, const FontId& font, Color32 c) {
  ui.painter().text(pos, h, Align::Center, text, font, c);
}

// The main counter stands at the left, the selection's start, end and length at the right, and the
// sub counter and status below the line. Positions at fixed offsets from the box's corners match
// the size that show gives this box.
void counters_box(App& app, uitk::Ui& ui, Rect box) {
  const model::Session& s = app.engine.session();
  const model::EditState& edit = s.edit;
  const float x0 = box.min.x, y0 = box.min.y, x1 = box.max.x, y1 = box.max.y;
  const std::int64_t pos = displayed_position(app);
  const FontId mono11 = FontId::monospace(11);
  const FontId prop11 = FontId::proportional(11);

  text_at(ui, {x0 + 162, y0 + 22}, Align::Max, s.format_position(pos, edit.main_counter), FontId::monospace(26),
          color(17));
  icons::paint_icon(ui.painter(), Rect::from_center_size({x0 + 171, y0 + 22}, {10, 10}), "triangle_down", color(13));
  // Covers the large number and the triangle together, so a click on either opens the format menu.
  const uitk::Response counter = area(ui, Rect::from_min_max({x0, y0}, {x0 + 180, y0 + 44}), "main_counter");

  const std::int64_t start = edit.selection.start, end = edit.selection.end;
  // The length is formatted together with its start and the tempo map, because the same number of
  // samples can span different musical lengths at different places.
  const std::int64_t length = saturating_length(start, end);
  const std::array<std::pair<std::string_view, std::string>, 3> lines = {{
      {"Start", s.format_position(start, edit.main_counter)},
      {"End", s.format_position(end, edit.main_counter)},
      {"Length", model::time::format_length(start, length, edit.main_counter, s.sample_rate, s.tempo, s.frame_rate)},
  }};
  // The three lines are 13 points apart, at 10, 23 and 36 below the top.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const float y = y0 + 10 + 13 * float(i);
    text_at(ui, {x0 + 214, y}, Align::Max, lines[i].first, prop11, color(18));
    text_at(ui, {x1 - 8, y}, Align::Max, lines[i].second, mono11, color(17));
  }
  ui.painter().hline(x0 + 6, x1 - 6, y1 - 21, {1.0f, color(64)});
  text_at(ui, {x0 + 10, y1 - 11}, Align::Min, "Sub", prop11, color(18));
  // Without a sub counter format of its own, the session's position is shown in samples.
  text_at(ui, {x0 + 150, y1 - 11}, Align::Max,
          s.format_position(pos, edit.sub_counter.value_or(model::TimeFormat::Samples)), mono11, color(17));
  text_at(ui, {x1 - 8, y1 - 11}, Align::Max, status_text(app), FontId::proportional(10), color(13));

  // Last: a menu click replaces the session read above.
  const model::TimeFormat format = edit.main_counter;
  // One identifier serves both the toggle and the popup; the popup is drawn every frame and
  // decides from it whether it is open.
  const uitk::Id menu_id = ui.make_id("main_counter_menu");
  if (counter.clicked()) uitk::toggle_popup(ui.ctx(), menu_id);
  uitk::popup_below_widget(ui, menu_id, counter, [&](uitk::Ui& menu) { counter_format_menu(app, menu, format); });
}

// A switch face with a centred bold label.
uitk::Response switch_face(uitk::Ui& ui, Rect rect, std::string_view salt, bool on, std::string_view label,
                           float size) {
  const uitk::Response r = area(ui, rect, salt);
  widgets::paint_face(ui.painter(), rect, r, color(on ? 21 : 62));
  ui.painter().text(rect.center(), Align::Center, Align::Center, label, bold(size), color(on ? 22 : 23));
  return r;
}

// Paints a value with a triangle beside it and opens value_menu below on a click. `command` is
// what the chosen value is sent to, which lets the grid and the nudge share this code.
void value_field(App& app, uitk::Ui& ui, Rect rect, std::string_view salt, const model::GridValue& value,
                 std::string_view command) {
  const uitk::Response r = area(ui, rect, salt);
  const float y = rect.center().y;
  text_at(ui, {rect.max.x + 4 - 18, y}, Align::Max, value.label(), FontId::monospace(11), color(17));
  icons::paint_icon(ui.painter(), Rect::from_center_size({rect.max.x + 4 - 10, y}, {10, 10}), "triangle_down",
                    color(13));
  // Derived from the salt, so the grid's menu and the nudge's menu open separately.
  const uitk::Id menu_id = ui.make_id(fmt::format("{}_menu", salt));
  if (r.clicked()) uitk::toggle_popup(ui.ctx(), menu_id);
  uitk::popup_below_widget(ui, menu_id, r, [&](uitk::Ui& menu) { value_menu(app, menu, command); });
}

void grid_box(App& app, uitk::Ui& ui, Rect box) {
  const model::EditState& edit = app.engine.session().edit;
  const float x0 = box.min.x, y0 = box.min.y, x1 = box.max.x;
  // The values are copied: a click replaces the session.
  const model::GridValue grid = edit.grid, nudge = edit.nudge;
  const uitk::Response lines = switch_face(ui, Rect::from_min_max({x0 + 6, y0 + 8}, {x0 + 54, y0 + 24}), "grid_lines",
                                           edit.grid_lines, "Grid", 11);
  uitk::hover_text(ui, lines, "Show grid lines");
  value_field(app, ui, Rect::from_min_max({x0 + 60, y0 + 6}, {x1 - 4, y0 + 26}), "grid_value", grid, "view.grid");
  text_at(ui, {x0 + 10, y0 + 44}, Align::Min, "Nudge", FontId::proportional(11), color(18));
  value_field(app, ui, Rect::from_min_max({x0 + 60, y0 + 34}, {x1 - 4, y0 + 54}), "nudge_value", nudge, "view.nudge");
  // The click is acted on last, after both value fields are drawn.
  if (lines.clicked()) (void)app.run_command("view.grid_lines", json::object());
}

// The typed entry of the tempo field while it is open.
struct TempoEntry {
  std::string text;
  // Set once the text field has really had the focus. Without it, the first frame, in which the
  // focus is still on its way, would look like a loss of focus and close the entry.
  bool had_focus = false;
};

// `changed` tells the caller to apply the new bpm; `gesture_ended` tells it that later changes
// belong to a new gesture. Both can be true in the same frame, as when a typed value is accepted.
struct TempoField {
  bool changed = false;
  bool gesture_ended = false;  // a drag stopped or the typed entry closed
};

// A drag-value control over `rect`: 0.1 bpm per point dragged (a tenth of
// that with Shift), a click opens a typed entry; 5 to 1000 bpm.
TempoField tempo_field(uitk::Ui& ui, Rect rect, double& bpm) {
  uitk::Context& ctx = ui.ctx();
  const uitk::Id id = ui.make_id("tempo");
  const uitk::Id edit_id = id.with("entry");
  const FontId mono11 = FontId::monospace(11);
  TempoField out;
  // Stored data under this identifier means that the typed entry is open; it then takes the place
  // of the drag control until it is removed.
  if (TempoEntry* entry = ctx.data().get_temp<TempoEntry>(id)) {
    uitk::Ui cell = ui.child(rect, uitk::Layout::left_to_right());
    uitk::TextEditOptions to;
    to.id = edit_id;
    to.desired_width = rect.width();
    to.text_style = uitk::TextStyle::Monospace;
    to.hint = fmt::format("{:.4f}", bpm);
    // Asked for again each frame until the focus arrives.
    if (!entry->had_focus) ctx.request_focus(edit_id);
    const uitk::TextEditResult te = uitk::text_edit(cell, entry->text, to);
    if (te.response.has_focus) entry->had_focus = true;
    const bool escape = ctx.key_pressed(uitk::Key::Escape);
    // Enter or a click elsewhere accepts the text. Escape wins over both, and closes the entry
    // without a change.
    const bool done = ctx.key_pressed(uitk::Key::Enter) || (entry->had_focus && !te.response.has_focus);
    if (escape || done) {
      if (done && !escape) {
        char* end = nullptr;
        const double typed = std::strtod(entry->text.c_str(), &end);
        const char* rest = end;
        while (*rest == ' ' || *rest == '\t') ++rest;
        // The whole text has to be a number, apart from blanks at the end: "128 " is taken, while
        // "128x", an empty text and "inf" leave the tempo as it was.
        if (end != entry->text.c_str() && *rest == '\0' && std::isfinite(typed)) {
          // A number out of range is moved to the nearest limit and not refused.
          const double v = std::clamp(typed, model::kMinTempo, model::kMaxTempo);
          out.changed = v != bpm;
          bpm = v;
        }
      }
      ctx.data().remove<TempoEntry>(id);
      out.gesture_ended = true;
    }
    return out;
  }
  const uitk::Response r = ui.interact(rect, id, uitk::Sense::click_and_drag());
  if (r.dragged) {
    // A drag of 15 points to the right takes 120 bpm to 121.5, or to 120.15 with Shift.
    const double speed = 0.1 * (ctx.modifiers().shift ? 0.1 : 1.0);
    const double v = std::clamp(bpm + double(r.drag_delta().x) * speed, model::kMinTempo, model::kMaxTempo);
    out.changed = v != bpm;
    bpm = v;
  }
  // The entry is drawn from the next frame on, since the check for it above has already been
  // passed.
  if (r.clicked() && !r.dragged) {
    // An empty entry showing the current tempo as its hint.
    ctx.data().insert_temp<TempoEntry>(id, {std::string(), false});
    ctx.request_focus(edit_id);
  }
  out.gesture_ended = r.drag_stopped || r.lost_focus;
  if (r.hovered) ctx.set_cursor_icon(uitk::CursorIcon::ResizeHorizontal);
  ui.painter().rect_stroke(rect, 0.0f, {1.0f, color(63)}, uitk::StrokeKind::Inside);
  text_at(ui, {rect.max.x - 4, rect.center().y}, Align::Max, fmt::format("{:.4f}", bpm), mono11, color(17));
  ui.widget_info(r, {uitk::WidgetType::DragValue, true, "Tempo", {}, bpm, {}});
  uitk::hover_text(ui, r, "Drag to change the tempo (Shift: fine steps), or click to type it");
  return out;
}

// Count-off, meter and tempo are shown for the position being displayed, so they follow the
// playhead while it plays and the selection's start otherwise. Clicks on the two switches are
// handled at the very end, after the last use of the session.
void tempo_box(App& app, uitk::Ui& ui, Rect box) {
  const model::Session& s = app.engine.session();
  const model::EditState& edit = s.edit;
  const float x0 = box.min.x, y0 = box.min.y, x1 = box.max.x;
  const FontId mono11 = FontId::monospace(11);
  const std::int64_t pos = displayed_position(app);
  const std::int64_t tick = tick_at(s, pos);

  // Copied because the tempo edit below may replace the session, and `click` is painted after it.
  const bool countoff = edit.countoff, click = edit.click;
  const std::uint32_t bars = edit.countoff_bars;
  const uitk::Response co =
      switch_face(ui, Rect::from_min_max({x0 + 6, y0 + 6}, {x0 + 70, y0 + 21}), "countoff", countoff, "Count Off", 10);
  text_at(ui, {x1 - 8, y0 + 13.5f}, Align::Max, fmt::format("{} bars", bars), mono11, color(17));

  const auto [num, den] = meter_at_tick(s, tick);
  text_at(ui, {x0 + 70, y0 + 32}, Align::Max, "Meter", FontId::proportional(11), color(18));
  text_at(ui, {x1 - 8, y0 + 32}, Align::Max, fmt::format("{}/{}", num, den), mono11, color(17));
  text_at(ui, {x0 + 70, y0 + 48}, Align::Max, "Tempo", FontId::proportional(11), color(18));
  icons::paint_icon(ui.painter(), Rect::from_center_size({x0 + 82, y0 + 48}, {13, 13}), "note", color(17));

  // tempo_field changes `bpm` in place; `shown` keeps the old value to compare with.
  double bpm = tempo_at_tick(s, tick);
  const double shown = bpm;
  const float w = ui.painter().layout_no_wrap(fmt::format("{:.4f}", bpm), mono11, color(17))->size().x;
  // As wide as the text plus 4 points on each side. The number then ends at x1 - 8, in line with
  // the bar count and the meter above it.
  const Rect field = Rect::from_min_max({x1 - 12 - w, y0 + 40}, {x1 - 4, y0 + 56});
  const TempoField r = tempo_field(ui, field, bpm);
  // The edit is placed at the sample position of the displayed tick. Edits of one drag carry the
  // same key, so they can be merged.
  if (r.changed && bpm != shown && std::isfinite(bpm)) {
    const std::int64_t at = position_of_tick(s, tick);
    (void)app.engine.execute_coalesced("event.tempo", json{{"bpm", bpm}, {"at", at}}, "toolbar_tempo");
  }
  // Has to follow the edit above: a typed value is applied and ends its gesture in the same frame,
  // and the next gesture must not be merged with it.
  if (r.gesture_ended) app.engine.merge_key.reset();

  const Rect click_rect = Rect::from_min_max({x0 + 6, y0 + 40}, {x0 + 24, y0 + 58});
  icons::paint_icon(ui.painter(), click_rect, "click", color(click ? 17 : 13));
  const uitk::Response cl = area(ui, click_rect, "click");
  uitk::hover_text(ui, cl, "Click");

  if (co.clicked()) (void)app.run_command("options.countoff", json::object());
  if (cl.clicked()) (void)app.run_command("options.click", json::object());
}

void meters_box(App& app, uitk::Ui& ui, Rect box) {
  // In a box 26 wide each meter gets 10 points. They start at 2 and 14, which leaves 2 points
  // between them and at both edges. The two share one clip state.
  const float w = (box.width() - 6) / 2;
  const MeterState& m = app.output_meter;
  widgets::paint_meter(ui, Rect::from_min_size({box.min.x + 2, box.min.y}, {w, box.height()}), m.clip, m.left,
                       m.peak_left);
  widgets::paint_meter(ui, Rect::from_min_size({box.min.x + 14, box.min.y}, {w, box.height()}), m.clip, m.right,
                       m.peak_right);
}

// The toolbar panel's sideways scroll.
struct ScrollX {
  float offset = 0;
  float content = 0;
};

// Ticks per sample of a segment of `bpm`.
double samples_per_tick(const model::Session& s, double bpm) {
  // Gives the samples that one tick lasts: at 48000 Hz and 120 bpm, 48000 * 60 / (960 * 120) = 25.
  // A slower tempo gives more samples for each tick.
  return double(s.sample_rate) * 60.0 / (kTicksPerQuarter * bpm);
}

// The tempo segments: (start tick, bpm), the first from tick 0.
std::vector<std::pair<std::int64_t, double>> segments(const model::Session& s) {
  // The list has at least one segment, which the loops in tick_at and position_of_tick rely on.
  // The first tempo counts from tick 0 whatever its own tick is, and without tempo events the
  // whole session runs at 120 bpm.
  std::vector<std::pair<std::int64_t, double>> out;
  const auto& tempos = s.tempo.tempos;
  if (tempos.empty()) return {{0, 120.0}};
  out.emplace_back(0, tempos.front().bpm);
  for (std::size_t i = 1; i < tempos.size(); ++i) out.emplace_back(tempos[i].tick, tempos[i].bpm);
  return out;
}

}  // namespace

Color32 palette_color(int entry, bool light) noexcept {
  // An entry that is not in the table gets the colours of entry 12.
  for (const Entry& e : kPalette)
    if (e.entry == entry) return light ? e.light : e.dark;
  return light ? Color32::from_rgb(24, 25, 28) : Color32::from_rgb(214, 214, 214);
}

Color32 color(int entry) noexcept { return palette_color(entry, theme::is_light()); }

// Takes the widest width so far and returns the new one, so a caller can run it over a list of
// labels. It measures in the same font and size that edit_mode_box draws with. A NaN, once
// reached, is passed on.
float label_width(uitk::Ui& ui, std::string_view text, float widest) {
  if (std::isnan(widest)) return widest;
  const float w = ui.painter().layout_no_wrap(std::string(text), bold(10.5f), color(12))->size().x;
  return std::max(w, widest);
}

std::int64_t displayed_position(const App& app) {
  // The playhead moves during playback; at rest the start of the selection is the position.
  return app.engine.playing ? app.playhead() : app.engine.session().edit.selection.start;
}

// Walks the tempo segments, adding up their lengths in samples until the one holding the position.
// With 48000 Hz, 120 bpm from tick 0 and 60 bpm from tick 1920, the first segment lasts 1920 * 25
// = 48000 samples. Position 96000 is 48000 into the second, at 50 samples a tick, so the result is
// 1920 + 960 = 2880.
std::int64_t tick_at(const model::Session& s, std::int64_t position) {
  const auto segs = segments(s);
  double samples = 0;  // where the current segment starts, in samples
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const double per_tick = samples_per_tick(s, segs[i].second);
    const bool last = i + 1 == segs.size();
    // The last segment has no end, so it takes every position that is left.
    const double seg_len =
        last ? std::numeric_limits<double>::infinity() : double(segs[i + 1].first - segs[i].first) * per_tick;
    if (last || double(position) < samples + seg_len) {
      return std::llround(double(segs[i].first) + (double(position) - samples) / per_tick);
    }
    samples += seg_len;
  }
  return 0;
}

// The reverse of tick_at, by the same walk: in the example there, tick 2880 gives 48000 + 960 * 50
// = 96000. A tick on a tempo change belongs to the new segment. Both directions round to whole
// numbers, so a round trip may not return the exact sample.
std::int64_t position_of_tick(const model::Session& s, std::int64_t tick) {
  const auto segs = segments(s);
  double samples = 0;
  for (std::size_t i = 0; i < segs.size(); ++i) {
    const double per_tick = samples_per_tick(s, segs[i].second);
    const bool last = i + 1 == segs.size();
    if (last || tick < segs[i + 1].first) return std::llround(samples + double(tick - segs[i].first) * per_tick);
    samples += double(segs[i + 1].first - segs[i].first) * per_tick;
  }
  return 0;
}

// The last event at or before the tick wins, which relies on the events being in order of their
// ticks. Before the first event its tempo already holds, in agreement with segments.
double tempo_at_tick(const model::Session& s, std::int64_t tick) {
  const auto& tempos = s.tempo.tempos;
  if (tempos.empty()) return 120.0;
  double bpm = tempos.front().bpm;
  for (const auto& t : tempos)
    if (t.tick <= tick) bpm = t.bpm;
  return bpm;
}

// Follows the same rule as tempo_at_tick, with 4/4 when the session has no meter events.
std::pair<std::uint32_t, std::uint32_t> meter_at_tick(const model::Session& s, std::int64_t tick) {
  const auto& meters = s.tempo.meters;
  if (meters.empty()) return {4, 4};
  const model::MeterEvent* m = &meters.front();
  for (const auto& e : meters)
    if (e.tick <= tick) m = &e;
  return {m->numerator, m->denominator};
}

// The plain difference, negative when the end lies before the start. If it does not fit, the
// result is the limit on that side: from -1 to the largest value gives the largest value and does
// not wrap to a negative one.
std::int64_t saturating_length(std::int64_t start, std::int64_t end) noexcept {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(end, start, &out))
    return end > start ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

std::string status_text(const App& app) {
  const std::string_view saved = app.engine.is_dirty() ? "modified" : "saved";
  std::string_view audio = "audio on";
  if (!app.player)
    audio = "no audio engine";
  else if (app.player->device_name() == playback::kSilentDeviceName)
    audio = "silent clock";
  return fmt::format("{} {} {}", saved, kMiddleDot, audio);
}

void panel(App& app, uitk::Ui& ui) {
  const Rect area = ui.max_rect();
  ui.painter().rect_filled(area, 0.0f, color(7));
  const Rect inner = area.shrink(4);
  // Scrolled sideways by the wheel while the strip is wider than the panel.
  const uitk::Id id = ui.make_id("toolbar_scroll");
  ScrollX& st = ui.ctx().data().get_temp_mut_or_default<ScrollX>(id);
  const uitk::Response hover = ui.interact(inner, id, uitk::Sense::hover());
  if (hover.contains_pointer) {
    const Vec2 d = ui.ctx().scroll_delta();
    // Sideways scrolling is preferred; a plain wheel has no x part, so its y part moves the strip
    // instead.
    st.offset -= d.x != 0 ? d.x : d.y;
  }
  // Uses the content width measured in the last frame. On the first frame that is 0, so the strip
  // starts unscrolled.
  const float max_offset = std::max(0.0f, st.content - inner.width());
  st.offset = std::clamp(std::isfinite(st.offset) ? st.offset : 0.0f, 0.0f, max_offset);
  // The region begins left of the panel by the scroll offset and extends far to the right, so the
  // toolbar can take its full width; the clip rectangle set below hides what lies outside the
  // panel.
  uitk::Ui row = ui.child(Rect::from_min_max({inner.min.x - st.offset, inner.min.y}, {inner.max.x + 1e6f, inner.max.y}),
                          uitk::Layout::left_to_right(Align::Center));
  row.set_clip_rect(inner.intersect(ui.clip_rect()));
  show(app, row);
  st.content = row.min_rect().width();
}

// Measures and places all boxes before drawing any, because the space for the whole strip is
// reserved in one piece. Returns the height of all rows together, which the strip uses to size
// itself for the next frame.
float show(App& app, uitk::Ui& ui, float wrap_width) {
  ui.add_space(kStripGap);
  float widest = 0;
  for (std::string_view l : {"SHUFFLE", "SPOT", "SLIP", "GRID", "REL GRID"}) widest = label_width(ui, l, widest);

  // The order here is also that of the frames and of the calls at the end. The first box alone has
  // a width that follows the font, through the widest mode label; "REL GRID" is measured too, so
  // the box keeps its size when the mode changes.
  const std::array<Vec2, 8> sizes = {
      {{2 * widest + 44, 52}, {128, 52}, {306, 52}, {318, 64}, {170, 64}, {176, 64}, {150, 64}, {26, 64}}};
  // Left to right, each box centred in a 64-point row; a box that would pass
  // the wrap width starts the next row.
  constexpr float kRow = 64;
  // The gap added before the first box has already used part of the wrap width.
  const float room = wrap_width - kStripGap;
  std::array<Vec2, 8> at;
  float x = 0, y = 0, total = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    // The test for x > 0 keeps a box wider than the room in an empty row, where wrapping would not
    // help it.
    if (x > 0 && x + sizes[i].x > room) {
      x = 0;
      y += kRow + kStripGap;
    }
    // A box 52 high sits 6 points down in its row of 64; one of 64 fills it.
    at[i] = {x, y + (kRow - sizes[i].y) / 2};
    x += sizes[i].x + kStripGap;
    // The width of the longest row, without the gap that follows its last box.
    total = std::max(total, x - kStripGap);
  }
  const Rect strip = ui.allocate_space({total, y + kRow});

  std::array<Rect, 8> boxes;
  for (std::size_t i = 0; i < sizes.size(); ++i) boxes[i] = Rect::from_min_size(strip.min + at[i], sizes[i]);
  // Pairs of fill and outline entries for the first seven boxes; the meters, the eighth box, are
  // drawn without a frame.
  constexpr std::array<std::pair<int, int>, 7> frames = {
      {{8, 60}, {8, 60}, {8, 60}, {16, 63}, {16, 63}, {8, 60}, {16, 63}}};
  // The frames go first, since they are filled and would otherwise cover the contents.
  for (std::size_t i = 0; i < frames.size(); ++i) frame_box(ui.painter(), boxes[i], frames[i].first, frames[i].second);

  edit_mode_box(app, ui, boxes[0]);
  zoom_box(app, ui, boxes[1].shrink(5));
  tools_box(app, ui, boxes[2], boxes[2].shrink(5));
  counters_box(app, ui, boxes[3]);
  grid_box(app, ui, boxes[4]);
  transport_box(app, ui, boxes[5], boxes[5].shrink(5));
  tempo_box(app, ui, boxes[6]);
  meters_box(app, ui, boxes[7]);
  return strip.height();
}

}  // namespace dravelin::ui::toolbar
