/*
 * Small rows, menus and text builders for groups, sources, the About header, health issues, bounce
 * progress and shortcuts. They keep no state of their own: each call draws from its arguments, and
 * actions leave through App as named commands with JSON parameters or as a dialog to open. Some
 * wording, such as health_issue_title and bounce_percent, is built apart from the drawing, so it
 * can be had without a Ui.
 */
#include "ui/mix_window/window_rows.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "model/session.hpp"
#include "nv_dialogs/rtl_label.hpp"
#include "ui/dialogs/dialogs.hpp"
#include "ui/i18n/i18n.hpp"
#include "ui/lib/app.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "uitk/containers.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui {

namespace {

using nlohmann::json;

uitk::Color32 rows_secondary_grey(bool light) {
  return light ? uitk::Color32::from_rgb(68, 70, 76) : uitk::Color32::from_rgb(150, 150, 152);
}

// A missing key or a value of another type gives an empty string, so an incomplete issue still
// gets its row instead of throwing from the JSON conversion.
std::string rows_text_of(const json& issue, std::string_view key) {
  const auto it = issue.find(key);
  return it != issue.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

namespace panels {

void new_group_button(uitk::Ui& ui, App& app) {
  if (uitk::menu_entry(ui, "New Group\u2026")) (void)dialogs::open_for_command(app, "track.group");
}

void group_menu(uitk::Ui& ui, App& app, std::uint64_t group, std::span<const std::uint64_t> members, bool active) {
  // Draws one button and, on a click, runs its command and then closes the menu. The parameters
  // are built on each draw, clicked or not.
  const auto entry = [&](std::string_view label, std::string_view command, const json& params) {
    if (!uitk::button(ui, label).clicked()) return;
    (void)app.run_command(command, params);
    uitk::close_menu(ui);
  };
  json tracks = json::array();
  for (std::uint64_t id : members) tracks.push_back(id);
  entry("Select Tracks in Group", "edit.select", json{{"tracks", std::move(tracks)}, {"exact", true}});
  // Only the label follows `active`; the command is the same toggle in both states, so `active`
  // must match the group's real state for the label to be true.
  entry(active ? "Disable" : "Enable", "track.group_toggle", json{{"group", group}});
  entry("Delete Group", "track.ungroup", json{{"group", group}});
}

void source_menu(uitk::Ui& ui, bool placeable, App& app, std::uint64_t source) {
  if (placeable) {
    if (uitk::menu_entry(ui, "Place on New Track")) {
      (void)app.run_command("clip.place_source", json{{"source", source}});
    }
    // The non-empty test decides whether the entry is shown and also makes front() valid. With
    // several tracks selected, the first in the list is the target.
    const auto& selected = app.engine.session().edit.selected_tracks;
    if (!selected.empty() && uitk::menu_entry(ui, "Place on Selected Track")) {
      (void)app.run_command("clip.place_source", json{{"source", source}, {"track", selected.front()}});
    }
    uitk::separator(ui);
  }
  // Clearing goes through a prompt, which gets this source as a list of one.
  if (uitk::menu_entry(ui, "Clear\u2026")) (void)dialogs::open_remove_prompt(app.dialog, app.engine, {}, {source});
}

std::string about_version_line(bool arabic) {
  // The format string is chosen at run time, so fmt cannot check it at compile time and needs
  // fmt::runtime. Both strings must keep exactly the one placeholder that the single argument
  // fills; a placeholder too many would throw when the line is drawn.
  return fmt::format(
      fmt::runtime(arabic ? "\u0627\u0644\u0625\u0635\u062f\u0627\u0631 {} \u00b7 Alpha" : "Version {} \u00b7 Alpha"),
      engine::kProductVersion);
}

// The product name is laid out left to right in both languages; only the version line and the
// tagline follow `arabic`.
void about_header(uitk::Ui& ui, bool arabic) {
  using nv_dialogs::LineAlign;
  using nv_dialogs::TextTone;
  ui.add_space(6);
  (void)nv_dialogs::rtl_label(ui, "Vavaruz Audio", false, uitk::FontId::proportional(22), TextTone::Strong,
                              LineAlign::Center);
  (void)nv_dialogs::rtl_label(ui, about_version_line(arabic), arabic, uitk::FontId::proportional(13), TextTone::Normal,
                              LineAlign::Center);
  // The right-to-left label orders the runs itself: it takes the tagline
  // in logical order.
  (void)nv_dialogs::rtl_label(ui, i18n::tr_logical("Record, edit and mix multitrack audio and MIDI."), arabic,
                              uitk::FontId::proportional(13), TextTone::Normal, LineAlign::Center);
}

}  // namespace panels

namespace windows {

// Joins track, playlist and clip, as in "Vox / Main / Take 1". The suffix is added unless "active"
// is present and true, so a missing or non-boolean flag counts as an alternate playlist.
std::string health_issue_title(const json& issue) {
  const auto active = issue.find("active");
  const bool on_active = active != issue.end() && active->is_boolean() && active->get<bool>();
  return fmt::format("{} / {} / {}{}", rows_text_of(issue, "track"), rows_text_of(issue, "playlist"),
                     rows_text_of(issue, "clip"), on_active ? "" : " (alternate playlist)");
}

void health_issue_row(uitk::Ui& ui, const json& issue) {
  uitk::label(ui, health_issue_title(issue));
  uitk::label(ui, rows_text_of(issue, "message"));
  // The path line appears only when the issue has a path as a string, while the title and message
  // rows are drawn even if their texts are empty.
  if (const auto path = issue.find("path"); path != issue.end() && path->is_string())
    uitk::label(ui, path->get<std::string>());
}

}  // namespace windows

namespace dialogs {

// Rounds to the nearest whole percent: a fraction of 0.426 gives "43%".
std::string bounce_percent(const BounceProgress& b) {
  return fmt::format("{}%", static_cast<long long>(std::llround(double(bounce_progress_fraction(b)) * 100.0)));
}

// `cancel` is set on a click and never cleared here, so a request stays until the caller resets
// it.
void bounce_progress_row(uitk::Ui& ui, bool& cancel, const BounceProgress& b) {
  if (uitk::button(ui, "Cancel").clicked()) cancel = true;
  uitk::label_colored(ui, bounce_percent(b), rows_secondary_grey(widgets::light_theme()));
}

}  // namespace dialogs

namespace search {

void shortcut_text(uitk::Ui& ui, std::string_view shown, uitk::Color32 color) {
  // The text is laid out first because its size decides the space to allocate. The same galley is
  // then painted, and since that call moves it away, it has to come last.
  uitk::GalleyRef galley = ui.painter().layout_no_wrap(std::string(shown), uitk::FontId::proportional(10), color);
  const auto [rect, _] = ui.allocate_exact_size(galley->size(), uitk::Sense::hover());
  ui.painter().galley(rect.min, std::move(galley), color);
}

}  // namespace search

namespace widgets {

// Takes a fraction, not a percentage: 0.5 gives "50 %".
std::string percent_text(double value) { return fmt::format("{:.0f} %", value * 100.0); }

}  // namespace widgets

}  // namespace dravelin::ui
