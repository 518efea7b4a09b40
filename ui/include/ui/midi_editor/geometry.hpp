#pragma once
// The MIDI editor's pure side: the grid step, the mapping of ticks and
// pitches to pixels, hit tests, the drag offsets and preview, the rubber
// band, the Pencil's new note, the velocity lane's pick, and how the
// selection is found again after an edit re-sorts the notes.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "common/arith.hpp"
#include "model/sequence.hpp"
#include "uitk/geometry.hpp"
#include "ui/midi_editor/state.hpp"

namespace dravelin::model {
struct GridValue;
struct Session;
struct Clip;
}  // namespace dravelin::model

namespace dravelin::ui::midi_editor {

inline constexpr float kRowHeight = 9;
inline constexpr int kPitches = 128;
inline constexpr float kRollHeight = kRowHeight * kPitches;  // 1152
inline constexpr float kHeaderHeight = 22;
inline constexpr float kKeyboardWidth = 48;
inline constexpr std::int64_t kBarTicks = 3840;

// The editor's grid step in ticks: the note value of a note grid (a bar is
// always 3840 ticks), dotted and triplet applied; 240 for any time grid.
std::int64_t grid_step(const model::GridValue& grid);

// The clip's length in ticks through the session's tempo map, at least 1.
std::int64_t ticks_per_clip(const model::Session& session, const model::Clip& clip);

// A note's rectangle: x from x0 to x1 (at least 3 wide), y over its row.
struct NoteBox {
  float x0 = 0, x1 = 0, y0 = 0, y1 = 0;
  bool operator==(const NoteBox&) const = default;
};

// The geometry of one frame of the editor over the panel rectangle.
struct Geometry {
  uitk::Rect rect;
  float roll_left = 0, roll_top = 0, roll_right = 0, roll_bottom = 0;
  std::int64_t ticks = 1;  // ticks_per_clip
  double px_per_tick = 0;
  float scroll_offset = 0;

  Geometry(uitk::Rect panel, std::int64_t ticks_per_clip, float scroll);
  float x_of(std::int64_t tick) const { return float(double(roll_left) + double(tick) * px_per_tick); }
  float row_top(int pitch) const { return float(127 - pitch) * kRowHeight + roll_top - scroll_offset; }
  NoteBox note_box(const model::Note& n) const {
    const float x0 = x_of(n.start);
    const float end = x_of(sat_add(n.start, n.length));
    const float top = row_top(n.pitch);
    return {x0, std::max(x0 + 3, end), top, top + kRowHeight};
  }
  uitk::Rect roll() const { return {{roll_left, roll_top}, {roll_right, roll_bottom}}; }
  uitk::Rect velocity_lane() const;
  float roll_height() const { return roll_bottom - roll_top; }
  // Whole rows that fit the roll, and the first row shown.
  std::int32_t visible_rows() const;
  std::int64_t first_row() const;
};

// The pixel columns, first to one past the last, whose centres a span from
// x0 to x1 (in points) covers when filled; none when an edge lies within a
// hair of a pixel centre, where rounding could go either way.
struct PixelColumns {
  std::int64_t first = 0, end = 0;
  bool operator==(const PixelColumns&) const = default;
};
// (Inline: it runs for every velocity stem of every frame.)
inline std::optional<PixelColumns> pixel_columns(float x0, float x1, float pixels_per_point) {
  // The first column whose centre is at or right of v - 0.5, by truncation.
  auto column = [](double v, std::int64_t& out) {
    if (!(std::abs(v) < 1e15)) return false;
    const auto whole = std::int64_t(v);
    const double frac = v - double(whole);
    const double away = std::abs(frac);
    if (away < 1.0 / 64 || away > 1 - 1.0 / 64) return false;
    out = frac > 0 ? whole + 1 : whole;
    return true;
  };
  PixelColumns cols;
  if (!column(double(x0) * pixels_per_point - 0.5, cols.first) ||
      !column(double(x1) * pixels_per_point - 0.5, cols.end))
    return std::nullopt;
  return cols;
}

// The scroll offset that centres the clip's pitch range (48 to 72 without
// notes) in `visible_rows` rows.
float centred_scroll(std::span<const model::Note> notes, std::int32_t visible_rows);
// Keeps the scroll offset between 0 and the roll's overhang.
float clamp_scroll(float offset, float roll_height);

// The topmost note (the last drawn) whose rectangle holds the point.
std::optional<std::size_t> hit_note(std::span<const model::Note> notes, const Geometry& g, uitk::Vec2 p);
// What a drag started on a note does: resizing within its last 5 pixels.
DragMode drag_mode_at(const NoteBox& box, uitk::Vec2 p);

// The drag's offsets (ticks in whole grid steps, semitones upwards).
std::pair<std::int64_t, std::int64_t> drag_offsets(uitk::Vec2 origin, uitk::Vec2 p, double px_per_tick,
                                                   std::int64_t grid_step);
// The note's length while a resize runs and when it ends: never shorter than
// one grid step (or the note itself, when shorter) nor than 1 tick.
std::int64_t resized_length(std::int64_t length, std::int64_t drag_ticks, std::int64_t grid_step);
// The note as the running drag shows it.
model::Note preview_note(const model::Note& n, std::size_t index, const MidiEditorState& st, std::int64_t grid_step);
// The same with the selection as a mark per note index (`selection_marks`).
model::Note preview_note(const model::Note& n, std::size_t index, const MidiEditorState& st, std::int64_t grid_step,
                         std::span<const char> marks);
// One mark per note: set where the note's index is in `selected_notes`.
std::vector<char> selection_marks(const MidiEditorState& st, std::size_t note_count);

// The notes, in note order, whose rectangle (without the 3-pixel minimum)
// touches the band spanned by the two points, edges included.
std::vector<std::uint64_t> notes_in_band(std::span<const model::Note> notes, const Geometry& g, uitk::Vec2 a,
                                         uitk::Vec2 b);

// The note a Pencil click adds: its pitch and start tick on the grid line at
// or before the point.
struct PencilNote {
  std::int64_t pitch = 0;
  std::int64_t start_ticks = 0;
  bool operator==(const PencilNote&) const = default;
};
PencilNote pencil_note(const Geometry& g, uitk::Vec2 p, std::int64_t grid_step);

// The velocity lane: the note whose start is nearest to the pointer (in
// tenths of a pixel, the lower index on a tie) within 8 pixels, with the
// velocity the pointer's height gives.
struct VelocityPick {
  std::size_t index = 0;
  std::uint8_t velocity = 0;
  bool operator==(const VelocityPick&) const = default;
};
std::optional<VelocityPick> velocity_pick(std::span<const model::Note> notes, const Geometry& g, uitk::Vec2 p);

// Steps of the arrow keys pressed this frame: (ticks, semitones).
struct ArrowKeys {
  bool up = false, down = false, left = false, right = false, shift = false;
};
std::pair<std::int64_t, std::int64_t> arrow_steps(const ArrowKeys& keys, std::int64_t grid_step);

// The positions in `now` of the notes `expected`, each matched by equality
// to a note not matched before; empty when any one is missing.
std::vector<std::uint64_t> refind_notes(std::span<const model::Note> expected, std::span<const model::Note> now);
// The notes `notes_move` makes of these (start held at 0, pitch in 0..127).
model::Note moved_note(model::Note n, std::int64_t ticks, std::int64_t semitones);

}  // namespace dravelin::ui::midi_editor
