#pragma once
// The two drags of a track header without the toolkit: the height a dragged
// bottom edge gives and the tracks it applies to, and the insertion line and
// target index of a track dragged by its name.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "model/session.hpp"
#include "ui/edit_window/timeline.hpp"

namespace dravelin::ui::edit_window {

// The height of an edge dragged from `start` by `dy` points: with Ctrl the
// exact pixel count (16..440, a preset when one has it), else the nearest
// preset (equal distances: the smaller).
model::TrackHeight dragged_height(const model::TrackHeight& start, float dy, bool command) noexcept;

// The tracks a height drag resizes, in session order: the dragged track, with
// Alt also every selected track (Alt and Shift) or every shown track (Alt).
std::vector<std::uint64_t> height_drag_targets(const model::Session& session, std::uint64_t dragged, bool alt,
                                               bool shift);

// The `track.height` parameters, or nothing when every target already has
// the height.
std::optional<nlohmann::json> height_drag_params(const model::Session& session, std::span<const std::uint64_t> targets,
                                                 const model::TrackHeight& height);

// The y of the insertion line of a reorder drag: the row top (or the last
// row's bottom) nearest to `y`, the earlier on equal distances; `y` itself
// without rows.
float reorder_line_y(std::span<const TrackRow> rows, float y) noexcept;

// The `to` index of a track dropped at `y`, or nothing when it stays.
std::optional<std::size_t> reorder_target(const model::Session& session, std::span<const TrackRow> rows,
                                          std::uint64_t dragged, float y);

}  // namespace dravelin::ui::edit_window
