/*
 * Turns a key into its name by using the enum value as a table index. The table must therefore
 * follow the enum's order: a key inserted there needs its name at the same place here.
 */
#include "uitk/input.hpp"

#include <array>

namespace uitk {

const char* key_name(Key k) {
  static constexpr std::array kNames = {
      "",       "Down",   "Left", "Right", "Up",     "Escape",   "Tab",  "Backspace", "Enter", "Space",
      "Insert", "Delete", "Home", "End",   "PageUp", "PageDown", "Copy", "Cut",       "Paste", ":",
      ",",      "\\",     "/",    "|",     "?",      "[",        "]",    "`",         "-",     ".",
      "+",      "=",      ";",    "'",     "0",      "1",        "2",    "3",         "4",     "5",
      "6",      "7",      "8",    "9",     "A",      "B",        "C",    "D",         "E",     "F",
      "G",      "H",      "I",    "J",     "K",      "L",        "M",    "N",         "O",     "P",
      "Q",      "R",      "S",    "T",     "U",      "V",        "W",    "X",         "Y",     "Z",
      "F1",     "F2",     "F3",   "F4",    "F5",     "F6",       "F7",   "F8",        "F9",    "F10",
      "F11",    "F12",    "F13",  "F14",   "F15",    "F16",      "F17",  "F18",       "F19",   "F20",
  };
  auto i = static_cast<size_t>(k);
  // A value beyond the table gives an empty string, as index 0 does, so callers never get a null
  // pointer.
  return i < kNames.size() ? kNames[i] : "";
}

}  // namespace uitk
