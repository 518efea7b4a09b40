// The toolbar's boxes of buttons: zoom, tools (with the Smart Tool bar and
// the option switches) and transport. Each button shows a state read this
// frame and runs one command when clicked.

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <vector>

#include "ui/icons/icons.hpp"
#include "ui/lib/app.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "ui/toolbar/toolbar.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::toolbar {

namespace {

using json = nlohmann::json;
using uitk::Color32;
using uitk::Rect;
using uitk::Vec2;
using model::Tool;

// One item of a row: its size and how it draws itself into a region of
// exactly that size.
struct Item {
  // The region handed to `draw` is this big, and the row's layout counts on it without measuring
  // what was drawn.
  Vec2 size;
  std::function<void(uitk::Ui&)> draw;
};

// Lays a row out left to right from `origin` with `gap` between items,
// centred vertically on the row's height; returns the row's rectangle.
Rect row(uitk::Ui& ui, Vec2 origin, float gap, const std::vector<Item>& items) {
  // The first pass finds the tallest item and the total width, since centring an item needs the
  // row's height before anything is drawn.
  float height = 0, width = 0;
  for (const Item& i : items) {
    height = std::max(height, i.size.y);
    width += i.size.x;
  }
  // Gaps lie between items, so there is one fewer than items. The four zoom buttons make 28 + 30 +
  // 28 + 28 + 3 * 2 = 120. The check for an empty row matters because size() - 1 would wrap around
  // to a huge number.
  if (!items.empty()) width += gap * float(items.size() - 1);
  float x = origin.x;
  for (const Item& i : items) {
    // Half of the spare height goes above the item: one 18 high in a row 26 high starts 4 points
    // down.
    const Rect r = Rect::from_min_size({x, origin.y + (height - i.size.y) / 2}, i.size);
    uitk::Ui cell = ui.child(r, uitk::Layout::left_to_right());
    // Draws at once, and a click runs its command in here. Later items of the row may therefore be
    // drawn after the session has changed, and they need values copied beforehand.
    i.draw(cell);
    x += i.size.x + gap;
  }
  return Rect::from_min_size(origin, {width, height});
}

// Packs a toggle button into an Item. The lambda holds a copy of `hover` but just a view of
// `icon`, so the icon's name must live until the row is drawn; the literals and table entries used
// here do.
Item icon_button(std::string_view icon, bool selected, std::string hover, Vec2 size,
                 std::function<void(const uitk::Response&)> on_click) {
  return {size, [=, on_click = std::move(on_click)](uitk::Ui& ui) {
            const uitk::Response r = widgets::toggle_button(ui, icon, selected, hover, size);
            if (r.clicked()) on_click(r);
          }};
}

// An icon button whose click runs `command` with `params`. `app` is held by reference and
// `command` as a view, so the Item must not outlive either of them; the callers draw their rows
// before they return.
Item command_button(App& app, std::string_view icon, bool selected, std::string hover, Vec2 size,
                    std::string_view command, json params = json::object()) {
  return icon_button(
      icon, selected, std::move(hover), size,
      [&app, command, params = std::move(params)](const uitk::Response&) { (void)app.run_command(command, params); });
}

// The width the fill-window button asks for: the content area less 420 px.
json fill_width(const uitk::Context& ctx) {
  // A window 1440 points wide asks for 1020. A width that is not finite has no JSON number, so it
  // is sent as null.
  const double w = double(ctx.screen_rect().width()) - 420.0;
  return std::isfinite(w) ? json(w) : json(nullptr);
}

// `icon` picks the picture, `label` and `key` make the hover text, `tool` decides whether the
// button is lit, and `id` is what the edit.tool command receives.
struct ToolButton {
  std::string_view icon, label, key;
  Tool tool;
  std::string_view id;
};

// In the order drawn. Trim, Selector and Grabber have to stay next to each other and in these
// places, because tools_box puts the Smart Tool bar over them at fixed offsets.
constexpr std::array<ToolButton, 6> kTools = {{
    {"zoom", "Zoomer", "F5", Tool::Zoom, "zoom"},
    {"trim", "Trim", "F6", Tool::Trim, "trim"},
    {"selector", "Selector", "F7", Tool::Selector, "selector"},
    {"grabber", "Grabber", "F8", Tool::Grabber, "grabber"},
    {"scrubber", "Scrubber", "F9", Tool::Scrubber, "scrubber"},
    {"pencil", "Pencil", "F10", Tool::Pencil, "pencil"},
}};

// The Smart Tool has no button of its own in the row; it lights the three tools that its bar
// spans.
bool tool_selected(Tool current, Tool button) {
  if (current == button) return true;
  return current == Tool::Smart && (button == Tool::Trim || button == Tool::Selector || button == Tool::Grabber);
}

// A face with the click and focus senses, painted in `face`, and its icon.
uitk::Response transport_face(uitk::Ui& ui, Vec2 size, const std::function<Color32(bool hovered)>& face,
                              std::string_view icon, Color32 icon_color, std::string_view hover) {
  // The space is taken first because the face colour depends on whether the pointer is over it,
  // which `face` is told below.
  auto [rect, r] = ui.allocate_exact_size(size, uitk::Sense::click_only());
  widgets::paint_face(ui.painter(), rect, r, face(r.hovered));
  icons::paint_icon(ui.painter(), rect.shrink(5), icon, icon_color);
  uitk::hover_text(ui, r, hover);
  return r;
}

}  // namespace

// Two rows from the content's top left corner: the zoom commands, then five numbered presets 3
// points below. The height of the first row comes from the rectangle that row() returns.
void zoom_box(App& app, uitk::Ui& ui, Rect content) {
  const json width = fill_width(ui.ctx());
  const Rect first = row(ui, content.min, 2,
                         {command_button(app, "minus", false, "Zoom out (Cmd+[)", {28, 22}, "view.zoom_out"),
                          command_button(app, "wave", false, "Waveform zoom in (Cmd+Alt+])", {30, 22},
                                         "view.waveform_zoom", json{{"factor", 2.0}}),
                          command_button(app, "plus", false, "Zoom in (Cmd+])", {28, 22}, "view.zoom_in"),
                          command_button(app, "zoom", false, "Fill window with session (Alt+A)", {28, 22},
                                         "view.zoom_fit", json{{"width_px", width}})});
  std::vector<Item> presets;
  // Read once for all five presets: with the command modifier held, a click stores the preset
  // instead of recalling it.
  const bool store = ui.ctx().modifiers().command;
  for (int n = 1; n <= 5; ++n) {
    presets.push_back({{22, 18}, [&app, n, store](uitk::Ui& cell) {
                         const uitk::Response r =
                             widgets::text_button(cell, std::to_string(n), false, color(19), {22, 18},
                                                  "Zoom preset (click to recall, Cmd-click to store)");
                         if (r.clicked())
                           (void)app.run_command("view.zoom_preset", json{{"preset", n}, {"store", store}});
                       }});
  }
  row(ui, {content.min.x, first.max.y + 3}, 2, presets);
}

void tools_box(App& app, uitk::Ui& ui, Rect box, Rect content) {
  // Copied first: a click replaces the session.
  const model::EditState& edit = app.engine.session().edit;
  // From here on the drawing uses these copies and not `edit`, whose session may be gone once a
  // button has run its command.
  const Tool tool = edit.tool;
  const bool has_toggle = edit.zoom_toggle.has_value(), commands_focus = edit.keyboard_focus == "commands";
  // The order is that of the option buttons further down, which pick their state by index.
  const std::array<bool, 5> on = {edit.tab_to_transient, edit.link_timeline_edit, edit.link_track_edit,
                                  edit.mirrored_midi, edit.automation_follows_edit};
  std::vector<Item> tools;
  // The size of the Edit window's canvas as last drawn.
  const json canvas = edit_window::zoom_toggle_params(app.edit_layout);
  tools.push_back(
      command_button(app, "zoom_toggle", has_toggle, "Zoom Toggle (E)", {36, 26}, "view.zoom_toggle", canvas));
  // The tool row starts with Zoom Toggle, so the entry at index i of the table sits at place i +
  // 1.
  for (const ToolButton& t : kTools) {
    tools.push_back(command_button(app, t.icon, tool_selected(tool, t.tool), fmt::format("{} ({})", t.label, t.key),
                                   {36, 26}, "edit.tool", json{{"tool", t.id}}));
  }
  const Rect first = row(ui, content.min, 2, tools);

  // The Smart Tool bar, in the box's top margin over Trim, Selector and Grabber.
  const float xr = first.min.x, yb = box.min.y;
  // Buttons are 36 wide with gaps of 2, so each starts 38 after the one before. Trim is the third
  // and starts at 76, and Grabber, the fifth, ends at 152 + 36 = 188. The bar runs from 74 to 190,
  // 2 points past them on each side, and must change with those sizes.
  const Rect bar = Rect::from_min_max({xr + 74, yb + 1}, {xr + 190, yb + 5});
  ui.painter().rect_filled(bar, 1.0f, color(tool == Tool::Smart ? 19 : 65));
  // The bar is 4 points high, which is hard to hit, so the click area reaches 2 points further up
  // and down.
  const uitk::Response smart = ui.interact(Rect::from_min_max({xr + 74, yb - 1}, {xr + 190, yb + 7}),
                                           ui.make_id("smart"), uitk::Sense::click_only());
  uitk::hover_text(ui, smart, "Smart Tool (F6+F7 / F7+F8)");
  if (smart.clicked()) (void)app.run_command("edit.tool", json{{"tool", "smart"}});

  std::vector<Item> options = {
      command_button(app, "tab_transient", on[0], "Tab to Transient", {36, 18}, "options.tab_to_transient"),
      command_button(app, "link", on[1], "Link Timeline and Edit Selection", {36, 18}, "options.link_timeline_edit"),
      command_button(app, "link", on[2], "Link Track and Edit Selection", {36, 18}, "options.link_track_edit"),
      command_button(app, "note", on[3], "Mirrored MIDI Editing", {36, 18}, "options.mirrored_midi"),
      command_button(app, "wave", on[4], "Automation Follows Edit", {36, 18}, "options.automation_follows_edit"),
      {{36, 18},
       [&app, commands_focus](uitk::Ui& cell) {
         // Shows text instead of an icon, so it is built by hand and not with command_button.
         const uitk::Response r = widgets::text_button(cell, "a-z", commands_focus, color(19), {36, 18},
                                                       "Commands Keyboard Focus (single-key editing)");
         if (r.clicked()) (void)app.run_command("options.keyboard_focus", json::object());
       }},
  };
  row(ui, {content.min.x, first.max.y + 3}, 2, options);
}

void transport_box(App& app, uitk::Ui& ui, Rect box, Rect content) {
  // Copied before the first row is drawn, since a click there can replace the session or start and
  // stop playback.
  const bool loop = app.engine.session().edit.loop_playback;
  const bool playing = app.engine.playing, recording = app.engine.recording;
  // Filled in by the record button while the first row is drawn, and read after that to place the
  // hint. It has to be declared before the items that hold a reference to it.
  Rect record_rect;
  const std::vector<Item> first_items = {
      command_button(app, "loop", loop, "Loop Playback (Cmd+Shift+L)", {38, 28}, "options.loop_playback"),
      {{38, 28},
       [&app, playing](uitk::Ui& cell) {
         // Unlike the toolbar's toggle buttons, stop, play and record choose their own face
         // colours: play and record have a special one while active, and otherwise the face gets
         // another shade under the pointer. Stop shows its state in the icon's colour alone.
         const uitk::Response r = transport_face(
             cell, {38, 28}, [](bool h) { return color(h ? 25 : 24); }, "stop", color(playing ? 12 : 19),
             "Stop (Space)");
         if (r.clicked()) (void)app.run_command("transport.stop", json::object());
       }},
      {{38, 28},
       [&app, playing](uitk::Ui& cell) {
         const uitk::Response r = transport_face(
             cell, {38, 28}, [playing](bool h) { return playing ? kPlayingFace : color(h ? 25 : 24); }, "play",
             playing ? kPlayingIcon : color(17), "Play (Space)");
         if (r.clicked()) (void)app.run_command("transport.play", json::object());
       }},
      {{38, 28},
       [&app, recording, &record_rect](uitk::Ui& cell) {
         const uitk::Response r = transport_face(
             cell, {38, 28}, [recording](bool h) { return recording ? kRecordingFace : color(h ? 25 : 24); }, "record",
             color(45), "Record (Cmd+Space)");
         record_rect = r.rect;
         if (r.clicked()) (void)app.run_command("transport.record", json::object());
       }},
  };
  const Rect first = row(ui, content.min, 3, first_items);

  // The hint of a record request that found nothing to record on.
  if (app.record_hint_showing()) {
    // Takes its left edge from the record button and its bottom from the box, so the hint hangs 4
    // points below the box and not over the second row of buttons.
    const Rect anchor = Rect::from_min_max(record_rect.min, {record_rect.max.x, box.max.y});
    const uitk::FontId font = uitk::FontId::proportional(11);
    const uitk::GalleyRef g = ui.painter().layout_no_wrap(app.record_hint, font, color(12));
    // The extra 12 by 8 points are a margin of 6 at the sides and 4 above and below, the same
    // offset the text is painted with further down. Moving it inside the screen keeps a long hint
    // readable near the window's edge.
    const Rect hint = Rect::from_min_size({anchor.min.x, anchor.max.y + 4}, g->size() + Vec2{12, 8})
                          .moved_inside(ui.ctx().screen_rect());
    // Gone at its deadline, whether or not anything else draws a frame then.
    ui.ctx().request_repaint_after(app.record_hint_time + App::kRecordHintSeconds - app.frame_time.value_or(0.0));
    // A layer of its own above the normal content; the full clip rectangle set next is needed
    // because the hint lies outside the toolbar's strip, whose clipping would cut it off.
    uitk::Painter top = ui.painter().with_layer(uitk::LayerId{uitk::Order::Tooltip, ui.make_id("record_hint")});
    top.set_clip_rect(Rect::everything());
    top.rect(hint, 4.0f, color(8), {1.0f, color(60)}, uitk::StrokeKind::Inside);
    top.galley(hint.min + Vec2{6, 4}, g, color(12));
  }

  row(ui, {content.min.x, first.max.y + 4}, 3,
      {command_button(app, "rtz", false, "Return to Zero (Home)", {38, 22}, "transport.rtz"),
       command_button(app, "rewind", false, "Rewind", {38, 22}, "transport.rewind"),
       command_button(app, "ffwd", false, "Fast Forward", {38, 22}, "transport.fast_forward"),
       command_button(app, "end", false, "Go to End (End)", {38, 22}, "transport.go_to_end")});
}

}  // namespace dravelin::ui::toolbar
