// The MIDI editor panel: drawing of the piano roll and its gestures.

#include "ui/midi_editor/midi_editor.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <cmath>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/draw.hpp"
#include "ui/lib/theme.hpp"
#include "ui/midi_editor/geometry.hpp"
#include "ui/midi_editor/target_clip.hpp"
#include "ui/tool_windows/midi_event_list.hpp"
#include "uitk/containers.hpp"
#include "uitk/painter.hpp"
#include "uitk/shapes.hpp"
#include "uitk/tessellate.hpp"
#include "uitk/context.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::midi_editor {

namespace {

using nlohmann::json;
using uitk::Color32;
using uitk::Rect;
using uitk::Vec2;

constexpr std::string_view kTitle = "MIDI EDITOR";
constexpr std::string_view kAddClip = "Click to add a MIDI clip to {} at the insertion point.";
constexpr std::string_view kSelectClip = "Select a MIDI clip (or a MIDI track) to edit its notes.";
constexpr std::string_view kStatus =
    "{} \u00b7 {} notes \u00b7 {} selected \u00b7 Pencil: add \u00b7 drag: move/select \u00b7 arrows: move \u00b7 "
    "Delete: remove";
constexpr std::string_view kVelocityKey = "vel:{}";

Color32 pick(bool light, Color32 dark, Color32 bright) { return light ? bright : dark; }
Color32 rgb(std::uint8_t r, std::uint8_t g, std::uint8_t b) { return Color32::from_rgb(r, g, b); }

bool black_key(int pitch) {
  switch (pitch % 12) {
    // clang-format off
    case 1: case 3: case 6: case 8: case 10: return true;
    // clang-format on
    default: return false;
  }
}

bool contains_with_edges(const Rect& r, Vec2 p) {
  return p.x >= r.min.x && p.x <= r.max.x && p.y >= r.min.y && p.y <= r.max.y;
}

bool is_selected(const MidiEditorState& st, std::size_t i) {
  return std::find(st.selected_notes.begin(), st.selected_notes.end(), std::uint64_t(i)) != st.selected_notes.end();
}

const model::Sequence* sequence_of(const model::Clip* clip) {
  if (clip == nullptr) return nullptr;
  const auto* midi = std::get_if<model::content::Midi>(&clip->content);
  return midi ? &midi->sequence : nullptr;
}

// The note colour of a track colour at a velocity.
Color32 note_fill(Color32 base, std::uint8_t velocity) {
  const float f = 0.45f + 0.55f * float(velocity) / 127.0f;
  auto scale = [f](std::uint8_t c) { return std::uint8_t(std::clamp(float(c) * f, 0.0f, 255.0f)); };
  return rgb(scale(base.r), scale(base.g), scale(base.b));
}

// Notes and velocity stems are many small shapes (ten thousand of each on a
// long clip), so they are written straight into one mesh each instead of
// going through the tessellator's anti-aliased paths: a rounded box becomes
// an octagon whose cut corners remove the area the rounding would.
struct ShapeMesh {
  // Appended to a spare mesh with room for every shape: the mesh the
  // tessellator let go of a frame ago, so steady frames reuse its memory
  // instead of faulting in megabytes of fresh pages. The shapes are written
  // into a small batch first and copied over a batch at a time: a buffer
  // resized up front would be zeroed vertex by vertex before being written.
  static constexpr std::size_t kBatchShapes = 64;
  uitk::Mesh mesh;
  Vec2 uv;
  uitk::Vertex vbuf[kBatchShapes * 12];
  std::uint32_t ibuf[kBatchShapes * 24];
  std::uint32_t nv = 0, ni = 0, flushed = 0;

  // Room for `shapes` shapes of at most 12 corners (8 triangles) each.
  ShapeMesh(const uitk::Painter& p, std::size_t shapes)
      : mesh(uitk::take_spare_mesh(shapes * 12, shapes * 24)), uv(p.fonts().white_uv()) {
    mesh.vertices.reserve(shapes * 12);
    mesh.indices.reserve(shapes * 24);
  }

  void flush() {
    mesh.vertices.insert(mesh.vertices.end(), vbuf, vbuf + nv);
    mesh.indices.insert(mesh.indices.end(), ibuf, ibuf + ni);
    flushed += nv;
    nv = ni = 0;
  }
  // The corners of a convex ring and the triangles of a fan over it.
  template <std::uint32_t N>
  static constexpr std::array<std::uint32_t, 3 * (N - 2)> kFan = [] {
    std::array<std::uint32_t, 3 * (N - 2)> out{};
    for (std::uint32_t k = 1; k + 1 < N; ++k) {
      out[3 * (k - 1)] = 0;
      out[3 * (k - 1) + 1] = k;
      out[3 * (k - 1) + 2] = k + 1;
    }
    return out;
  }();
  template <std::uint32_t N>
  [[gnu::always_inline]] void fan(const Vec2 (&ring)[N], Color32 c) {
    static_assert(N >= 3 && N <= 12);
    if (nv + N > std::size(vbuf) || ni + 3 * (N - 2) > std::size(ibuf)) [[unlikely]]
      flush();
    const std::uint32_t base = flushed + nv;
    uitk::Vertex* v = vbuf + nv;
#if defined(__SSE2__)
    // Each vertex in two stores: the position and uv together, then the colour.
    static_assert(sizeof(uitk::Vertex) == 20 && offsetof(uitk::Vertex, uv) == 8 && offsetof(uitk::Vertex, color) == 16);
    // (Loaded as 64-bit integers: those loads may alias any type.)
    const __m128 uv_low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&uv)));
    const __m128 uv_high = _mm_movelh_ps(uv_low, uv_low);
    std::uint32_t colour;
    std::memcpy(&colour, &c, sizeof colour);
    auto* out = reinterpret_cast<unsigned char*>(v);
#pragma GCC unroll 12
    for (std::uint32_t k = 0; k < N; ++k) {
      const __m128 pos = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(&ring[k])));
      _mm_storeu_ps(reinterpret_cast<float*>(out + 20 * k), _mm_movelh_ps(pos, uv_high));
      std::memcpy(out + 20 * k + 16, &colour, sizeof colour);
    }
#else
#pragma GCC unroll 12
    for (std::uint32_t k = 0; k < N; ++k) {
      v[k].pos = ring[k];
      v[k].uv = uv;
      v[k].color = c;
    }
#endif
    nv += N;
    std::uint32_t* i = ibuf + ni;
#pragma GCC unroll 30
    for (std::uint32_t k = 0; k < 3 * (N - 2); ++k) i[k] = base + kFan<N>[k];
    ni += 3 * (N - 2);
  }
  [[gnu::always_inline]] void box(Rect r, Color32 c) {
    const Vec2 ring[4] = {r.min, {r.max.x, r.min.y}, r.max, {r.min.x, r.max.y}};
    fan(ring, c);
  }
  [[gnu::always_inline]] void rounded_box(Rect r, float radius, Color32 c) {
    const float cut = std::min({radius * 0.66f, r.width() / 2, r.height() / 2});
    if (cut <= 0) {
      box(r, c);
      return;
    }
    const Vec2 ring[8] = {{r.min.x + cut, r.min.y}, {r.max.x - cut, r.min.y}, {r.max.x, r.min.y + cut},
                          {r.max.x, r.max.y - cut}, {r.max.x - cut, r.max.y}, {r.min.x + cut, r.max.y},
                          {r.min.x, r.max.y - cut}, {r.min.x, r.min.y + cut}};
    fan(ring, c);
  }
  // A note: the outline colour over the whole box, the fill one pixel in
  // (whose corner of radius 1 is below what a pixel shows).
  [[gnu::always_inline]] void outlined_box(Rect r, float radius, Color32 fill, Color32 outline) {
    rounded_box(r, radius, outline);
    const Rect inner = r.shrink(1);
    if (inner.width() > 0 && inner.height() > 0) box(inner, fill);
  }
  [[gnu::always_inline]] void dot(Vec2 c, float radius, Color32 color) {
    const float d = radius * 0.7071f;
    const Vec2 ring[8] = {{c.x + radius, c.y}, {c.x + d, c.y + d}, {c.x, c.y + radius}, {c.x - d, c.y + d},
                          {c.x - radius, c.y}, {c.x - d, c.y - d}, {c.x, c.y - radius}, {c.x + d, c.y - d}};
    fan(ring, color);
  }
  void hand_to(uitk::Painter& p) {
    flush();
    if (mesh.indices.empty()) {
      uitk::give_spare_mesh(std::move(mesh));
      return;
    }
    p.mesh(std::move(mesh));
  }
};

// The frame's view of the shown clip. The notes are those of the session as
// it stood when the frame began, and again after each command the frame runs.
struct Frame {
  App& app;
  MidiEditorState& st;
  std::uint64_t clip = 0;
  engine::SessionPtr session;
  const model::Clip* clip_ref = nullptr;
  std::span<const model::Note> notes;
  std::int64_t grid = 240;
  Color32 base = rgb(120, 120, 200);

  // Reads the clip from the current session; false when it has gone.
  bool reload() {
    session = app.engine.session_ptr();
    clip_ref = session->find_clip(clip);
    const model::Sequence* seq = sequence_of(clip_ref);
    notes = seq ? std::span<const model::Note>(seq->notes) : std::span<const model::Note>{};
    grid = grid_step(session->edit.grid);
    return clip_ref != nullptr;
  }

  std::vector<model::Note> selected_values() const {
    std::vector<model::Note> out;
    out.reserve(st.selected_notes.size());
    for (std::uint64_t i : st.selected_notes)
      if (i < notes.size()) out.push_back(notes[i]);
    return out;
  }

  // After a command that keeps the selection: the selected notes as the
  // command left them, found again by value (the notes are re-sorted by
  // every write); when one of them cannot be found, the selection empties.
  void keep_selection(const std::vector<model::Note>& expected) {
    reload();
    st.selected_notes = expected.empty() ? std::vector<std::uint64_t>{} : refind_notes(expected, notes);
  }

  json indices() const {
    json list = json::array();
    for (std::uint64_t i : st.selected_notes) list.push_back(i);
    return list;
  }
};

// Without a shown clip: the message and, with a MIDI or instrument track
// selected, the click that adds a clip to it over the edit selection.
void show_empty(App& app, uitk::Ui& ui, Rect r, Color32 muted) {
  const model::Session& s = app.engine.session();
  const model::Track* track = nullptr;
  for (const auto& cow : s.tracks) {
    const model::Track& t = cow.get();
    if (t.kind != model::TrackKind::Midi && t.kind != model::TrackKind::Instrument) continue;
    if (std::find(s.edit.selected_tracks.begin(), s.edit.selected_tracks.end(), t.id) == s.edit.selected_tracks.end())
      continue;
    track = &t;
    break;
  }
  const std::string message = track ? fmt::format(fmt::runtime(kAddClip), track->name) : std::string(kSelectClip);
  ui.painter().text(r.center(), uitk::Align::Center, uitk::Align::Center, message, uitk::FontId::proportional(13),
                    muted);
  if (!track) return;
  const std::uint64_t track_id = track->id;
  const std::int64_t start = s.edit.selection.start, end = s.edit.selection.end;
  const Rect body = Rect{{r.min.x, r.min.y + kHeaderHeight}, r.max}.intersect(ui.clip_rect());
  const uitk::Response click = ui.interact(body, ui.id().with("new_clip"), uitk::Sense::click_only());
  if (!click.clicked()) return;
  const auto made = app.run_command("midi.new_clip", json{{"track", track_id}, {"start", start}, {"end", end}});
  if (!made) return;
  const json* id = made->is_object() && made->contains("clip") ? &made->at("clip") : nullptr;
  (void)app.run_command("edit.select", json{{"clips", json::array({id ? *id : json(nullptr)})}});
}

// The header's buttons, laid out from the right edge leftwards.
void header_buttons(Frame& f, uitk::Ui& ui, Rect strip) {
  struct Button {
    std::string_view label;
    std::string_view command;
    json params;
  };
  const json clips = json::array({f.clip});
  const Button buttons[] = {
      {"Legato", "event.change_duration", json{{"legato", 0}, {"clips", clips}}},
      {"Vel \u221210", "event.change_velocity", json{{"add", -10}, {"clips", clips}}},
      {"Vel +10", "event.change_velocity", json{{"add", 10}, {"clips", clips}}},
      {"Quantize", "event.quantize", json{{"grid", f.grid}, {"strength", 100}, {"clips", clips}}},
  };
  const Button* chosen = nullptr;
  float right = strip.max.x;
  for (const Button& b : buttons) {
    uitk::Ui cell = ui.child({strip.min, {right, strip.max.y}}, uitk::Layout::right_to_left(uitk::Align::Center));
    const uitk::Response r = uitk::button(cell, b.label);
    if (b.command == "event.quantize") uitk::hover_text(cell, r, "Quantize to the grid");
    if (r.clicked()) chosen = &b;
    right = r.rect.min.x - 4;
  }
  if (!chosen) return;
  const std::vector<model::Note> kept = f.selected_values();
  (void)f.app.run_command(chosen->command, chosen->params);
  f.keep_selection(kept);
}

void draw_roll(Frame& f, uitk::Ui& ui, const Geometry& g, std::span<const char> marks) {
  const Rect r = g.rect;
  uitk::Painter p =
      ui.painter().with_clip_rect(Rect{{r.min.x, g.roll_top}, {g.roll_right, g.roll_bottom}}.intersect(ui.clip_rect()));
  const std::int64_t first = g.first_row();
  const std::int64_t rows = std::int64_t(g.visible_rows()) + 2;
  const uitk::FontId label_font = uitk::FontId::proportional(8);
  for (std::int64_t row = first; row < first + rows; ++row) {
    if (row < 0 || row >= kPitches) continue;
    const int pitch = int(127 - row);
    const float top = g.row_top(pitch);
    const bool black = black_key(pitch);
    p.rect_filled({{g.roll_left, top}, {g.roll_right, top + kRowHeight}}, 0, black ? rgb(30, 30, 32) : rgb(40, 40, 42));
    p.rect_filled({{r.min.x, top}, {r.min.x + 46, top + 8}}, 1, black ? rgb(20, 20, 20) : rgb(225, 225, 225));
    if (pitch % 12 == 0) {
      p.text({r.min.x + 43, top + 4}, uitk::Align::Max, uitk::Align::Center, windows::note_name(pitch), label_font,
             rgb(40, 40, 40));
      p.hline(g.roll_left, g.roll_right, top + kRowHeight, {1, rgb(64, 64, 68)});
    }
  }

  // The bar and beat lines: a thousand on a long clip. They are tessellated
  // here as the toolkit would tessellate each line segment, into one mesh,
  // which spares a shape and its allocation per line.
  const bool every_line = double(f.grid) * g.px_per_tick > 4;
  const std::int64_t step = every_line ? f.grid : kBarTicks;
  uitk::TessellationOptions lines_options;
  lines_options.pixels_per_point = ui.ctx().pixels_per_point();
  lines_options.white_uv = p.fonts().white_uv();
  uitk::Tessellator lines_tessellator(lines_options);
  uitk::Mesh lines = uitk::take_spare_mesh();
  for (std::int64_t t = 0; t <= g.ticks; t += step) {
    const bool bar = t % kBarTicks == 0;
    const float x = g.x_of(t);
    const Vec2 segment[2] = {{x, g.roll_top}, {x, g.roll_bottom}};
    lines_tessellator.stroke_path(segment, false, {1, bar ? rgb(80, 80, 86) : rgb(50, 50, 54)}, lines);
    if (t > g.ticks - step) break;
  }
  if (lines.is_empty())
    uitk::give_spare_mesh(std::move(lines));
  else
    p.mesh(std::move(lines));

  // The notes never reach left of the roll: clipped to it, their mesh is a
  // draw call of its own, handed over without a copy.
  uitk::Painter note_painter = p.with_clip_rect(g.roll().intersect(p.clip_rect()));
  const float clip_top = p.clip_rect().min.y, clip_bottom = p.clip_rect().max.y;
  const float clip_left = note_painter.clip_rect().min.x, clip_right = note_painter.clip_rect().max.x;
  // The fill of each velocity, worked out once rather than for every note.
  std::array<Color32, 256> fills;
  for (std::size_t v = 0; v < fills.size(); ++v) fills[v] = note_fill(f.base, std::uint8_t(v));
  ShapeMesh notes(p, f.notes.size());
  const bool dragging = f.st.drag_mode != DragMode::None;
  for (std::size_t i = 0; i < f.notes.size(); ++i) {
    const model::Note shown = dragging ? preview_note(f.notes[i], i, f.st, f.grid, marks) : f.notes[i];
    const NoteBox b = g.note_box(shown);
    if (b.y1 < clip_top || b.y0 > clip_bottom || b.x1 < clip_left || b.x0 > clip_right) continue;
    const Color32 fill = marks[i] ? Color32::white() : fills[shown.velocity];
    notes.outlined_box({{b.x0, b.y0 + 1}, {b.x1, b.y0 + 8}}, 2, fill, Color32::black());
  }
  notes.hand_to(note_painter);
}

void draw_velocity_lane(Frame& f, uitk::Ui& ui, const Geometry& g, Color32 muted, std::span<const char> marks) {
  uitk::Painter& p = ui.painter();
  const Rect lane = g.velocity_lane();
  p.rect_filled(lane, 0, rgb(28, 28, 30));
  p.text({g.rect.min.x + 6, lane.center().y}, uitk::Align::Min, uitk::Align::Center, "Velocity",
         uitk::FontId::proportional(10), muted);
  const float base_y = g.rect.max.y - 4;
  const float per_step = (lane.height() - 4) / 127.0f;
  // The stems and dots stay within a few pixels of the lane; clipped there,
  // their mesh too is a draw call of its own.
  uitk::Painter stem_painter = p.with_clip_rect(lane.expand(3).intersect(p.clip_rect()));
  const Rect stem_clip = stem_painter.clip_rect();
  // Stems of one colour drawn one after another over the same pixel columns
  // fill the same pixels as one box from the highest top down to the base
  // (everything between them being of that colour too); thousands of notes
  // share a few hundred columns. Edges within a hair of a pixel centre,
  // where rounding could go either way, are never merged.
  const float ppp = ui.ctx().pixels_per_point();
  struct Pending {
    bool open = false;
    Rect box;
    std::optional<PixelColumns> cols;
    Color32 color;
  } run;
  ShapeMesh stems(p, f.notes.size());
  for (std::size_t i = 0; i < f.notes.size(); ++i) {
    const model::Note& n = f.notes[i];
    const float x = g.x_of(n.start) + 1;
    if (x + 2.5f < stem_clip.min.x || x - 2.5f > stem_clip.max.x) continue;
    const Color32 c = marks[i] ? Color32::white() : f.base;
    const float top = base_y - float(n.velocity) * per_step;
    const Rect box{{x - 1.5f, top}, {x + 1.5f, base_y}};
    const std::optional<PixelColumns> cols = pixel_columns(box.min.x, box.max.x, ppp);
    if (run.open && cols && run.cols == cols && run.color == c) {
      run.box.min.y = std::min(run.box.min.y, top);
    } else {
      if (run.open) stems.box(run.box, run.color);
      run = {true, box, cols, c};
    }
    stems.dot({x, top}, 2.5f, c);
  }
  if (run.open) stems.box(run.box, run.color);
  stems.hand_to(stem_painter);
}

// The roll's clicks and drags (the note drags, the rubber band, the Pencil).
void roll_input(Frame& f, uitk::Ui& ui, const Geometry& g) {
  MidiEditorState& st = f.st;
  const Rect roll = g.roll().intersect(ui.clip_rect());
  const uitk::Response resp = ui.interact(roll, ui.id().with("roll").with(f.clip), uitk::Sense::click_and_drag());
  const std::optional<Vec2> at = resp.interact_pointer_pos;
  // A drag whose release never reached the roll (the panel went away under
  // it) leaves nothing behind.
  if (!resp.is_pointer_button_down_on && !resp.drag_stopped) {
    st.drag_mode = DragMode::None;
    st.marquee_origin.reset();
  }

  if (resp.drag_started && at) {
    // The drag counts from where the button went down, not from where the
    // pointer had moved far enough to make it a drag.
    const Vec2 origin = ui.ctx().pointer().press_origin.value_or(*at);
    if (const auto hit = hit_note(f.notes, g, origin)) {
      st.drag_mode = drag_mode_at(g.note_box(f.notes[*hit]), origin);
      if (!is_selected(st, *hit)) st.selected_notes = {std::uint64_t(*hit)};
      st.drag_note = *hit;
      st.drag_origin = origin;
      st.drag_ticks = st.drag_semitones = 0;
    } else {
      st.marquee_origin = origin;
    }
  }

  if (st.marquee_origin) {
    if (const std::optional<Vec2> now = ui.ctx().pointer().latest_pos) {
      const Rect band =
          Rect::from_min_max({std::min(st.marquee_origin->x, now->x), std::min(st.marquee_origin->y, now->y)},
                             {std::max(st.marquee_origin->x, now->x), std::max(st.marquee_origin->y, now->y)});
      ui.painter().rect(band, 0, Color32::from_rgba_premultiplied(19, 27, 40, 40), {1, rgb(120, 170, 255)});
      if (resp.drag_stopped) st.selected_notes = notes_in_band(f.notes, g, *st.marquee_origin, *now);
    }
    if (resp.drag_stopped) st.marquee_origin.reset();
  }

  if (resp.dragged && at && st.drag_mode != DragMode::None) {
    const auto [ticks, semitones] = drag_offsets(st.drag_origin, *at, g.px_per_tick, f.grid);
    st.drag_ticks = ticks;
    st.drag_semitones = semitones;
  }

  if (resp.drag_stopped && st.drag_mode != DragMode::None) {
    const DragMode mode = st.drag_mode;
    st.drag_mode = DragMode::None;
    if (mode == DragMode::Resize && st.drag_note < f.notes.size()) {
      // The length the preview showed is the length committed.
      const model::Note& n = f.notes[st.drag_note];
      const std::int64_t length = resized_length(n.length, st.drag_ticks, f.grid);
      std::vector<model::Note> kept = f.selected_values();
      model::Note resized = n;
      resized.length = length;
      for (std::size_t k = 0; k < kept.size(); ++k)
        if (st.selected_notes[k] == st.drag_note) kept[k] = resized;
      (void)f.app.run_command("midi.note_edit",
                              json{{"clip", f.clip}, {"index", st.drag_note}, {"length_ticks", length}});
      f.keep_selection(kept);
    } else if (mode == DragMode::Move && (st.drag_ticks != 0 || st.drag_semitones != 0)) {
      (void)f.app.run_command(
          "midi.notes_move",
          json{{"clip", f.clip}, {"indices", f.indices()}, {"ticks", st.drag_ticks}, {"semitones", st.drag_semitones}});
      st.selected_notes.clear();
      f.reload();
    }
  }

  if (resp.clicked() && at) {
    if (const auto hit = hit_note(f.notes, g, *at)) {
      if (ui.ctx().modifiers().shift) {
        if (!is_selected(st, *hit)) st.selected_notes.push_back(*hit);
      } else {
        st.selected_notes = {std::uint64_t(*hit)};
      }
    } else {
      if (f.session->edit.tool == model::Tool::Pencil) {
        const PencilNote note = pencil_note(g, *at, f.grid);
        (void)f.app.run_command("midi.note_add", json{{"clip", f.clip},
                                                      {"pitch", note.pitch},
                                                      {"start_ticks", note.start_ticks},
                                                      {"length_ticks", f.grid},
                                                      {"velocity", 100}});
        f.reload();
      }
      st.selected_notes.clear();
    }
  }
}

// The keys: select all and the arrows over the roll, Delete anywhere.
void key_input(Frame& f, uitk::Ui& ui, const Geometry& g) {
  MidiEditorState& st = f.st;
  uitk::Context& ctx = ui.ctx();
  if (text_field_focused(ctx)) return;
  const std::optional<Vec2> hover = ctx.pointer().hover_pos;
  const bool over_roll = hover && contains_with_edges(g.roll().intersect(ui.clip_rect()), *hover);
  ArrowKeys arrows;
  bool select_all = false, remove = false;
  for (const uitk::Event& e : ctx.events()) {
    if (e.kind != uitk::Event::Kind::Key || !e.pressed) continue;
    const uitk::Modifiers m = e.modifiers;
    switch (e.key) {
      case uitk::Key::A: select_all = select_all || m.command; break;
      case uitk::Key::Delete:
      case uitk::Key::Backspace: remove = true; break;
      case uitk::Key::ArrowUp:
      case uitk::Key::ArrowDown:
      case uitk::Key::ArrowLeft:
      case uitk::Key::ArrowRight:
        if (m.ctrl || m.alt || m.command) break;
        arrows.up = arrows.up || e.key == uitk::Key::ArrowUp;
        arrows.down = arrows.down || e.key == uitk::Key::ArrowDown;
        arrows.left = arrows.left || e.key == uitk::Key::ArrowLeft;
        arrows.right = arrows.right || e.key == uitk::Key::ArrowRight;
        arrows.shift = arrows.shift || m.shift;
        break;
      default: break;
    }
  }
  if (over_roll) {
    if (select_all) {
      st.selected_notes.resize(f.notes.size());
      for (std::size_t i = 0; i < f.notes.size(); ++i) st.selected_notes[i] = i;
    }
    const auto [ticks, semitones] = arrow_steps(arrows, f.grid);
    if ((ticks != 0 || semitones != 0) && !st.selected_notes.empty()) {
      std::vector<model::Note> kept = f.selected_values();
      for (model::Note& n : kept) n = moved_note(n, ticks, semitones);
      (void)f.app.run_command(
          "midi.notes_move",
          json{{"clip", f.clip}, {"indices", f.indices()}, {"ticks", ticks}, {"semitones", semitones}});
      f.keep_selection(kept);
    }
  }
  if (remove && !st.selected_notes.empty()) {
    (void)f.app.run_command("midi.note_delete", json{{"clip", f.clip}, {"indices", f.indices()}});
    st.selected_notes.clear();
    f.reload();
  }
}

// The velocity lane: a click or every frame of a drag sets the velocity of
// the note starting nearest to the pointer, one undo step per run.
void velocity_input(Frame& f, uitk::Ui& ui, const Geometry& g) {
  const Rect lane = g.velocity_lane().intersect(ui.clip_rect());
  const uitk::Response resp = ui.interact(lane, ui.id().with("vel").with(f.clip), uitk::Sense::click_and_drag());
  if (!(resp.clicked() || resp.dragged) || !resp.interact_pointer_pos) return;
  const std::optional<VelocityPick> chosen = velocity_pick(f.notes, g, *resp.interact_pointer_pos);
  if (!chosen) return;
  std::vector<model::Note> kept = f.selected_values();
  model::Note edited = f.notes[chosen->index];
  edited.velocity = chosen->velocity;
  for (std::size_t k = 0; k < kept.size(); ++k)
    if (f.st.selected_notes[k] == chosen->index) kept[k] = edited;
  const auto result = f.app.engine.execute_coalesced(
      "midi.note_edit", json{{"clip", f.clip}, {"index", chosen->index}, {"velocity", chosen->velocity}},
      fmt::format(fmt::runtime(kVelocityKey), f.clip));
  if (result) f.keep_selection(kept);
}

}  // namespace

void show(App& app, uitk::Ui& ui) {
  const bool light = theme::is_light();
  const Rect r = ui.allocate_exact_size(ui.available_size(), uitk::Sense::hover()).first;
  uitk::Painter& painter = ui.painter();
  painter.rect_filled(r, 0, pick(light, rgb(37, 37, 38), rgb(204, 206, 210)));
  painter.rect_filled({r.min, {r.max.x, r.min.y + kHeaderHeight}}, 0, pick(light, rgb(44, 44, 45), rgb(216, 218, 222)));
  painter.text({r.min.x + 8, r.min.y + 11}, uitk::Align::Min, uitk::Align::Center, kTitle, {11.5f, "bold"},
               pick(light, rgb(196, 196, 198), rgb(30, 32, 36)));
  const Color32 muted = pick(light, rgb(150, 150, 152), rgb(68, 70, 76));

  MidiEditorState& st = app.midi_editor_state;
  const std::optional<std::uint64_t> shown = target_clip(app);
  if (st.selection_clip != shown) {
    // The selection and a running drag belong to the clip shown before.
    st.selected_notes.clear();
    st.drag_mode = DragMode::None;
    st.marquee_origin.reset();
    st.selection_clip = shown;
  }
  if (!shown) {
    show_empty(app, ui, r, muted);
    return;
  }

  Frame f{app, st, *shown};
  if (!f.reload()) return;
  if (const auto found = f.session->find_clip_and_track(f.clip))
    if (const model::Track* t = f.session->track_by_id(found->first)) f.base = rgb(t->color.r, t->color.g, t->color.b);

  painter.text({r.min.x + 110, r.min.y + 11}, uitk::Align::Min, uitk::Align::Center,
               fmt::format(fmt::runtime(kStatus), f.clip_ref->name, f.notes.size(), st.selected_notes.size()),
               uitk::FontId::proportional(11), muted);
  header_buttons(f, ui, {{r.max.x - 330, r.min.y + 1}, {r.max.x - 6, r.min.y + 21}});
  if (!f.reload()) return;

  const std::int64_t ticks = ticks_per_clip(*f.session, *f.clip_ref);
  Geometry g(r, ticks, st.scroll_offset);
  if (st.centred_clip != f.clip) {
    st.scroll_offset = centred_scroll(f.notes, g.visible_rows());
    st.centred_clip = f.clip;
  }
  const Rect scroll_area = Rect{{g.roll_left, g.roll_top}, {g.roll_right, r.max.y - 2}}.intersect(ui.clip_rect());
  if (const auto hover = ui.ctx().pointer().hover_pos; hover && contains_with_edges(scroll_area, *hover))
    st.scroll_offset -= ui.ctx().scroll_delta().y;
  st.scroll_offset = clamp_scroll(st.scroll_offset, g.roll_height());
  g.scroll_offset = st.scroll_offset;

  draw_roll(f, ui, g, selection_marks(st, f.notes.size()));
  roll_input(f, ui, g);
  key_input(f, ui, g);
  draw_velocity_lane(f, ui, g, muted, selection_marks(st, f.notes.size()));
  velocity_input(f, ui, g);
}

}  // namespace dravelin::ui::midi_editor
