#pragma once
// The arithmetic of a dock area, apart from its drawing: how a split divides
// its rectangle, how a drag on a split handle becomes a new size, which drop
// zone a point is over and what it previews, which tabs fit a tab bar, and
// how a floating window stays inside its bounds. Pure and total: bad
// geometry gives no result instead of failing.

#include "docking/model.hpp"

#include "uitk/geometry.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace docking {

// Finite, width and height greater than 0 and at most 1e6.
bool valid_rect(const uitk::Rect& r) noexcept;

struct SplitRects {
  uitk::Rect first;
  uitk::Rect gap;  // where the resize handle sits
  uitk::Rect second;
  float first_length = 0;  // the first child's length along the axis
  float available = 0;     // the length along the axis less the gap
};

std::optional<SplitRects> split_rect(const uitk::Rect& rect, SplitAxis axis, SizeKind kind, float value, float gap,
                                     float minimum);

// The size of the same kind after dragging the handle of `split` by `delta`.
std::optional<SplitSize> split_value_at(const SplitRects& split, SizeKind kind, float value, float delta,
                                        float minimum);

// The zone of a drop target under a point: the header band and the centre
// are Center, each edge owns a quarter of the width or height.
std::optional<Zone> drop_zone_at(const uitk::Rect& rect, float header_height, float x, float y);
// The rectangle that previews a drop in a zone.
std::optional<uitk::Rect> drop_zone_rect(const uitk::Rect& rect, Zone zone);

struct TabFit {
  std::vector<std::pair<std::size_t, float>> visible;  // tab index, width; in tab order
  std::vector<std::size_t> overflow;                   // in tab order
  float overflow_width = 0;                            // reserved for the overflow button
  bool operator==(const TabFit&) const = default;
};

TabFit fit_tabs(std::span<const float> preferred, std::size_t active, float available, float minimum,
                float overflow_width);

// Keeps a floating window's rectangle inside the bounds, moving and
// shrinking it no more than needed.
uitk::Rect clamp_rect_inside(const uitk::Rect& rect, const uitk::Rect& bounds);

}  // namespace docking
