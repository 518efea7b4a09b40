// One track row of the Edit window: the view-column cells, the header area
// with the track's header, the main lane (background, grid lines, clips,
// automation lane, time selection) and the playlist lanes with their take
// promotion.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <mutex>
#include <optional>
#include <vector>

#include "ui/edit_window/frame.hpp"

#include "ui/edit_window/clip_paint.hpp"
#include "ui/edit_window/colors.hpp"
#include "ui/edit_window/header.hpp"
#include "ui/edit_window/hit_test.hpp"
#include "ui/edit_window/lane_paint.hpp"
#include "ui/edit_window/lane_pointer.hpp"
#include "ui/edit_window/view_cells.hpp"
#include "ui/edit_window/waveform.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/video_track/lane.hpp"
#include "uitk/context.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::edit_window {

namespace {

using uitk::Color32;

// The sum saturates: a clip whose start plus length would pass the largest 64-bit value ends at
// that value instead of wrapping to a negative end, which would make the overlap and hit tests
// below fail. The comparison subtracts from the limit so that it doesn't overflow for lengths of
// zero or more.
std::int64_t lane_row_clip_end(const model::Clip& c) noexcept {
  return c.start > std::numeric_limits<std::int64_t>::max() - c.length ? std::numeric_limits<std::int64_t>::max()
                                                                       : c.start + c.length;
}

Color32 lane_row_separator(bool light) noexcept {
  return themed(light, Color32::from_rgb(100, 103, 109), Color32::from_rgb(14, 14, 14));
}

// A view that names a parameter wins. Otherwise aux, master and VCA tracks fall back to volume, so
// their lane shows automation even in a view that isn't a parameter; other kinds give nothing and
// get no automation lane.
std::optional<model::AutoParam> lane_row_automation_param(const model::Track& track) {
  if (std::optional<model::AutoParam> p = model::AutoParam::parse(track.view)) return p;
  using K = model::TrackKind;
  if (track.kind == K::Aux || track.kind == K::Master || track.kind == K::Vca)
    return model::AutoParam{model::auto_param::Volume{}};
  return std::nullopt;
}

// Stacks the inactive playlists below the main lane, 46 units each, and turns a click on one into
// a promotion of a range of it. With h = 60 and playlist 1 of three active, playlist 0 takes
// row.top + 60 to 106 and playlist 2 takes 106 to 152.
void lane_row_playlist_lanes(App& app, uitk::Ui& ui, const model::Session& session, const model::Track& track,
                             const Box& row, const Box& C, float h, const ClipPaintContext& cpc, bool light) {
  const model::EditState& edit = session.edit;
  // Counts lanes already placed, apart from i, which must stay the real playlist index because the
  // widget id and the command both use it.
  std::size_t k = 0;
  for (std::size_t i = 0; i < track.playlists.size(); ++i) {
    if (i == track.active_playlist) continue;
    const model::Playlist& pl = track.playlists[i];
    const Box lane{C.left, row.top + h + 46 * float(k), C.right, row.top + h + 46 * float(k + 1)};
    // Advanced here, before the early continue further down, so that a lane without a click still
    // takes up its place.
    ++k;
    uitk::Painter lp = ui.painter().with_clip_rect(box_rect(lane).intersect(ui.clip_rect()));
    lp.rect_filled(box_rect(lane), 0, themed(light, Color32::from_rgb(200, 202, 206), Color32::from_rgb(30, 30, 31)));
    // Drawn with the ui's own painter, since the name sits in the header column and the lane's
    // painter clips everything left of C.left.
    ui.painter().text({row.left + 16, (lane.top + lane.bottom) / 2}, uitk::Align::Min, uitk::Align::Center, pl.name,
                      uitk::FontId::proportional(10.5f),
                      themed(light, Color32::from_rgb(68, 70, 76), Color32::from_rgb(150, 150, 152)));
    for (const model::Clip& c : pl.clips) paint_clip(lp, cpc, session, track, pl, c, C, lane, false);
    // Track id and playlist index together keep the ids of the lanes apart, across rows as well as
    // within one.
    const uitk::Id id = ui.id().with("pl_lane").with(track.id).with(std::uint64_t(i));
    const uitk::Response r = ui.interact(box_rect(lane).intersect(ui.clip_rect()), id, uitk::Sense::click_only());
    if (!r.clicked() || !r.interact_pointer_pos) continue;
    const std::int64_t s = sample_at(r.interact_pointer_pos->x, C.left, edit.zoom.scroll, edit.zoom.samples_per_px);
    std::optional<std::pair<std::int64_t, std::int64_t>> range;
    // A click inside the time selection promotes the whole selection, whatever clip lies under it.
    // With a selection of 1000 to 5000, a click at 3000 gives that range; one at 5000 is already
    // outside, as the end is exclusive, and goes on to the clip search.
    if (edit.selection.start < edit.selection.end && edit.selection.start <= s && s < edit.selection.end) {
      range = std::pair{edit.selection.start, edit.selection.end};
    } else {
      // Without a selection under the click, the first clip in list order that holds the sample
      // gives the range. A click on an empty stretch leaves the range unset and runs no command.
      for (const model::Clip& c : pl.clips) {
        if (c.start <= s && s < lane_row_clip_end(c)) {
          range = std::pair{c.start, lane_row_clip_end(c)};
          break;
        }
      }
    }
    if (range) {
      (void)app.run_command(
          "track.playlist_promote",
          nlohmann::json{{"track", track.id}, {"playlist", i}, {"start", range->first}, {"end", range->second}});
    }
  }
}

// The take being recorded on the track, if any: its span on the timeline as
// the peaks read so far give it, cut to the punch range.
void lane_row_recording_take(App& app, uitk::Painter& lp, const model::Session& session, const model::Track& track,
                             const Box& row, const Box& C, float h, bool light) {
  // There is nothing to draw unless a take is running and a recorder exists; the recorder is
  // dereferenced right after this.
  if (!app.take_running() || !app.recorder) return;
  // The shared pointer is copied out of the loop, so the peaks stay alive while they are painted,
  // whatever becomes of the recorder's list.
  std::shared_ptr<playback::TakePeaks> peaks;
  for (auto& [id, p] : app.recorder->take_peaks())
    if (id == track.id && p) peaks = p;
  if (!peaks) return;
  const model::EditState& edit = session.edit;
  // A rate of zero is replaced by 1 to keep the division below defined.
  const double input_rate = app.recorder->sample_rate() == 0 ? 1.0 : double(app.recorder->sample_rate());
  // Session samples covered by one peak entry, which stands for 128 samples at the input rate.
  // With a session at 48000 and an input at 96000 this is 128 * 48000 / 96000 = 64.
  const double per_pair = 128.0 * double(session.sample_rate) / input_rate;
  // Held until the function returns, because the columns are measured here and read again by the
  // waveform painting at the end; both must see the same entries.
  const std::lock_guard lock(peaks->mutex);
  const std::size_t entries = peaks->columns.empty() ? 0 : peaks->columns.front().size();
  const double len_d = std::round(double(entries) * per_pair);
  // Converting a double beyond the 64-bit range to an integer is undefined, so lengths close to
  // the limit are replaced by the largest value first.
  const std::int64_t len = len_d >= 9.2e18 ? std::numeric_limits<std::int64_t>::max() : std::int64_t(len_d);
  std::int64_t start = app.record_start, end = 0, pairs_from = app.record_start;
  const auto add = [](std::int64_t a, std::int64_t b) {
    return a > std::numeric_limits<std::int64_t>::max() - b ? std::numeric_limits<std::int64_t>::max() : a + b;
  };
  // While looping, just the current pass is shown. With a selection of 1000 to 5000 and 9000
  // samples recorded, the loop is 4000 long, the pass has reached 9000 % 4000 = 1000, so the span
  // is 1000 to 2000 and the first entry is placed at 1000 - 8000 = -7000.
  if (edit.loop_record && edit.selection.start < edit.selection.end) {
    const std::int64_t loop = edit.selection.end - edit.selection.start;
    start = edit.selection.start;
    end = start + len % loop;
    pairs_from = start - (len - len % loop);  // the pairs of the earlier passes lie left of the pass
  } else {
    end = add(start, len);
  }
  // The punch range trims the visible span but leaves pairs_from alone, so the waveform stays
  // aligned with the time at which it was recorded.
  if (app.punch) {
    start = std::max(start, app.punch->first);
    end = std::min(end, app.punch->second);
  }
  // Empty before the first peaks arrive, and while the take has not yet reached the punch range.
  if (end <= start) return;
  const auto x = [&](std::int64_t p) { return x_of(p, C.left, edit.zoom.scroll, edit.zoom.samples_per_px); };
  const uitk::Rect rect = uitk::Rect::from_min_max({x(start), row.top + 1}, {x(end), row.top + h - 1});
  const model::Rgb base = light ? model::Rgb{190, 42, 38} : model::Rgb{214, 52, 46};
  const theme::ClipColors colors = theme::clip_colors(light, base, false);
  lp.rect(rect, 2, colors.body, {1, Color32::from_rgb(10, 10, 10)}, uitk::StrokeKind::Inside);
  if (track.view == "blocks") return;
  // The waveform may start left of the body, from earlier loop passes or before the punch, so it
  // is clipped to the body as well as to the lane.
  uitk::Painter inside = lp.with_clip_rect(rect.intersect(lp.clip_rect()));
  const LiveWaveform live{&edit, C.left,     peaks->columns, peaks->columns.size(),
                          rect,  pairs_from, per_pair,       colors.waveform};
  paint_live_waveform(inside, live);
}

}  // namespace

// Paints back to front, so the order of the calls decides what covers what. A track id that the
// session no longer holds draws nothing.
void show_track_row(App& app, uitk::Ui& ui, std::uint64_t track_id, const Box& row, const Box& C,
                    const std::vector<ViewColumn>& columns) {
  // Keeps the session alive for the whole call; session, track and edit are all references into
  // it.
  const engine::SessionPtr keep = app.engine.session_ptr();
  const model::Session& session = *keep;
  const model::Track* found = session.track_by_id(track_id);
  if (!found) return;
  const model::Track& track = *found;
  const model::EditState& edit = session.edit;
  const bool light = theme::is_light();
  const bool selected = std::ranges::find(edit.selected_tracks, track.id) != edit.selected_tracks.end();
  const theme::TrackRowColors colors = theme::track_row_colors(light, track.color, selected, app.ui.track_tint);

  show_view_cells(app, ui, track_id, row, columns, colors.header, lane_row_separator(light));
  // Height of the main lane alone. The header and the separators run to row.bottom, while playlist
  // lanes start at row.top + h.
  const float h = track.height.pixels();

  // Header area: fill, colour strip and lines, then the header's controls.
  uitk::Painter& p = ui.painter();
  p.rect_filled(uitk::Rect::from_min_max({row.left, row.top}, {row.left + kHeaderWidth, row.bottom}), 0, colors.header);
  p.rect_filled(uitk::Rect::from_min_max({row.left, row.top}, {row.left + 14, row.bottom}), 0,
                Color32::from_rgb(track.color.r, track.color.g, track.color.b));
  p.line_segment({row.left, row.bottom + 0.5f}, {C.right, row.bottom + 0.5f}, {1, lane_row_separator(light)});
  p.line_segment({row.left + 14, row.top + 0.5f}, {row.left + kHeaderWidth, row.top + 0.5f},
                 {1, themed(light, Color32::from_rgba_premultiplied(150, 150, 150, 150),
                            Color32::from_rgba_premultiplied(20, 20, 20, 20))});
  show_track_header(app, ui, track, Box{row.left, row.top, row.left + kHeaderWidth, row.bottom}, selected,
                    colors.header);
  // Half a unit left of the canvas puts the one-unit line wholly in the header's last column,
  // clear of the lane.
  p.line_segment({C.left - 0.5f, row.top}, {C.left - 0.5f, row.bottom}, {1, lane_row_separator(light)});

  // The main lane.
  const Box lane{C.left, row.top, C.right, row.top + h};
  uitk::Painter lp = p.with_clip_rect(box_rect(lane).intersect(ui.clip_rect()));
  lp.rect_filled(box_rect(lane), 0, colors.lane);
  // The flag chooses the layer, not whether lines are drawn: off puts them under the clips, on
  // puts them over the clips, the take and the video lane further down.
  if (!edit.grid_lines) paint_grid_lines(lp, session, light, lane.left, lane.right, lane.top, lane.bottom);

  const std::optional<model::AutoParam> param = lane_row_automation_param(track);
  // Not the same as having a param: an aux track in an ordinary view shows its volume lane but
  // keeps its clips undimmed.
  const bool dimmed = model::AutoParam::parse(track.view).has_value();
  const ClipPaintContext cpc{light, &app.gesture, ui.ctx().pointer().latest_pos, ui.ctx().pixels_per_point()};
  if (track.active_playlist < track.playlists.size()) {
    const model::Playlist& pl = track.playlists[track.active_playlist];
    const std::int64_t a = edit.zoom.scroll;
    const std::int64_t b = sample_at(C.right, C.left, edit.zoom.scroll, edit.zoom.samples_per_px);
    const std::int64_t lo = std::min(a, b), hi = std::max(a, b);
    for (const model::Clip& c : pl.clips) {
      // Skips clips outside the visible samples, with both ends exclusive. For a view of 1000 to
      // 9000, a clip ending at 1000 is skipped and one ending at 1001 is painted.
      if (c.start < hi && lo < lane_row_clip_end(c)) paint_clip(lp, cpc, session, track, pl, c, C, lane, dimmed);
    }
  }
  lane_row_recording_take(app, lp, session, track, row, C, h, light);
  if (track.kind == model::TrackKind::Video)
    video_track::show_lane(app, lp, session, track, box_rect(C), box_rect(lane));
  if (edit.grid_lines) paint_grid_lines(lp, session, light, lane.left, lane.right, lane.top, lane.bottom);
  if (param) {
    paint_automation_lane(lp, light, edit.zoom.scroll, track, *param, lane, edit.zoom.samples_per_px, C.left,
                          name_bar_bottom(lane, edit.flag("view.clip.name")));
  }
  // Laid translucently over everything painted in the lane so far, on selected tracks. Both edges
  // are held to the canvas, so a selection wholly off screen ends up with x1 <= x0 and is dropped.
  if (selected && edit.selection.start < edit.selection.end) {
    const float x0 = std::max(x_of(edit.selection.start, C.left, edit.zoom.scroll, edit.zoom.samples_per_px), C.left);
    const float x1 = std::min(x_of(edit.selection.end, C.left, edit.zoom.scroll, edit.zoom.samples_per_px), C.right);
    if (x1 > x0) {
      lp.rect_filled(uitk::Rect::from_min_max({x0, row.top}, {x1, row.top + h}), 0,
                     themed(light, Color32::from_rgba_premultiplied(100, 145, 205, 90),
                            Color32::from_rgba_premultiplied(40, 70, 110, 110)));
    }
  }
  if (track.view == "playlists") lane_row_playlist_lanes(app, ui, session, track, row, C, h, cpc, light);
  lane_pointer(app, ui, track, lane, C);
}

}  // namespace dravelin::ui::edit_window
