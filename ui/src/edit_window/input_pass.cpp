// The per-frame pass over the gesture in progress: updates while a button is
// held, the commit on release.

#include "ui/edit_window/input_pass.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "common/log.hpp"
#include "ui/edit_window/drag_plan.hpp"
#include "ui/edit_window/gesture.hpp"
#include "ui/edit_window/lane_pointer.hpp"
#include "ui/edit_window/selection.hpp"
#include "ui/edit_window/spot.hpp"
#include "ui/lib/app.hpp"
#include "uitk/context.hpp"

namespace dravelin::ui::edit_window {

namespace {

using nlohmann::json;

json pass_number_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// What every update and release reads: the pointer and the canvas mapping.
struct PassFrame {
  const model::Session& session;
  Box canvas;
  std::optional<uitk::Vec2> q;
  bool cmd = false;
  float dt = 0;

  std::int64_t t(float x) const {
    return position_at(x, canvas.left, session.edit.zoom.scroll, session.edit.zoom.samples_per_px);
  }
};

// The row nearest to `y` (the first of equals); nothing without rows.
const TrackRow* pass_row_under(const std::vector<TrackRow>& rows, float y) {
  const TrackRow* best = nullptr;
  float best_d = 0;
  for (const TrackRow& r : rows) {
    const float d = std::max({r.top - y, y - r.bottom, 0.0f});
    if (best == nullptr || d < best_d) {
      best = &r;
      best_d = d;
    }
  }
  return best;
}

const TrackRow* pass_row_of(const std::vector<TrackRow>& rows, std::uint64_t track) {
  for (const TrackRow& r : rows)
    if (r.track == track) return &r;
  return nullptr;
}

// The selection and move drags scroll while the pointer is outside the
// canvas, and keep the frames coming while it stays there.
void pass_autoscroll(App& app, uitk::Context& ctx, const PassFrame& f) {
  const Box& c = f.canvas;
  const float dx = f.q->x - std::clamp(f.q->x, c.left, c.right);
  const float dy = f.q->y - std::clamp(f.q->y, c.top, c.bottom);
  if (dx == 0 && dy == 0) return;
  const auto [scroll_px, scroll_pt] = autoscroll_step(f.q->x, f.q->y, c, f.dt);
  if (dx != 0) (void)app.engine.execute("view.scroll", json{{"by_px", pass_number_or_null(scroll_px)}});
  EditLayout& layout = app.edit_layout;
  layout.scroll_y =
      std::min(std::max(layout.content_h - (c.bottom - c.top) + 40, 0.0f), std::max(0.0f, layout.scroll_y + scroll_pt));
  ctx.request_repaint();
}

void pass_update_select(App& app, const PassFrame& f, gesture::Select& g, std::int64_t tq, const TrackRow* under) {
  const std::vector<TrackRow>& rows = app.edit_layout.rows;
  if (under != nullptr) {
    if (const TrackRow* anchor = pass_row_of(rows, g.anchor_track)) {
      const auto a = std::size_t(anchor - rows.data());
      const auto b = std::size_t(under - rows.data());
      g.tracks.clear();
      for (std::size_t i = std::min(a, b); i <= std::max(a, b); ++i) g.tracks.push_back(rows[i].track);
    }
  }
  if (auto params = range_select_params(f.session, g.tracks, g.anchor, tq))
    (void)app.run_command("edit.select", *params);
}

void pass_update_move(App& app, uitk::Context& ctx, const PassFrame& f, gesture::Move& g, std::int64_t tq,
                      const TrackRow* under) {
  if (under != nullptr) g.target_track = under->track;
  const ClipDragKey key{g.clips,        app.engine.generation(), f.session.edit.edit_mode,
                        g.source_track, g.target_track,          g.anchor};
  const auto plan = clip_drag_plan(ctx, f.session, key);
  g.offset = snap_move_offset(*plan, f.session, g.source_track, sat_sub(tq, g.anchor), f.cmd);
}

void pass_update_pencil(App& app, const PassFrame& f, gesture::PencilDraw& g, std::int64_t tq) {
  const model::Track* track = f.session.track_by_id(g.track);
  if (track == nullptr) return;
  const std::optional<model::AutoParam> param = model::AutoParam::parse(track->view);
  const TrackRow* row = pass_row_of(app.edit_layout.rows, g.track);
  if (!param || row == nullptr) return;
  const double spp = f.session.edit.zoom.samples_per_px;
  if (!g.points.empty() && std::fabs(double(tq) - double(g.points.back().first)) <= 3 * spp) return;
  const float value = pencil_value(pencil_range(track->mixer, *param), row->top, track->height.pixels(), f.q->y);
  g.points.emplace_back(tq, value);
}

// Every point of a stroke under one merge key: the stroke is one undo step.
void pass_release_pencil(App& app, const PassFrame& f, const gesture::PencilDraw& g) {
  const model::Track* track = f.session.track_by_id(g.track);
  if (track == nullptr) return;
  const std::optional<model::AutoParam> param = model::AutoParam::parse(track->view);
  if (!param) return;
  const std::string text = param->text_id();
  const std::string key = fmt::format(kPencilMergeKey, g.track, ++app.pencil_strokes);
  bool reported = false;
  for (const auto& [at, value] : g.points) {
    const auto done = app.engine.execute_coalesced(
        "automation.set_point",
        json{{"track", g.track}, {"param", text}, {"at", at}, {"value", pass_number_or_null(value)}}, key);
    if (!done && !reported) {
      reported = true;
      std::string message = done.error().display();
      log::log(log::Level::Warn, kUiLogTarget, "{}: {}", "automation.set_point", message);
      app.set_status(std::move(message));
    }
  }
}

void pass_release(App& app, const PassFrame& f, Gesture g) {
  const model::Session& session = f.session;
  const std::optional<std::int64_t> tq = f.q ? std::optional(f.t(f.q->x)) : std::nullopt;
  if (auto* m = std::get_if<gesture::Move>(&g)) {
    std::vector<std::uint64_t> clips = m->clips;
    if (clips.size() > 1) clips = finished_drag_order(session, std::move(clips), m->source_track);
    const spot_action::Move move{m->target_track != m->source_track ? std::optional(m->target_track) : std::nullopt};
    if (auto request = SpotDialog::for_selection(session, std::move(clips), move, m->offset))
      place_request(app, std::move(*request));
  } else if (auto* ts = std::get_if<gesture::TrimStart>(&g)) {
    if (auto request = SpotDialog::for_clip_edge(session, ts->clip, true, ts->position))
      place_request(app, std::move(*request));
  } else if (auto* te = std::get_if<gesture::TrimEnd>(&g)) {
    if (auto request = SpotDialog::for_clip_edge(session, te->clip, false, te->position))
      place_request(app, std::move(*request));
  } else if (auto* fl = std::get_if<gesture::FadeLength>(&g)) {
    if (auto params = fade_length_release(session, *fl, tq)) (void)app.run_command("edit.fades_create", *params);
  } else if (auto* fc = std::get_if<gesture::FadeCurve>(&g)) {
    const std::optional<float> y = f.q ? std::optional(f.q->y) : std::nullopt;
    if (auto params = fade_curve_release(session, *fc, y)) (void)app.run_command("edit.fades_create", *params);
  } else if (auto* pd = std::get_if<gesture::PencilDraw>(&g)) {
    pass_release_pencil(app, f, *pd);
  } else if (auto* nm = std::get_if<gesture::NewMidiClip>(&g)) {
    new_midi_clip_at(app, nm->track, nm->start, nm->end);
  } else if (auto* z = std::get_if<gesture::ZoomRect>(&g)) {
    const std::optional<float> x = f.q ? std::optional(f.q->x) : std::nullopt;
    if (auto zoom =
            zoom_rect_release(z->press_x, x, f.canvas, session.edit.zoom.samples_per_px, session.edit.zoom.scroll)) {
      (void)app.run_command("view.zoom_set", json{{"samples_per_px", pass_number_or_null(zoom->first)}});
      (void)app.run_command("view.scroll", json{{"to", zoom->second}});
    }
  }
  // Select sent its range while dragging; Scrub and ClipGain leave nothing.
}

// The gesture follows the pointer: the live commands and, while the button
// is held, the automatic scrolling. False when the gesture was dropped.
bool pass_follow(App& app, uitk::Context& ctx, const PassFrame& f, bool held) {
  const std::int64_t tq = f.t(f.q->x);
  const float yc = std::clamp(f.q->y, f.canvas.top, f.canvas.bottom);
  const TrackRow* under = pass_row_under(app.edit_layout.rows, yc);
  const model::Session& session = f.session;

  Gesture& g = *app.gesture;
  if (auto* s = std::get_if<gesture::Select>(&g)) {
    pass_update_select(app, f, *s, tq, under);
    if (held) pass_autoscroll(app, ctx, f);
  } else if (auto* m = std::get_if<gesture::Move>(&g)) {
    pass_update_move(app, ctx, f, *m, tq, under);
    if (held) pass_autoscroll(app, ctx, f);
  } else if (auto* ts = std::get_if<gesture::TrimStart>(&g)) {
    ts->position = trim_edge_position(session, tq, f.cmd);
  } else if (auto* te = std::get_if<gesture::TrimEnd>(&g)) {
    te->position = trim_edge_position(session, tq, f.cmd);
  } else if (auto* fl = std::get_if<gesture::FadeLength>(&g)) {
    const model::Clip* c = session.find_clip(fl->clip);
    if (c == nullptr || c->length <= 0 || sat_add(c->start, c->length) <= c->start) {
      app.gesture.reset();
      return false;
    }
    const std::int64_t end = sat_add(c->start, c->length);
    fl->boundary = fl->side == kFadeInSide ? std::clamp(tq, c->start + 1, end) : std::clamp(tq, c->start, end - 1);
  } else if (auto* fc = std::get_if<gesture::FadeCurve>(&g)) {
    const model::Clip* c = session.find_clip(fc->clip);
    const model::Fade* fade = c ? (fc->side == kFadeInSide ? &c->fade_in : &c->fade_out) : nullptr;
    if (c == nullptr || c->length <= 0 || fade->len <= 0) {
      app.gesture.reset();
      return false;
    }
    fc->curvature = dragged_curvature(*fade, *fc, f.q->y);
  } else if (auto* sc = std::get_if<gesture::Scrub>(&g)) {
    // Held still, the playhead is put back every frame; at the release
    // only a move counts.
    if (held || sc->position != tq) (void)app.engine.execute("transport.locate", json{{"at", tq}});
    sc->position = tq;
  } else if (auto* pd = std::get_if<gesture::PencilDraw>(&g)) {
    pass_update_pencil(app, f, *pd, tq);
  } else if (auto* nm = std::get_if<gesture::NewMidiClip>(&g)) {
    nm->end = tq;
  }
  // ClipGain follows its lane; ZoomRect waits for the release.
  return true;
}

}  // namespace

void continue_gesture(App& app, uitk::Context& ctx) {
  if (!app.gesture || std::holds_alternative<gesture::MixFader>(*app.gesture)) return;
  const auto& pointer = ctx.pointer();
  const bool held = std::any_of(std::begin(pointer.down), std::end(pointer.down), [](bool b) { return b; });
  // The session as the pass began: what is read from it stays valid while
  // commands replace the engine's.
  const engine::SessionPtr keep = app.engine.session_ptr();
  const PassFrame f{*keep, app.edit_layout.timeline, pointer.latest_pos, ctx.modifiers().command, ctx.unstable_dt()};

  if (!held) {
    // A button released in this frame: the pointer may have moved on since
    // the last frame (slow frames bring the moves and the release
    // together), so the gesture takes the release position first. Where a
    // drag ends is how far the pointer went, however few frames it took.
    if (pointer.any_released && f.q && !pass_follow(app, ctx, f, false)) return;
    Gesture g = std::move(*app.gesture);
    app.gesture.reset();
    pass_release(app, f, std::move(g));
    return;
  }
  if (!f.q) return;
  (void)pass_follow(app, ctx, f, true);
}

}  // namespace dravelin::ui::edit_window
