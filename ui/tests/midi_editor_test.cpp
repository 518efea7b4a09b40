// The MIDI editor panel: its clip, grid step and geometry, the gesture
// rules, and the commands the roll, the keys, the buttons and the velocity
// lane send.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>

#include "tool_windows_body_rig.hpp"
#include "ui/midi_editor/geometry.hpp"
#include "ui/midi_editor/midi_editor.hpp"
#include "ui/midi_editor/target_clip.hpp"

namespace midi_editor_test {

namespace dv = dravelin;
namespace me = dravelin::ui::midi_editor;
using dv::model::Note;
using nlohmann::json;
using tool_windows_body_rig::BodyRig;
using tool_windows_body_rig::RoadCall;
using uitk::Event;
using uitk::Key;
using uitk::Vec2;

// Pitch and velocity are narrowed to eight bits without a check, so callers have to pass values
// that fit.
Note note(int pitch, std::int64_t start, std::int64_t length, int velocity = 100) {
  Note n;
  n.pitch = std::uint8_t(pitch);
  n.start = start;
  n.length = length;
  n.velocity = std::uint8_t(velocity);
  return n;
}

// The pixel numbers in these tests follow from this size: the roll spans x 48 to 596 and y 22 to
// 332, which is 548 by 310 pixels.
const uitk::Rect kPanel{{0, 0}, {600, 400}};

TEST(MidiEditorGrid, StepOfEveryGridKind) {
  using G = dv::model::GridValue;
  using NV = dv::model::NoteValue;
  // A quarter note is 960 ticks. Dotted makes it 1440, triplet 640, and both together cancel out
  // to 960; a bar is four quarters and a sixty-fourth is 60. The grids given in seconds, frames
  // and samples all give 240 here, whatever their value.
  struct Case {
    G grid;
    std::int64_t step;
  };
  // clang-format off
  const Case cases[] = {
      {G{G::Note{NV::Quarter, true, false}}, 1440}, {G{G::Note{NV::Quarter, false, true}}, 640},
      {G{G::Note{NV::Quarter, true, true}}, 960},   {G{G::Note{NV::Bar, false, false}}, 3840},
      {G{G::Note{NV::SixtyFourth, false, false}}, 60}, {G{G::Note{NV::Eighth, true, false}}, 720},
      {G{G::Seconds{0.5}}, 240},                    {G{G::Frames{2}}, 240},
      {G{G::Samples{100}}, 240},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(me::grid_step(c.grid), c.step) << c.grid.label();
}

TEST(MidiEditorGeometry, TicksRowsAndNoteBoxes) {
  dv::model::Session s;
  s.sample_rate = 48000;
  dv::model::Clip c;
  c.start = 48000;
  c.length = 48000;
  EXPECT_EQ(me::ticks_per_clip(s, c), 1920) << "one second at 120 bpm";
  // The change falls at tick 1920, which at 120 bpm is one second in, exactly where the clip
  // starts. So the whole clip runs at the new tempo.
  ASSERT_TRUE(s.tempo.set_tempo(1920, 60).has_value());
  EXPECT_EQ(me::ticks_per_clip(s, c), 960) << "from the tempo change on, half as many";
  // A length of at least one tick keeps the pixels-per-tick scale finite for an empty clip.
  c.length = 0;
  EXPECT_EQ(me::ticks_per_clip(s, c), 1) << "never below 1";

  const me::Geometry g(kPanel, 1, 0);
  EXPECT_EQ(g.roll(), (uitk::Rect{{48, 22}, {596, 332}}));
  EXPECT_EQ(g.velocity_lane(), (uitk::Rect{{48, 336}, {596, 398}}));
  EXPECT_FLOAT_EQ(g.x_of(1), 596) << "a clip of one tick still spans the width";
  // Rows are 9 pixels high: 310 / 9 is 34.4, and only whole rows count.
  EXPECT_EQ(g.visible_rows(), 34);

  // A scroll of 18 pixels is two rows, so pitch 127 starts at 22 - 18 = 4 and the first visible
  // row is 2.
  const me::Geometry h(kPanel, 1920, 18);
  EXPECT_FLOAT_EQ(h.row_top(127), 4);
  EXPECT_FLOAT_EQ(h.row_top(0), 127 * 9 + 4);
  EXPECT_EQ(h.first_row(), 2);
  const me::NoteBox tiny = h.note_box(note(127, 960, 1));
  EXPECT_FLOAT_EQ(tiny.x1 - tiny.x0, 3) << "a very short note is 3 pixels wide";
  // The box lists x0, x1, y0, y1. Half of 548 pixels is 274, so it runs from 48 to 322, and pitch
  // 126 lies one row below 4, from 13 to 22.
  const me::NoteBox wide = h.note_box(note(126, 0, 960));
  EXPECT_EQ(wide, (me::NoteBox{48, 322, 13, 22}));
}

TEST(MidiEditorGeometry, PixelColumnsOfAFilledSpan) {
  struct Case {
    float x0, x1, ppp;
    std::optional<me::PixelColumns> want;
  };
  // A column belongs to the span when its centre lies inside, and the end is exclusive: 10.2 to
  // 13.2 gives 10 to 13. With two pixels per point the edges are scaled first, to 20.4 and 26.4.
  // No columns are given if an edge lies on or very near a centre, as 13.505 does, or is not
  // finite.
  const Case cases[] = {
      {10.2f, 13.2f, 1, me::PixelColumns{10, 13}},  // centres 10.5, 11.5, 12.5
      {10.9f, 13.9f, 1, me::PixelColumns{11, 14}}, {10.6f, 11.4f, 1, me::PixelColumns{11, 11}},  // covers no centre
      {10.2f, 13.2f, 2, me::PixelColumns{20, 26}}, {10.5f, 13.2f, 1, std::nullopt},              // an edge on a centre
      {10.2f, 13.505f, 1, std::nullopt},           {-2.2f, 0.8f, 1, me::PixelColumns{-2, 1}},
      {std::nanf(""), 3, 1, std::nullopt},         {0, std::numeric_limits<float>::infinity(), 1, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(me::pixel_columns(c.x0, c.x1, c.ppp), c.want) << c.x0 << ".." << c.x1;
}

TEST(MidiEditorGeometry, CentringAndScrollLimits) {
  EXPECT_FLOAT_EQ(me::centred_scroll({}, 34), (127 - (17 + 60)) * 9) << "no notes: pitches 48 to 72";
  const Note chord[] = {note(64, 0, 1), note(40, 0, 1), note(81, 0, 1)};
  // The middle between the lowest and the highest pitch counts, not the average: 40 and 81 give
  // 60. Half of 21 rows is 10, so pitch 70 comes to the top.
  EXPECT_FLOAT_EQ(me::centred_scroll(chord, 21), (127 - (10 + 60)) * 9);
  const Note low[] = {note(0, 0, 1)};
  // This gives 990, beyond the largest scroll for this roll height: centring does not apply the
  // limit, clamp_scroll does.
  EXPECT_FLOAT_EQ(me::centred_scroll(low, 34), (127 - 17) * 9);

  struct Case {
    float offset, roll_height, clamped;
  };
  // The limit is the height of 128 rows less that of the roll: 1152 - 310 = 842. A roll taller
  // than 1152 pixels leaves nothing to scroll, so the result is 0.
  const Case cases[] = {{-30, 310, 0}, {100, 310, 100}, {900, 310, 842}, {842, 310, 842}, {50, 1200, 0}};
  for (const Case& c : cases) EXPECT_FLOAT_EQ(me::clamp_scroll(c.offset, c.roll_height), c.clamped) << c.offset;
}

TEST(MidiEditorGestures, HitTestDragModesAndOffsets) {
  const me::Geometry g(kPanel, 1920, 0);  // 548 / 1920 pixels a tick
  // The first two notes overlap between ticks 480 and 960, where the later index wins the hit. The
  // third is one tick long, yet it can be hit over its drawn width of 3 pixels, from about x 590.3
  // to 593.3.
  const Note notes[] = {note(127, 0, 960), note(127, 480, 960), note(126, 1900, 1)};
  struct Hit {
    Vec2 at;
    std::optional<std::size_t> index;
  };
  // clang-format off
  const Hit hits[] = {
      {{100, 26}, 0},  {{200, 26}, 1}, {{200, 22}, 1}, {{200, 31}, 1}, {{200, 31.5f}, std::nullopt},
      {{50, 33}, std::nullopt}, {{591, 33}, 2}, {{593.5f, 33}, std::nullopt},
  };
  // clang-format on
  for (const Hit& h : hits) EXPECT_EQ(me::hit_note(notes, g, h.at), h.index) << h.at.x << "," << h.at.y;

  const me::NoteBox first = g.note_box(notes[0]);  // x 48 .. 322
  // The resize zone is less than 5 pixels from the right edge at 322: 317.5 is inside, while 317,
  // exactly 5 away, already moves the note.
  EXPECT_EQ(me::drag_mode_at(first, {317.5f, 26}), me::DragMode::Resize);
  EXPECT_EQ(me::drag_mode_at(first, {317, 26}), me::DragMode::Move);
  const me::NoteBox narrow = g.note_box(notes[2]);
  EXPECT_EQ(me::drag_mode_at(narrow, {narrow.x0, 33}), me::DragMode::Resize) << "narrower than 5 pixels";

  struct Offset {
    Vec2 to;
    std::int64_t ticks, semitones;
  };
  const double ppt = g.px_per_tick;
  // Ticks round to the nearest grid step: 119 of 240 gives 0 and 121 gives a whole step, while 600
  // is two and a half steps and becomes 720. A semitone is 9 pixels, and moving up the screen
  // raises the pitch.
  const Offset offsets[] = {
      {{0, 0}, 0, 0},
      {{float(119 * ppt), 0}, 0, 0},
      {{float(121 * ppt), 0}, 240, 0},
      {{float(-121 * ppt), 0}, -240, 0},
      {{float(600 * ppt), -4.5f}, 720, 1},  // halves away from zero
      {{0, 4.5f}, 0, -1},
      {{0, 13.4f}, 0, -1},
      {{0, -19}, 0, 2},
  };
  for (const Offset& o : offsets)
    EXPECT_EQ(me::drag_offsets({0, 0}, o.to, ppt, 240), std::pair(o.ticks, o.semitones)) << o.to.x << "," << o.to.y;
}

TEST(MidiEditorGestures, ResizeLengthAndPreview) {
  struct Case {
    std::int64_t length, drag, step, result;
  };
  // The shortest result is one grid step, or the note's own length if that is already less: 480
  // stops at 240, but 100 stays 100 and 1 stays 1.
  const Case cases[] = {
      {480, -10000, 240, 240}, {100, -1000, 240, 100}, {480, 240, 240, 720}, {1, -480, 240, 1}, {480, -240, 240, 240}};
  for (const Case& c : cases) EXPECT_EQ(me::resized_length(c.length, c.drag, c.step), c.result) << c.length << c.drag;

  me::MidiEditorState st;
  st.selected_notes = {0, 2};
  st.drag_note = 2;
  st.drag_mode = me::DragMode::Move;
  st.drag_ticks = -480;
  st.drag_semitones = 70;
  // With the drag set above, the first note would reach pitch 130 and tick -240; the preview holds
  // it at 127 and 0.
  const Note n0 = note(60, 240, 100), n1 = note(62, 0, 100);
  EXPECT_EQ(me::preview_note(n0, 0, st, 240), note(127, 0, 100))
      << "selected with the dragged note: moves, held in range";
  EXPECT_EQ(me::preview_note(n1, 1, st, 240), n1);
  st.drag_note = 1;
  EXPECT_EQ(me::preview_note(n0, 0, st, 240), n0) << "the dragged note is not selected: it moves alone";
  st.drag_mode = me::DragMode::Resize;
  EXPECT_EQ(me::preview_note(n1, 1, st, 240).length, 100);
  // The tick and semitone offsets are still set in the state, but without a drag mode they have no
  // effect.
  st.drag_mode = me::DragMode::None;
  EXPECT_EQ(me::preview_note(n1, 1, st, 240), n1);
}

TEST(MidiEditorGestures, BandPencilVelocityAndArrows) {
  const me::Geometry g(kPanel, 1920, 0);
  const double ppt = g.px_per_tick;
  const Note notes[] = {note(127, 0, 240), note(127, 960, 240), note(125, 480, 1)};
  // The first note ends at x(240); a band from there touches it by its edge.
  const float end0 = g.x_of(240);
  // The corners may come in any order, here bottom before top. Touching an edge is enough to
  // select a note.
  EXPECT_EQ(me::notes_in_band(notes, g, {end0, 40}, {end0 + 10, 30}), (std::vector<std::uint64_t>{0}));
  EXPECT_TRUE(me::notes_in_band(notes, g, {end0 + 0.5f, 30}, {g.x_of(960) - 0.5f, 39}).empty());
  EXPECT_EQ(me::notes_in_band(notes, g, {596, 22}, {48, 41}), (std::vector<std::uint64_t>{0, 1, 2}));
  // The third note really ends a third of a pixel after its start, so a band beginning half a
  // pixel in misses it although the drawn box is wider.
  EXPECT_TRUE(me::notes_in_band(notes, g, {g.x_of(480) + 0.5f, 40}, {g.x_of(480) + 2, 45}).empty())
      << "the band ignores the 3-pixel minimum";

  // The start rounds down to the grid cell under the pointer, not to the nearest line: tick 250
  // gives 240, and 239.5 gives 0.
  EXPECT_EQ(me::pencil_note(g, {float(48 + 250 * ppt), 22}, 240), (me::PencilNote{127, 240}));
  EXPECT_EQ(me::pencil_note(g, {float(48 + 239.5 * ppt), 31.5f}, 240), (me::PencilNote{126, 0}));
  EXPECT_EQ(me::pencil_note(g, {40, 2000}, 240), (me::PencilNote{0, 0})) << "held in range, never before 0";
  // 90 pixels are ten rows, so the top of the roll now shows pitch 117.
  const me::Geometry scrolled(kPanel, 1920, 90);
  EXPECT_EQ(me::pencil_note(scrolled, {48, 22}, 240).pitch, 117);

  // Velocity: nearest start within 8 pixels, lower index on a tie.
  const Note lane[] = {note(60, 960, 10), note(72, 960, 10), note(50, 0, 10)};
  const float x960 = g.x_of(960);
  // Velocity is measured upwards from y 396, with 58 pixels for the full 127. Half of that, 29
  // pixels, gives 63.5, which rounds to 64.
  EXPECT_EQ(me::velocity_pick(lane, g, {x960 + 3, 396 - 58}), (me::VelocityPick{0, 127}));
  EXPECT_EQ(me::velocity_pick(lane, g, {x960 - 7.9f, 396 - 29}), (me::VelocityPick{0, 64}));
  EXPECT_EQ(me::velocity_pick(lane, g, {52, 500}), (me::VelocityPick{2, 1})) << "held to 1..127";
  EXPECT_EQ(me::velocity_pick(lane, g, {x960 + 8, 350}), std::nullopt) << "8 pixels away";
  EXPECT_EQ(me::velocity_pick({}, g, {x960, 350}), std::nullopt);

  struct Arrow {
    me::ArrowKeys keys;
    std::pair<std::int64_t, std::int64_t> steps;
  };
  // Up wins over down and right over left. Shift turns a semitone into an octave and switches off
  // the sideways step, so Shift with Left does nothing.
  const Arrow arrows[] = {
      {{.up = true}, {0, 1}},
      {{.up = true, .down = true}, {0, 1}},
      {{.down = true, .shift = true}, {0, -12}},
      {{.left = true, .right = true}, {240, 0}},
      {{.left = true}, {-240, 0}},
      {{.left = true, .shift = true}, {0, 0}},
      {{.up = true, .right = true, .shift = true}, {0, 12}},
  };
  for (const Arrow& a : arrows) EXPECT_EQ(me::arrow_steps(a.keys, 240), a.steps);
}

TEST(MidiEditorGestures, SelectionFoundAgainByValue) {
  const Note a = note(60, 0, 10), b = note(64, 0, 10), c = note(72, 0, 10);
  const Note now[] = {b, a, c, a};
  // Indices come back in the order of the notes looked for, not in list order: c stands at 2 and
  // the first a at 1.
  EXPECT_EQ(me::refind_notes(std::vector{c, a}, now), (std::vector<std::uint64_t>{2, 1}));
  EXPECT_EQ(me::refind_notes(std::vector{a, a}, now), (std::vector<std::uint64_t>{1, 3})) << "equal notes once each";
  // The list holds two equal notes and three are asked for. The result is empty rather than
  // partial, so a selection is not quietly reduced.
  EXPECT_TRUE(me::refind_notes(std::vector{a, a, a}, now).empty());
  EXPECT_TRUE(me::refind_notes(std::vector{b, note(65, 0, 10)}, now).empty()) << "one missing empties it";
  EXPECT_EQ(me::moved_note(a, -30, 100), note(127, 0, 10));
}

// The panel drawn alone over a MIDI track with one clip of 1920 ticks.
struct EditorRig : BodyRig {
  // The rig's drawing area has to match kPanel, or geometry() would give positions that differ
  // from what is drawn.
  EditorRig() : BodyRig(me::show) { area = kPanel; }
  me::MidiEditorState& st() { return r.app.midi_editor_state; }
  // Built anew on each call, because the panel changes the scroll offset while drawing. The 1920
  // ticks are fixed, so a clip of another length would give wrong positions.
  me::Geometry geometry() { return me::Geometry(kPanel, 1920, st().scroll_offset); }
  // The clip must exist and hold MIDI: the lookup result is dereferenced unchecked, and std::get
  // throws for other content.
  const std::vector<Note>& notes(std::uint64_t clip = 10) {
    return std::get<dv::model::content::Midi>(view().find_clip(clip)->content).sequence.notes;
  }
  Vec2 centre_of(std::size_t i) {
    const me::NoteBox b = geometry().note_box(notes()[i]);
    return {(b.x0 + b.x1) / 2, (b.y0 + b.y1) / 2};
  }
  // Plays a whole gesture, one event a frame. The pointer covers the way in equal parts and
  // reaches the target before the release, so the last drag frame and the release see the same
  // position. The modifiers are those held in the rig.
  void drag(Vec2 from, Vec2 to, int steps = 4) {
    r.h.clock().advance(1.0);
    frame({Event::pointer_moved(from)});
    frame({Event::pointer_button(from, uitk::PointerButton::Primary, true, r.mods)});
    for (int i = 1; i <= steps; ++i) frame({Event::pointer_moved(from + (to - from) * (float(i) / float(steps)))});
    frame({Event::pointer_button(to, uitk::PointerButton::Primary, false, r.mods)});
  }
  // Sends press and release in separate frames. The modifiers come from the argument, not from the
  // rig.
  void key(Key k, uitk::Modifiers m = {}) {
    frame({Event::key_event(k, true, m)});
    frame({Event::key_event(k, false, m)});
  }
};

TEST(MidiEditorPanel, EmptyStateAddsAClipOverTheEditSelection) {
  EditorRig rig;
  EXPECT_TRUE(rig.shows("Select a MIDI clip (or a MIDI track) to edit its notes."));
  rig.click({300, 200});
  EXPECT_TRUE(rig.log.empty());

  rig.midi_session({});
  // Removing the clip leaves a MIDI track without one, the state in which the panel offers to add
  // a clip.
  rig.session().tracks[0].mut().playlists[0].clips.clear();
  rig.session().edit.selection = {48000, 96000};
  EXPECT_TRUE(rig.shows("Click to add a MIDI clip to MIDI 1 at the insertion point."));
  rig.click({300, 10});
  EXPECT_TRUE(rig.calls_of("midi.new_clip").empty()) << "the header takes no click";
  rig.click({300, 200});
  ASSERT_EQ(rig.calls_of("midi.new_clip").size(), 1u);
  EXPECT_EQ(rig.calls_of("midi.new_clip")[0].params, (json{{"track", 1}, {"start", 48000}, {"end", 96000}}));
  ASSERT_EQ(rig.calls_of("edit.select").size(), 1u);
  // The id made by the first command is passed on to edit.select. That selection is what makes the
  // new clip the panel's target, as the next check confirms.
  const json made = rig.calls_of("edit.select")[0].params.at("clips");
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(me::target_clip(rig.r.app), made[0].get<std::uint64_t>());
  EXPECT_TRUE(
      rig.shows("MIDI 1 \u00b7 0 notes \u00b7 0 selected \u00b7 Pencil: add \u00b7 drag: move/select \u00b7 "
                "arrows: move \u00b7 Delete: remove"));

  // A refused clip selects nothing.
  rig.session().edit.selected_clips.clear();
  rig.session().tracks[0].mut().playlists[0].clips.clear();
  // The stub makes the command fail, to show that the selection depends on its success and that
  // the error text ends up in the status line.
  rig.stubs["midi.new_clip"] = [](dv::engine::Engine&, const json&) -> dv::engine::CommandResult {
    return std::unexpected(dv::engine::CommandError::failed("no room"));
  };
  rig.log.clear();
  rig.click({300, 200});
  EXPECT_EQ(rig.calls_of("midi.new_clip").size(), 1u);
  EXPECT_TRUE(rig.calls_of("edit.select").empty());
  EXPECT_EQ(rig.r.app.ui.status, "no room");
}

// The notes, the velocity stems and the grid lines are written straight
// into meshes, a batch of shapes at a time: every triangle must join corners
// of one shape (at most a dot's 5 pixels wide), across batch boundaries too,
// every corner must be used, and no index may point past the vertices.
TEST(MidiEditorPanel, MeshTrianglesJoinCornersOfOneShape) {
  EditorRig rig;
  std::vector<Note> many;
  // Notes start 12 ticks apart, so 160 of the 300 start within the clip's 1920 ticks. Each is 10
  // ticks long, just under the 3-pixel minimum width.
  for (int i = 0; i < 300; ++i) many.push_back(note(48 + i % 24, std::int64_t(i) * 12, 10, 20 + i % 100));
  rig.midi_session(many);
  rig.st().selected_notes = {3, 64, 65, 200};
  // The first frame lets the panel take up the clip and centre its scroll; the second one is
  // examined.
  rig.frame();
  const uitk::FullOutput out = rig.frame();
  std::size_t triangles = 0;
  for (const uitk::ClippedShape& cs : out.shapes) {
    const auto* m = std::get_if<uitk::Mesh>(&cs.shape.v);
    if (!m) continue;
    ASSERT_EQ(m->indices.size() % 3, 0u);
    std::vector<char> used(m->vertices.size(), 0);
    for (std::size_t k = 0; k < m->indices.size(); k += 3) {
      float lo = 1e9f, hi = -1e9f;
      for (std::size_t j = k; j < k + 3; ++j) {
        ASSERT_LT(m->indices[j], m->vertices.size());
        used[m->indices[j]] = 1;
        lo = std::min(lo, m->vertices[m->indices[j]].pos.x);
        hi = std::max(hi, m->vertices[m->indices[j]].pos.x);
      }
      // An index that wrongly points into a neighbouring shape joins corners that are far apart,
      // and this width shows it.
      EXPECT_LE(hi - lo, 5.01f) << "triangle " << k / 3 << " spans " << lo << ".." << hi;
    }
    EXPECT_EQ(std::count(used.begin(), used.end(), 0), 0) << "corners no triangle uses";
    triangles += m->indices.size() / 3;
  }
  // The 160 notes in the clip would give 2240 triangles at 14 each, so the bound of 2100 leaves a
  // little room.
  EXPECT_GT(triangles, 150u * 14) << "each note shown is 8 triangles, its dot 6 more";
}

TEST(MidiEditorPanel, ClicksSelectAndThePencilAdds) {
  EditorRig rig;
  rig.midi_session({note(60, 0, 480), note(64, 480, 480), note(67, 960, 480)});
  rig.frame();
  // The pitches run from 60 to 67, so the middle is 63, and half of the 34 rows is 17. The offset
  // is 47 rows, or 423 pixels.
  EXPECT_FLOAT_EQ(rig.st().scroll_offset, (127 - (17 + 63)) * 9) << "centred on the clip's notes";
  EXPECT_TRUE(
      rig.shows("Notes \u00b7 3 notes \u00b7 0 selected \u00b7 Pencil: add \u00b7 drag: move/select \u00b7 "
                "arrows: move \u00b7 Delete: remove"));

  rig.click(rig.centre_of(1));
  EXPECT_EQ(rig.st().selected_notes, (std::vector<std::uint64_t>{1}));
  rig.r.mods.shift = true;
  rig.click(rig.centre_of(0));
  rig.click(rig.centre_of(1));
  // The selection keeps the order of the clicks. A second Shift-click on a selected note neither
  // repeats nor removes it.
  EXPECT_EQ(rig.st().selected_notes, (std::vector<std::uint64_t>{1, 0})) << "Shift adds, once";
  rig.r.mods.shift = false;

  const me::Geometry g = rig.geometry();
  // Tick 1300 on pitch 50 is clear of the three notes, so the click lands on empty roll.
  const Vec2 empty{g.x_of(1300), g.row_top(50) + 4};
  rig.click(empty);
  EXPECT_TRUE(rig.st().selected_notes.empty());
  EXPECT_TRUE(rig.calls_of("midi.note_add").empty()) << "no Pencil: only clears";

  rig.session().edit.tool = dv::model::Tool::Pencil;
  rig.st().selected_notes = {2};
  rig.click(empty);
  ASSERT_EQ(rig.calls_of("midi.note_add").size(), 1u);
  // Tick 1300 rounds down to 1200, the fifth grid line, and the new note is one grid step long.
  EXPECT_EQ(
      rig.calls_of("midi.note_add")[0],
      (RoadCall{"midi.note_add", "run_command",
                json{{"clip", 10}, {"pitch", 50}, {"start_ticks", 1200}, {"length_ticks", 240}, {"velocity", 100}}}));
  EXPECT_TRUE(rig.st().selected_notes.empty());
  EXPECT_EQ(rig.notes().size(), 4u);
}

TEST(MidiEditorPanel, DragsMoveResizeAndBand) {
  EditorRig rig;
  rig.midi_session({note(60, 0, 480), note(64, 480, 480), note(67, 960, 480)});
  rig.frame();
  const double ppt = rig.geometry().px_per_tick;

  // Dragging an unselected note moves it alone, by whole grid steps.
  rig.st().selected_notes = {0, 2};
  // 500 ticks are a little over two steps of 240 and give 480; 18 pixels upwards are two rows, so
  // two semitones.
  rig.drag(rig.centre_of(1), rig.centre_of(1) + Vec2{float(500 * ppt), -18});
  ASSERT_EQ(rig.calls_of("midi.notes_move").size(), 1u);
  EXPECT_EQ(rig.calls_of("midi.notes_move")[0].params,
            (json{{"clip", 10}, {"indices", {1}}, {"ticks", 480}, {"semitones", 2}}));
  EXPECT_TRUE(rig.st().selected_notes.empty());
  EXPECT_EQ(rig.st().drag_mode, me::DragMode::None);

  // A drag that ends where it started sends nothing and keeps the selection.
  rig.log.clear();
  rig.st().selected_notes = {0, 1};
  // 100 ticks are less than half a grid step and 3 pixels less than half a row, so both offsets
  // round to zero.
  rig.drag(rig.centre_of(0), rig.centre_of(0) + Vec2{float(100 * ppt), 3});
  EXPECT_TRUE(rig.log.empty());
  EXPECT_EQ(rig.st().selected_notes, (std::vector<std::uint64_t>{0, 1}));

  // A resize far to the left commits the length the preview showed.
  const me::NoteBox b = rig.geometry().note_box(rig.notes()[0]);
  // The press lands 2 pixels inside the right edge, in the resize zone. The pointer then goes 200
  // pixels past the left edge, yet the length stops at one grid step.
  rig.drag({b.x1 - 2, b.y0 + 4}, {b.x0 - 200, b.y0 + 4});
  ASSERT_EQ(rig.calls_of("midi.note_edit").size(), 1u);
  EXPECT_EQ(rig.calls_of("midi.note_edit")[0].params, (json{{"clip", 10}, {"index", 0}, {"length_ticks", 240}}));
  EXPECT_EQ(rig.notes()[0].length, 240);

  // The band from empty space selects what it touches, replacing the selection.
  rig.log.clear();
  const me::Geometry g = rig.geometry();
  rig.drag({g.x_of(1500), g.row_top(70)}, {g.x_of(500), g.row_top(66) + 1});
  EXPECT_TRUE(rig.log.empty());
  std::vector<std::uint64_t> expected;
  // After the first drag, one note is at pitch 66 from tick 960 and another at 67 from 960, so
  // both qualify, while the note at pitch 60 lies below the band. No note starts after tick 1500,
  // so that side needs no test.
  for (std::size_t i = 0; i < rig.notes().size(); ++i)
    if (rig.notes()[i].pitch >= 66 && rig.notes()[i].start + rig.notes()[i].length >= 500) expected.push_back(i);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(rig.st().selected_notes, expected);
  EXPECT_FALSE(rig.st().marquee_origin);
}

TEST(MidiEditorPanel, KeysMoveSelectAllAndDelete) {
  EditorRig rig;
  rig.midi_session({note(60, 0, 480), note(64, 0, 480), note(67, 0, 480)});
  rig.frame();
  const me::Geometry g = rig.geometry();
  // An empty spot inside the roll: arrows and select-all depend on the pointer being there, and no
  // note is under it.
  const Vec2 over{g.x_of(1500), g.row_top(50)};
  const Vec2 outside{300, 380};  // the velocity lane

  // Raising the chord's C past E and G: the selection follows the C.
  rig.frame({Event::pointer_moved(over)});
  rig.st().selected_notes = {0};
  rig.key(Key::ArrowUp, {.shift = true});
  EXPECT_EQ(rig.calls_of("midi.notes_move").back().params,
            (json{{"clip", 10}, {"indices", {0}}, {"ticks", 0}, {"semitones", 12}}));
  // Notes of equal start are kept in pitch order, so the C raised from 60 to 72 moves from index 0
  // to 2. The selection has to be looked up again, or the next arrow would move the E.
  EXPECT_EQ(rig.st().selected_notes, (std::vector<std::uint64_t>{2}));
  rig.key(Key::ArrowUp);
  rig.key(Key::ArrowRight);
  std::vector<int> pitches;
  for (const Note& n : rig.notes()) pitches.push_back(n.pitch);
  // The C went up an octave and then one semitone, to 73; the other two pitches are as at the
  // start.
  EXPECT_EQ(pitches, (std::vector<int>{64, 67, 73})) << "E and G never moved";
  EXPECT_EQ(rig.notes()[2].start, 240);

  // Ctrl+arrows and arrows off the roll move nothing.
  rig.log.clear();
  // Ctrl comes with the command flag set as well, which is how it is delivered off Apple systems.
  rig.key(Key::ArrowUp, {.ctrl = true, .command = true});
  rig.frame({Event::pointer_moved(outside)});
  rig.key(Key::ArrowUp);
  EXPECT_TRUE(rig.calls_of("midi.notes_move").empty());
  rig.key(Key::A, {.ctrl = true, .command = true});
  EXPECT_EQ(rig.st().selected_notes.size(), 1u) << "select-all only over the roll";

  rig.frame({Event::pointer_moved(over)});
  rig.key(Key::A, {.ctrl = true, .command = true});
  EXPECT_EQ(rig.st().selected_notes, (std::vector<std::uint64_t>{0, 1, 2}));

  // Delete works anywhere.
  rig.frame({Event::pointer_moved(outside)});
  rig.st().selected_notes = {1};
  rig.key(Key::Delete);
  ASSERT_EQ(rig.calls_of("midi.note_delete").size(), 1u);
  EXPECT_EQ(rig.calls_of("midi.note_delete")[0].params, (json{{"clip", 10}, {"indices", {1}}}));
  // The selected index no longer means the same note once one is deleted, so the selection has to
  // go.
  EXPECT_TRUE(rig.st().selected_notes.empty());
  EXPECT_EQ(rig.notes().size(), 2u);
}

TEST(MidiEditorPanel, ANewClipEmptiesTheSelection) {
  EditorRig rig;
  rig.midi_session({note(60, 0, 480), note(64, 0, 480)});
  // The copy has the same notes, so the old indices would also be valid in it. A selection carried
  // over would let Delete remove notes from the wrong clip.
  dv::model::Clip other = *rig.view().find_clip(10);
  other.id = 20;
  other.start = 96000;
  rig.session().tracks[0].mut().playlists[0].clips.push_back(other);
  rig.frame();
  rig.st().selected_notes = {0, 1};
  rig.frame();
  // Drawing the same clip again must not clear the selection; only the change of clip below does.
  EXPECT_EQ(rig.st().selected_notes.size(), 2u);

  rig.session().edit.selected_clips = {20};
  rig.frame();
  EXPECT_TRUE(rig.st().selected_notes.empty());
  rig.key(Key::Delete);
  rig.key(Key::Backspace);
  EXPECT_TRUE(rig.calls_of("midi.note_delete").empty());
  EXPECT_EQ(rig.notes(20).size(), 2u);
}

TEST(MidiEditorPanel, ButtonsAndVelocityLane) {
  EditorRig rig;
  rig.midi_session({note(60, 0, 480, 90), note(64, 960, 480, 80)});
  // An eighth is 480 ticks, unlike the step of 240 in the tests above, so the Quantize check shows
  // that the button follows the session's grid.
  rig.session().edit.grid =
      dv::model::GridValue{dv::model::GridValue::Note{dv::model::NoteValue::Eighth, false, false}};
  rig.frame();
  ASSERT_TRUE(rig.click_text("Quantize"));
  ASSERT_EQ(rig.calls_of("event.quantize").size(), 1u);
  EXPECT_EQ(rig.calls_of("event.quantize")[0],
            (RoadCall{"event.quantize", "run_command", json{{"grid", 480}, {"strength", 100}, {"clips", {10}}}}));
  const std::pair<const char*, json> buttons[] = {
      {"Legato", json{{"legato", 0}, {"clips", {10}}}},
      {"Vel \u221210", json{{"add", -10}, {"clips", {10}}}},
      {"Vel +10", json{{"add", 10}, {"clips", {10}}}},
  };
  for (const auto& [label, params] : buttons) {
    // The log is emptied for each button, so the check below proves that a click sends exactly one
    // command.
    rig.log.clear();
    ASSERT_TRUE(rig.click_text(label)) << label;
    ASSERT_EQ(rig.log.size(), 1u) << label;
    EXPECT_EQ(rig.log[0].params, params) << label;
  }
  EXPECT_EQ(rig.notes()[1].velocity, 80) << "-10 then +10";

  // A selection the buttons leave unchanged stays; one they change empties.
  rig.st().selected_notes = {1};
  // Legato has already run in the loop above, so it changes no note this time. The velocity button
  // alters the notes, and the selection is dropped.
  rig.click_text("Legato");
  EXPECT_EQ(rig.st().selected_notes, (std::vector<std::uint64_t>{1}));
  rig.click_text("Vel +10");
  EXPECT_TRUE(rig.st().selected_notes.empty());

  // A velocity drag: one command a frame, straight to the engine, one undo step.
  rig.log.clear();
  rig.st().selected_notes = {0, 1};
  const std::size_t undo_before = rig.r.app.engine.undo_stack().size();
  const me::Geometry g = rig.geometry();
  // The press is 2 pixels from the start of the second note, within reach, and the drag ends 58
  // pixels above the base line, which is velocity 127.
  rig.drag({g.x_of(960) + 2, 380}, {g.x_of(960) + 2, 396 - 58});
  const auto edits = rig.calls_of("midi.note_edit");
  ASSERT_GE(edits.size(), 2u);
  for (const RoadCall& c : edits) {
    // The buttons above go through run_command; the drag takes the other road and leaves a single
    // undo step despite its several edits.
    EXPECT_EQ(c.road, "engine");
    EXPECT_EQ(c.params.at("index"), 1);
  }
  EXPECT_EQ(rig.notes()[1].velocity, 127);
  EXPECT_EQ(rig.r.app.engine.undo_stack().size(), undo_before + 1);
  EXPECT_EQ(rig.st().selected_notes, (std::vector<std::uint64_t>{0, 1})) << "kept through velocity edits";

  rig.log.clear();
  // Tick 480 lies midway between the two starts, about 137 pixels from either.
  rig.click({g.x_of(480), 370});
  EXPECT_TRUE(rig.log.empty()) << "more than 8 pixels from any note start";
}

}  // namespace midi_editor_test
