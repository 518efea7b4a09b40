/*
 * Holds the geometry of the edit window and the rules for placing things on its timeline.
 * Positions are samples, x values are pixels, and spp, the samples per pixel, ties the two
 * together around an origin and a scroll position. The frame is built from the shown rulers and
 * columns, and rows are then stacked from the tracks that pass track_shown. Snapping and new clip
 * ranges both find the next grid line by flooring, adding a step and flooring again. Results are
 * computed afresh from the session on each call, with no cached layout.
 */
#include "ui/edit_window/timeline.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/arith.hpp"

namespace dravelin::ui::edit_window {

namespace {

// Bounds the climb through parent folders, so a loop of folders ends; a track that reaches the
// limit counts as shown.
constexpr std::size_t kFolderDepthLimit = 64;

double timeline_spp(double spp) noexcept {
  // NaN fails the comparison and takes the floor as well.
  return spp >= 0.01 ? spp : 0.01;
}

model::GridValue bar_grid() { return model::GridValue{model::grid::Note{model::NoteValue::Bar, false, false}}; }

}  // namespace

float x_of(double p, float origin, std::int64_t scroll, double spp) noexcept {
  return float(double(origin) + (p - double(scroll)) / timeline_spp(spp));
}

// With origin 200, scroll 48000 and 100 samples per pixel, position 58000 lies 10000 samples on
// and lands at x 300.
float x_of(std::int64_t p, float origin, std::int64_t scroll, double spp) noexcept {
  // The difference in 64-bit integers first keeps large positions exact.
  const double d = double(sat_sub(p, scroll));
  return float(double(origin) + d / timeline_spp(spp));
}

// Goes the other way from x_of, to the nearest sample, at 0.01 samples per pixel or more. An x
// left of the origin can give a negative position; position_at is the variant that stops at zero.
std::int64_t sample_at(float x, float origin, std::int64_t scroll, double spp) noexcept {
  const double offset = (double(x) - double(origin)) * spp;
  return sat_add(scroll, round_i64(offset));
}

std::int64_t position_at(float x, float origin, std::int64_t scroll, double spp) noexcept {
  return std::max<std::int64_t>(0, sample_at(x, origin, scroll, spp));
}

// Built once, on the first call. An id also forms the flag name "edit_view." plus id, so renaming
// one detaches the column from flags already stored.
const std::vector<ViewColumn>& view_column_table() {
  static const std::vector<ViewColumn> table = {
      {"instruments", "Instruments", "INSTRUMENT", 75}, {"inserts_ae", "Inserts A-E", "INSERTS A-E", 75},
      {"inserts_fj", "Inserts F-J", "INSERTS F-J", 75}, {"sends_ae", "Sends A-E", "SENDS A-E", 75},
      {"sends_fj", "Sends F-J", "SENDS F-J", 75},       {"io", "I/O", "I/O", 94},
      {"comments", "Comments", "COMMENTS", 112},
  };
  return table;
}

namespace {
bool column_flag_set(bool show_all, const std::set<std::string, std::less<>>& flags, std::string_view column) {
  return show_all || flags.contains(fmt::format("edit_view.{}", column));
}
}  // namespace

bool view_column_shown(bool show_all, const model::Session& session, std::string_view column) {
  return column_flag_set(show_all, session.edit.flags, column);
}

std::vector<ViewColumn> shown_view_columns(bool show_all, const std::set<std::string, std::less<>>& flags,
                                           const std::vector<ViewColumn>& table) {
  std::vector<ViewColumn> out;
  for (const ViewColumn& c : table)
    if (column_flag_set(show_all, flags, c.id)) out.push_back(c);
  return out;
}

std::vector<ViewColumn> shown_view_columns(const model::Session& session) {
  return shown_view_columns(session.edit.flag("edit_view.all"), session.edit.flags, view_column_table());
}

// The tempo editor is not stored as a ruler of its own here: its flag adds it directly below the
// tempo ruler, and has no effect while that ruler is absent.
std::vector<std::string> ruler_list(const model::EditState& edit) {
  std::vector<std::string> out = edit.rulers;
  if (edit.flag("view.ruler.tempo_editor")) {
    const auto tempo = std::find(out.begin(), out.end(), "tempo");
    if (tempo != out.end()) out.insert(tempo + 1, "tempo_editor");
  }
  return out;
}

float ruler_band_height(const std::vector<std::string>& rulers) noexcept {
  float h = 6;
  for (const std::string& r : rulers) h += r == "tempo_editor" ? kTempoEditorHeight : kRulerRowHeight;
  return h;
}

// The order matters: header width and band heights place the canvas, and the ruler band and both
// scroll bars then take their edges from the canvas, so they meet without gaps. Sizes are not
// clamped, so a very small panel can give an inverted canvas.
FrameGeometry frame_geometry(const model::Session& session, Box panel) {
  FrameGeometry g;
  g.rulers = ruler_list(session.edit);
  g.columns = shown_view_columns(session);
  float columns_width = 0;
  for (const ViewColumn& c : g.columns) columns_width += c.width;
  g.header_width = kHeaderWidth + columns_width;
  g.ruler_height = ruler_band_height(g.rulers);
  // With no columns shown there is no header strip, and the canvas moves up by that height.
  g.column_header = g.columns.empty() ? 0 : kColumnHeaderHeight;
  g.panel = panel;
  g.canvas = {panel.left + g.header_width, panel.top + g.ruler_height + g.column_header, panel.right - kVScrollWidth,
              panel.bottom - kHScrollHeight};
  g.ruler_band = {panel.left, panel.top, panel.right, g.canvas.top};
  g.vscroll = {g.canvas.right, g.canvas.top, panel.right, g.canvas.bottom};
  g.hscroll = {g.canvas.left, g.canvas.bottom, g.canvas.right, panel.bottom};
  g.views_button = {panel.left + 6, panel.top + 5, panel.left + 56, panel.top + 23};
  return g;
}

std::pair<float, float> canvas_min_size(const model::Session& session) {
  float height = 100;
  bool has_tempo = false;
  for (const std::string& r : session.edit.rulers) {
    height += r == "tempo_editor" ? kTempoEditorHeight : kRulerRowHeight;
    has_tempo = has_tempo || r == "tempo";
  }
  // Repeats the rule of ruler_list, since the loop above walks the stored list, where the flag has
  // not yet added the editor row.
  if (has_tempo && session.edit.flag("view.ruler.tempo_editor")) height += kTempoEditorHeight;
  float width = kHeaderWidth + 64;
  for (const ViewColumn& c : shown_view_columns(session)) width += c.width;
  return {width, height};
}

// A track shows if it is not hidden itself and the folders above it are open. A folder's own
// hidden flag is not consulted, and a parent id that matches no track ends the climb as shown.
bool track_shown(const model::Session& session, const model::Track& track) {
  if (track.hidden) return false;
  const model::Track* at = &track;
  for (std::size_t level = 0; level < kFolderDepthLimit && at->folder; ++level) {
    const model::Track* parent = session.track_by_id(*at->folder);
    if (parent == nullptr) return true;
    if (!parent->folder_open) return false;
    at = parent;
  }
  return true;
}

float row_height(const model::Track& track) noexcept {
  float h = track.height.pixels();
  // The playlists view adds one lane for each playlist beyond the first, so a track with three
  // gets two.
  if (track.view == "playlists" && track.playlists.size() > 1)
    h += kPlaylistLaneHeight * float(track.playlists.size() - 1);
  return h;
}

RowLayout layout_rows(const model::Session& session, float left, float top, float right) {
  RowLayout out;
  float y = top;
  for (const auto& shared : session.tracks) {
    const model::Track& t = *shared;
    if (!track_shown(session, t)) continue;
    const float h = row_height(t);
    out.rows.push_back({t.id, left, y, right, y + h});
    y += h + kRowGap;
    // The gap after the last row is counted too, while top is not, so the height does not depend
    // on where the rows start.
    out.content_h += h + kRowGap;
  }
  return out;
}

bool snapping_on(const model::EditState& edit) {
  return edit.edit_mode == model::EditMode::Grid || edit.edit_mode == model::EditMode::GridRelative ||
         edit.flag("edit.snap_to_grid");
}

std::int64_t nearest_grid_line(const model::Session& session, const model::GridValue& grid, std::int64_t p) {
  const auto rate = session.sample_rate;
  const std::int64_t f = grid.floor(p, rate, session.tempo, session.frame_rate);
  const std::int64_t n = sat_add(f, grid.step_at(f, rate, session.tempo, session.frame_rate));
  // A step taken from f may overshoot or miss a line where the tempo or meter changes. Flooring
  // again lands on a real line; if that falls back to f, the raw sum is used so the result still
  // advances.
  const std::int64_t fn = grid.floor(n, rate, session.tempo, session.frame_rate);
  const std::int64_t next = fn > f ? fn : n;
  // Distances in 128 bits: neither can overflow.
  const auto before = i128(p) - i128(f);
  const auto after = i128(next) - i128(p);
  // The strict comparison sends a tie to the earlier line: between 0 and 100, position 50 goes to
  // 0 and 51 to 100.
  return (after < 0 ? -after : after) < (before < 0 ? -before : before) ? next : f;
}

std::int64_t snap_position(const model::Session& session, std::int64_t p) {
  return snapping_on(session.edit) ? nearest_grid_line(session, session.edit.grid, p) : p;
}

// Widens the span between a and b to whole bars, then trims it to the free space around a on the
// active playlist. The arguments are not interchangeable: a alone decides on which side a clip
// lies.
std::optional<std::pair<std::int64_t, std::int64_t>> new_clip_range(const model::Session& session, std::uint64_t track,
                                                                    std::int64_t a, std::int64_t b) {
  const model::Track* t = session.track_by_id(track);
  if (t == nullptr) return std::nullopt;
  const model::GridValue bar = bar_grid();
  const auto rate = session.sample_rate;
  const auto& map = session.tempo;
  const auto fps = session.frame_rate;
  const std::int64_t first = std::min(a, b);
  const std::int64_t last = std::max(a, b);
  const std::int64_t lo0 = bar.floor(first, rate, map, fps);
  const std::int64_t e0 = bar.floor(last, rate, map, fps);
  std::int64_t end = e0;
  // An end already on a bar line stays, unless that would leave no length. With bars of 96000,
  // 10000 to 100000 becomes 0 to 192000, 10000 to 96000 becomes 0 to 96000, and 0 to 0 still
  // becomes one bar.
  if (e0 < last || e0 <= lo0) {
    const std::int64_t n = sat_add(e0, bar.step_at(e0, rate, map, fps));
    const std::int64_t fn = bar.floor(n, rate, map, fps);
    end = fn > e0 ? fn : n;
  }
  std::int64_t lo = lo0;
  std::int64_t hi = end;
  if (const model::Playlist* pl = t->active()) {
    for (const model::Clip& c : pl->clips) {
      const std::int64_t clip_end = sat_add(c.start, c.length);
      // A clip ending at or before a raises the lower limit and one starting after a cuts the
      // upper. A clip that spans a meets neither test and leaves the range alone.
      if (clip_end <= a)
        lo = std::max(lo, clip_end);
      else if (c.start > a)
        hi = std::min(hi, c.start);
    }
  }
  // Nothing is left when, for example, a is the upper limit and a clip ends exactly there.
  if (lo == hi) return std::nullopt;
  return std::pair{std::min(lo, hi), std::max(lo, hi)};
}

// Collects only what a drag may move: clips on active playlists with neither lock set. Ids that
// fail this are dropped silently, so the result can be shorter than the set.
std::vector<MovingClip> moving_clips(const model::Session& session, const std::set<std::uint64_t>& clips) {
  std::vector<MovingClip> out;
  for (const auto& shared : session.tracks) {
    const model::Playlist* pl = shared->active();
    if (pl == nullptr) continue;
    for (const model::Clip& c : pl->clips)
      if (clips.contains(c.id) && !c.edit_locked && !c.time_locked) out.push_back({shared->id, c.start, c.length});
  }
  return out;
}

// Only folders are listed, in track order. Passing the tracks being moved as excluded keeps a
// folder from being offered as its own destination.
std::vector<std::pair<std::uint64_t, std::string>> folder_candidates(const model::Session& session,
                                                                     const std::set<std::uint64_t>& excluded) {
  std::vector<std::pair<std::uint64_t, std::string>> out;
  for (const auto& shared : session.tracks)
    if (shared->kind == model::TrackKind::Folder && !excluded.contains(shared->id))
      out.emplace_back(shared->id, shared->name);
  return out;
}

}  // namespace dravelin::ui::edit_window
