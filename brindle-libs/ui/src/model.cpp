/*
 * The parts of the model that do not depend on the panel type: error texts and range checks on
 * sizes.
 */
#include "docking/model.hpp"

#include <cmath>

namespace docking {

std::string DockError::message() const {
  switch (kind) {
    case LayoutTooLarge: return "docking layout exceeds its size or depth limit";
    case DuplicatePanel: return "panel occurs in more than one docking location";
    case MissingSource: return "source panel is not present in the docking layout";
    case MissingDestination: return "docking destination is no longer present";
    case ActiveOutOfBounds: return "active docking tab is out of bounds";
    case BadGeometry: return "docking geometry is not finite and bounded";
    case UnsupportedPlacement: return "docking destination does not support this placement";
    case NotAllowed: return "this panel does not allow the requested docking operation";
  }
  // Reached only when kind holds a value outside its enumerators.
  return "docking layout exceeds its size or depth limit";
}

bool SplitSize::valid() const noexcept {
  if (!std::isfinite(value) || value < 0.0f) return false;
  // The bound follows the kind: 1.5 fails as a ratio but passes as a fixed extent.
  return value <= (kind == SizeKind::Ratio ? 1.0f : kMaxExtent);
}

bool valid_window_rect(const WindowRect& r) noexcept {
  // The explicit finite test matters for x and y, because a NaN compares false with the bound and
  // would otherwise pass.
  for (float v : r)
    if (!std::isfinite(v) || std::fabs(v) > kMaxExtent) return false;
  return r[2] > 0.0f && r[3] > 0.0f;
}

bool valid_height(float h) noexcept { return std::isfinite(h) && h >= 0.0f && h <= kMaxExtent; }

}  // namespace docking
