#pragma once
// The zoom toggle: the Edit window switches between the current view and
// one zoomed onto the edit selection with the selected tracks sharing a
// height; the view to go back to is kept in the edit state (and so saved).

#include <nlohmann/json_fwd.hpp>

#include <vector>

#include "engine/command.hpp"

namespace dravelin::view {

inline constexpr double kDefaultToggleWidthPx = 1200.0;
inline constexpr double kMinToggleWidthPx = 100.0;
inline constexpr double kDefaultToggleHeightPx = 600.0;
inline constexpr double kMinTrackHeightPx = 16.0;
inline constexpr double kMaxTrackHeightPx = 65535.0;
inline constexpr double kMinSamplesPerPx = 0.25;
inline constexpr double kMaxSamplesPerPx = 1000000.0;
inline constexpr std::int64_t kMaxRestoredScroll = std::int64_t{1} << 40;

// `view.zoom_toggle` {width_px?, height_px?} -> {"on": bool}. Never fails:
// malformed sizes take their defaults.
[[nodiscard]] engine::CommandResult zoom_toggle(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::view

namespace dravelin::cmd {

// The row of `view.zoom_toggle`, for the registry's step.
std::vector<engine::CommandSpec> view_zoom_toggle_rows();

}  // namespace dravelin::cmd
