/*
 * Resolves an SDL window to its X11 handles and copies through a GLX entry point looked up at run
 * time; both public functions take these two steps and give false if either fails.
 */
#include "gl_x11.hpp"

#include <SDL_syswm.h>

#include <GL/glx.h>

#include <cstring>

namespace uitk::sdl {

namespace {

using CopySubBuffer = void (*)(Display*, GLXDrawable, int, int, int, int);

struct X11Window {
  Display* display = nullptr;
  ::Window window = 0;
};

X11Window x11_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  // SDL checks this version and fails the query if it is not filled in.
  SDL_VERSION(&info.version);
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return {};
  return {info.info.x11.display, info.info.x11.window};
}

// The extension's entry point once the display offers it, else null.
CopySubBuffer copy_function(Display* display) {
  static Display* asked = nullptr;
  static CopySubBuffer found = nullptr;
  // A null result is kept too, so a display lacking the extension is asked once.
  if (display != asked) {
    asked = display;
    found = nullptr;
    const char* extensions = glXQueryExtensionsString(display, DefaultScreen(display));
    // GLX may return a non-null pointer even for unsupported functions, so the extension string
    // decides.
    if (extensions && std::strstr(extensions, "GLX_MESA_copy_sub_buffer"))
      found = reinterpret_cast<CopySubBuffer>(
          glXGetProcAddressARB(reinterpret_cast<const GLubyte*>("glXCopySubBufferMESA")));
  }
  return found;
}

}  // namespace

bool can_copy_sub_buffer(SDL_Window* window) {
  const X11Window x = x11_of(window);
  return x.display && x.window && copy_function(x.display);
}

bool copy_sub_buffer(SDL_Window* window, int x, int y, int width, int height) {
  const X11Window w = x11_of(window);
  if (!w.display || !w.window) return false;
  const CopySubBuffer copy = copy_function(w.display);
  if (!copy) return false;
  // With height 600, rows 100 to 150 from the top need y 450, height 50.
  copy(w.display, w.window, x, y, width, height);
  return true;
}

}  // namespace uitk::sdl
