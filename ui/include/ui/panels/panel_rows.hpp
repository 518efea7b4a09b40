#pragma once
// What the side panels and the Transport window show, rebuilt from the
// session every frame: track, group and memory rows, the reorder slot of a
// dragged track row, the gutter's scroll thumb, and the transport's
// sections and texts.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/color.hpp"
#include "model/session.hpp"
#include "uitk/color.hpp"
#include "uitk/geometry.hpp"

namespace dravelin::ui::panels {

// ---- tracks and groups

struct TrackRow {
  std::string name;
  std::uint64_t id = 0;
  bool visible = true;
  model::Rgb color;
  bool selected = false;
  bool operator==(const TrackRow&) const = default;
};

struct GroupRow {
  std::string name;
  std::uint64_t id = 0;
  char32_t letter = U'a';
  bool active = false;
  model::Rgb color;
  bool operator==(const GroupRow&) const = default;
};

std::vector<TrackRow> track_rows(const model::Session& session);

// The tracks panel's colours by role in one look.
struct TracksPanelColors {
  uitk::Color32 text, weak_text, group_letter, selected_row, visibility_dot, reorder_line;
  uitk::Color32 gutter, edge_line, thumb, thumb_hovered, header_band, header_text;
  bool operator==(const TracksPanelColors&) const = default;
};
const TracksPanelColors& tracks_panel_colors(bool light);
std::vector<GroupRow> group_rows(const model::Session& session);

// The slot a dragged row points at: slot k is before the track at index k,
// the last slot (== `track_count`) after the last track. `pitch` is the row
// height plus the item spacing.
std::size_t reorder_slot(float pointer_y, float row_centre_y, float pitch, std::size_t index, std::size_t track_count);
// The index to move the track to when dropped at the slot; nothing when it
// would stay where it is.
std::optional<std::size_t> reorder_target(std::size_t slot, std::size_t index);

// The gutter's thumb over one scroll area of viewport height `viewport`,
// content height `content` and offset `offset`, in a gutter [left, right]:
// nothing when everything fits.
std::optional<uitk::Rect> gutter_thumb(float gutter_left, float gutter_right, float inner_top, float viewport,
                                       float content, float offset);
// The offset after a click at `pointer_y` (a viewport up above the thumb,
// down below it, nothing on it) or a drag by `drag_dy`; kept within
// 0 .. content - viewport.
float gutter_click_offset(const uitk::Rect& thumb, float pointer_y, float viewport, float content, float offset);
float gutter_drag_offset(float drag_dy, float viewport, float content, float offset);

// ---- clips

struct ClipRow {
  std::string name;  // a source's with its channel count: "{} ({}ch)"
  std::uint64_t id = 0;
  bool is_source = false;
  model::Rgb color;
  bool selected = false;
  bool operator==(const ClipRow&) const = default;
};

// The sources, then the clips of every track's active playlist.
std::vector<ClipRow> clip_rows(const model::Session& session);
// Whether a row stays under the filter text (empty, or found in its name,
// both lower-cased).
bool clip_row_kept(const ClipRow& row, std::string_view lowered_filter);

// ---- memory locations

struct MemoryRow {
  std::string name;
  std::string location;
  std::string length;  // empty unless a Selection
  std::uint32_t number = 0;
  std::string_view kind;  // "marker", "selection" or "none"
  bool operator==(const MemoryRow&) const = default;
};

std::vector<MemoryRow> memory_rows(const std::vector<model::MemoryLocation>& locations, const model::Session& session);

// ---- the Transport window

inline constexpr std::string_view kTransportExpanded = "view.transport.expanded";
inline constexpr std::string_view kTransportCounters = "view.transport.counters";
inline constexpr std::string_view kTransportMidiControls = "view.transport.midi_controls";
inline constexpr std::string_view kTransportOutputMeters = "view.transport.output_meters";

struct TransportSections {
  bool meters = false;
  bool counter = false;
  bool expanded = false;
  bool options = false;  // the option row and the tempo line
  bool operator==(const TransportSections&) const = default;
};
TransportSections transport_sections(const model::EditState& edit);

// The transport position while it plays, else the selection's start.
std::int64_t transport_position(const model::Session& session, bool playing, std::int64_t transport);
// The Big Counter's font size: 0.6 of the area's height within 20 .. 120.
float big_counter_font_size(float height) noexcept;
// "{:.2} s" of a roll in samples.
std::string roll_text(std::int64_t samples, std::uint32_t sample_rate);
// "♩ = {:.2}   {}/{}": the tempo and the meter in force at the position.
std::string tempo_line(const model::Session& session, std::int64_t position);

}  // namespace dravelin::ui::panels
