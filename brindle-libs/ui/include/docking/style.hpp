/*
 * Plain drawing parameters, compared by value; the fonts, labels and lengths start from the
 * initializers here, while the colours and the separator stroke carry none.
 */
#pragma once
// The sizes, colours and texts a dock area draws with.

#include "uitk/color.hpp"
#include "uitk/shapes.hpp"
#include "uitk/style.hpp"
#include "uitk/text_types.hpp"

#include <string>

namespace docking {

struct DockStyle {
  uitk::FontId tab_font = uitk::FontId::proportional(12.0f);
  std::string float_label = "Float panel";
  std::string close_label = "Close panel";
  std::string move_label = "Move to group";
  std::string overflow_label = "Panels";
  std::string resize_label = "Resize panels";
  std::string window_resize_label = "Resize panel window";
  uitk::Stroke separator;
  float tab_bar_height = 26.0f;
  float split_gap = 4.0f;
  float stack_entry_height = 40.0f;
  uitk::Color32 body_fill;
  uitk::Color32 tab_bar_fill;
  uitk::Color32 active_tab_fill;
  uitk::Color32 text_color;
  uitk::Color32 weak_text_color;
  uitk::Color32 accent_color;

  // The toolkit's default (dark) theme.
  DockStyle();
  // Explicit, so that a toolkit theme does not turn into a dock style by silent conversion.
  explicit DockStyle(const uitk::Visuals& theme);
  // Label texts count too: two styles that differ in one string are unequal.
  bool operator==(const DockStyle&) const = default;
};

}  // namespace docking
