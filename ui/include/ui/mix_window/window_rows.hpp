#pragma once
// Small pieces other windows and panels place, built from the strips' blocks:
// the group menus of the tracks panel, a Session Audio Health issue, the
// bounce progress row, a Search result's shortcut, the clips list's source
// menu, the percentage text of value fields and the About panel's header.

#include "ui/dialogs/bounce_progress.hpp"
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "uitk/color.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::panels {

// "New Group…": asks for the New Group dialog and closes the menu.
void new_group_button(uitk::Ui& ui, App& app);
// A group's menu: select its tracks, enable or disable it, delete it.
void group_menu(uitk::Ui& ui, App& app, std::uint64_t group, std::span<const std::uint64_t> members, bool active);

// The clips list's menu of a source: placing it (when it can be placed) and
// clearing it from the session.
void source_menu(uitk::Ui& ui, bool placeable, App& app, std::uint64_t source);

// The About panel's header: the product name, the version line and the
// tagline, right to left in Arabic but for the name.
std::string about_version_line(bool arabic);
void about_header(uitk::Ui& ui, bool arabic);

}  // namespace dravelin::ui::panels

namespace dravelin::ui::windows {

// "{track} / {playlist} / {clip}{suffix}": texts only (any other value is
// empty), the suffix " (alternate playlist)" unless `active` is true.
std::string health_issue_title(const nlohmann::json& issue);
// The issue's title, message and (when a text) path.
void health_issue_row(uitk::Ui& ui, const nlohmann::json& issue);

}  // namespace dravelin::ui::windows

namespace dravelin::ui::dialogs {

// "{}%" of the share, rounded.
std::string bounce_percent(const BounceProgress& bounce);
// "Cancel" (which sets `cancel`) and the share done.
void bounce_progress_row(uitk::Ui& ui, bool& cancel, const BounceProgress& bounce);

}  // namespace dravelin::ui::dialogs

namespace dravelin::ui::search {

// A result's shortcut, as shown (`shortcuts::shown_shortcut`), at size 10 in `color`.
void shortcut_text(uitk::Ui& ui, std::string_view shown, uitk::Color32 color);

}  // namespace dravelin::ui::search

namespace dravelin::ui::widgets {

// A value field's percentage: "25 %" for 0.25.
std::string percent_text(double value);

}  // namespace dravelin::ui::widgets
