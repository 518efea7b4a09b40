// Pointer editing on a track lane: what lies under the pointer, the cursor,
// the context menu, source drops, the drag starts of every tool, the clip
// gain fader's drag, the Selector's press and the clicks and double-clicks.

#include "ui/edit_window/lane_pointer.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <span>
#include <variant>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "ui/edit_window/clip_gain.hpp"
#include "ui/edit_window/clip_geometry.hpp"
#include "ui/edit_window/clip_menu.hpp"
#include "ui/edit_window/frame.hpp"
#include "ui/edit_window/gesture.hpp"
#include "ui/edit_window/hit_test.hpp"
#include "ui/edit_window/input_pass.hpp"
#include "ui/edit_window/snapping.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::edit_window {

namespace {

using nlohmann::json;
using model::Tool;

// The clip a lane's context menu was opened on.
struct LaneMenuClip {
  // Empty when the menu was opened on a bare stretch of lane.
  std::optional<std::uint64_t> clip;
};

// The source row being dragged from the clip list.
struct DraggedSource {
  // Id of the source row, held in the context's temporary store while the drag lasts.
  std::uint64_t source = 0;
};

// One fixed id for the whole window, so the setter, the getter and every lane reach the same
// stored drag.
uitk::Id dragged_source_id() { return uitk::Id::root("edit_window").with("dragged_source"); }

// JSON has no infinity or NaN, so a gain or value that isn't finite goes out as null.
json lane_number_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

// Decides whether the Pencil makes MIDI clips here; on other track kinds it draws instead.
bool lane_draws_midi(const model::Track& track) noexcept {
  return track.kind == model::TrackKind::Midi || track.kind == model::TrackKind::Instrument;
}

// Guards a remembered clip id, since the clip may have been deleted or moved off the lane since it
// was stored.
bool lane_holds(std::span<const model::Clip> clips, std::uint64_t id) {
  return std::ranges::any_of(clips, [&](const model::Clip& c) { return c.id == id; });
}

// What lies under one pointer position on the lane, with the tool that acts
// there (the Smart tool by its zone).
struct LaneHit {
  // Points into LaneContext::clips, so it is valid only while the session behind that span is kept
  // alive. Null over an empty stretch.
  const model::Clip* pressed = nullptr;
  std::optional<FadeHit> fade;  // a fade length handle
  std::optional<int> curve;     // the side of a fade curve handle
  std::optional<int> corner;    // the side of a Smart fade corner
  // Clip whose gain badge is under the pointer, whatever the tool.
  std::optional<std::uint64_t> badge;
  // Never Smart once lane_hit has run, because a Smart zone replaces it with Trim, Selector or
  // Grabber.
  Tool tool = Tool::Selector;

  // Length handle and Smart corner start the same FadeLength drag, so callers test them together.
  bool fade_length_zone() const noexcept { return fade || corner; }
};

// What the helpers need to know about the lane for one frame. It refers to the session
// lane_pointer holds, so it doesn't show the effect of commands run during the frame; code that
// needs that reads app.engine.session() again.
struct LaneContext {
  const model::Session& session;
  const model::Track& track;
  std::span<const model::Clip> clips;
  LaneView view;
  // True when the track's view doesn't parse as an automation parameter, so clips are shown rather
  // than a curve.
  bool clip_view = true;
  bool clip_names = false;
  bool gain_info = false;
};

// Tests run from the most specific target to the least. A fade length handle comes first, the
// curve handle is tried only without one, and the tool is then settled by the Smart zone. The
// caller must pass `t` as the time at `p.x`, since clips are found by time and handles by
// position.
LaneHit lane_hit(const LaneContext& l, uitk::Vec2 p, std::int64_t t) {
  const Tool tool = l.session.edit.tool;
  LaneHit h;
  h.tool = tool;
  h.pressed = clip_under(l.clips, t);
  if (tool == Tool::Smart && l.clip_view) {
    h.fade = fade_length_hit(l.clips, l.view, p, t, l.clip_names);
    if (h.fade) {
      // The handle found need not belong to the clip under `t`, so `pressed` is pointed at the
      // handle's own clip before the zone and the drag use it.
      h.pressed = nullptr;
      for (const model::Clip& c : l.clips)
        if (c.id == h.fade->clip) h.pressed = &c;
    } else if (h.pressed) {
      h.curve = fade_curve_hit(*h.pressed, l.view, p, l.clip_names);
    }
  }
  if (tool == Tool::Smart) {
    switch (smart_zone(h.pressed, l.view, p)) {
      case SmartZone::Trim: h.tool = Tool::Trim; break;
      case SmartZone::Selector: h.tool = Tool::Selector; break;
      case SmartZone::Grabber: h.tool = Tool::Grabber; break;
    }
    // A length handle already names a clip and a side; a corner beside it could name a different
    // side.
    if (!h.fade) h.corner = smart_fade_corner(h.pressed, l.view, p);
  }
  // Tested for every tool, and lane_start_drag looks at it first, so a badge wins over the fade or
  // zone it covers.
  h.badge = clip_gain_badge_hit(l.track, l.view, p, l.gain_info);
  return h;
}

// The tool gives the base icon and the handles then override it in rising priority, so the later
// assignments must stay last.
uitk::CursorIcon lane_cursor(const LaneHit& h) noexcept {
  uitk::CursorIcon icon = uitk::CursorIcon::Default;
  switch (h.tool) {
    case Tool::Zoom: icon = uitk::CursorIcon::ZoomIn; break;
    case Tool::Trim: icon = uitk::CursorIcon::ResizeHorizontal; break;
    case Tool::Selector: icon = uitk::CursorIcon::Text; break;
    case Tool::Grabber: icon = uitk::CursorIcon::Grab; break;
    case Tool::Scrubber: icon = uitk::CursorIcon::Default; break;
    case Tool::Pencil: icon = uitk::CursorIcon::Crosshair; break;
    case Tool::Smart: break;
  }
  if (h.fade_length_zone()) icon = uitk::CursorIcon::ResizeNwSe;
  if (h.curve) icon = uitk::CursorIcon::ResizeVertical;
  if (h.badge) icon = uitk::CursorIcon::ResizeVertical;
  return icon;
}

// Null when the id isn't on this lane.
const model::Clip* lane_clip_by_id(std::span<const model::Clip> clips, std::uint64_t id) {
  for (const model::Clip& c : clips)
    if (c.id == id) return &c;
  return nullptr;
}

// The gesture a drag started at `p` (time `tq`) begins; `q` and `tp` are
// where the pointer is now.
void lane_start_drag(App& app, uitk::Context& ctx, const LaneContext& l, const LaneHit& h, uitk::Vec2 p, uitk::Vec2 q,
                     std::int64_t tp, std::int64_t tq) {
  // Reads the state from before this frame's commands. The handles are tried in the order badge,
  // curve, fade length, and the tool acts only when none was hit.
  const model::EditState& edit = l.session.edit;
  const std::uint64_t track = l.track.id;
  const uitk::Modifiers mods = ctx.modifiers();
  if (h.badge) {
    const model::Clip* c = lane_clip_by_id(l.clips, *h.badge);
    // The badge's clip is selected only when no track and no clip is selected; an existing
    // selection is left as it is.
    if (edit.selected_tracks.empty() && edit.selected_clips.empty())
      (void)app.engine.execute("edit.select", json{{"clips", json::array({*h.badge})}});
    // The drag starts from the clip's present gain, or from 0 dB if the clip isn't found on the
    // lane.
    app.gesture = clip_gain_start(*h.badge, track, c ? c->gain_db : 0.0f, p, ctx.screen_rect(), mods.command);
    return;
  }
  if (h.curve && h.pressed) {
    const model::Fade& fade = *h.curve == kFadeInSide ? h.pressed->fade_in : h.pressed->fade_out;
    // Height that one full unit of curve midpoint spans: the lane less 2, and less 13 more under a
    // name bar. The floor of 1 keeps the division below from dividing by zero on a very low lane.
    const float lane_h = l.view.lane.height();
    const float usable =
        name_bar_shows(l.view.lane, l.clip_names) ? std::max(lane_h - 2 - 13, 1.0f) : std::max(lane_h - 2, 1.0f);
    const float m = fade_handle_gain(fade);
    gesture::FadeCurve g;
    g.clip = h.pressed->id;
    g.press_y = p.y;
    g.press_midpoint = m;
    // Screen y grows downwards, so moving up raises the midpoint. With a lane height of 80 and a
    // name bar the usable height is 65; a press at y 50 dragged to y 37 adds 13 / 65 = 0.2.
    g.curvature = fade.curvature_for_midpoint(m + (p.y - q.y) / usable);
    g.usable_height = usable;
    g.side = *h.curve;
    app.gesture = g;
    return;
  }
  if (h.pressed && h.fade_length_zone()) {
    const model::Clip& c = *h.pressed;
    const std::int64_t end = sat_add(c.start, c.length);
    // The saturated end can equal the start even for a positive length. Such a clip has no sample
    // to put a boundary on, and the clamp below needs start <= end - 1.
    if (c.length < 1 || c.start >= end) {
      app.gesture.reset();
      return;
    }
    const int side = h.fade ? h.fade->side : *h.corner;
    // Either fade keeps at least one sample. For a clip from 100 to 150, a fade-in dragged to 90
    // gives 101 and one dragged to 200 gives 150, while a fade-out dragged to 200 gives 149.
    const std::int64_t boundary =
        side == kFadeInSide ? (tp > c.start ? std::min(tp, end) : c.start + 1) : std::clamp(tp, c.start, end - 1);
    app.gesture = gesture::FadeLength{c.id, track, boundary, side};
    return;
  }
  // Gestures that must remember where the drag began take `tq` or `p`; only the scrub starts from
  // the pointer's present time `tp`. Tools that need a clip clear the gesture when there is none.
  switch (h.tool) {
    case Tool::Zoom: app.gesture = gesture::ZoomRect{p.x}; break;
    case Tool::Trim:
      if (!h.pressed) {
        app.gesture.reset();
      } else {
        // trim_drag_for picks among several gesture types; the visit unwraps its choice so it can
        // be stored in the wider gesture variant.
        std::visit([&](const auto& g) { app.gesture = g; }, trim_drag_for(*h.pressed, p.x, tq, track, l.view));
      }
      break;
    case Tool::Grabber:
      if (!h.pressed) {
        app.gesture.reset();
      } else {
        // Takes the current selection along with the pressed clip, so it can settle which clips
        // move.
        app.gesture = move_drag_for(h.pressed->id, tq, track, edit.selected_clips);
      }
      break;
    case Tool::Scrubber: app.gesture = gesture::Scrub{tp}; break;
    case Tool::Pencil:
      // In clip view on a MIDI lane the Pencil lays out a new clip, but only from an empty spot.
      // Automation views and other track kinds get a freehand stroke.
      if (l.clip_view && lane_draws_midi(l.track)) {
        if (clip_under(l.clips, tq)) {
          app.gesture.reset();
        } else {
          // Both ends start at the press time.
          app.gesture = gesture::NewMidiClip{track, tq, tq};
        }
      } else {
        app.gesture = gesture::PencilDraw{{}, track};
      }
      break;
    case Tool::Selector:
    case Tool::Smart: {
      gesture::Select g;
      g.tracks = {track};
      g.anchor_track = track;
      // Only the anchor is snapped here. The modifiers are copied so that the gesture keeps those
      // held at its start.
      g.anchor = snap_position(l.session, tq);
      g.shift = mods.shift;
      g.command = mods.command;
      g.alt = mods.alt;
      app.gesture = std::move(g);
      break;
    }
  }
}

// One frame of a clip gain drag on this lane: the knob follows the pointer
// and the gain goes to the engine as one undo step per drag.
void lane_clip_gain_drag(App& app, uitk::Context& ctx, gesture::ClipGain& g, float y) {
  // Takes `g` by reference and updates its state; the result is the gain for this frame.
  const float gain = clip_gain_drag(g, y, ctx.modifiers().command);
  // Nothing is sent when the clip is gone or the gain moved by no more than 0.001 dB, so a still
  // pointer issues no commands. The clip id in the coalescing key keeps drags on different clips
  // in separate undo steps.
  if (const model::Clip* c = app.engine.session().find_clip(g.clip); c && std::fabs(c->gain_db - gain) > 0.001f) {
    (void)app.engine.execute_coalesced("clip.gain",
                                       json{{"clips", json::array({g.clip})}, {"db", lane_number_or_null(gain)}},
                                       fmt::format("clip_gain:{}", g.clip));
  }
  ctx.set_cursor_icon(uitk::CursorIcon::ResizeVertical);
}

// A Trim-tool click in Spot mode: the Spot dialog for the nearer edge.
SpotDialog lane_spot_trim(const model::Session& session, const model::Clip& c, std::int64_t tp) {
  const std::int64_t end = sat_add(c.start, c.length);
  SpotDialog d;
  // True picks the start edge. In a clip from 100 to 200, a click at 140 compares 40 with 60 and
  // takes the start; at 150 the distances tie and the end is taken. The 128-bit differences can't
  // overflow, however far apart the times are.
  d.action = spot_action::Trim{c.id, i128(tp) - i128(c.start) < i128(end) - i128(tp)};
  d.start = c.start;
  // The dialog is given at least one sample of length, even for an empty clip.
  d.length = std::max<std::int64_t>(c.length, 1);
  d.time_scale = static_cast<std::size_t>(session.edit.main_counter);
  return d;
}

// Acts on the tool that lane_hit settled, at the pointer's present time. Fade handles have no
// click action of their own.
void lane_click(App& app, uitk::Context& ctx, const LaneContext& l, const LaneHit& h, uitk::Vec2 q, std::int64_t tp) {
  const model::Session& session = l.session;
  const bool spot = session.edit.edit_mode == model::EditMode::Spot;
  const uitk::Modifiers mods = ctx.modifiers();
  // Shift is passed on to set_insertion_point, as it is for a press with the Selector.
  const auto insertion_point = [&] { set_insertion_point(app, ctx, l.track.id, tp, mods.shift); };
  switch (h.tool) {
    // Alt turns the zoom tool's click into a zoom out.
    case Tool::Zoom: (void)app.run_command(mods.alt ? "view.zoom_out" : "view.zoom_in", json::object()); break;
    case Tool::Trim:
      if (spot && h.pressed) {
        app.dialog = dialog_request::Spot{lane_spot_trim(session, *h.pressed, tp)};
      } else {
        insertion_point();
      }
      break;
    case Tool::Grabber: {
      // A click on an empty stretch leaves the selection alone.
      if (!h.pressed) break;
      json clips = json::array();
      // Shift keeps the clips already selected and adds the pressed one; without it the pressed
      // clip replaces them.
      if (mods.shift)
        for (std::uint64_t id : session.edit.selected_clips) clips.push_back(id);
      clips.push_back(h.pressed->id);
      (void)app.run_command("edit.select", json{{"clips", std::move(clips)}});
      if (spot) {
        // Asks the engine for its session again, because the select command just run may have
        // replaced it. If no dialog can be built, a Spot dialog still open from an earlier click
        // is closed, as it would describe other clips.
        if (auto d = SpotDialog::for_selection(app.engine.session(), {h.pressed->id}, spot_action::Move{}, 0)) {
          app.dialog = dialog_request::Spot{std::move(*d)};
        } else if (app.dialog && std::holds_alternative<dialog_request::Spot>(*app.dialog)) {
          app.dialog.reset();
        }
      }
      break;
    }
    case Tool::Pencil:
      // On an automation view the click sets one point, its value read from the pointer's height
      // within the lane. Otherwise a MIDI lane gets a new clip, provided nothing lies at that
      // time.
      if (const std::optional<model::AutoParam> param = model::AutoParam::parse(l.track.view)) {
        const float value =
            pencil_value(pencil_range(l.track.mixer, *param), l.view.lane.top, l.view.lane.height(), q.y);
        (void)app.run_command(
            "automation.set_point",
            json{
                {"track", l.track.id}, {"param", param->text_id()}, {"at", tp}, {"value", lane_number_or_null(value)}});
      } else if (lane_draws_midi(l.track) && !clip_under(l.clips, tp)) {
        // Start and end are the same time; new_clip_range turns them into the clip's range.
        new_midi_clip_at(app, l.track.id, tp, tp);
      }
      break;
    case Tool::Selector:
      // Without a fade or badge under the pointer the press set the point.
      if (h.fade_length_zone() || h.badge) insertion_point();
      break;
    case Tool::Scrubber:
    case Tool::Smart: insertion_point(); break;
  }
}

// The pixel becomes a time and drop_position settles the final place, with the command key passed
// along. Nothing is placed if no request can be built for the source on this track.
void lane_drop_source(App& app, const LaneContext& l, std::uint64_t source, float x, bool command) {
  const std::int64_t at = drop_position(l.session, l.view.t(x), command);
  if (auto request = SpotDialog::for_place(l.session, source, l.track.id, at)) place_request(app, std::move(*request));
}

}  // namespace

// A second call replaces the source stored before.
void set_dragged_source(uitk::Context& ctx, std::uint64_t source) {
  ctx.data().insert_temp<DraggedSource>(dragged_source_id(), {source});
}

std::optional<std::uint64_t> dragged_source(uitk::Context& ctx) {
  if (const DraggedSource* d = ctx.data().get_temp<DraggedSource>(dragged_source_id())) return d->source;
  return std::nullopt;
}

void clear_dragged_source(uitk::Context& ctx) { ctx.data().remove<DraggedSource>(dragged_source_id()); }

// In Spot mode the user confirms the place in a dialog first; in other modes the request becomes a
// command at once. A request that yields no command does nothing.
void place_request(App& app, SpotDialog request) {
  const model::Session& session = app.engine.session();
  if (session.edit.edit_mode == model::EditMode::Spot) {
    app.dialog = dialog_request::Spot{std::move(request)};
    return;
  }
  if (auto command = request.command(session)) (void)app.run_command(command->first, command->second);
}

// Stops quietly if no range is available or the command fails, so the selection changes only after
// a clip was made.
void new_midi_clip_at(App& app, std::uint64_t track, std::int64_t a, std::int64_t b) {
  const auto range = new_clip_range(app.engine.session(), track, a, b);
  if (!range) return;
  const auto made =
      app.run_command("midi.new_clip", json{{"track", track}, {"start", range->first}, {"end", range->second}});
  if (!made) return;
  const json clip = made->is_object() && made->contains("clip") ? (*made)["clip"] : json(nullptr);
  (void)app.run_command("edit.select", json{{"clips", json::array({clip})}});
}

// Runs once per lane and frame. The menu and source drops come first, then the hit test, cursor,
// press, drag start, running gain drag, click and double-click. The press must come before the
// drag start so that a selection drag goes on from the new insertion point. Hits hold pointers
// into the session kept below, which therefore must outlive all the steps.
void lane_pointer(App& app, uitk::Ui& area, const model::Track& track, const Box& lane, const Box& canvas) {
  uitk::Context& ctx = area.ctx();
  // Commands run below may replace the engine's session; this one stays.
  const engine::SessionPtr keep = app.engine.session_ptr();
  const model::Session& session = *keep;
  const model::EditState& edit = session.edit;
  const model::Playlist* playlist = track.active();
  const LaneContext l{session,
                      track,
                      playlist ? std::span<const model::Clip>(playlist->clips) : std::span<const model::Clip>(),
                      LaneView{lane, canvas.left, edit.zoom.scroll, edit.zoom.samples_per_px},
                      !model::AutoParam::parse(track.view).has_value(),
                      edit.flag("view.clip.name"),
                      edit.flag("view.clip.gain_info")};

  const uitk::Id id = area.id().with("lane").with(track.id);
  // Cut to the visible area, so the part of a lane scrolled out of sight takes no clicks or drops.
  const uitk::Rect hit_rect = box_rect(lane).intersect(area.clip_rect());
  const uitk::Response r = area.interact(hit_rect, id, uitk::Sense::click_and_drag());
  const auto& pointer = ctx.pointer();
  const std::optional<uitk::Vec2> q = pointer.latest_pos;

  // The context menu, on the clip it was opened on while that clip is still
  // on the lane.
  const uitk::Id menu_id = id.with("menu_clip");
  if (r.secondary_clicked()) {
    const model::Clip* c = q ? clip_under(l.clips, l.view.t(q->x)) : nullptr;
    // Stored by id, not by pointer, because the menu stays open over later frames in which the
    // pointer moves and the session may change.
    ctx.data().insert_temp<LaneMenuClip>(menu_id, {c ? std::optional<std::uint64_t>(c->id) : std::nullopt});
  }
  std::optional<std::uint64_t> menu_clip;
  if (const LaneMenuClip* m = ctx.data().get_temp<LaneMenuClip>(menu_id); m && m->clip && lane_holds(l.clips, *m->clip))
    menu_clip = m->clip;
  uitk::context_menu(area, r, [&](uitk::Ui& menu) { clip_menu(app, menu, menu_clip); });

  // A source dragged from the clip list: outlined while over the lane,
  // placed where it is released.
  if (const std::optional<std::uint64_t> source = dragged_source(ctx)) {
    if (r.contains_pointer) {
      const bool light = theme::is_light();
      area.painter().rect_stroke(
          box_rect(lane), 0,
          {2, themed(light, uitk::Color32::from_rgb(62, 116, 180), uitk::Color32::from_rgb(64, 132, 196))},
          uitk::StrokeKind::Inside);
    }
    // Tested against the lane's own rectangle on every lane, so only the lane under the release
    // takes the source. The stored drag is cleared before placing, which keeps a later lane in the
    // same frame from placing it again.
    if (pointer.any_released && q && hit_rect.contains(*q)) {
      clear_dragged_source(ctx);
      lane_drop_source(app, l, *source, q->x, ctx.modifiers().command);
    }
  }
  // All that follows needs a pointer position; the menu above must still be drawn without one.
  if (!q) return;

  // P: where the button went down while a drag starts, else the pointer.
  const uitk::Vec2 p = r.drag_started && pointer.press_origin ? *pointer.press_origin : *q;
  const std::int64_t tp = l.view.t(q->x);
  const std::int64_t tq = l.view.t(p.x);
  // Judged at the press point when a drag starts, since the pointer has by then moved and may have
  // left a small handle.
  const LaneHit hit = lane_hit(l, p, tq);

  // The cursor belongs to where the pointer is now, so it needs its own hit test when the press
  // point differs.
  if (r.hovered) ctx.set_cursor_icon(lane_cursor(p == *q ? hit : lane_hit(l, *q, tp)));

  // The Selector sets the insertion point where the button went down, also
  // when it came up again in the same frame, and before a drag that the
  // same frame started goes on from there.
  if (r.pressed() && pointer.press_origin && hit_rect.contains(*pointer.press_origin)) {
    // May differ from `p`, which is the press point only in a frame that starts a drag.
    const uitk::Vec2 at = *pointer.press_origin;
    const std::int64_t t_at = l.view.t(at.x);
    const LaneHit down = at == p ? hit : lane_hit(l, at, t_at);
    if (down.tool == Tool::Selector && !down.fade_length_zone() && !down.curve && !down.badge)
      set_insertion_point(app, ctx, track.id, t_at, ctx.modifiers().shift);
  }

  if (r.drag_started) lane_start_drag(app, ctx, l, hit, p, *q, tp, tq);
  if (r.dragged && app.gesture) {
    // Every lane passes here with the same app-wide gesture; the track check lets only the lane
    // that owns the fader move it.
    if (auto* g = std::get_if<gesture::ClipGain>(&*app.gesture); g && g->track == track.id) {
      lane_clip_gain_drag(app, ctx, *g, q->y);
      paint_clip_gain_fader(ctx, *g, theme::is_light());
    }
  }
  // A drag that began and ended between two frames is finished here: no
  // later frame with the button held will move it on.
  if (r.drag_started && app.gesture && !std::ranges::any_of(pointer.down, [](bool d) { return d; }))
    continue_gesture(app, ctx);

  // A click on a fade curve handle does nothing.
  if (r.clicked() && !hit.curve) lane_click(app, ctx, l, hit, *q, tp);

  // Leaves just the one clip selected. The Pencil is excluded because its clicks already draw, and
  // only a Grabber double-click on a MIDI clip opens the editor.
  if (r.double_clicked && hit.tool != Tool::Pencil && !hit.curve && hit.pressed) {
    (void)app.run_command("edit.select", json{{"clips", json::array({hit.pressed->id})}});
    if (hit.tool == Tool::Grabber && std::holds_alternative<model::content::Midi>(hit.pressed->content))
      app.ui.show_midi_editor = true;
  }
}

}  // namespace dravelin::ui::edit_window
