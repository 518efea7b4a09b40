/*
 * Draws the insert and instrument slots of a mixer strip and turns their clicks into commands,
 * plug-in windows and menus. Both slot functions look the track up by id, register a clipped click
 * area, paint a filled or empty face, react to the click and finally run the context menu.
 * Commands may replace the session's track, so what is needed after one is copied beforehand.
 * Plug-in windows are entries in app.ui.plugin_windows, keyed by track and slot.
 */
#include "ui/mix_window/slots.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/menus/bodies.hpp"
#include "ui/mix_window/access_labels.hpp"
#include "ui/mix_window/plugin_picker.hpp"
#include "ui/mix_window/search_field.hpp"
#include "ui/mix_window/slot_face.hpp"
#include "ui/mix_window/strip_menus.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "ui/panels/sampler_params.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::mix_window {

namespace {

using nlohmann::json;
using uitk::Color32;
using uitk::Rect;

struct SlotColors {
  Color32 name, unknown, face_top, face_bottom, bypass_top, bypass_bottom;
};
SlotColors slot_colors(bool light) {
  if (light)
    return {Color32::from_rgb(24, 25, 28),    Color32::from_rgb(68, 70, 76),    Color32::from_rgb(244, 245, 247),
            Color32::from_rgb(214, 216, 220), Color32::from_rgb(190, 210, 240), Color32::from_rgb(160, 186, 228)};
  return {Color32::from_rgb(214, 214, 214), Color32::from_rgb(150, 150, 152), Color32::from_rgb(92, 92, 92),
          Color32::from_rgb(75, 75, 75),    Color32::from_rgb(66, 96, 146),   Color32::from_rgb(50, 76, 120)};
}

// The slot's click area, cut to what the enclosing area shows.
uitk::Response slot_response(uitk::Ui& ui, Rect rect, uitk::Id id) {
  return ui.interact(rect.intersect(ui.clip_rect()), id, uitk::Sense::click_only());
}

// Null stands both for a slot past the end of the list and for an empty one. The pointer looks
// into the track itself, so it must not be kept across a command.
const model::Insert* slot_insert(const model::Track& t, std::size_t slot) {
  if (slot >= t.mixer.inserts.size() || !t.mixer.inserts[slot]) return nullptr;
  return &*t.mixer.inserts[slot];
}

}  // namespace

Color32 empty_slot_fill(bool light, bool hovered) noexcept {
  const Color32 base = light ? Color32::from_rgb(198, 200, 205) : Color32::from_rgb(39, 39, 39);
  if (!hovered) return base;
  // Moves a channel 6% towards white (15.3 is 0.06 * 255); the 0.5 makes the truncating cast
  // round. The dark base of 39 becomes 36.66 + 15.3 + 0.5 = 52.46, so 52.
  const auto lift = [](std::uint8_t c) {
    return std::uint8_t(std::min(255.0f, std::max(0.0f, float(c) * 0.94f + 15.3f + 0.5f)));
  };
  return Color32::from_rgb(lift(base.r), lift(base.g), lift(base.b));
}

Color32 empty_slot_mark(bool light) noexcept {
  return light ? Color32::from_rgb(92, 95, 102) : Color32::from_rgb(159, 159, 159);
}

void paint_empty_slot(uitk::Painter& p, Rect rect, bool hovered) {
  const bool light = widgets::light_theme();
  p.rect_filled(rect, 2, empty_slot_fill(light, hovered));
  paint_slot_mark(p, rect, SlotMark::dot(), empty_slot_mark(light));
}

std::string insert_hover_text(std::string_view name, bool apple) {
  return fmt::format("{}: click to open \u00b7 {}click to bypass \u00b7 right-click to change", name,
                     apple ? "\u2318" : "Ctrl+");
}

// The format is the prefix of the plug-in id, compared with its case: "clap:x" is hosted, "CLAP:x"
// is not.
bool is_hosted_plugin(std::string_view plugin) noexcept {
  return plugin.starts_with("clap:") || plugin.starts_with("vst3:") || plugin.starts_with("au:");
}

// A track and slot pair is listed at most once through here. Asking again for an open window
// changes nothing and does not mark the UI state dirty.
void open_plugin_window(App& app, std::uint64_t track, std::size_t slot) {
  const PluginWindow pair{track, slot};
  if (std::ranges::find(app.ui.plugin_windows, pair) != app.ui.plugin_windows.end()) return;
  app.ui.plugin_windows.push_back(pair);
  app.ui_state_dirty = true;
}

void insert_slot(App& app, uitk::Ui& ui, std::uint64_t track_id, std::size_t slot, Rect rect) {
  const model::Track* found = app.engine.session().track_by_id(track_id);
  if (!found) return;
  // The id is built on the enclosing Ui's id, then track and slot, so the same slot number on two
  // tracks keeps separate hover and click state.
  const uitk::Id id = ui.id().with("ins").with(track_id).with(std::uint64_t(slot));
  const uitk::Response r = slot_response(ui, rect, id);
  describe(ui, r, uitk::WidgetType::Button, insert_slot_label(slot));
  // Copies: a command below may replace the track.
  const std::optional<model::Insert> insert =
      slot_insert(*found, slot) ? std::optional<model::Insert>(*slot_insert(*found, slot)) : std::nullopt;
  uitk::Painter& p = ui.painter();
  // An empty slot's left click opens its menu as a right click does.
  uitk::Response menu_click = r;
  if (!insert) {
    paint_empty_slot(p, rect, r.hovered);
    uitk::hover_text(ui, r, kEmptySlotHover);
    // Index 1 is the secondary button, so the context menu below sees a right click. The change is
    // made on the copy, leaving r as it was, and a click with the command modifier held is not
    // converted.
    if (r.clicked() && !ui.ctx().modifiers().command) menu_click.clicked_by[1] = true;
  } else {
    const SlotColors c = slot_colors(widgets::light_theme());
    const SlotName name = slot_display_name(insert->plugin);
    // The 0.0f level goes unused because the last argument turns the level bar off. A plug-in
    // whose name is not known still gets the filled face, with its text in the fainter colour.
    paint_slot(p, rect, insert->bypass ? c.bypass_top : c.face_top, insert->bypass ? c.bypass_bottom : c.face_bottom,
               SlotMark::dot(), name.text, 0.0f, name.known ? c.name : c.unknown, false);
    if (r.hovered) uitk::hover_text(ui, r, insert_hover_text(name.text, false));
    // With the command modifier the click sends the bypass command for this slot, otherwise it
    // opens the plug-in's window.
    if (r.clicked()) {
      if (ui.ctx().modifiers().command)
        (void)app.run_command("mix.insert_bypass", json{{"track", track_id}, {"slot", slot}});
      else
        open_plugin_window(app, track_id, slot);
    }
  }
  // Taken from the copy, as the bypass command above may already have replaced the track.
  const bool occupied = insert.has_value();
  uitk::context_menu(ui, menu_click, [&](uitk::Ui& menu) { insert_menu(app, menu, track_id, slot, occupied); });
}

void instrument_slot(App& app, uitk::Ui& ui, std::uint64_t track_id, Rect rect) {
  const model::Track* found = app.engine.session().track_by_id(track_id);
  if (!found) return;
  const uitk::Id id = ui.id().with("instrument").with(track_id);
  const uitk::Response r = slot_response(ui, rect, id);
  describe(ui, r, uitk::WidgetType::Button, std::string(kInstrumentLabel));
  // An instrument whose name is not known is painted like an empty slot, unlike an unknown insert;
  // the window and menu below still work from the plug-in id.
  const std::string plugin = found->instrument ? found->instrument->plugin : std::string();
  const SlotName name = found->instrument ? slot_display_name(plugin) : SlotName{};
  if (name.known) {
    const SlotColors c = slot_colors(widgets::light_theme());
    paint_slot(ui.painter(), rect, c.face_top, c.face_bottom, SlotMark::dot(), name.text, 0.0f, c.name, false);
  } else {
    paint_empty_slot(ui.painter(), rect, r.hovered);
  }
  // A hosted instrument opens its window whether or not a catalogue knows it.
  if (found->instrument && is_hosted_plugin(plugin)) {
    uitk::hover_text(ui, r, kInstrumentHover);
    if (r.clicked()) open_plugin_window(app, track_id, kInstrumentSlot);
  }
  // The menu body gets the track id rather than the pointer, and found is not read after this
  // line, because a choice in the menu may run a command that replaces the track.
  uitk::context_menu(ui, r, [&](uitk::Ui& menu) { instrument_menu(app, menu, track_id); });
  sampler::paint_drop_highlight(app, ui, rect, track_id);
}

// A search text takes over the whole menu. Without one, the menu shows the current instrument's
// entries, if it has a full name, followed by the built-in and hosted choices.
void instrument_menu(App& app, uitk::Ui& ui, std::uint64_t track_id) {
  const SearchField field = search_field(ui, uitk::Id::root("instrument-search").with(track_id), kInstrumentSearchHint);
  const auto choose = [&](const std::string& plugin) {
    run_and_close(app, ui, "mix.instrument", json{{"track", track_id}, {"plugin", plugin}});
  };
  if (!field.needle.empty()) {
    if (const auto picked = plugin_search_list(ui, field, true)) choose(*picked);
    return;
  }
  // A missing track or an empty instrument slot both end as an empty id, which skips the block
  // about the current instrument and leaves just the choices.
  const model::Track* track = app.engine.session().track_by_id(track_id);
  const std::string plugin = track && track->instrument ? track->instrument->plugin : std::string();
  if (const std::optional<std::string> name = plugin.empty() ? std::nullopt : plugin_full_name(plugin)) {
    uitk::label_colored(ui, *name, ui.style().visuals.strong_text_color());
    // Hosted instruments do not get this entry; theirs is the editor entry below, handled by the
    // player.
    if (!is_hosted_plugin(plugin) && uitk::menu_entry(ui, "Edit Parameters\u2026")) {
      open_plugin_window(app, track_id, kInstrumentSlot);
    }
    constexpr std::int64_t kEditorSlot = -1;  // the instrument, for the audio engine
    // VST3 editors are not hosted: none is offered.
    if (app.player && !plugin.starts_with("vst3:") && app.player->has_editor(track_id, kEditorSlot)) {
      if (app.player->is_editor_open(track_id, kEditorSlot)) {
        if (uitk::menu_entry(ui, "Close Plugin Editor")) app.player->close_editor(track_id, kEditorSlot);
      } else if (uitk::button(ui, "Open Plugin Editor").clicked()) {
        // A failed open puts the instrument's name and the error in the status line. The menu
        // closes whether or not the editor opened.
        if (auto opened = app.player->open_editor(track_id, kEditorSlot); !opened)
          app.set_status(fmt::format("{}: {}", *name, opened.error()));
        uitk::close_menu(ui);
      }
    }
    uitk::separator(ui);
  }
  // Both submenus only record a choice, and the command runs once after they are drawn. If both
  // gave one in the same frame, the hosted one would win.
  std::optional<std::string> chosen;
  uitk::menu_button(ui, "Built-in", [&](uitk::Ui& menu) { menus::instruments_menu(menu, chosen); });
  if (auto hosted = hosted_plugin_menus(ui, true)) chosen = std::move(hosted);
  if (chosen) choose(*chosen);
}

}  // namespace dravelin::ui::mix_window
