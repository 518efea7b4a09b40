#pragma once
// The commands the user interface decides itself: window flags, the main
// window, the theme, the interface language, the Mix window's sections,
// window configurations and the whole UI state. They look like engine
// commands but never reach the engine.

#include <nlohmann/json_fwd.hpp>

#include <string_view>

#include "ui/lib/app.hpp"

namespace dravelin::ui::menus {

// Not a UI command (nothing), or its result or failure text. Identifiers are
// compared whole and exactly.
UiCommandOutcome handle_ui_command(App& app, std::string_view id, const nlohmann::json& params);

// The set-or-toggle rule of the window flags: a boolean `value` parameter
// sets the flag, anything else inverts it. Answers {"value": new state}.
nlohmann::json toggle_flag(const nlohmann::json& params, bool& flag);

}  // namespace dravelin::ui::menus
