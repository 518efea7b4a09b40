// The Edit window's frame: geometry, pointer input over the panel, rulers,
// Views button, column header row, rows, the empty area below them, the
// overlays, follow playback and the scroll bars, in painting order.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "ui/edit_window/frame.hpp"

#include "ui/docking/dock_render.hpp"
#include "ui/edit_window/drag_plan.hpp"
#include "ui/edit_window/layout.hpp"
#include "ui/edit_window/overlays.hpp"
#include "ui/edit_window/timeline.hpp"
#include "ui/edit_window/track_menus.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::edit_window {

namespace {

using uitk::Color32;

// JSON has no NaN or infinity, so such a value is sent as null.
nlohmann::json frame_number_or_null(double v) { return std::isfinite(v) ? nlohmann::json(v) : nlohmann::json(nullptr); }

// Whether the scroll delta of the last frame was not zero: the gesture
// continues while the deltas keep coming.
struct EditScrollGesture {
  bool active = false;
};

// The insertion point's blink key and the time it last changed.
struct EditInsertionBlink {
  std::int64_t position = 0;
  std::vector<std::uint64_t> tracks;
  double since = 0;
  // False until the first write, so that the default entry (position 0, no tracks) is not mistaken
  // for a blink that began at time 0.
  bool set = false;
};

// The session's extent for the scroll bar, kept while the session's content
// stays the same (view changes keep the generation).
struct EditExtentCache {
  std::uint64_t generation = 0;
  std::int64_t extent = 0;
};

// The result points into rows and is valid only until that vector changes. It is null when the
// track has no row.
const TrackRow* frame_row_of(const std::vector<TrackRow>& rows, std::uint64_t track) {
  for (const TrackRow& r : rows)
    if (r.track == track) return &r;
  return nullptr;
}

void frame_pointer_input(App& app, uitk::Ui& ui, const Box& P, const Box& C) {
  uitk::Context& ctx = ui.ctx();
  EditLayout& layout = app.edit_layout;
  const uitk::Vec2 delta = ctx.scroll_delta();
  const float zoom = ctx.zoom_delta();
  EditScrollGesture& gesture = ctx.data().get_temp_mut_or_default<EditScrollGesture>(ui.make_id("scroll_gesture"));
  // The flag of the last frame has to be read before the next line overwrites it with this frame's
  // state.
  const bool continues = gesture.active;
  gesture.active = delta.x != 0 || delta.y != 0;
  // Called before the early returns below, so the axis state follows each frame's deltas even
  // while the pointer is outside the panel.
  const bool horizontal = axis_lock(layout, delta.x, delta.y, continues);

  const std::optional<uitk::Vec2> pointer = ctx.pointer().latest_pos;
  if (!pointer || !(C.right > C.left && C.bottom > C.top)) return;
  const uitk::Response over =
      ui.interact(box_rect(P).intersect(ui.clip_rect()), ui.make_id("panel_hover"), uitk::Sense::hover());
  if (!over.contains_pointer) return;
  if (zoom != 1) {
    // The zoom is centred on the pointer, measured from the canvas edge and held within the
    // canvas. With a canvas from 300 to 1100, a pointer at 700 gives 400, and one over the track
    // headers at 50 gives 0.
    const double x = double(std::min(std::max(pointer->x, C.left), C.right)) - C.left;
    (void)app.engine.execute("view.zoom_by",
                             nlohmann::json{{"factor", frame_number_or_null(zoom)}, {"x", frame_number_or_null(x)}});
  }
  // Only one axis scrolls in a frame. Horizontal scrolling goes through scroll_by_px, while the
  // vertical position is plain layout state.
  if (horizontal) {
    if (delta.x != 0) scroll_by_px(app, -double(delta.x));
  } else if (delta.y != 0) {
    // The delta is negated because scroll_y grows as the content moves up: a delta of -40 asks for
    // 40 more, within the limits. The rows are laid out later in the frame and already use the new
    // value.
    layout.scroll_y = clamp_scroll_y(layout.scroll_y, -delta.y, layout.content_h, C.height());
  }
}

void frame_views_button(App& app, uitk::Ui& ui, const Box& P, bool light) {
  const uitk::Rect r = uitk::Rect::from_min_size({P.left + 6, P.top + 5}, {50, 18});
  uitk::Ui child = ui.child(r, uitk::Layout::left_to_right());
  child.set_clip_rect(r.intersect(ui.clip_rect()));
  const uitk::Response button = widgets::dropdown_button(
      child, "Views", themed(light, Color32::from_rgb(24, 25, 28), Color32::from_rgb(214, 214, 214)),
      "Columns beside the track headers: inserts, sends, I/O\u2026", {50, 18});
  child.widget_info(button, {uitk::WidgetType::ComboBox, child.is_enabled(), "Views", {}, {}, {}});
  const uitk::Id menu = ui.make_id("views_menu");
  // The click only flips the open state. The popup call below runs in each frame and is what shows
  // the menu while it is open.
  if (button.clicked()) uitk::toggle_popup(ui.ctx(), menu);
  uitk::popup_below_widget(child, menu, button, [&app](uitk::Ui& body) { view_columns_menu(app, body); });
}

// Draws the 19 pixel strip directly above the canvas. The columns start right of the track
// headers, and their widths are added up first because the background and the long lines need the
// right edge before the first label is drawn.
void frame_column_header(uitk::Ui& ui, const FrameGeometry& g, bool light) {
  const Box& P = g.panel;
  const Box& C = g.canvas;
  float sum = 0;
  for (const ViewColumn& c : g.columns) sum += c.width;
  const float x0 = P.left + kHeaderWidth;
  const float x1 = x0 + sum;
  const float y0 = C.top - 19;
  uitk::Painter& p = ui.painter();
  p.rect_filled(uitk::Rect::from_min_max({x0, y0}, {x1, C.top}), 0,
                themed(light, Color32::from_rgb(216, 218, 222), Color32::from_rgb(44, 44, 45)));
  const uitk::Stroke line{1, themed(light, Color32::from_rgb(100, 103, 109), Color32::from_rgb(14, 14, 14))};
  // The half pixel puts the middle of a one-pixel line in the middle of a pixel row, so that it
  // fills that row and does not straddle two. The lines start at the panel's left edge, the
  // background only at the first column.
  p.line_segment({P.left, y0 + 0.5f}, {x1, y0 + 0.5f}, line);
  p.line_segment({P.left, C.top - 0.5f}, {x1, C.top - 0.5f}, line);
  p.line_segment({x1 - 0.5f, y0}, {x1 - 0.5f, C.top}, line);
  float x = x0;
  const Color32 text = themed(light, Color32::from_rgb(56, 58, 64), Color32::from_rgb(200, 200, 200));
  for (const ViewColumn& c : g.columns) {
    p.line_segment({x + 0.5f, y0}, {x + 0.5f, C.top}, line);
    p.text({x + c.width / 2, C.top - 9.5f}, uitk::Align::Center, uitk::Align::Center, c.header_label, {10, "bold"},
           text);
    x += c.width;
  }
}

// Rows that were not laid out in the last frame (tracks just made by New Tracks or an import) are scrolled
// into view, the first of them kept visible when they are taller than the canvas. The first frame and a new
// session, where none of the last frame's tracks remain, keep their scroll (new rows of an empty session
// start at the top). The scroll to use, or nothing when it stays.
std::optional<float> reveal_new_rows(const std::vector<TrackRow>& before, const RowLayout& now, float scroll_y,
                                     const Box& C) {
  // Without rows from an earlier frame there is nothing to compare with, so the first frame never
  // scrolls.
  if (now.rows.empty() || before.empty()) return std::nullopt;
  auto was_laid_out = [&](std::uint64_t track) {
    return std::any_of(before.begin(), before.end(), [&](const TrackRow& r) { return r.track == track; });
  };
  std::optional<float> first_top, last_bottom;
  bool kept = false;
  for (const TrackRow& r : now.rows) {
    if (was_laid_out(r.track)) {
      kept = true;
      continue;
    }
    // Rows come from top to bottom, so the first new row gives the top and the last one overwrites
    // the bottom. Older rows lying between new ones count as part of the span.
    if (!first_top) first_top = r.top;
    last_bottom = r.bottom;
  }
  // Needs both a new row and one that was there before. If no old track is left, another session
  // was opened and its scroll is kept.
  if (!first_top || !kept) return std::nullopt;
  float dy = 0;
  // With a canvas from 100 to 500, new rows at 560 to 640 give dy = 140 and end at the lower edge.
  if (*last_bottom > C.bottom) dy = *last_bottom - C.bottom;
  // Runs second so that the top wins. New rows at 560 to 1060 would need dy = 560, which puts
  // their top at 0, above the canvas, so dy becomes 460 and the top sits at 100. Rows above the
  // view get a negative dy here.
  if (*first_top - dy < C.top) dy = *first_top - C.top;
  const float to = clamp_scroll_y(scroll_y, dy, now.content_h, C.height());
  // A shift under half a pixel counts as staying and spares the caller a second layout.
  if (std::abs(to - scroll_y) < 0.5f) return std::nullopt;
  return to;
}

void frame_rows(App& app, uitk::Ui& ui, const FrameGeometry& g) {
  const model::Session& session = app.engine.session();
  EditLayout& layout = app.edit_layout;
  const Box& P = g.panel;
  const Box& C = g.canvas;
  RowLayout rows = layout_rows(session, P.left, C.top - layout.scroll_y, C.right);
  // layout.rows still holds the last frame's rows here, so this comparison has to come before the
  // assignment below. A changed scroll moves the row boxes, which is why the layout is done again.
  if (const std::optional<float> to = reveal_new_rows(layout.rows, rows, layout.scroll_y, C)) {
    layout.scroll_y = *to;
    rows = layout_rows(session, P.left, C.top - layout.scroll_y, C.right);
  }
  // The previews and the insertion line read these rows, and the empty area and the vertical
  // scroll bar read content_h, so rows have to be handled before them in the frame.
  layout.rows = rows.rows;
  layout.content_h = rows.content_h;
  // Covers the full panel width but only the canvas height, which keeps half-scrolled rows from
  // painting over the rulers above and the scroll bar below.
  const uitk::Rect clip = uitk::Rect::from_min_max({P.left, C.top}, {P.right, C.bottom}).intersect(ui.clip_rect());
  for (const TrackRow& r : rows.rows) {
    if (r.bottom < C.top || r.top > C.bottom) continue;
    const Box row{r.left, r.top, r.right, r.bottom};
    // Ids by track, so that a drag on a row survives rows above it scrolling
    // out of view.
    uitk::Ui child(ui.ctx(), ui.layer(), ui.id().with("row").with(r.track), box_rect(row), uitk::Layout::top_down());
    child.set_clip_rect(clip);
    // The child is built from the context and layer, not through ui.child, so the enabled and
    // visible states are handed on explicitly.
    child.set_enabled(ui.is_enabled());
    child.set_visible(ui.is_visible());
    show_track_row(app, child, r.track, row, C, g.columns);
  }
}

void frame_empty_area(App& app, uitk::Ui& ui, const FrameGeometry& g) {
  const EditLayout& layout = app.edit_layout;
  const Box& C = g.canvas;
  // The lower edge of the content on screen: with the canvas top at 100, a scroll of 50 and
  // content 300 high it is 350. It is never above the canvas top.
  const float e = std::max(C.top - layout.scroll_y + layout.content_h, C.top);
  // Written as a negated comparison so that NaN returns as well. A gap of 4 pixels or less takes
  // no clicks.
  if (!(C.bottom - e > 4)) return;
  const uitk::Rect r = uitk::Rect::from_min_max({g.panel.left, e}, {C.right, C.bottom});
  const uitk::Response resp = ui.interact(r, ui.make_id("empty"), uitk::Sense::click_only());
  // Tested before the plain click, so that the frame with the double click opens the dialog and
  // does not also clear the selection.
  if (resp.double_clicked) {
    app.dialog = dialog_request::NewTracks{};
  } else if (resp.clicked()) {
    (void)app.run_command("edit.select_none", nlohmann::json::object());
  }
}

void frame_previews(App& app, uitk::Ui& ui, uitk::Painter& p, const Box& C) {
  if (!app.gesture) return;
  const model::Session& session = app.engine.session();
  const model::EditState& edit = session.edit;
  const std::vector<TrackRow>& rows = app.edit_layout.rows;
  const uitk::Stroke outline{2, Color32::from_rgb(255, 255, 255)};
  auto x = [&](std::int64_t pos) { return x_of(pos, C.left, edit.zoom.scroll, edit.zoom.samples_per_px); };
  // Draws nothing for a track without a row. The outline is inset by one pixel at the top and
  // bottom of the row.
  auto box_on = [&](std::uint64_t track, std::int64_t start, std::int64_t end) {
    const TrackRow* row = frame_row_of(rows, track);
    if (!row) return;
    p.rect_stroke(uitk::Rect::from_min_max({x(start), row->top + 1}, {x(end), row->bottom - 1}), 2, outline,
                  uitk::StrokeKind::Inside);
  };
  if (const auto* move = std::get_if<gesture::Move>(&*app.gesture)) {
    // The engine's generation is part of the key, so a change to the session's content during the
    // drag gives a new plan, while scrolling or zooming keeps the stored one.
    const ClipDragKey key{move->clips,        app.engine.generation(), edit.edit_mode,
                          move->source_track, move->target_track,      move->anchor};
    const std::shared_ptr<const ClipDragPlan> plan = clip_drag_plan(ui.ctx(), session, key);
    for (const MovingClip& m : move_preview(*plan, move->offset)) {
      // The end is held at the largest position when start plus length would overflow.
      box_on(m.track, m.start,
             m.start > std::numeric_limits<std::int64_t>::max() - m.length ? std::numeric_limits<std::int64_t>::max()
                                                                           : m.start + m.length);
    }
  } else if (const auto* nm = std::get_if<gesture::NewMidiClip>(&*app.gesture)) {
    if (auto range = new_clip_range(session, nm->track, nm->start, nm->end))
      box_on(nm->track, range->first, range->second);
  } else {
    // Both trim gestures are reduced to a clip id and a position, since they are drawn alike.
    // Other gestures leave this empty and show no preview here.
    std::optional<std::pair<std::uint64_t, std::int64_t>> trim;
    if (const auto* ts = std::get_if<gesture::TrimStart>(&*app.gesture)) trim = std::pair{ts->clip, ts->position};
    if (const auto* te = std::get_if<gesture::TrimEnd>(&*app.gesture)) trim = std::pair{te->clip, te->position};
    if (!trim) return;
    for (const auto& t : session.tracks) {
      // An index past the end means the track has no active playlist to search.
      if (t->active_playlist >= t->playlists.size()) continue;
      const auto& clips = t->playlists[t->active_playlist].clips;
      // The gesture names only the clip, so its track is found by searching the active playlists.
      // The search ends at the first match, even if that track has no row.
      if (std::ranges::none_of(clips, [&](const model::Clip& c) { return c.id == trim->first; })) continue;
      if (const TrackRow* row = frame_row_of(rows, t->id)) {
        const float xe = x(trim->second);
        p.line_segment({xe, row->top}, {xe, row->bottom}, outline);
      }
      break;
    }
  }
}

void frame_overlays(App& app, uitk::Ui& ui, const FrameGeometry& g, bool light) {
  const model::Session& session = app.engine.session();
  const model::EditState& edit = session.edit;
  const Box& P = g.panel;
  const Box& C = g.canvas;
  // Starts at the top of the panel so that playhead and selection marks reach into the rulers. The
  // left edge keeps overlays off the track headers and columns, the lower one off the horizontal
  // scroll bar.
  uitk::Painter p = ui.painter().with_clip_rect(
      uitk::Rect::from_min_max({C.left, P.top}, {C.right, P.bottom - kHScrollHeight}).intersect(ui.clip_rect()));
  auto x = [&](std::int64_t pos) { return x_of(pos, C.left, edit.zoom.scroll, edit.zoom.samples_per_px); };

  if (edit.flag("view.marker.ruler_lines")) {
    for (const model::MemoryLocation& m : session.markers) {
      const float mx = x(m.start);
      if (C.left < mx && mx < C.right) p.line_segment({mx, C.top}, {mx, C.bottom}, {1, marker_line_color(m.color)});
    }
  }
  // Only a real range gets the two triangles. An empty selection is an insertion point and is
  // drawn as a blinking line further down.
  if (edit.selection.end > edit.selection.start) {
    const Color32 mark = themed(light, Color32::from_rgb(62, 116, 180), Color32::from_rgb(64, 132, 196));
    for (const std::int64_t pos : {edit.selection.start, edit.selection.end}) {
      const float mx = x(pos);
      p.polygon({{mx - 5, P.top + 2}, {mx + 5, P.top + 2}, {mx, P.top + 9}}, mark, {});
    }
  }
  // Playback only notes the scroll target here. The command runs after the previews, so that the
  // whole overlay is drawn with one scroll position and edit is not read again after the session
  // has been replaced.
  std::optional<std::int64_t> follow_to;
  if (app.engine.playing) {
    const std::int64_t pos = app.playhead();
    const float px = x(pos);
    p.line_segment({px, P.top}, {px, C.bottom},
                   {1.5f, themed(light, Color32::from_rgb(210, 48, 42), Color32::from_rgb(232, 60, 50))});
    follow_to = follow_playback(app.edit_layout, C, px, edit.zoom.scroll, pos, edit.scrolling);
  } else if (edit.selection.end <= edit.selection.start) {
    uitk::Context& ctx = ui.ctx();
    EditInsertionBlink& blink = ctx.data().get_temp_mut_or_default<EditInsertionBlink>(ui.make_id("insertion_blink"));
    const double now = ctx.time();
    // Moving the insertion point or changing the selected tracks restarts the cycle at the current
    // time. Otherwise the old start time stays and the blink goes on.
    if (blink.position != edit.selection.start || blink.tracks != edit.selected_tracks || !blink.set) {
      blink = {edit.selection.start, edit.selected_tracks, now, true};
    }
    const Blink b = insertion_blink(blink.since, now);
    const float ix = x(edit.selection.start);
    const uitk::Stroke line{1, themed(light, Color32::from_rgb(35, 36, 40), Color32::from_rgb(230, 230, 230))};
    bool shown = false;
    for (const TrackRow& r : app.edit_layout.rows) {
      if (std::ranges::find(edit.selected_tracks, r.track) == edit.selected_tracks.end()) continue;
      // Collected whether or not the line is visible at the moment, because the hidden half of the
      // blink also needs a repaint to bring the line back.
      shown |= r.bottom >= C.top && r.top <= C.bottom;
      if (b.visible) p.line_segment({ix, std::max(r.top, C.top)}, {ix, r.bottom}, line);
    }
    // Without a selected row in view nothing blinks, and nothing asks for
    // the next toggle.
    if (shown && ix >= C.left && ix <= C.right) ctx.request_repaint_after(b.next_toggle);
  }
  frame_previews(app, ui, p, C);
  if (follow_to) (void)app.engine.execute("view.scroll", nlohmann::json{{"to", *follow_to}});
}

void frame_scroll_bars(App& app, uitk::Ui& ui, const FrameGeometry& g, bool light) {
  const model::Session& session = app.engine.session();
  const Box& P = g.panel;
  const Box& C = g.canvas;
  uitk::Painter& p = ui.painter();
  const Color32 track = themed(light, Color32::from_rgb(204, 206, 210), Color32::from_rgb(37, 37, 38));
  const Color32 thumb = themed(light, Color32::from_rgb(200, 203, 208), Color32::from_rgb(78, 78, 80));

  const uitk::Rect hbar = uitk::Rect::from_min_max({C.left, C.bottom}, {C.right, P.bottom});
  p.rect_filled(hbar, 0, track);
  EditExtentCache& cache = ui.ctx().data().get_temp_mut_or_default<EditExtentCache>(ui.make_id("extent"));
  // The extent is worked out again only when the generation differs, not in each frame.
  if (cache.generation != app.engine.generation()) cache = {app.engine.generation(), session_extent(session, 30)};
  const HScrollBar bar = hscroll_bar(session.edit, cache.extent, C, P.bottom);
  p.rect_filled(box_rect(bar.thumb), 3, thumb);
  // The whole bar takes the drag, not just the thumb.
  const uitk::Response h = ui.interact(hbar, ui.make_id("hscroll"), uitk::Sense::drag_only());
  if (h.dragged && h.drag_delta().x != 0) {
    scroll_by_px(app, hscroll_drag_px(bar, C, session.edit.zoom.samples_per_px, h.drag_delta().x));
  }

  const uitk::Rect vbar = uitk::Rect::from_min_max({C.right, C.top}, {P.right, C.bottom});
  p.rect_filled(vbar, 0, track);
  EditLayout& layout = app.edit_layout;
  // No thumb means no drag area either; only the empty track is drawn.
  if (std::optional<Box> vt = vscroll_thumb(C, P.right, layout.scroll_y, layout.content_h)) {
    p.rect_filled(box_rect(*vt), 3, thumb);
    const uitk::Response v = ui.interact(vbar, ui.make_id("vscroll"), uitk::Sense::drag_only());
    if (v.dragged && v.drag_delta().y != 0) {
      // The rows are already painted at this point, so the new position shows in the next frame.
      layout.scroll_y = vscroll_drag(layout.scroll_y, v.drag_delta().y, layout.content_h, C.height());
    }
  }
}

}  // namespace

// The parameters come from edit_layout, which show passes to zoom_toggle_memory in each frame.
void zoom_toggle(App& app) { (void)app.run_command("view.zoom_toggle", zoom_toggle_params(app.edit_layout)); }

// The three-argument call picks the overload that takes the engine and the layout, so this does
// not call itself.
void scroll_by_px(App& app, double px) { edit_window::scroll_by_px(app.engine, app.edit_layout, px); }

uitk::Ui column_cell(uitk::Ui& parent, std::string_view column, const Box& cell) {
  // The id is made from the parent's id and the column name, so cells of one parent need different
  // names. The same column in two rows stays apart because the row ids contain the track.
  uitk::Ui child(parent.ctx(), parent.layer(), parent.id().with("edit_column").with(column), box_rect(cell),
                 uitk::Layout::top_down());
  child.set_clip_rect(box_rect(cell).intersect(parent.clip_rect()));
  return child;
}

void show_panel(App& app, uitk::Ui& ui) {
  // The least size depends on the session, so it is worked out anew on each call, and show draws
  // into the body that minimum_body passes on.
  const auto [w, h] = canvas_min_size(app.engine.session());
  docking::minimum_body(ui, w, h, [&app](uitk::Ui& body) { show(app, body); });
}

// Runs the steps in painting order, which is also the order of the data. The geometry comes from
// the session at the start of the frame and stays fixed, while rows, overlays and scroll bars ask
// the engine again and so see a zoom or scroll made by the pointer step.
void show(App& app, uitk::Ui& ui) {
  // The session as the frame began: commands run during the frame replace
  // the engine's, and what was read from this one stays valid.
  const engine::SessionPtr keep = app.engine.session_ptr();
  const model::Session& session = *keep;
  const bool light = theme::is_light();
  EditLayout& layout = app.edit_layout;
  // 1. Geometry.
  const FrameGeometry g = frame_geometry(session, rect_box(ui.max_rect()));
  // Stores the canvas box in the layout before the input step, so that code working from
  // edit_layout finds this frame's box.
  layout.timeline = g.canvas;
  // 2. Zoom toggle memory.
  zoom_toggle_memory(layout, session.edit.zoom_toggle);
  // 3. Background.
  ui.painter().rect_filled(box_rect(g.panel), 0,
                           themed(light, Color32::from_rgb(184, 186, 190), Color32::from_rgb(30, 30, 30)));
  // 4. Pointer input.
  frame_pointer_input(app, ui, g.panel, g.canvas);
  // 5. Rulers.
  show_rulers(app, ui, g.ruler_band, g.canvas, g.rulers);
  // 6. Views button.
  frame_views_button(app, ui, g.panel, light);
  // 7. Column header row.
  if (!g.columns.empty()) frame_column_header(ui, g, light);
  // 8. Rows.
  frame_rows(app, ui, g);
  // 9. The empty area below them.
  frame_empty_area(app, ui, g);
  // 10. Overlays and follow playback.
  frame_overlays(app, ui, g, light);
  // 11. Cursor shapes of the fade gestures.
  if (app.gesture) {
    if (std::holds_alternative<gesture::FadeLength>(*app.gesture))
      ui.ctx().set_cursor_icon(uitk::CursorIcon::ResizeNwSe);
    if (std::holds_alternative<gesture::FadeCurve>(*app.gesture))
      ui.ctx().set_cursor_icon(uitk::CursorIcon::ResizeVertical);
  }
  // 12. Scroll bars.
  frame_scroll_bars(app, ui, g, light);
}

}  // namespace dravelin::ui::edit_window
