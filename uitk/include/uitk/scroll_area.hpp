#pragma once
// Scrolling areas: the offset is kept per id; the wheel scrolls while the pointer is over the
// area, and a scroll bar appears when the content is taller than the area.
#include "uitk/ui.hpp"

#include <functional>
#include <string_view>

namespace uitk {

struct ScrollState {
  float offset = 0;
  float content_height = 0;
};

// How a scrolling area sizes itself and whether it draws its own bar.
struct ScrollAreaOptions {
  float max_height = 1e30f;  // taller content scrolls
  bool auto_shrink = true;   // false: keeps the full height (the available height when unbounded)
  bool show_bar = true;      // false: scrolls by wheel or by the caller's own control only
};

// The area's viewport is the response's rectangle.
Response scroll_area(Ui& ui, std::string_view id_salt, const ScrollAreaOptions& options,
                     const std::function<void(Ui&)>& add);
// An area at most `max_height` high (less when its content is shorter) across the available width.
Response scroll_area_vertical(Ui& ui, std::string_view id_salt, float max_height, const std::function<void(Ui&)>& add);
// Builds only the visible rows of `total_rows` rows of equal height: add(ui, first, end) for [first, end).
Response scroll_area_rows(Ui& ui, std::string_view id_salt, float max_height, float row_height, size_t total_rows,
                          const std::function<void(Ui&, size_t, size_t)>& add);
Response scroll_area_rows(Ui& ui, std::string_view id_salt, const ScrollAreaOptions& options, float row_height,
                          size_t total_rows, const std::function<void(Ui&, size_t, size_t)>& add);
// A horizontally scrolling area across the available width, as high as the content of the given size (and
// its bar below when the content is wider); the wheel scrolls it sideways while the pointer is over it.
Response scroll_area_horizontal(Ui& ui, std::string_view id_salt, Vec2 content_size,
                                const std::function<void(Ui&)>& add);

}  // namespace uitk
