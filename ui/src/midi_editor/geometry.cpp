// The MIDI editor's geometry and the pure rules of its gestures.

#include "ui/midi_editor/geometry.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <tuple>
#include <variant>

#include "common/arith.hpp"
#include "model/session.hpp"
#include "model/tempo.hpp"

namespace dravelin::ui::midi_editor {

// Turns ticks and pitches into pixels and back, and works out what a gesture means for the notes
// without touching the session. The grid step and the clip's length in ticks come first, because
// Geometry fixes its horizontal scale from that length. A press goes through hit_note and
// drag_mode_at, pointer movement through drag_offsets, and preview_note applies the offsets kept
// in MidiEditorState to the stored notes. Notes are addressed by their index in the current span,
// so refind_notes has to map a selection to new indices after a command reorders them.
std::int64_t grid_step(const model::GridValue& grid) {
  if (const auto* n = std::get_if<model::GridValue::Note>(&grid.kind)) return n->ticks(kBarTicks);
  return 240;
}

// Both ends are converted and subtracted because ticks per sample can change with the tempo along
// the timeline. The result is at least 1, even for an empty clip.
std::int64_t ticks_per_clip(const model::Session& s, const model::Clip& c) {
  const std::int64_t start = s.tempo.sample_to_tick(c.start, s.sample_rate);
  const std::int64_t end = s.tempo.sample_to_tick(sat_add(c.start, c.length), s.sample_rate);
  return std::max<std::int64_t>(sat_sub(end, start), 1);
}

// Members initialise in the order the class declares them, so px_per_tick has to be declared after
// roll_left, roll_right and ticks. Raising ticks to 1 keeps its divisor from being zero.
Geometry::Geometry(uitk::Rect panel, std::int64_t ticks_per_clip, float scroll)
    : rect(panel),
      roll_left(panel.min.x + kKeyboardWidth),
      roll_top(panel.min.y + kHeaderHeight),
      roll_right(panel.max.x - 4),
      roll_bottom(panel.max.y - 68),
      ticks(std::max<std::int64_t>(ticks_per_clip, 1)),
      px_per_tick(double(roll_right - roll_left) / double(ticks)),
      scroll_offset(scroll) {}

uitk::Rect Geometry::velocity_lane() const {
  return {{rect.min.x + kKeyboardWidth, rect.max.y - 64}, {rect.max.x - 4, rect.max.y - 2}};
}

std::int32_t Geometry::visible_rows() const {
  const double rows = std::floor(double(roll_height()) / double(kRowHeight));
  // NaN is the one value unequal to itself; clamp would let it through, and converting it to an
  // integer is undefined.
  if (!(rows == rows)) return 0;
  return std::int32_t(
      std::clamp<double>(rows, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

std::int64_t Geometry::first_row() const { return floor_i64(double(scroll_offset) / double(kRowHeight)); }

// Returns the offset that puts the middle of the pitch range halfway down the view, or the middle
// of 48 to 72 without notes. With 10 visible rows and no notes, centre_row is 5 + 60 = 65, so 62
// rows are scrolled away and pitch 60, on row 67, lands five rows down.
float centred_scroll(std::span<const model::Note> notes, std::int32_t visible_rows) {
  int lowest = 48, highest = 72;
  if (!notes.empty()) {
    lowest = 127;
    highest = 0;
    for (const model::Note& n : notes) {
      lowest = std::min<int>(lowest, n.pitch);
      highest = std::max<int>(highest, n.pitch);
    }
  }
  const std::int64_t centre_row = std::int64_t(visible_rows / 2) + (lowest + highest) / 2;
  return float((127 - centre_row) * std::int64_t(kRowHeight));
}

float clamp_scroll(float offset, float roll_height) {
  // A roll taller than all the rows gives a limit of 0, which pins the view to the top.
  const float highest = std::max(kRollHeight - roll_height, 0.0f);
  return std::min(highest, std::max(offset, 0.0f));
}

std::optional<std::size_t> hit_note(std::span<const model::Note> notes, const Geometry& g, uitk::Vec2 p) {
  // Backwards, since draw_roll paints in index order: where notes overlap, the one on top is hit.
  for (std::size_t i = notes.size(); i-- > 0;) {
    const NoteBox b = g.note_box(notes[i]);
    if (p.y >= b.y0 && p.y <= b.y1 && p.x >= b.x0 && p.x <= b.x1) return i;
  }
  return std::nullopt;
}

// The last 5 pixels resize, so a box narrower than that resizes wherever it is grabbed.
DragMode drag_mode_at(const NoteBox& box, uitk::Vec2 p) { return p.x > box.x1 - 5 ? DragMode::Resize : DragMode::Move; }

std::pair<std::int64_t, std::int64_t> drag_offsets(uitk::Vec2 origin, uitk::Vec2 p, double px_per_tick,
                                                   std::int64_t grid_step) {
  // The distance is snapped, not the note's position: a note at tick 100 dragged one step of 240
  // goes to 340 and keeps its offset from the grid.
  const double steps = std::round((double(p.x - origin.x) / px_per_tick) / double(grid_step));
  const std::int64_t ticks = sat_mul(f64_to_i64(steps), grid_step);
  // Screen y grows downwards while pitch grows upwards, hence the negation.
  const std::int64_t semitones = sat_neg(round_i64(double(p.y - origin.y) / double(kRowHeight)));
  return {ticks, semitones};
}

std::int64_t resized_length(std::int64_t length, std::int64_t drag_ticks, std::int64_t grid_step) {
  // A drag shortens a note to one grid step at the least, but a note already shorter keeps its
  // length. With a grid of 240, a 960 note dragged by -960 ends at 240, and a 100 note dragged by
  // -240 stays at 100.
  return std::max({sat_add(length, drag_ticks), std::min(length, grid_step), std::int64_t(1)});
}

// Each note is clamped on its own. key_input looks for these values after midi.notes_move, so a
// result that differs from the command's empties the selection.
model::Note moved_note(model::Note n, std::int64_t ticks, std::int64_t semitones) {
  n.start = std::max<std::int64_t>(sat_add(n.start, ticks), 0);
  n.pitch = std::uint8_t(std::clamp<std::int64_t>(sat_add(std::int64_t(n.pitch), semitones), 0, 127));
  return n;
}

std::vector<char> selection_marks(const MidiEditorState& st, std::size_t note_count) {
  std::vector<char> marks(note_count, 0);
  // Indices past the end, left over from a longer note list, are skipped.
  for (std::uint64_t i : st.selected_notes)
    if (i < note_count) marks[i] = 1;
  return marks;
}

model::Note preview_note(const model::Note& n, std::size_t index, const MidiEditorState& st, std::int64_t grid_step,
                         std::span<const char> marks) {
  if (st.drag_mode == DragMode::None) return n;
  const bool dragged = index == st.drag_note;
  if (st.drag_mode == DragMode::Resize) {
    if (!dragged) return n;
    model::Note out = n;
    out.length = resized_length(n.length, st.drag_ticks, grid_step);
    return out;
  }
  auto marked = [&](std::uint64_t i) { return i < marks.size() && marks[i] != 0; };
  // The whole selection follows only when the grabbed note belongs to it.
  if (dragged || (marked(index) && marked(st.drag_note))) return moved_note(n, st.drag_ticks, st.drag_semitones);
  return n;
}

model::Note preview_note(const model::Note& n, std::size_t index, const MidiEditorState& st, std::int64_t grid_step) {
  // Large enough to hold the marks of both notes that the other overload looks up.
  const std::size_t count = std::max<std::size_t>(index, std::size_t(st.drag_note)) + 1;
  return preview_note(n, index, st, grid_step, selection_marks(st, count));
}

std::vector<std::uint64_t> notes_in_band(std::span<const model::Note> notes, const Geometry& g, uitk::Vec2 a,
                                         uitk::Vec2 b) {
  const float left = std::min(a.x, b.x), right = std::max(a.x, b.x);
  const float top = std::min(a.y, b.y), bottom = std::max(a.y, b.y);
  std::vector<std::uint64_t> out;
  for (std::size_t i = 0; i < notes.size(); ++i) {
    const model::Note& n = notes[i];
    const float x0 = g.x_of(n.start);
    const float x1 = float(double(x0) + double(n.length) * g.px_per_tick);
    const float y0 = g.row_top(n.pitch);
    // Touching the band is enough; a note need not lie inside it.
    if (x0 <= right && x1 >= left && y0 <= bottom && y0 + kRowHeight >= top) out.push_back(i);
  }
  return out;
}

PencilNote pencil_note(const Geometry& g, uitk::Vec2 p, std::int64_t grid_step) {
  const std::int64_t row = floor_i64(double(p.y - g.roll_top + g.scroll_offset) / double(kRowHeight));
  const std::int64_t pitch = std::clamp<std::int64_t>(sat_sub(127, row), 0, 127);
  const std::int64_t t = f64_to_i64(double(p.x - g.roll_left) / g.px_per_tick);
  // Rounds down to the grid line at or before the pointer: with a grid of 240, tick 500 gives 480.
  const std::int64_t start = std::max<std::int64_t>(t - t % grid_step, 0);
  return {pitch, start};
}

std::optional<VelocityPick> velocity_pick(std::span<const model::Note> notes, const Geometry& g, uitk::Vec2 p) {
  if (notes.empty()) return std::nullopt;
  std::size_t best = 0;
  std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
  for (std::size_t i = 0; i < notes.size(); ++i) {
    // Distances are in tenths of a pixel, so the limit of 80 below means 8 pixels. On a tie the
    // lowest index wins.
    const std::int64_t d = f64_to_i64(std::abs(double(g.x_of(notes[i].start)) - double(p.x)) * 10.0);
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
  if (best_distance >= 80) return std::nullopt;
  // Inverse of the stem height in draw_velocity_lane, whose lane leaves 58 pixels for 127 steps:
  // 29 pixels above the base gives 63.5, rounded to 64.
  const double v = std::round(double(g.rect.max.y - 4 - p.y) / 58.0 * 127.0);
  return VelocityPick{best, std::uint8_t(std::clamp(v == v ? v : 1.0, 1.0, 127.0))};
}

// Up wins over down and right over left. Shift turns a semitone into an octave and switches off
// sideways movement.
std::pair<std::int64_t, std::int64_t> arrow_steps(const ArrowKeys& k, std::int64_t grid_step) {
  std::int64_t semitones = k.up ? 1 : (k.down ? -1 : 0);
  if (k.shift) semitones *= 12;
  std::int64_t ticks = 0;
  if (!k.shift) ticks = k.right ? grid_step : (k.left ? -grid_step : 0);
  return {ticks, semitones};
}

// The result follows the order of expected. One missing note empties it, so a partial selection is
// never returned.
std::vector<std::uint64_t> refind_notes(std::span<const model::Note> expected, std::span<const model::Note> now) {
  auto key = [](const model::Note& n) {
    return std::tuple(n.start, n.pitch, n.length, n.velocity, n.release_velocity, n.channel);
  };
  // Positions of `now` ordered by value (stable, so equal notes keep their
  // order and the first free one is matched first).
  std::vector<std::size_t> order(now.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::ranges::stable_sort(order, [&](std::size_t a, std::size_t b) { return key(now[a]) < key(now[b]); });
  std::vector<bool> taken(now.size(), false);
  std::vector<std::uint64_t> out;
  out.reserve(expected.size());
  for (const model::Note& e : expected) {
    auto it = std::ranges::lower_bound(order, key(e), {}, [&](std::size_t i) { return key(now[i]); });
    while (it != order.end() && now[*it] == e && taken[*it]) ++it;
    if (it == order.end() || !(now[*it] == e)) return {};
    // A claimed position is not given out again, so identical notes in expected get different
    // indices.
    taken[*it] = true;
    out.push_back(*it);
  }
  return out;
}

}  // namespace dravelin::ui::midi_editor
