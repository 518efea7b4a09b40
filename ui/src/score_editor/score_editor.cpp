// The Score Editor window: the grand staff, its clefs, the bar lines and the
// notes of the MIDI editor's clip, painted from the session every frame.

#include "ui/score_editor/score_editor.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <optional>
#include <string>
#include <variant>

#include "common/arith.hpp"
#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/midi_editor/target_clip.hpp"
#include "ui/panels/panel_windows.hpp"
#include "ui/tool_windows/window_parts.hpp"
#include "uitk/containers.hpp"
#include "uitk/painter.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::score_editor {

namespace {

using uitk::Color32;
using uitk::Rect;
using uitk::Stroke;
using uitk::Vec2;

constexpr std::string_view kScoreTitle = "Score Editor";
constexpr std::string_view kScoreNoClip = "Select a MIDI clip or MIDI track.";
constexpr std::string_view kScoreHint = "Notation view of the MIDI clip; edit notes in the MIDI Editor or Event List.";

constexpr Color32 kScorePaper = Color32::from_rgb(246, 243, 236);
constexpr Color32 kScoreInk = Color32::from_rgb(20, 20, 24);
constexpr Color32 kScoreBarNumber = Color32::from_rgb(120, 110, 100);

// Half the width of what a note draws around its x (sharp, head, flags),
// and how far right of a bar line its number may reach.
constexpr float kScoreNoteReach = 24.0f;
constexpr float kScoreBarReach = 48.0f;

constexpr int kScoreHeadPoints = 12;

// Ticks of a quarter note.
constexpr double kScoreQuarter = 960.0;

// Returns the outline as points 30 degrees apart, without repeating the first one at the end. y
// grows downwards, so point 3 lies at the bottom, at c.y + ry.
std::vector<Vec2> score_ellipse(Vec2 c, float rx, float ry) {
  std::vector<Vec2> points;
  points.reserve(kScoreHeadPoints);
  for (int i = 0; i < kScoreHeadPoints; ++i) {
    const float a = float(i) * 2.0f * std::numbers::pi_v<float> / float(kScoreHeadPoints);
    points.push_back({c.x + rx * std::cos(a), c.y + ry * std::sin(a)});
  }
  return points;
}

// base is the height of middle C, midway between the staves. Five lines lie above it and five
// below, at 12 to 60 pixels. Lines fall on every second staff step, so these 12 pixels must equal
// two kStaffStep, or the note heads would miss the lines.
void score_staves(uitk::Painter& p, Rect canvas, float base) {
  const float left = canvas.min.x;
  const Stroke line{1.0f, kScoreInk};
  for (int k = 1; k <= 5; ++k) {
    const float d = 12.0f * float(k);
    p.hline(left + 10, canvas.max.x - 10, base - d, line);
    p.hline(left + 10, canvas.max.x - 10, base + d, line);
  }
  p.text({left + 22, base - 36}, uitk::Align::Center, uitk::Align::Center, "\U0001D11E", uitk::FontId::proportional(36),
         kScoreInk);
  // The curl is centred 24 pixels below middle C, on the F line, and the two dots further down sit
  // 6 pixels above and below that line.
  const Vec2 clef{left + 18, base + 24};
  const auto curl = bass_clef_points(clef.x, clef.y);
  p.line(std::vector<Vec2>(curl.begin(), curl.end()), Stroke{2.2f, kScoreInk});
  p.circle_filled({clef.x - 4, clef.y}, 3.0f, kScoreInk);
  p.circle_filled({left + 32, base + 18}, 1.8f, kScoreInk);
  p.circle_filled({left + 32, base + 30}, 1.8f, kScoreInk);
  p.vline(left + 10, base - 60, base + 60, Stroke{2.0f, kScoreInk});
}

// Walks from bar to bar with t counted from the clip's start. The walk ends after kMaxBars, past
// the clip's end or beyond the right edge, so a long clip costs no more than what lies up to the
// visible part.
void score_bars(uitk::Painter& p, float origin, float base, const model::TempoMap& tempo, const NotationClip& clip,
                float scale, Rect visible) {
  const Stroke line{1.0f, kScoreInk};
  std::int64_t t = 0;
  for (int bar = 0; bar < kMaxBars && t <= clip.ticks; ++bar) {
    // The tempo map works in session ticks, so the clip's start is added before asking it for the
    // bar number or the meter.
    const std::int64_t at = sat_add(clip.start_tick, t);
    const float x = origin + scale * float(t);
    if (x - 8 > visible.max.x) break;
    if (x + kScoreBarReach >= visible.min.x) {
      // The line stands 8 pixels left of the beat's x, which leaves room for the head of a note on
      // that beat.
      p.vline(x - 8, base - 60, base + 60, line);
      p.text({x - 6, base - 72}, uitk::Align::Min, uitk::Align::Max, fmt::format("{}", tempo.tick_to_bbt(at).bar),
             uitk::FontId::proportional(9), kScoreBarNumber);
    }
    // The meter is read anew at each bar, so a change inside the clip alters the spacing from
    // there on. In 4/4 a bar is 3840 ticks.
    const std::int64_t next = sat_add(t, tempo.meter_at(at).bar_ticks());
    // A bar of no length, or a sum stuck at the saturation limit, would otherwise repeat the same
    // line until kMaxBars.
    if (next == t) break;
    t = next;
  }
}

// The note's length in quarters, q, decides its shape: a hollow head from 1.75, no stem from 3.5,
// and flags for short notes. The limits lie between the exact values, so slightly uneven playing
// still gets a sensible symbol. A length of 1920 ticks gives q = 2, a hollow head with a stem.
void score_note(uitk::Painter& p, float origin, float base, const model::Note& note, float scale) {
  const Stroke thin{1.0f, kScoreInk};
  const float x = origin + scale * float(note.start);
  const double q = double(note.length) / kScoreQuarter;
  const StaffPitch sp = staff_pitch(note.pitch);
  // Steps count upwards but y grows downwards, hence the minus.
  const float y = base - kStaffStep * float(sp.step);

  for (int step : ledger_steps(sp.step)) p.hline(x - 7, x + 7, base - kStaffStep * float(step), thin);
  if (q >= 1.75) {
    p.polygon(score_ellipse({x, y}, 5.0f, 3.75f), Color32::transparent(), Stroke{1.6f, kScoreInk});
  } else {
    p.polygon(score_ellipse({x, y}, 5.0f, 3.75f), kScoreInk, Stroke{});
  }
  if (sp.sharp)
    p.text({x - 12, y}, uitk::Align::Center, uitk::Align::Center, "\u266F", uitk::FontId::proportional(12), kScoreInk);
  if (!(q < 3.5)) return;

  // Step 6 is the middle line of the upper staff and -6 that of the lower. Notes below their
  // staff's middle line get an upward stem on the right of the head, the others a downward stem on
  // the left.
  const int threshold = sp.step >= 0 ? 6 : -6;
  const bool up = sp.step < threshold;
  const float sx = up ? x + 4.5f : x - 4.5f;
  const float dir = up ? -1.0f : 1.0f;  // from the head to the stem's end
  const float end = y + dir * 26.0f;
  p.line({{sx, y}, {sx, end}}, Stroke{1.2f, kScoreInk});
  // 240 ticks is q = 0.25 and gets two flags, 480 is 0.5 and gets one, 960 is 1 and gets none.
  const int flags = q <= 0.3 ? 2 : q <= 0.6 ? 1 : 0;
  for (int k = 0; k < flags; ++k) {
    // The second flag starts 6 pixels nearer the head than the first, and both slope back towards
    // it.
    const float from = end - dir * 6.0f * float(k);
    p.line({{sx, from}, {sx + 8, from - dir * 10.0f}}, Stroke{1.6f, kScoreInk});
  }
}

}  // namespace

// Turns a MIDI pitch into staff steps from middle C, spelling black keys as sharps of the note
// below. Pitch 60 has class 0 and octave 5, so 5 * 7 + 0 - 35 = 0; 61 is also step 0, but sharp;
// 59 has class 11 and octave 4, giving 28 + 6 - 35 = -1.
StaffPitch staff_pitch(int pitch) noexcept {
  // clang-format off
  static constexpr std::array<StaffPitch, 12> kClasses{{
      {0, false}, {0, true}, {1, false}, {1, true}, {2, false}, {3, false},
      {3, true}, {4, false}, {4, true}, {5, false}, {5, true}, {6, false},
  }};
  // clang-format on
  const int cls = ((pitch % 12) + 12) % 12;
  const int octave = (pitch - cls) / 12;
  const StaffPitch c = kClasses[std::size_t(cls)];
  return {octave * 7 + c.step - 35, c.sharp};
}

// The staves end at steps 10 and -10, so extra lines begin at 12 and -12 and lie on even steps
// only. Step 14 gives 12 and 14; step 13, in the space above the first extra line, gives just 12.
std::vector<int> ledger_steps(int step) {
  std::vector<int> steps;
  if (step >= 12) {
    for (int s = 12; s <= step; s += 2) steps.push_back(s);
  } else if (step <= -12) {
    // An odd step starts at the even one above it, nearer the staff: -13 gives -12, while -14
    // gives -14 and -12.
    for (int s = step % 2 == 0 ? step : step + 1; s <= -12; s += 2) steps.push_back(s);
  } else if (step == 0 || step == 1) {
    steps.push_back(0);
  }
  return steps;
}

// The points follow a spiral: the angle runs from -2.6 to 1.2 radians while the radius grows from
// 7 to 14, slightly narrowed in x.
std::array<Vec2, 21> bass_clef_points(float cx, float cy) noexcept {
  std::array<Vec2, 21> points;
  for (int i = 0; i < 21; ++i) {
    const float theta = 0.19f * float(i) - 2.6f;
    const float r = 0.35f * float(i) + 7.0f;
    points[std::size_t(i)] = {cx + 2 + 0.9f * r * std::cos(theta), cy + 4 + r * std::sin(theta)};
  }
  return points;
}

void paint_canvas(uitk::Painter& painter, Rect canvas, const model::Session& session, const NotationClip& clip,
                  float scale) {
  const Rect r = Rect::from_min_max(canvas.min, {canvas.max.x, canvas.min.y + kCanvasHeight});
  painter.rect_filled(r, 4.0f, kScorePaper);
  const float base = r.min.y + kMiddleC;
  const float origin = r.min.x + kNoteOrigin;
  score_staves(painter, r, base);
  // The painter's clip rectangle is the part now scrolled into view; bars and notes outside it are
  // skipped.
  const Rect visible = painter.clip_rect();
  score_bars(painter, origin, base, session.tempo, clip, scale, visible);
  // Without notes the paper, staves and bar lines are still painted.
  if (clip.notes == nullptr) return;
  for (const model::Note& note : clip.notes->notes) {
    const float x = origin + scale * float(note.start);
    // The reach is added on both sides, so a note whose x is just outside the view still shows the
    // sharp or flag that extends into it.
    if (x + kScoreNoteReach < visible.min.x || x - kScoreNoteReach > visible.max.x) continue;
    score_note(painter, origin, base, note, scale);
  }
}

void paint_notation(uitk::Ui& ui, float width, const model::Session& session, const NotationClip& clip, float scale) {
  // The space is claimed even when nothing will be painted, so the scroll area knows the full
  // width.
  const auto [rect, response] = ui.allocate_exact_size({width, kCanvasHeight}, uitk::Sense::hover());
  if (!ui.is_visible()) return;
  uitk::Painter p = ui.painter();
  paint_canvas(p, rect, session, clip, scale);
}

void show_body(App& app, uitk::Ui& ui) {
  const model::Session& s = app.engine.session();
  const std::optional<std::uint64_t> target = midi_editor::target_clip(app);
  if (!target) {
    uitk::label(ui, kScoreNoClip);
    return;
  }
  const auto found = s.find_clip_and_track(*target);
  // A target that no longer exists, or whose clip is not MIDI, leaves the window body empty; only
  // having no target shows the prompt.
  if (!found) return;
  const model::Clip& clip = *found->second;
  const auto* midi = std::get_if<model::content::Midi>(&clip.content);
  if (midi == nullptr) return;

  const model::Track* track = s.track_by_id(found->first);
  windows::font_label(ui, fmt::format("{} \u2014 {}", track ? track->name : std::string(), clip.name),
                      uitk::FontId{13, "bold"}, ui.style().visuals.text_color());

  // Clips are placed in samples, notes in ticks. Both ends are converted separately, because with
  // tempo changes the tick length depends on where the clip lies.
  const std::int64_t start_tick = s.tempo.sample_to_tick(clip.start, s.sample_rate);
  const std::int64_t end_tick = s.tempo.sample_to_tick(sat_add(clip.start, clip.length), s.sample_rate);
  // At least one tick is kept, so a clip of no length still has a positive extent. notes points
  // into the session and holds only while this frame is drawn.
  const NotationClip shown{.start_tick = start_tick,
                           .ticks = std::max<std::int64_t>(sat_sub(end_tick, start_tick), 1),
                           .notes = &midi->sequence};
  // The canvas fills the window for a short clip and grows with a long one; the extra 120 pixels
  // leave room beside the notes.
  const float width = std::max(ui.available_width(), 120.0f + kTickScale * float(shown.ticks));
  uitk::scroll_area_horizontal(ui, "score_editor_canvas", {width, kCanvasHeight},
                               [&](uitk::Ui& area) { paint_notation(area, width, s, shown, kTickScale); });
  uitk::label(ui, kScoreHint);
}

void show_window(App& app, uitk::Context& ctx) {
  panels::flagged_window(ctx, app.ui.show_score,
                         uitk::WindowOptions{.title = std::string(kScoreTitle), .default_size = {900, 340}},
                         [&](uitk::Ui& body) { show_body(app, body); });
}

}  // namespace dravelin::ui::score_editor
