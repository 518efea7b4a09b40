// The Video window and the Video Universe window.

#include "ui/video_track/video_window.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <string>

#include "ui/lib/app.hpp"
#include "ui/panels/panel_rows.hpp"
#include "ui/panels/panel_windows.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::video_track {

namespace {

using uitk::Color32;
using uitk::FontId;
using uitk::Rect;
using uitk::Vec2;

constexpr Color32 kStatusGrey = Color32::from_rgb(150, 150, 150);
constexpr Color32 kMessageGrey = Color32::from_rgb(170, 170, 170);
constexpr Color32 kStripFill = Color32::from_rgb(14, 14, 15);
constexpr Color32 kClipFill = Color32::from_rgb(30, 30, 34);
constexpr Color32 kRangeStroke = Color32::from_rgb(230, 200, 80);
constexpr Color32 kPlayheadColor = Color32::from_rgb(240, 240, 240);

// The outer size of a window whose contents are `content` large: the title
// bar and the margins are added, so that the contents get the size asked for.
Vec2 window_size_for(uitk::Context& ctx, Vec2 content) {
  const uitk::Style& st = ctx.style();
  const float title = ctx.fonts().row_height(st.font(uitk::TextStyle::Body)) + 8;
  return content + Vec2{2 * st.spacing.window_margin.x, title + 2 * st.spacing.window_margin.y};
}

// Known only once the movie under the playhead has a status with info; until then `window_aspect`
// falls back on the sizes in the session.
std::optional<MovieShape> movie_shape(const std::optional<MovieTime>& time, const VideoFrames& frames) {
  if (!time) return std::nullopt;
  const auto it = frames.statuses.find(time->key);
  if (it == frames.statuses.end()) return std::nullopt;
  const VideoInfo* info = it->second.info();
  if (!info) return std::nullopt;
  return MovieShape{info->width, info->height, info->pixel_aspect};
}

// What fills the picture rectangle, first case that applies.
void paint_picture(uitk::Painter& p, const Rect& picture, const VideoView& view, const VideoFrames& frames) {
  const auto message = [&](std::string_view text) {
    p.text(picture.center(), uitk::Align::Center, uitk::Align::Center, text, FontId::proportional(12), kMessageGrey);
  };
  if (view.offline) {
    message(kOfflineText);
    return;
  }
  // Nothing is under the playhead: the black laid down by `show_video_body` stays.
  if (!view.time) return;
  const MovieKey& key = view.time->key;
  // The last answer for this movie was an error (a picture clears it): the
  // frame asked for cannot be shown, and the picture before it would pass
  // for it.
  if (frames.last_error && frames.last_error->first == key) {
    message(frames.last_error->second);
    return;
  }
  // Only the movie is compared, not the time, so a picture from another moment of the same movie
  // stays up until a newer one takes its place, while one from another movie is not shown.
  if (frames.shown_movie == key && frames.frame_texture) {
    p.image(frames.frame_texture->id, picture, Rect::from_min_max({0, 0}, {1, 1}), Color32::white());
    return;
  }
  const auto it = frames.statuses.find(key);
  if (it != frames.statuses.end())
    if (const std::string* failure = it->second.failure()) message(*failure);
}

void paint_burn_in(uitk::Painter& p, const Rect& picture, const model::Session& session, std::int64_t playhead) {
  const float size = burn_in_font_size(picture.height());
  const uitk::GalleyRef g = p.layout_no_wrap(session.format_position(playhead, model::TimeFormat::Timecode),
                                             FontId::monospace(size), Color32::white());
  const BurnInPlace place = burn_in_place(picture, g->size(), size);
  // The box is painted even for empty text. Its size comes from the laid-out text, which is why
  // the layout is made first.
  p.rect_filled(place.box, 2.0f, Color32::from_rgba_unmultiplied(0, 0, 0, 200));
  if (!g->is_empty()) p.galley(place.text_pos, g, Color32::white());
}

// The playhead gives the movie time, that gives the frame to ask for and the shape of the window,
// and only then is the window drawn. What the body needs travels in `view`, apart from the frames
// and the burn-in switch.
void video_window(App& app, uitk::Context& ctx) {
  VideoFrames& frames = app.video_frames;
  frames.poll(ctx);
  const model::Session& session = app.engine.session();
  VideoView view{.session = &session,
                 .playhead = panels::transport_position(session, app.engine.playing, app.engine.position)};
  view.time = movie_time_at(session, view.playhead);
  view.offline = session.edit.flag("video.offline");
  // An offline track or an empty spot under the playhead asks for no frame.
  if (!view.offline && view.time)
    frames.request_frame(ctx, view.time->key, view.time->path, view.time->seconds, view.time->frame_rate);
  view.aspect = window_aspect(session, movie_shape(view.time, frames));

  // The body changes a copy, written back after the window is done; if the body does not run, the
  // flag keeps its value.
  bool burn_in = app.ui.video_burn_in;
  // A 16:9 movie gives contents of 480 by 298 points: 270 from the shape plus the fixed 28.
  panels::flagged_window(
      ctx, app.ui.show_video,
      uitk::WindowOptions{.title = std::string(kVideoTitle),
                          .default_size = window_size_for(ctx, {480, float(480.0 / view.aspect + 28.0)})},
      [&](uitk::Ui& body) { show_video_body(body, view, frames, burn_in); });
  app.ui.video_burn_in = burn_in;
}

void universe_window(App& app, uitk::Context& ctx) {
  VideoFrames& frames = app.video_frames;
  frames.poll(ctx);
  const model::Session& session = app.engine.session();
  const std::int64_t playhead = panels::transport_position(session, app.engine.playing, app.engine.position);
  // Set by the body but acted on after the window, so no command changes the session while its
  // clips are being drawn. It stays empty when the body does not run.
  std::optional<std::int64_t> picked;
  panels::flagged_window(
      ctx, app.ui.show_video_universe,
      uitk::WindowOptions{.title = std::string(kUniverseTitle), .default_size = window_size_for(ctx, {640, 90})},
      [&](uitk::Ui& body) { picked = show_universe_body(session, body, frames, playhead); });
  // Both commands run in each frame that has a pick; equal start and end leave an empty selection
  // at the picked sample.
  if (!picked) return;
  // A refusal is reported in the status line by `run_command`.
  (void)app.run_command("transport.locate", {{"at", *picked}});
  (void)app.run_command("edit.select", {{"start", *picked}, {"end", *picked}});
}

}  // namespace

void show_video_toolbar(uitk::Ui& ui, bool& burn_in, std::string_view status) {
  ui.horizontal([&](uitk::Ui& row) {
    uitk::checkbox(row, burn_in, kBurnInLabel);
    // Laid out first because the row must be asked for the text's exact size.
    const uitk::GalleyRef g =
        row.painter().layout_no_wrap(std::string(status), FontId::proportional(10.5f), kStatusGrey);
    const Rect r = row.allocate_space(g->size());
    row.painter().galley(r.min, g, kStatusGrey);
  });
}

void show_video_body(uitk::Ui& ui, const VideoView& view, const VideoFrames& frames, bool& burn_in) {
  show_video_toolbar(ui, burn_in, status_label(view.time, frames.statuses));
  // Read after the toolbar has taken its space, so the picture gets what is left.
  const Rect area = picture_area(Rect::from_min_size(ui.cursor(), ui.available_size()));
  const auto [rect, response] = ui.allocate_exact_size(area.size(), uitk::Sense::hover());
  (void)response;
  uitk::Painter p = ui.painter().with_clip_rect(rect);
  // Shows as bars where the picture does not fill the area, and fills all of it when there is no
  // picture.
  p.rect_filled(rect, 0.0f, Color32::black());
  const Rect picture = fit_picture(rect, view.aspect);
  paint_picture(p, picture, view, frames);
  // Drawn last to lie over the picture or message.
  if (burn_in && view.session) paint_burn_in(p, picture, *view.session, view.playhead);
}

// Draws the strip and gives the sample under the pointer when it was clicked or dragged, otherwise
// nothing. Without a video track a click gives nothing either.
std::optional<std::int64_t> show_universe_body(const model::Session& session, uitk::Ui& ui, VideoFrames& frames,
                                               std::int64_t playhead) {
  uitk::Context& ctx = ui.ctx();
  const Rect available = Rect::from_min_size(ui.cursor(), ui.available_size());
  // Edges are rounded to 1/32 of a point before the width is taken: 10.02 becomes 10.03125.
  const float left = std::round(available.min.x * 32.0f) / 32.0f;
  const float right = std::round(available.max.x * 32.0f) / 32.0f;
  float width = std::max(right - left, 120.0f);
  // `std::max` lets NaN through when it is the first argument, and infinity as well.
  if (!std::isfinite(width)) width = 120.0f;
  const auto [strip, response] = ui.allocate_exact_size({width, kUniverseStripHeight}, uitk::Sense::click_and_drag());
  uitk::Painter p = ui.painter().with_clip_rect(strip);
  p.rect_filled(strip, 0.0f, kStripFill);

  const UniverseLayout layout = universe_layout(session, strip, ctx.screen_rect().width(), playhead);
  if (!layout.has_track) {
    p.text(strip.center(), uitk::Align::Center, uitk::Align::Center, kNoVideoTrackText, FontId::proportional(11),
           kStatusGrey);
    return std::nullopt;
  }
  const std::uint32_t th = thumb_height(ctx.pixels_per_point(), layout.lane_bottom - layout.lane_top);
  for (const UniverseBar& bar : layout.bars) {
    p.rect_filled(Rect::from_min_max({bar.x0, layout.lane_top}, {bar.x1, layout.lane_bottom}), 0.0f, kClipFill);
    for (const UniverseCell& cell : bar.cells) {
      const std::optional<uitk::TextureHandle> tex = frames.thumbnail(ctx, bar.key, bar.path, cell.seconds, th);
      // The bar's fill shows through until the thumbnail is there.
      if (!tex) continue;
      p.image(tex->id, Rect::from_min_max({cell.x0, layout.lane_top}, {cell.x1, layout.lane_bottom}),
              Rect::from_min_max({0, 0}, {cell.u1, 1}), Color32::white());
    }
  }
  p.rect_stroke(layout.range, 0.0f, uitk::Stroke{1.0f, kRangeStroke});
  p.vline(layout.playhead_x, strip.min.y, strip.max.y, uitk::Stroke{1.5f, kPlayheadColor});

  if (!(response.clicked() || response.dragged)) return std::nullopt;
  // The response may carry no position of its own; the latest pointer position then stands in.
  const std::optional<Vec2> pointer =
      response.interact_pointer_pos ? response.interact_pointer_pos : ctx.pointer().latest_pos;
  if (!pointer) return std::nullopt;
  // The span is the one the bars were laid out with, so a click on a bar's edge gives that edge's
  // sample, but for rounding.
  return universe_pick(pointer->x, strip, layout.span);
}

// For a closed window there is no poll, no frame request and no layout from here.
void show_window(App& app, uitk::Context& ctx) {
  if (app.ui.show_video) video_window(app, ctx);
  if (app.ui.show_video_universe) universe_window(app, ctx);
}

}  // namespace dravelin::ui::video_track
