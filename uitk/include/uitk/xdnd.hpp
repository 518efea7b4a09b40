#pragma once
// Reading the X11 drag-and-drop (XDND) client messages that a drag source
// sends to the window under the pointer: enter (with the offered types),
// position (in root-window coordinates), leave and drop. The messages are
// plain numbers here, so this needs no X11 header; the platform layer copies
// them out of its X events and answers the type-list question itself.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace uitk::xdnd {

// X11 atoms and window handles are unsigned longs on the wire.
using Atom = unsigned long;
using XWindow = unsigned long;

// The atoms of the messages and of the file-list type, as the X server
// numbered them for this display.
struct Atoms {
  Atom enter = 0;
  Atom position = 0;
  Atom leave = 0;
  Atom drop = 0;
  Atom uri_list = 0;  // "text/uri-list"
};

// One client message: its type, its format (8, 16 or 32 bits) and its
// five 32-bit data items.
struct RawMessage {
  Atom type = 0;
  int format = 32;
  std::array<long, 5> data{};
};

struct Enter {
  XWindow source = 0;
  bool files = false;  // the drag offers a URI list
  bool operator==(const Enter&) const = default;
};
struct Position {
  XWindow source = 0;
  int root_x = 0;
  int root_y = 0;
  bool operator==(const Position&) const = default;
};
struct Leave {
  XWindow source = 0;
  bool operator==(const Leave&) const = default;
};
struct Drop {
  XWindow source = 0;
  bool operator==(const Drop&) const = default;
};
// A message that is not one of these reads as std::monostate.
using Message = std::variant<std::monostate, Enter, Position, Leave, Drop>;

// The source window's whole type list (its XdndTypeList property), asked
// for only when the enter message says it offers more than three types.
using TypeListReader = std::function<std::vector<Atom>(XWindow source)>;

Message read(const Atoms& atoms, const RawMessage& message, const TypeListReader& type_list);

// Whether files are being dragged over one window, and where, from the
// messages sent to it in order. Messages of another source than the one
// that entered are ignored.
class DragOver {
 public:
  void feed(const Message& message);
  bool files() const { return source_.has_value() && files_; }
  bool active() const { return source_.has_value(); }
  // The pointer in root-window coordinates, once a position came.
  std::optional<std::pair<int, int>> root_position() const { return position_; }

 private:
  std::optional<XWindow> source_;
  bool files_ = false;
  std::optional<std::pair<int, int>> position_;
};

}  // namespace uitk::xdnd
