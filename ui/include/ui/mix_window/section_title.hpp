#pragma once
// The titles of a strip's panels, and the one-line rows of the strip's list
// pop-ups.

#include <string_view>

#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::mix_window {

uitk::Color32 section_title_color(bool light) noexcept;

// Paints the title centred in `rect`, its middle 7 points below the top, in
// "bold" 10; the short form when `compact` is set or the title does not fit
// the width less 8. Returns the text painted (empty for an empty title).
std::string_view section_title(uitk::Ui& ui, uitk::Rect rect, std::string_view title, bool compact);

// A row button with the text: framed with white text when selected. True
// when clicked (or activated from the keyboard).
bool list_row(uitk::Ui& ui, bool selected, std::string_view text);

}  // namespace dravelin::ui::mix_window
