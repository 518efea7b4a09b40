#pragma once
// Single- and multi-line text edits: focus by click, Tab or request; the caret, selection, word moves,
// undo and redo from stb_textedit; copy, cut and paste through the clipboard events; a character limit.
#include "uitk/ui.hpp"

#include <cstddef>
#include <limits>
#include <string>

namespace uitk {

struct TextEditOptions {
  Id id;  // null: from the ui's counter
  bool multiline = false;
  size_t char_limit = std::numeric_limits<size_t>::max();
  float desired_width = 0;  // 0: the style's text edit width (or the available width when smaller)
  int desired_rows = 4;     // multi-line
  std::string hint;         // shown while the text is empty
  bool password = false;
  bool select_all = false;  // this frame: the whole text selected, the caret at its end
  bool interactive = true;
  TextStyle text_style = TextStyle::Body;
};

struct TextEditResult {
  Response response;
  size_t cursor = 0;  // in characters
  size_t selection_begin = 0, selection_end = 0;
};

TextEditResult text_edit(Ui& ui, std::string& text, const TextEditOptions& options = {});
inline Response text_edit_singleline(Ui& ui, std::string& text) { return text_edit(ui, text).response; }
inline Response text_edit_multiline(Ui& ui, std::string& text) {
  TextEditOptions o;
  o.multiline = true;
  return text_edit(ui, text, o).response;
}

}  // namespace uitk
