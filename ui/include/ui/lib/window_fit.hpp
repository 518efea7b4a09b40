#pragma once
// Keeps the main window inside the room its monitor has for it.

#include <optional>

#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {

// Where a window whose inner area lies at `inner` (screen coordinates) goes
// so that it lies inside `room` (the work area the window manager leaves,
// less the window's frame and title bar): each side cut to the room's, in
// whole points, then moved the least that puts it inside. None when it lies
// inside already or either rectangle is empty.
std::optional<uitk::Rect> fitted_window_rect(uitk::Rect inner, uitk::Rect room);

// The inner size a window of `inner` size takes when only the room's size
// is known: each side cut to the room's; none when it fits or either size
// is unknown.
std::optional<uitk::Vec2> fitted_window_size(std::optional<uitk::Vec2> inner, std::optional<uitk::Vec2> room);

// On the current window's first frame, sizes and moves a window (a saved
// size or place among them) that does not lie inside the room its monitor
// has for it into that room, so that its title bar, status line and edges
// are on the screen and the size saved from then on fits; later frames
// leave the window as the user made it.
void fit_window_to_monitor(uitk::Context& ctx);

}  // namespace dravelin::ui
