#pragma once
// The draggable divider of a dock: one per split gap and per boundary
// between two open stack entries. Called once per frame, it reports how far
// the user moved it by pointer or arrow keys; turning that into a dock
// action is the caller's. Focus and drag live in the toolkit, by the id.

#include "docking/model.hpp"

#include "uitk/color.hpp"
#include "uitk/context.hpp"
#include "uitk/geometry.hpp"
#include "uitk/id.hpp"
#include "uitk/ui_fwd.hpp"

#include <optional>
#include <string>

namespace docking {

// The position a handle stands for and its bounds.
struct ResizeValueRange {
  float value = 0;
  float lower = 0;
  float upper = 0;
};

struct ResizeHandle {
  std::optional<ResizeValueRange> value_range;
  uitk::Id id;
  std::string label;
  uitk::Rect rect;  // the visible strip
  uitk::Color32 hover_color;
  uitk::Color32 drag_color;
  uitk::Color32 focus_color;
  float grab_margin = 3;    // extra points on both sides across the strip
  float keyboard_step = 8;  // points per arrow key press
  // Horizontal: moves along x (a vertical strip); Vertical: along y.
  SplitAxis axis = SplitAxis::Horizontal;
};

struct ResizeOutcome {
  uitk::Response response;
  float delta = 0;  // points along the axis, negative towards the start
};

// Whether the parameters let the handle take part in interaction.
bool resize_handle_valid(const ResizeHandle& handle) noexcept;
// The rectangle in which the pointer grabs the handle: the strip grown by
// the grab margin across the axis (before clipping).
uitk::Rect resize_grab_rect(const ResizeHandle& handle) noexcept;

ResizeOutcome resize_handle(uitk::Ui& ui, const ResizeHandle& handle);

}  // namespace docking
