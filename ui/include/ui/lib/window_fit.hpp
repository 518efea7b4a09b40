#pragma once
// Keeps the main window from opening larger than the room its monitor has
// for it.

#include <optional>

#include "uitk/geometry.hpp"

namespace uitk {
class Context;
}

namespace dravelin::ui {

// Whether a window of `inner` size (window points) should be zoomed to its
// monitor's work area: only on its first frame, only when both sizes are
// known, and only when it is larger in width or height than the room the
// monitor has for its inner area (the work area the window manager leaves,
// less the window's frame and title bar).
bool window_needs_fit(bool first_frame, std::optional<uitk::Vec2> inner, std::optional<uitk::Vec2> monitor);

// On the current window's first frame, asks a window larger than that room
// to maximize (the title bar's enlarge button, not full screen: the window
// manager fits it to the work area with its title bar); later frames leave
// the window as the user made it.
void fit_window_to_monitor(uitk::Context& ctx);

}  // namespace dravelin::ui
