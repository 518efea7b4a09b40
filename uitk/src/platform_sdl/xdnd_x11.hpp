#pragma once
// Files dragged over the program's windows, read from the X11 drag-and-drop
// messages that SDL passes on as window-manager events. SDL itself answers
// the drag source and reports only the drop; this adds the drag before it.
// No X11 header is included here: the X11 side stays in xdnd_x11.cpp.

#include <SDL.h>

#include <functional>
#include <memory>
#include <optional>

#include "uitk/geometry.hpp"

namespace uitk::sdl {

// What a message changed over one window.
struct DragUpdate {
  SDL_Window* window = nullptr;
  bool files = false;            // files are now dragged over the window
  std::optional<Vec2> position;  // the pointer in the window's coordinates
  bool left = false;             // the drag left the window without a drop
};

class XdndListener {
 public:
  XdndListener();
  ~XdndListener();
  XdndListener(const XdndListener&) = delete;
  XdndListener& operator=(const XdndListener&) = delete;

  // Asks SDL for its window-manager events, the X11 client messages only
  // (call after SDL_Init; it sets SDL's event filter).
  static void enable();
  // Reads one SDL_SYSWMEVENT's message: for a drag-and-drop message sent to
  // one of the program's windows (found from its X window by `window_of`,
  // nullptr for none), the new state over it.
  std::optional<DragUpdate> read(const SDL_SysWMmsg* message,
                                 const std::function<SDL_Window*(unsigned long)>& window_of);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The X window behind an SDL window, or 0 when it is not an X11 window.
unsigned long x11_window_of(SDL_Window* window);

}  // namespace uitk::sdl
