// The window title written to X11 from UTF-8, whatever the process locale.

#include "x11_title.hpp"

#include <cstdint>

#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace uitk::sdl {

std::string latin1_title(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // The lead byte gives the sequence length. A stray continuation byte (0x80 to 0xBF) falls
    // through to 1 and is rejected by the validity test.
    std::size_t n = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text counts as one invalid byte, which keeps the loop
    // below from reading past the end.
    if (i + n > utf8.size()) n = 1;
    // The mask strips the length bits of the lead: 0x1F for two bytes, 0x0F for three, 0x07 for
    // four. For C3 A9, 0xC3 gives 3, and 3 << 6 | 0x29 gives 0xE9, written as one byte.
    std::uint32_t cp = n == 1 ? lead : lead & (0x7Fu >> n);
    bool valid = n > 1 || lead < 0x80;
    for (std::size_t k = 1; k < n; ++k) {
      const auto c = static_cast<unsigned char>(utf8[i + k]);
      if ((c & 0xC0) != 0x80) valid = false;
      cp = (cp << 6) | (c & 0x3Fu);
    }
    // Only the lead is skipped, so a valid character right after a broken sequence is still read.
    if (!valid) {
      out += '?';
      i += 1;
      continue;
    }
    i += n;
    if (cp <= 0xFF)
      out += static_cast<char>(cp);
    else if (cp >= 0x2010 && cp <= 0x2015)
      out += '-';
    else if (cp == 0x2018 || cp == 0x2019)
      out += '\'';
    else if (cp == 0x201C || cp == 0x201D)
      out += '"';
    else if (cp == 0x2026)
      out += "...";
    else
      out += '?';
  }
  return out;
}

void set_x11_title(SDL_Window* window, const std::string& title) {
  SDL_SysWMinfo info;
  // SDL reads the version from the struct, so it must be filled in before the call.
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  const Window xwindow = info.info.x11.window;
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const auto* bytes = reinterpret_cast<const unsigned char*>(title.data());
  const int length = static_cast<int>(title.size());
  for (const char* name : {"_NET_WM_NAME", "_NET_WM_ICON_NAME"})
    XChangeProperty(display, xwindow, XInternAtom(display, name, False), utf8, 8, PropModeReplace, bytes, length);
  // WM_NAME is a STRING, Latin-1 by definition: the title's characters
  // beyond it are written as their nearest ASCII (a dash for the dashes).
  const std::string latin1 = latin1_title(title);
  XChangeProperty(display, xwindow, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(latin1.data()), static_cast<int>(latin1.size()));
  // Xlib buffers requests; the flush sends them now.
  XFlush(display);
}

}  // namespace uitk::sdl
