#pragma once
// Widgets: plain functions over a Ui that allocate, paint and return the interaction response.
#include "uitk/ui.hpp"

#include <functional>
#include <string>
#include <string_view>

namespace uitk {

// A text label, wrapped at the available width.
Response label(Ui& ui, std::string_view text);
Response label_colored(Ui& ui, std::string_view text, Color32 color);
Response heading(Ui& ui, std::string_view text);
// A wrapping label whose text can be selected with the pointer and copied (Copy event or Ctrl+C); one
// selection at a time across all such labels.
Response selectable_text(Ui& ui, std::string_view text, const FontId& font, Color32 color);
Response small_text(Ui& ui, std::string_view text);
// A button with a caption; its response's clicked() tells a click.
Response button(Ui& ui, std::string_view text);
Response small_button(Ui& ui, std::string_view text);
// A label drawn as selected or not; clicking it is the caller's to handle.
Response selectable_label(Ui& ui, bool selected, std::string_view text);
Response checkbox(Ui& ui, bool& checked, std::string_view text);
Response radio_button(Ui& ui, bool selected, std::string_view text);
// A radio button that sets `current` to `value` when clicked.
template <class T>
Response radio_value(Ui& ui, T& current, T value, std::string_view text) {
  Response r = radio_button(ui, current == value, text);
  if (r.clicked() && !(current == value)) {
    current = value;
    r.mark_changed();
  }
  return r;
}
Response hyperlink(Ui& ui, std::string_view text, std::string_view url);
void separator(Ui& ui);
// A header that shows or hides its body when clicked; open or closed is remembered per id.
Response collapsing_header(Ui& ui, std::string_view text, bool default_open, const std::function<void(Ui&)>& body);
// A texture drawn at the given size.
Response image(Ui& ui, TextureId texture, Vec2 size, Color32 tint = Color32::white());
// Progress from 0 to 1, with an optional text inside.
Response progress_bar(Ui& ui, float progress, std::string_view text = {});

}  // namespace uitk
