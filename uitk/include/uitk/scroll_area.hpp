#pragma once
// Vertically scrolling areas: the offset is kept per id; the wheel scrolls while the pointer is over the
// area, and a scroll bar appears when the content is taller than the area.
#include "uitk/ui.hpp"

#include <functional>
#include <string_view>

namespace uitk {

struct ScrollState {
  float offset = 0;
  float content_height = 0;
};

// An area at most `max_height` high (less when its content is shorter) across the available width.
Response scroll_area_vertical(Ui& ui, std::string_view id_salt, float max_height, const std::function<void(Ui&)>& add);
// Builds only the visible rows of `total_rows` rows of equal height: add(ui, first, end) for [first, end).
Response scroll_area_rows(Ui& ui, std::string_view id_salt, float max_height, float row_height, size_t total_rows,
                          const std::function<void(Ui&, size_t, size_t)>& add);

}  // namespace uitk
