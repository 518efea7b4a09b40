#pragma once
// Selection rules of the Edit window that need no toolkit frame: the tracks a
// name click selects, the `edit.select` parameters of an insertion-point
// click and of a time-range drag, and the list builders other views use
// (memory location rows, the sources still in use).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "model/session.hpp"

namespace dravelin::ui::edit_window {

// The selected tracks after a click on track `t`'s name: Ctrl toggles it,
// Shift adds the range in `shown` from the nearest selected track, otherwise
// only `t` is selected.
std::vector<std::uint64_t> tracks_after_name_click(const std::vector<std::uint64_t>& selected, std::uint64_t t,
                                                   bool ctrl, bool shift, const std::vector<std::uint64_t>& shown);
// The Edit window's shown order: tracks with a row, in session order.
std::vector<std::uint64_t> edit_shown_tracks(const model::Session& session);

// The `edit.select` parameters of a click at `position` (already snapped)
// on a track's lane, extending the selection while Shift is held.
nlohmann::json insertion_point_params(const model::Session& session, std::uint64_t track, std::int64_t position,
                                      bool extend);

// The `edit.select` parameters of a time-range drag over `tracks` from the
// anchor to `position` (snapped when snapping is on); nothing when the
// session already holds that selection.
std::optional<nlohmann::json> range_select_params(const model::Session& session,
                                                  const std::vector<std::uint64_t>& tracks, std::int64_t anchor,
                                                  std::int64_t position);

struct MemoryLocationRow {
  std::string name;
  std::string start;   // in the main counter's format
  std::string length;  // for selections only
  std::uint32_t number = 0;
  std::string_view kind;  // "marker", "selection", "none"
  bool operator==(const MemoryLocationRow&) const = default;
};
std::vector<MemoryLocationRow> memory_location_rows(const model::Session& session);

// (source name, clips using it) for each given source with clips on any
// playlist that are not being removed; sources without such clips are left
// out.
std::vector<std::pair<std::string, std::size_t>> sources_in_use(const model::Session& session,
                                                                const std::vector<model::Source>& sources,
                                                                const std::set<std::uint64_t>& removed_clips);

}  // namespace dravelin::ui::edit_window
