#pragma once
// The window title on X11 in UTF-8. SDL converts a title through the
// process locale, which in the C locale leaves _NET_WM_NAME as it was and
// garbles WM_NAME; this writes both from the UTF-8 text.
// No X11 header is included here.

#include <SDL.h>

#include <string>
#include <string_view>

namespace uitk::sdl {

// Sets the X window's _NET_WM_NAME and _NET_WM_ICON_NAME (UTF-8) and its
// WM_NAME (Latin-1, `latin1_title`); does nothing for a window that is not
// on X11.
void set_x11_title(SDL_Window* window, const std::string& title);

// A UTF-8 title as Latin-1: characters beyond it become their nearest ASCII
// (dashes "-", quotation marks ' and ", the ellipsis "...") or "?".
std::string latin1_title(std::string_view utf8);

}  // namespace uitk::sdl
