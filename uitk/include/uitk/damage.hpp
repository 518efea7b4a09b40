#pragma once
// What changed between two frames of one window: each frame's shapes are
// summed up (a hash of what each draws, and the area it may cover), and the
// shapes between the two lists' common beginning and common end make the
// damaged area. A renderer that keeps its last picture repaints that area
// only, and tessellates only the shapes that reach into it.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "uitk/shapes.hpp"

namespace uitk {

struct ShapeSummary {
  uint64_t hash = 0;
  Rect area;  // within the clip, with a margin for anti-aliasing; nothing when clipped away
  bool operator==(const ShapeSummary& o) const { return hash == o.hash && area == o.area; }
};

// One summary per top-level shape, in order. The galleys of the text shapes
// go to `keep`: held until the next frame's summaries are compared, no
// other galley can take the address a hash was made of.
void summarize_shapes(std::span<const ClippedShape> shapes, std::vector<ShapeSummary>& out,
                      std::vector<GalleyRef>& keep);

// The area that differs between two frames' summaries; nothing when they
// are the same.
std::optional<Rect> changed_area(std::span<const ShapeSummary> before, std::span<const ShapeSummary> after);

}  // namespace uitk
