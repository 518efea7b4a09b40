#pragma once
// Small parts the tool windows share: rows that wrap to further lines when
// the space runs out, plain labels in a given font, the weak text colour.

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>

#include "uitk/color.hpp"
#include "uitk/text_types.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::windows {

// One button per label, left to right, wrapping at the available width;
// `clicked` gets the index of a clicked button.
void wrapped_buttons(uitk::Ui& ui, std::span<const std::string_view> labels,
                     const std::function<void(std::size_t)>& clicked);

// `count` cells of one width, left to right, wrapping at the available
// width; `add` draws cell i in its row.
void wrapped_cells(uitk::Ui& ui, std::size_t count, float cell_width,
                   const std::function<void(uitk::Ui&, std::size_t)>& add);

// A label that is not wrapped, in the given font and colour.
uitk::Response font_label(uitk::Ui& ui, std::string_view text, const uitk::FontId& font, uitk::Color32 color);
// The same, broken into lines at the width left in `ui`.
uitk::Response wrapped_font_label(uitk::Ui& ui, std::string_view text, const uitk::FontId& font, uitk::Color32 color);

// The separator between groups of a row: an upright line as high as a
// button that, unlike the toolkit's separator, leaves the rest of the row
// to what follows.
void row_separator(uitk::Ui& ui);
// The weak text colour of the look in effect.
uitk::Color32 weak_text_color();

}  // namespace dravelin::ui::windows
