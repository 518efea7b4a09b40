#pragma once
// The Score Editor window: the MIDI editor's clip as simple notation on a
// grand staff (treble and bass staves, clefs, bar lines with the session's
// bar numbers, note heads with ledger lines, sharps, stems and flags). It
// only shows: every frame it is drawn anew from the session, and it keeps
// nothing but its window flag.

#include <array>
#include <cstdint>
#include <vector>

#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::model {
struct Session;
struct Sequence;
}  // namespace dravelin::model

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::score_editor {

// Points per tick on the horizontal axis.
inline constexpr float kTickScale = 0.07f;
// Height of the notation canvas, and where the middle-C line sits below its top.
inline constexpr float kCanvasHeight = 230.0f;
inline constexpr float kMiddleC = 115.0f;
// Vertical points per staff step (a staff line every two steps).
inline constexpr float kStaffStep = 6.0f;
// Where tick 0 of the clip sits right of the canvas's left edge.
inline constexpr float kNoteOrigin = 70.0f;
// At most this many bar lines are drawn, however long the clip.
inline constexpr int kMaxBars = 2000;

// A pitch's place on the grand staff: staff steps above middle C (one per
// letter), and whether it is spelled with a sharp.
struct StaffPitch {
  int step = 0;
  bool sharp = false;
  bool operator==(const StaffPitch&) const = default;
};
StaffPitch staff_pitch(int pitch) noexcept;

// The staff steps that get a ledger line for a note at `step`.
std::vector<int> ledger_steps(int step);

// The 21 points of the bass clef's curl around the centre (cx, cy).
std::array<uitk::Vec2, 21> bass_clef_points(float cx, float cy) noexcept;

// What the canvas shows of one clip: its first tick in the session, its
// length in ticks (at least 1) and its notes.
struct NotationClip {
  std::int64_t start_tick = 0;
  std::int64_t ticks = 1;
  const model::Sequence* notes = nullptr;
};

// The notation inside `canvas` (left, top, right; its height is the
// canvas height). Shapes wholly outside the painter's clip rectangle are
// left out.
void paint_canvas(uitk::Painter& painter, uitk::Rect canvas, const model::Session& session, const NotationClip& clip,
                  float scale);

// Allocates a canvas `width` points wide and paints the notation into it.
void paint_notation(uitk::Ui& ui, float width, const model::Session& session, const NotationClip& clip, float scale);

// The window's contents: the title, the scrolling canvas and the hint.
void show_body(App& app, uitk::Ui& ui);

// The floating window, shown while `show_score` is set; its close button
// clears the flag.
void show_window(App& app, uitk::Context& ctx);

}  // namespace dravelin::ui::score_editor
