#pragma once
// The Edit window's timeline: the one mapping between sample positions and x
// coordinates, the frame geometry (ruler band, header column, canvas), the
// view columns beside the track headers, the row layout of the shown tracks,
// grid snapping and the range a newly drawn MIDI clip takes. Everything here
// is a pure function of the session and its arguments.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "model/session.hpp"

namespace dravelin::ui::edit_window {

// A rectangle of toolkit points: left, top, right, bottom.
struct Box {
  float left = 0, top = 0, right = 0, bottom = 0;
  float width() const noexcept { return right - left; }
  float height() const noexcept { return bottom - top; }
  bool operator==(const Box&) const = default;
};

// ---------------------------------------------------------------------------
// Positions and x

// The x of sample position `p`: origin + (p - scroll) / max(spp, 0.01),
// worked in 64-bit floating point and narrowed to a 32-bit coordinate.
float x_of(std::int64_t p, float origin, std::int64_t scroll, double spp) noexcept;
// The same for a fractional position.
float x_of(double p, float origin, std::int64_t scroll, double spp) noexcept;
// The sample under x: scroll + round((x - origin) * spp), halves away from
// zero, saturating at the 64-bit limits, NaN counting as 0.
std::int64_t sample_at(float x, float origin, std::int64_t scroll, double spp) noexcept;
// `sample_at`, never below 0.
std::int64_t position_at(float x, float origin, std::int64_t scroll, double spp) noexcept;

// ---------------------------------------------------------------------------
// View columns

struct ViewColumn {
  std::string_view id;
  std::string_view label;
  std::string_view header_label;
  float width = 0;
  bool operator==(const ViewColumn&) const = default;
};

// The seven columns that may stand beside the track headers, in display order.
const std::vector<ViewColumn>& view_column_table();

// Whether a column shows: always with `show_all`, else when "edit_view.<id>"
// is one of the flags.
bool view_column_shown(bool show_all, const model::Session& session, std::string_view column);
// The shown columns of `table`, in table order. `show_all` is whether
// "edit_view.all" is a flag.
std::vector<ViewColumn> shown_view_columns(bool show_all, const std::set<std::string, std::less<>>& flags,
                                           const std::vector<ViewColumn>& table);
// The same for the session's flags and the fixed table.
std::vector<ViewColumn> shown_view_columns(const model::Session& session);

// ---------------------------------------------------------------------------
// Frame geometry

inline constexpr float kHeaderWidth = 136;
inline constexpr float kColumnHeaderHeight = 16;
inline constexpr float kRulerRowHeight = 17;
inline constexpr float kTempoEditorHeight = 56;
inline constexpr float kVScrollWidth = 12;
inline constexpr float kHScrollHeight = 14;
inline constexpr float kRowGap = 1;
inline constexpr float kPlaylistLaneHeight = 46;

// The session's rulers, with "tempo_editor" after the first "tempo" when the
// tempo editor flag is set.
std::vector<std::string> ruler_list(const model::EditState& edit);
// 6 + 56 per "tempo_editor" entry + 17 per other entry.
float ruler_band_height(const std::vector<std::string>& rulers) noexcept;

struct FrameGeometry {
  std::vector<std::string> rulers;
  std::vector<ViewColumn> columns;
  float header_width = 0;   // 136 + the shown columns' widths
  float ruler_height = 0;   // R
  float column_header = 0;  // 16 with columns shown, else 0
  Box panel;                // P
  Box canvas;               // C
  Box ruler_band;
  Box vscroll;
  Box hscroll;
  Box views_button;
};

FrameGeometry frame_geometry(const model::Session& session, Box panel);

// The least size the canvas panel asks of the dock: (width, height).
std::pair<float, float> canvas_min_size(const model::Session& session);

// ---------------------------------------------------------------------------
// Track rows

struct TrackRow {
  std::uint64_t track = 0;
  float left = 0, top = 0, right = 0, bottom = 0;
  bool operator==(const TrackRow&) const = default;
};

// Whether a track has a row: not hidden and not inside a closed folder (the
// folder chain is followed for at most 64 levels; an unknown parent ends it).
bool track_shown(const model::Session& session, const model::Track& track);
// The row height: the track height plus 46 per further playlist in the
// "playlists" view.
float row_height(const model::Track& track) noexcept;

struct RowLayout {
  std::vector<TrackRow> rows;
  float content_h = 0;  // the rows' heights with their 1-point gaps
};
// One row per shown track in session order, the first at `top`, each from
// `left` to `right`, rows 1 point apart.
RowLayout layout_rows(const model::Session& session, float left, float top, float right);

// ---------------------------------------------------------------------------
// Snapping and ranges

// Snapping is on in Grid and GridRelative mode, or with "edit.snap_to_grid".
bool snapping_on(const model::EditState& edit);
// The nearest line of `grid`; a tie goes to the earlier line.
std::int64_t nearest_grid_line(const model::Session& session, const model::GridValue& grid, std::int64_t p);
// `p` snapped to the session's edit grid when snapping is on.
std::int64_t snap_position(const model::Session& session, std::int64_t p);

// The range [start, end) that a MIDI clip drawn on a track from a to b takes:
// from the bar line at or before the earlier point to the bar line at or
// after the later one (at least one bar), cut to the free gap around a
// between the track's clips. Nothing for an unknown track or an empty range.
std::optional<std::pair<std::int64_t, std::int64_t>> new_clip_range(const model::Session& session, std::uint64_t track,
                                                                    std::int64_t a, std::int64_t b);

// ---------------------------------------------------------------------------
// Lists of the session

struct MovingClip {
  std::uint64_t track = 0;
  std::int64_t start = 0;
  std::int64_t length = 0;
  bool operator==(const MovingClip&) const = default;
};
// The clips of the set on the tracks' active playlists that are neither
// edit- nor time-locked, in session and playlist order.
std::vector<MovingClip> moving_clips(const model::Session& session, const std::set<std::uint64_t>& clips);
// The Folder tracks not among `excluded`, as (id, name), in session order.
std::vector<std::pair<std::uint64_t, std::string>> folder_candidates(const model::Session& session,
                                                                     const std::set<std::uint64_t>& excluded);

}  // namespace dravelin::ui::edit_window
