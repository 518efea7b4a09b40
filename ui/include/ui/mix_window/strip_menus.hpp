#pragma once
// The bodies of the strip's pop-up menus: the input/output menu with its bus
// search and "new bus...", the automation-mode menu, and the runner that
// sends a menu's command and closes the menu.

#include <cstdint>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "model/automation.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::model {
struct Track;
}

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::mix_window {

inline constexpr std::string_view kNewBusEntry = "new bus...";
inline constexpr std::string_view kBusSearchHint = "Search buses\u2026";
// The bus list of the input/output menu is at most this tall.
inline constexpr float kBusListHeight = 420.0f;

// The input (or output) menu of a track: "no input"/"no output", the eight
// hardware inputs (or the main output), the busses with a search, and "new
// bus...". A choice runs `track.input` (or `track.output`) and closes the
// menu; at most one a frame.
void io_menu(App& app, uitk::Ui& ui, std::uint64_t track, bool input);

// One selectable row per automation mode, the current one selected; a click
// runs `mix.automation_mode` with the mode's name.
void automation_mode_menu(uitk::Ui& ui, App& app, model::AutomationMode current, std::uint64_t track);

// The playlist menu of a track header: "New...", "Duplicate..." and
// "Delete Unused...", a separator, then one selectable entry per playlist in
// stored order, the active one selected. Each runs its track command
// straight away (no dialog, whatever the labels say) and closes the menu.
void playlist_menu(uitk::Ui& ui, App& app, std::uint64_t track, const model::Track& t);

// Runs the command (a failure lands on the status line) and closes the
// enclosing menu either way.
void run_and_close(App& app, uitk::Ui& ui, std::string_view command, const nlohmann::json& params);

}  // namespace dravelin::ui::mix_window
