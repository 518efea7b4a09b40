#pragma once
// Keeps the main window inside the room its monitor has for it.

#include <optional>

#include "uitk/geometry.hpp"

namespace uitk {
class Context;
}

namespace dravelin::ui {

// The inner size (window points) a window of `inner` size takes on its
// first frame when it does not fit `room` (the work area the window manager
// leaves for its inner area: the monitor less panels, frame and title bar):
// each side cut to the room's. None on later frames, when either size is
// unknown or when it fits.
std::optional<uitk::Vec2> fitted_window_size(bool first_frame, std::optional<uitk::Vec2> inner,
                                             std::optional<uitk::Vec2> room);

// On the current window's first frame, sizes a window that does not fit the
// room its monitor has for it to that room, so its title bar, status line
// and edges are on the screen and the size saved from then on fits; later
// frames leave the window as the user made it.
void fit_window_to_monitor(uitk::Context& ctx);

}  // namespace dravelin::ui
