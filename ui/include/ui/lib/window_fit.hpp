#pragma once
// Keeps the main window from opening larger than its monitor.

#include <optional>

#include "uitk/geometry.hpp"

namespace uitk {
class Context;
}

namespace dravelin::ui {

// Whether a window of `inner` size (window points) should be zoomed to its
// monitor's work area: only on its first frame, only when both sizes are
// known, and only when it is larger than the monitor in width or height.
bool window_needs_fit(bool first_frame, std::optional<uitk::Vec2> inner, std::optional<uitk::Vec2> monitor);

// On the current window's first frame, asks a window larger than its monitor
// to maximize (the title bar's enlarge button, not full screen); later
// frames leave the window as the user made it.
void fit_window_to_monitor(uitk::Context& ctx);

}  // namespace dravelin::ui
