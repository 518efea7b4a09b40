/*
 * Works out what a pointer gesture in the edit window amounts to, as free functions that read the
 * session and leave it unchanged. While a fade is dragged, preview_fades gives the fades to paint;
 * on release, the matching release function builds the JSON request from the stored clip, and an
 * empty result means there is nothing to do. The rest turn pointer positions into zoom, trim,
 * automation and scrolling values. Sample sums go through sat_add, and results are clamped so that
 * a fade or a trimmed clip keeps at least one sample.
 */
#include "ui/edit_window/gesture.hpp"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "common/arith.hpp"
#include "ui/edit_window/lane_paint.hpp"

namespace dravelin::ui::edit_window {

namespace {

using nlohmann::json;

// Curvature changes up to this size count as no change when a curve drag is released.
constexpr float kCurvatureEpsilon = 0.000001f;
// The closest zoom in samples per pixel: at 0.25, one sample is four pixels wide.
constexpr float kMinZoomSpp = 0.25f;

json number_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json fade_request(std::uint64_t clip, int side, std::int64_t length, model::FadeShape shape, float curvature) {
  return json{{"clip", clip},
              {"side", fade_side_name(side)},
              {"length", length},
              {"shape", model::fade_shape_name(shape)},
              {"curvature", number_or_null(curvature)}};
}

// A clip whose range is usable: some length, and an end after its start.
bool clip_has_room(const model::Clip& c) noexcept { return c.length > 0 && sat_add(c.start, c.length) > c.start; }

}  // namespace

// Any value other than kFadeInSide counts as the fade-out, here and in the functions below.
std::string_view fade_side_name(int side) noexcept { return side == kFadeInSide ? "in" : "out"; }

// Starts from the stored fades and changes one of them if the gesture belongs to this clip. Dimmed
// clips show their stored fades even during a drag.
std::pair<model::Fade, model::Fade> preview_fades(const model::Clip& clip, const std::optional<Gesture>& gesture,
                                                  bool dimmed) {
  std::pair<model::Fade, model::Fade> out{clip.fade_in, clip.fade_out};
  if (!gesture || dimmed) return out;
  if (const auto* g = std::get_if<gesture::FadeCurve>(&*gesture); g && g->clip == clip.id) {
    (g->side == kFadeInSide ? out.first : out.second).curvature = g->curvature;
  } else if (const auto* l = std::get_if<gesture::FadeLength>(&*gesture);
             l && l->clip == clip.id && clip_has_room(clip)) {
    const std::int64_t end = sat_add(clip.start, clip.length);
    model::Fade& fade = l->side == kFadeInSide ? out.first : out.second;
    // Read before len is overwritten, because the check below needs to know whether the fade
    // existed before the drag.
    const bool had_length = fade.len >= 1;
    if (l->side == kFadeInSide) {
      // The boundary is held between start + 1 and end. For a clip from 1000 to 5000, a boundary
      // of 900 gives a length of 1 and one of 7000 gives 4000. The fade-out mirrors this, so a
      // boundary of 4000 there gives a length of 1000.
      const std::int64_t p = l->boundary > clip.start ? std::min(l->boundary, end) : clip.start + 1;
      fade.len = p - clip.start;
    } else {
      const std::int64_t p = std::clamp(l->boundary, clip.start, end - 1);
      fade.len = end - p;
    }
    // A fade pulled out of nothing starts as a plain S-curve, the same choice fade_length_release
    // makes, so the preview matches the result.
    if (!had_length) {
      fade.shape = model::FadeShape::SCurve;
      fade.curvature = 0;
    }
  }
  return out;
}

// Falls back to the gesture's last boundary when the pointer position is gone. The room check must
// come before the clamps, since std::clamp needs its lower bound not to exceed its upper one.
std::optional<json> fade_length_release(const model::Session& session, const gesture::FadeLength& g,
                                        std::optional<std::int64_t> pointer) {
  const model::Clip* c = session.find_clip(g.clip);
  if (c == nullptr || !clip_has_room(*c)) return std::nullopt;
  const std::int64_t p = pointer.value_or(g.boundary);
  const std::int64_t end = sat_add(c->start, c->length);
  const bool in = g.side == kFadeInSide;
  const std::int64_t length = in ? std::clamp(p, c->start + 1, end) - c->start : end - std::clamp(p, c->start, end - 1);
  const model::Fade& existing = in ? c->fade_in : c->fade_out;
  if (existing.len > 0) return fade_request(c->id, g.side, length, existing.shape, existing.curvature);
  return fade_request(c->id, g.side, length, model::FadeShape::SCurve, 0);
}

// Screen y grows downwards, so dragging up raises the midpoint. Pressed at y = 100 with midpoint
// 0.5 and height 50, a move to 90 asks for 0.5 + 10 / 50 = 0.7. Heights under 1 count as 1, which
// avoids a division by zero.
float dragged_curvature(const model::Fade& fade, const gesture::FadeCurve& g, float y) noexcept {
  return fade.curvature_for_midpoint(g.press_midpoint + (g.press_y - y) / std::max(g.usable_height, 1.0f));
}

std::optional<json> fade_curve_release(const model::Session& session, const gesture::FadeCurve& g,
                                       std::optional<float> pointer_y) {
  const model::Clip* c = session.find_clip(g.clip);
  if (c == nullptr || c->length <= 0) return std::nullopt;
  const model::Fade& fade = g.side == kFadeInSide ? c->fade_in : c->fade_out;
  if (fade.len <= 0) return std::nullopt;
  const float curvature = pointer_y ? dragged_curvature(fade, g, *pointer_y) : g.curvature;
  // A press without a real move sends no request.
  if (std::fabs(fade.curvature - curvature) <= kCurvatureEpsilon) return std::nullopt;
  return fade_request(c->id, g.side, fade.len, fade.shape, curvature);
}

// Gives the new samples per pixel and scroll. With a canvas from 100 to 1100, spp 10 and scroll
// 5000, a drag between 200 and 300 covers samples 1000 to 2000, so the result is 1000 / 1000 = 1
// and scroll 6000. The direction of the drag doesn't matter.
std::optional<std::pair<double, std::int64_t>> zoom_rect_release(float press_x, std::optional<float> pointer_x,
                                                                 const Box& canvas, double spp, std::int64_t scroll) {
  if (!pointer_x) return std::nullopt;
  const float left = std::min(press_x, *pointer_x);
  const float right = std::max(press_x, *pointer_x);
  const std::int64_t a = round_i64((double(left) - canvas.left) * spp);
  const std::int64_t b = round_i64((double(right) - canvas.left) * spp);
  // Refuses a rectangle without width, and one that shrinks to nothing when both ends saturate.
  if (!(sat_add(scroll, b) > sat_add(scroll, a))) return std::nullopt;
  const double zoomed = std::max(double(b - a) / (double(canvas.right) - double(canvas.left)), double(kMinZoomSpp));
  return std::pair{zoomed, sat_add(scroll, a)};
}

std::int64_t trim_edge_position(const model::Session& session, std::int64_t p, bool command) {
  const auto mode = session.edit.edit_mode;
  const bool grid_mode = mode == model::EditMode::Grid || mode == model::EditMode::GridRelative;
  // The command key inverts the mode: it turns snapping off in the two grid modes and on in the
  // others.
  if (grid_mode != command) return session.edit.grid.snap(p, session.sample_rate, session.tempo, session.frame_rate);
  return p;
}

// Gives the new start and length with the opposite edge fixed. For a clip from 1000 to 5000, a
// start edge dragged to 6000 stops at 4999 and an end edge dragged to 500 stops at 1001, each
// leaving one sample. Clips outside the active playlists are not found.
std::optional<std::pair<std::int64_t, std::int64_t>> trim_result(const model::Session& session, std::uint64_t clip,
                                                                 bool start_edge, std::int64_t p) {
  for (const auto& t : session.tracks) {
    const model::Playlist* pl = t->active();
    if (pl == nullptr) continue;
    for (const model::Clip& c : pl->clips) {
      if (c.id != clip) continue;
      const std::int64_t end = sat_add(c.start, c.length);
      if (start_edge) {
        const std::int64_t start = std::min(p, end - 1);
        return std::pair{start, end - start};
      }
      const std::int64_t new_end = std::max(p, sat_add(c.start, 1));
      return std::pair{c.start, new_end - c.start};
    }
  }
  return std::nullopt;
}

// Puts the clips still on the start track first and those that moved away after them, keeping the
// order within both groups: {7, 8, 9} with 8 moved becomes {7, 9, 8}. A clip in no active playlist
// counts as moved.
std::vector<std::uint64_t> finished_drag_order(const model::Session& session, std::vector<std::uint64_t> clips,
                                               std::uint64_t start_track) {
  const auto elsewhere = [&](std::uint64_t id) {
    for (const auto& t : session.tracks) {
      const model::Playlist* pl = t->active();
      if (pl == nullptr) continue;
      if (std::any_of(pl->clips.begin(), pl->clips.end(), [&](const model::Clip& c) { return c.id == id; }))
        return t->id != start_track;
    }
    return true;
  };
  std::stable_partition(clips.begin(), clips.end(), [&](std::uint64_t id) { return !elsewhere(id); });
  return clips;
}

std::pair<float, float> pencil_range(const model::Mixer& mixer, const model::AutoParam& param) {
  using namespace model::auto_param;
  if (param.is<Volume>() || param.is<SendLevel>()) return {-60, 12};
  if (param.is<Pan>() || param.is<SendPan>()) return {-1, 1};
  return plugin_param_range(mixer, param);
}

// Maps a height to a value, with 4 units of margin at both ends. For top 0, height 108 and y 54
// the fraction is 50 / 100, so a range of -60 to 12 gives -24. A height of 8 divides by zero, and
// a non-finite fraction falls to the low end.
float pencil_value(std::pair<float, float> range, float top, float height, float y) noexcept {
  float f = (top + height - 4 - y) / (height - 8);
  f = std::isfinite(f) ? std::clamp(f, 0.0f, 1.0f) : 0.0f;
  return range.first + (range.second - range.first) * f;
}

// Zero while the pointer is inside the canvas, and growing with its distance outside. At 20 units
// past the right edge and dt 0.05 the step is 20 * 0.6 = 12. Capping dt at 0.1 keeps a slow frame
// from causing a large jump.
std::pair<double, float> autoscroll_step(float x, float y, const Box& canvas, float dt) noexcept {
  const float dx = x - std::clamp(x, canvas.left, canvas.right);
  const float dy = y - std::clamp(y, canvas.top, canvas.bottom);
  const float k = std::min(dt, 0.1f) * 12;
  return {double(dx) * k, dy * k};
}

}  // namespace dravelin::ui::edit_window
