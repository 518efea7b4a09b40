// The window title written to X11 from UTF-8, whatever the process locale.

#include "x11_title.hpp"

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace uitk::sdl {

void set_x11_title(SDL_Window* window, const std::string& title) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  const Window xwindow = info.info.x11.window;
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
  const int length = static_cast<int>(title.size());
  for (const char* name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"})
    XChangeProperty(display, xwindow, XInternAtom(display, name, False), utf8, 8, PropModeReplace, bytes, length);
  char* list[] = {const_cast<char*>(title.c_str())};
  XTextProperty text;
  if (Xutf8TextListToTextProperty(display, list, 1, XCompoundTextStyle, &text) == Success) {
    XSetWMName(display, xwindow, &text);
    XFree(text.value);
  }
  XFlush(display);
}

}  // namespace uitk::sdl
