#pragma once
// The menu bar along the top of the main window: the application menu, one
// menu per top-level node of the menu tree (with the fixed additions of the
// File, DarodEduzi and Window menus), the language switch and the title.
// Nothing is kept between frames: the tree and the entry list are built
// again each time the bar is drawn.

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "uitk/color.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::menus {

inline constexpr float kMenuBarHeight = 24;

// The bar's fill and its secondary text colour (notes, title).
uitk::Color32 bar_fill(bool light) noexcept;
uitk::Color32 secondary_text(bool light) noexcept;

// "{name}{ *}  —  {Edit|Mix}": the session's name, " *" with unsaved changes,
// and the window in front (Edit whenever the Mix window is separate).
std::string window_title(const App& app);

// The language switch's text: "EN ⇄ ع" in English, "ع ⇄ EN" in Arabic.
std::string language_switch_text();

// Draws the bar across the top of `root`.
void menu_bar(App& app, uitk::Ui& root);

// Carries out a chosen menu entry: its window, its dialog, or (after the
// unsaved-changes question) the command with the parameters the entry
// sends. The command's result; an empty object when nothing ran.
[[nodiscard]] std::expected<nlohmann::json, std::string> invoke_entry(App& app, const std::string& command,
                                                                      const std::string& path);

}  // namespace dravelin::ui::menus
