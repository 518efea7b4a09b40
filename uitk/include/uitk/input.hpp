#pragma once
// Raw input: the ordered list of events of one frame of one viewport. Events keep their order, so a key
// press and its release, or a pointer press and release, that arrive in the same frame are both seen.
#include "uitk/geometry.hpp"
#include "uitk/image.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace uitk {

// A native window (the root viewport is the program's main window).
struct ViewportId {
  uint64_t value = 0;
  bool operator==(const ViewportId&) const = default;
  auto operator<=>(const ViewportId&) const = default;
  static constexpr ViewportId root() { return {0}; }
};

struct Modifiers {
  bool alt = false, ctrl = false, shift = false, mac_cmd = false;
  // Ctrl on Linux and Windows, Cmd on macOS.
  bool command = false;
  bool operator==(const Modifiers&) const = default;
  bool any() const { return alt || ctrl || shift || mac_cmd || command; }
};

enum class PointerButton : uint8_t { Primary = 0, Secondary = 1, Middle = 2, Extra1 = 3, Extra2 = 4 };
inline constexpr int kPointerButtons = 5;

enum class Key : uint16_t {
  // clang-format off
  None,
  ArrowDown, ArrowLeft, ArrowRight, ArrowUp,
  Escape, Tab, Backspace, Enter, Space, Insert, Delete, Home, End, PageUp, PageDown,
  Copy, Cut, Paste,
  Colon, Comma, Backslash, Slash, Pipe, Questionmark, OpenBracket, CloseBracket, Backtick, Minus, Period, Plus,
  Equals, Semicolon, Quote,
  Num0, Num1, Num2, Num3, Num4, Num5, Num6, Num7, Num8, Num9,
  A, B, C, D, E, F, G, H, I, J, K, L, M, N, O, P, Q, R, S, T, U, V, W, X, Y, Z,
  F1, F2, F3, F4, F5, F6, F7, F8, F9, F10, F11, F12, F13, F14, F15, F16, F17, F18, F19, F20,
  // clang-format on
};
// The key's name ("A", "Enter", "F5", ...), as shortcuts print it.
const char* key_name(Key k);

enum class MouseWheelUnit : uint8_t { Point, Line, Page };
enum class TouchPhase : uint8_t { Start, Move, End, Cancel };

struct Event {
  enum class Kind : uint8_t {
    PointerMoved,   // pos
    PointerButton,  // pos, button, pressed, modifiers
    PointerGone,
    MouseWheel,  // unit, delta, phase, modifiers
    Zoom,        // factor
    Key,         // key, pressed, repeat, modifiers
    Text,        // text
    Copy,
    Cut,
    Paste,          // text
    Screenshot,     // viewport, user_id, image
    WindowFocused,  // pressed = focused
  };
  Kind kind = Kind::PointerMoved;
  Vec2 pos;
  PointerButton button = PointerButton::Primary;
  bool pressed = false;
  bool repeat = false;
  Modifiers modifiers;
  Key key = Key::None;
  MouseWheelUnit unit = MouseWheelUnit::Point;
  TouchPhase phase = TouchPhase::Move;
  Vec2 delta;
  float factor = 1;
  std::string text;
  ViewportId viewport;
  uint64_t user_id = 0;
  std::shared_ptr<const ColorImage> image;
  // When the event happened, in the seconds of `RawInput::time`; events without one count as
  // happening at their frame's time. Clicks and double clicks are timed by it, so a slow frame
  // never splits a double click or joins two single clicks.
  std::optional<double> time;

  static Event pointer_moved(Vec2 p) {
    Event e;
    e.kind = Kind::PointerMoved;
    e.pos = p;
    return e;
  }
  static Event pointer_button(Vec2 p, PointerButton b, bool pressed, Modifiers m = {}) {
    Event e;
    e.kind = Kind::PointerButton;
    e.pos = p;
    e.button = b;
    e.pressed = pressed;
    e.modifiers = m;
    return e;
  }
  static Event pointer_gone() {
    Event e;
    e.kind = Kind::PointerGone;
    return e;
  }
  static Event key_event(Key k, bool pressed, Modifiers m = {}, bool repeat = false) {
    Event e;
    e.kind = Kind::Key;
    e.key = k;
    e.pressed = pressed;
    e.modifiers = m;
    e.repeat = repeat;
    return e;
  }
  static Event text_event(std::string t) {
    Event e;
    e.kind = Kind::Text;
    e.text = std::move(t);
    return e;
  }
  static Event wheel(Vec2 delta, MouseWheelUnit u = MouseWheelUnit::Point, Modifiers m = {}) {
    Event e;
    e.kind = Kind::MouseWheel;
    e.delta = delta;
    e.unit = u;
    e.modifiers = m;
    return e;
  }
  static Event zoom(float f) {
    Event e;
    e.kind = Kind::Zoom;
    e.factor = f;
    return e;
  }
  static Event screenshot(ViewportId v, uint64_t id, std::shared_ptr<const ColorImage> img) {
    Event e;
    e.kind = Kind::Screenshot;
    e.viewport = v;
    e.user_id = id;
    e.image = std::move(img);
    return e;
  }
};

struct DroppedFile {
  std::string path;
};

struct RawInput {
  ViewportId viewport = ViewportId::root();
  // The window's inner area in points.
  Rect screen_rect{{0, 0}, {800, 600}};
  // Monotonic seconds.
  double time = 0;
  float pixels_per_point = 1;
  Modifiers modifiers;
  bool focused = true;
  std::vector<Event> events;
  std::vector<DroppedFile> dropped_files;
  // Files are being dragged over the window (not yet dropped).
  bool files_hovered = false;
  // The user asked to close the window (the main window closes unless the frame cancels it).
  bool close_requested = false;
  // What the window system says of the window, when it says it: the room its inner area has on its
  // monitor in window points (the work area the window manager leaves, less the window's frame and
  // title bar), and whether the window is maximized.
  std::optional<Vec2> monitor_size;
  std::optional<bool> maximized;
  // Where the inner area is and where it may be, in the window system's screen coordinates: its
  // rectangle now, and the room for it (the work area less the window's frame and title bar).
  std::optional<Rect> inner_rect;
  std::optional<Rect> room;
};

}  // namespace uitk
