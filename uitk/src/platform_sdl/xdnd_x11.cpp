// The X11 side of the drag-over feed: the atoms of one display, the source's
// type list, and root-window coordinates turned into the window's.

#include "xdnd_x11.hpp"

#include <SDL_syswm.h>

#include <map>
#include <vector>

#include "uitk/xdnd.hpp"

namespace uitk::sdl {

namespace {

// The most types read from a source's list; real sources offer a handful.
constexpr long kMaxTypes = 256;

// Returns an empty list when the property can't be read or isn't a list of atoms. The length limit
// counts 32-bit units, which here means one per atom, so entries after the first 256 are ignored.
std::vector<xdnd::Atom> read_type_list(Display* display, xdnd::XWindow source, Atom list_atom) {
  std::vector<xdnd::Atom> types;
  Atom actual = 0;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, static_cast<Window>(source), list_atom, 0, kMaxTypes, False, XA_ATOM, &actual,
                         &format, &count, &remaining, &data) == Success &&
      data && actual == XA_ATOM && format == 32) {
    const auto* atoms = reinterpret_cast<const Atom*>(data);  // format 32 items are longs in memory
    types.assign(atoms, atoms + count);
  }
  // Xlib allocated the buffer, so it is freed even when its type or format was refused.
  if (data) XFree(data);
  return types;
}

}  // namespace

struct XdndListener::Impl {
  Display* display = nullptr;
  xdnd::Atoms atoms;
  Atom type_list = 0;
  std::map<xdnd::XWindow, xdnd::DragOver> drags;

  void bind(Display* d) {
    // Atoms and window ids hold for one X server connection. The same display returns at once; a
    // new one gets its atoms interned again and the drags in progress dropped.
    if (display == d) return;
    display = d;
    atoms.enter = XInternAtom(d, "XdndEnter", False);
    atoms.position = XInternAtom(d, "XdndPosition", False);
    atoms.leave = XInternAtom(d, "XdndLeave", False);
    atoms.drop = XInternAtom(d, "XdndDrop", False);
    atoms.uri_list = XInternAtom(d, "text/uri-list", False);
    type_list = XInternAtom(d, "XdndTypeList", False);
    drags.clear();
  }
};

XdndListener::XdndListener() : impl_(std::make_unique<Impl>()) {}
// Defined here, where Impl is complete, because the unique_ptr needs the full type to delete it.
XdndListener::~XdndListener() = default;

namespace {

// Of the window-manager events only X11 client messages are queued (the
// drag-and-drop messages are among them): every other X event would wake the
// frame loop for nothing.
int keep_client_messages(void*, SDL_Event* event) {
  if (event->type != SDL_SYSWMEVENT) return 1;
  const SDL_SysWMmsg* message = event->syswm.msg;
  return message && message->subsystem == SDL_SYSWM_X11 && message->msg.x11.event.type == ClientMessage ? 1 : 0;
}

}  // namespace

void XdndListener::enable() {
  // The filter goes in before the events are enabled, so no unwanted X event is queued in between.
  SDL_SetEventFilter(&keep_client_messages, nullptr);
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

std::optional<DragUpdate> XdndListener::read(const SDL_SysWMmsg* message,
                                             const std::function<SDL_Window*(unsigned long)>& window_of) {
  if (!message || message->subsystem != SDL_SYSWM_X11) return std::nullopt;
  const XEvent& event = message->msg.x11.event;
  if (event.type != ClientMessage || !event.xclient.display) return std::nullopt;
  SDL_Window* window = window_of(static_cast<unsigned long>(event.xclient.window));
  if (!window) return std::nullopt;
  Impl& m = *impl_;
  m.bind(event.xclient.display);
  xdnd::RawMessage cm;
  cm.type = static_cast<xdnd::Atom>(event.xclient.message_type);
  cm.format = event.xclient.format;
  for (std::size_t i = 0; i < cm.data.size(); ++i) cm.data[i] = event.xclient.data.l[i];
  // The type list is fetched through a callback, so the X server is asked for it only if the
  // reader calls for it.
  const xdnd::Message read =
      xdnd::read(m.atoms, cm, [&](xdnd::XWindow source) { return read_type_list(m.display, source, m.type_list); });
  if (std::holds_alternative<std::monostate>(read)) return std::nullopt;
  const xdnd::XWindow target = static_cast<xdnd::XWindow>(event.xclient.window);
  // Drags are kept per target window, and a message for a window without an entry starts a fresh
  // one.
  xdnd::DragOver& drag = m.drags[target];
  // Taken before the message is fed in, since leaving is a change from active to inactive. A drag
  // ended by anything but a Leave message does not set `left`.
  const bool was_active = drag.active();
  drag.feed(read);
  DragUpdate update;
  update.window = window;
  update.files = drag.files();
  update.left = was_active && !drag.active() && std::holds_alternative<xdnd::Leave>(read);
  // Positions arrive relative to the root window. With the window's origin at (100, 50), a pointer
  // at (130, 90) becomes (30, 40). If the translation fails, as it does across screens, the
  // position stays empty.
  if (std::holds_alternative<xdnd::Position>(read) && drag.root_position()) {
    const auto [rx, ry] = *drag.root_position();
    int wx = 0, wy = 0;
    Window child = 0;
    const Window root = DefaultRootWindow(m.display);
    if (XTranslateCoordinates(m.display, root, static_cast<Window>(target), rx, ry, &wx, &wy, &child))
      update.position = Vec2{static_cast<float>(wx), static_cast<float>(wy)};
  }
  // Erasing ends the life of `drag`, so this comes after its last use. It also removes an entry
  // that the lookup above created for a message that started no drag.
  if (!drag.active()) m.drags.erase(target);
  return update;
}

unsigned long x11_window_of(SDL_Window* window) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // 0 can serve as "no window" because X never gives that id to a real one.
  if (!window || !SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return 0;
  return static_cast<unsigned long>(info.info.x11.window);
}

}  // namespace uitk::sdl
