#pragma once
// The clip drag plan of a move in progress: which clips move, the track map
// from their tracks to the ones under the pointer, and in Shuffle mode the
// starts at which they may land on each destination. Built once per change
// of its inputs and kept in the toolkit's temporary memory; the offset of the
// drag is applied to it by the callers (`snap_move_offset`, `move_preview`).

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "cmd/edit_moves.hpp"
#include "model/session.hpp"
#include "ui/edit_window/timeline.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::edit_window {

// What a plan is computed from; a plan is reused while its key is equal.
struct ClipDragKey {
  std::vector<std::uint64_t> clips;
  std::uint64_t generation = 0;
  model::EditMode mode = model::EditMode::Slip;
  std::uint64_t source_track = 0;
  std::uint64_t target_track = 0;
  std::int64_t anchor = 0;
  bool operator==(const ClipDragKey&) const = default;
};

struct ShuffleTarget {
  std::uint64_t track = 0;
  std::int64_t earliest = 0;         // the earliest start of the clips landing there
  std::vector<std::int64_t> starts;  // where they may land, ascending and distinct
  bool operator==(const ShuffleTarget&) const = default;
};

struct ClipDragPlan {
  std::optional<model::Clip> anchor_clip;
  std::vector<MovingClip> moving;
  std::optional<edit::TrackMap> track_map;  // nothing: the move is refused
  std::vector<ShuffleTarget> shuffle;
};

std::shared_ptr<const ClipDragPlan> build_clip_drag_plan(const model::Session& session, const ClipDragKey& key);
// The plan of the key, from the context's temporary memory when its key is
// the last one computed.
std::shared_ptr<const ClipDragPlan> clip_drag_plan(uitk::Context& ctx, const model::Session& session,
                                                   const ClipDragKey& key);

// The allowed start nearest to `target` (the lower one on a tie); 0 without
// allowed starts.
std::int64_t nearest_allowed_start(const std::vector<std::int64_t>& starts, std::int64_t target);

// The offset a move applies after snapping by the edit mode (grid modes
// unless Ctrl is held, Slip and Spot only while it is; Shuffle lands on an
// allowed start).
std::int64_t snap_move_offset(const ClipDragPlan& plan, const model::Session& session, std::uint64_t source_track,
                              std::int64_t offset, bool command);

// Where the moving clips are drawn during the drag: (destination track,
// start, length); nothing while the move is refused.
std::vector<MovingClip> move_preview(const ClipDragPlan& plan, std::int64_t offset);

}  // namespace dravelin::ui::edit_window
