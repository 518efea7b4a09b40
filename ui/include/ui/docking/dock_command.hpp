#pragma once
// The dock command: every change of a window's panel layout from outside the
// dock area's drawing (`ui.dock`, `ui.dock.reset`, the panel commands,
// `ui.set`) and every action the dock area replays after drawing goes
// through here. Also keeps the five panel flags of the user-interface state
// and the two layouts in step, and drops a dock area's drag when its layout
// changes under it.

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "ui/docking/dock.hpp"

namespace dravelin::ui {
struct App;
struct UiState;
}  // namespace dravelin::ui

namespace docking {

// `ui.dock` (reset false) and `ui.dock.reset` (reset true), on the window
// the main window shows; a change drops that window's dock area drag.
[[nodiscard]] std::expected<nlohmann::json, std::string> run_dock_command(dravelin::ui::App& app, bool reset,
                                                                          const nlohmann::json& params);
// The command on the Edit window's workspace (is_edit) or the Mix window's.
// On success the workspace and the panel flags are replaced and the answer
// is {"docking": workspace}; on failure nothing changes.
[[nodiscard]] std::expected<nlohmann::json, std::string> apply_dock_command(dravelin::ui::App& app, bool reset,
                                                                            const nlohmann::json& params, bool is_edit);
// Opens each panel whose flag is set and closes each whose flag is clear
// (tracks, memory, history, then in the Edit window clips and MIDI); stops
// at the first failure.
std::optional<std::string> apply_panel_flags(Workspace& ws, const dravelin::ui::UiState& state, bool is_edit);
// Sets the window's panel flags to whether each panel is in the layout.
void read_panel_flags(const Workspace& ws, dravelin::ui::UiState& state, bool is_edit);
// Drops the window's dock area drag and owned widgets when the workspace
// changed and a dock area has kept a toolkit context.
void note_workspace_change(dravelin::ui::App& app, const Workspace& before, const Workspace& after, bool is_edit);
// The panel of an identifier ("canvas", "tracks", ...), exact and
// case-sensitive.
[[nodiscard]] std::expected<Panel, std::string> parse_panel(std::string_view text);
// Cascades the floating panel windows of the window the main window shows;
// nothing, or why they stay as they were.
std::optional<std::string> arrange_floating(dravelin::ui::App& app);
// Before `ui.set` replaces the state: both windows' dock areas see their
// layout change.
void note_ui_state_change(dravelin::ui::App& app, const dravelin::ui::UiState& next);

// Where the cascade puts the i-th floating group.
inline constexpr float kCascadeLeft = 32.0f;
inline constexpr float kCascadeTop = 80.0f;
inline constexpr float kCascadeStep = 28.0f;

namespace texts {
inline constexpr std::string_view kUnknownPanel = "Unknown panel: {}";
inline constexpr std::string_view kOperationRequired = "operation is required";
inline constexpr std::string_view kPathRequired = "path is required";
inline constexpr std::string_view kSizeRequired = "size is required";
inline constexpr std::string_view kPanelRequired = "panel is required";
inline constexpr std::string_view kTargetRequired = "target is required";
inline constexpr std::string_view kBadZone = "zone must be center, left, right, top or bottom";
inline constexpr std::string_view kBeforeOnCenter = "before only applies to a center move";
inline constexpr std::string_view kBadBefore = "before must be a panel ID or null";
inline constexpr std::string_view kBadRect = "rect must be [x,y,width,height]";
inline constexpr std::string_view kRectBounds = "rect values must be finite and bounded";
inline constexpr std::string_view kOpenBoolean = "open must be a boolean";
inline constexpr std::string_view kHeightRequired = "height is required";
inline constexpr std::string_view kHeightBounds = "height must be finite and bounded";
inline constexpr std::string_view kBadOperation =
    "operation must be open, close, activate, float, move, moveFloating, resizeSplit, setStackOpen or resizeStack";
inline constexpr std::string_view kLayoutNotRestored = "Panel layout could not be restored: {}";
inline constexpr std::string_view kMoveNotApplied = "Panel move was not applied: {}";
inline constexpr std::string_view kNotArranged = "Panel windows could not be arranged: {}";
}  // namespace texts

}  // namespace docking
