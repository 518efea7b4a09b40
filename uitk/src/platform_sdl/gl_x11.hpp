#pragma once
// Showing a part of a window's back buffer on X11 (GLX_MESA_copy_sub_buffer).
// A window that is never swapped keeps what its back buffer holds, so a frame
// repaints only the area that changed and copies only that to the screen.
// No X11 or GLX header is included here.

#include <SDL.h>

namespace uitk::sdl {

// Whether the window's GLX offers the copy (false off X11).
bool can_copy_sub_buffer(SDL_Window* window);
// Copies the rectangle (in pixels, from the bottom left as GL counts) of
// the back buffer to the window; false when it could not.
bool copy_sub_buffer(SDL_Window* window, int x, int y, int width, int height);

}  // namespace uitk::sdl
