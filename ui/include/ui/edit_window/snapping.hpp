#pragma once
// Where a click puts the insertion point, the plan of a clip drag (which
// clips move, to which tracks, and where Shuffle lets them land) and the
// offset a dragged move applies once the edit mode has snapped it. Pure
// functions of the session and their arguments.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "cmd/edit_moves.hpp"
#include "model/session.hpp"
#include "ui/edit_window/timeline.hpp"

namespace dravelin::ui {
struct App;
}
namespace uitk {
class Context;
}

namespace dravelin::ui::edit_window {

// The `edit.select` parameters of a click at `position` on a track: the
// position is snapped first when snapping is on; with `extend` (Shift) the
// current selection grows or shrinks to the click.
nlohmann::json insertion_point_params(const model::Session& session, std::uint64_t track, std::int64_t position,
                                      bool extend);

// Sets the insertion point through the App's command road; when the session
// changed, the frame is drawn again so the new point shows at once.
void set_insertion_point(App& app, uitk::Context& ctx, std::uint64_t track, std::int64_t position, bool extend);

// A dropped source's position: snapped to the nearest grid line in the grid
// modes unless Ctrl is held, and in the other modes only while it is.
std::int64_t drop_position(const model::Session& session, std::int64_t p, bool command);

// Where the moving clips bound for one destination track may land in Shuffle
// mode.
struct ShuffleTarget {
  std::uint64_t track = 0;
  std::int64_t base = 0;             // the earliest start of the moving clips going there
  std::vector<std::int64_t> starts;  // allowed starts, ascending and distinct
  bool operator==(const ShuffleTarget&) const = default;
};

// What a drag of clips moves and where it may go.
struct ClipDragPlan {
  std::optional<edit::TrackMap> map;   // empty within one track; nothing when refused
  std::vector<ShuffleTarget> shuffle;  // Shuffle mode only, and only when the move is allowed
  std::vector<MovingClip> moving;      // unlocked listed clips, in session and playlist order
  std::optional<model::Clip> anchor;   // the clip the drag holds on the source track
  bool refused() const noexcept { return !map.has_value(); }
  bool operator==(const ClipDragPlan&) const = default;
};

// The plan of dragging `clips` (pressed at `anchor` on `source`) to `target`.
ClipDragPlan build_clip_drag_plan(const model::Session& session, std::span<const std::uint64_t> clips,
                                  std::uint64_t source, std::uint64_t target, std::int64_t anchor);

// The offset a move applies for the raw pointer offset `d`: in the grid modes
// (unless Ctrl) and in Slip and Spot (with Ctrl) the anchor clip's sync point
// lands on a grid line; in Shuffle the clips land on the allowed start nearest
// to where they would go, or at 0 when the destination allows none.
std::int64_t snap_move_offset(const ClipDragPlan& plan, const model::Session& session, std::uint64_t source,
                              std::int64_t d, bool command);

}  // namespace dravelin::ui::edit_window
