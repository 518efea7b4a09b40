#pragma once
// What the dock area of one window keeps between frames in the toolkit's
// per-identifier memory: the panel drag, the floating-group drag and the
// identifiers of the widgets it owned in its last frame. The dock command
// drops them when a layout changes outside the dock area.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ui/docking/dock.hpp"
#include "uitk/context.hpp"
#include "uitk/geometry.hpp"
#include "uitk/id.hpp"

namespace docking {

inline constexpr std::string_view kDockAreaSalt = "dravelin-docking";

// The identifier of a window's dock area.
inline uitk::Id dock_area_id(bool is_edit) {
  return uitk::Id::root(kDockAreaSalt).with(std::uint64_t{is_edit ? 1u : 0u});
}

// A tab being dragged.
struct PanelDrag {
  Panel panel = Panel::canvas;
  uitk::Vec2 press;        // where the button went down
  uitk::Vec2 grab_offset;  // pointer minus the top-left corner of the panel's area at the start
  uitk::Rect start_rect;   // the panel's area at the start
};

// A floating group being moved by its handle.
struct GroupDrag {
  Panel first_panel = Panel::canvas;  // names the group
  uitk::Vec2 press;
  uitk::Rect start_rect;  // where the group stood when the drag began
};

// The widgets the dock area owned in its last frame.
struct OwnedInteractions {
  std::vector<uitk::Id> ids;
};

inline uitk::Id drag_key(bool is_edit) { return dock_area_id(is_edit).with("drag"); }
inline uitk::Id group_drag_key(bool is_edit) { return dock_area_id(is_edit).with("group-drag"); }
inline uitk::Id owned_interactions_key(bool is_edit) { return dock_area_id(is_edit).with("owned-interactions"); }

// Drops the three entries; a toolkit drag of one of the owned widgets stops.
inline void discard_interaction_state(uitk::Context& ctx, bool is_edit) {
  uitk::IdTypeMap& data = ctx.data();
  data.remove<PanelDrag>(drag_key(is_edit));
  data.remove<GroupDrag>(group_drag_key(is_edit));
  if (const OwnedInteractions* owned = data.get_temp<OwnedInteractions>(owned_interactions_key(is_edit))) {
    bool stop = false;
    for (const uitk::Id id : owned->ids) stop = stop || ctx.is_being_dragged(id);
    data.remove<OwnedInteractions>(owned_interactions_key(is_edit));
    if (stop) ctx.stop_dragging();
  }
}

}  // namespace docking
