/*
 * Fills the row of a video track with a strip of thumbnails for each video clip, cut to the part
 * of the clip that can be seen. `show_lane` works out the height and time scale once, then goes
 * clip by clip: a clip whose movie cannot be shown gets a message, and another is split into cells
 * shaped like the movie. The left edge of a cell is turned back into a time in the movie, for
 * which `VideoFrames` is asked for a thumbnail. The frames are polled before their statuses are
 * read.
 */
#include "ui/video_track/lane.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <variant>

#include "common/arith.hpp"
#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/video_track/frames.hpp"
#include "uitk/painter.hpp"

namespace dravelin::ui::video_track {

namespace {

using uitk::Color32;

inline constexpr Color32 kLaneWarning = Color32::from_rgb(220, 120, 120);
inline constexpr Color32 kLaneMuted = Color32::from_gray(170);
inline constexpr Color32 kLanePlaceholder = Color32::from_rgb(24, 24, 26);
inline constexpr Color32 kLaneSeparator = Color32::from_rgba_premultiplied(0, 0, 0, 160);
inline constexpr double kLaneDefaultAspect = 16.0 / 9.0;
// Counted from the first visible cell of a clip. At the smallest cell width of 8 points, 401 cells
// cover 3208 points.
inline constexpr int kLaneMaxCells = 401;

void lane_message(uitk::Painter& p, uitk::Rect area, std::string_view text, Color32 color) {
  p.text(area.center(), uitk::Align::Center, uitk::Align::Center, text, uitk::FontId::proportional(10), color);
}

// The size in the movie's own info wins over the one stored in the session, and takes in the pixel
// aspect: 720x576 at 16/15 gives 4/3. The last line also turns a zero, negative or non-finite
// result, as from a width of 0, into the default.
double lane_aspect(const model::VideoSource& src, const MovieStatus* status) noexcept {
  double a = src.width != 0 && src.height != 0 ? double(src.width) / double(src.height) : kLaneDefaultAspect;
  if (const VideoInfo* info = status ? status->info() : nullptr)
    a = info->height == 0 ? kLaneDefaultAspect : double(info->width) * info->pixel_aspect / double(info->height);
  return std::isfinite(a) && a > 0 ? a : kLaneDefaultAspect;
}

}  // namespace

double sync_offset(const model::EditState& edit) noexcept {
  const auto it = edit.values.find("video.sync_offset");
  return it != edit.values.end() && std::isfinite(it->second) ? it->second : 0.0;
}

std::uint32_t thumb_height(float pixels_per_point, float band) noexcept {
  // Steps of 16 keep small changes of row height on one thumbnail size: 2 pixels per point and a
  // band of 45 give 90, so 96.
  const float raw = std::ceil(pixels_per_point * band / 16.0f) * 16.0f;
  // Written as a negation so that NaN also ends here, before the conversion to an integer.
  if (!(raw >= 16.0f)) return 16;
  return raw >= 256.0f ? 256u : std::uint32_t(raw);
}

void show_lane(App& app, const uitk::Painter& painter, const model::Session& session, const model::Track& track,
               uitk::Rect canvas, uitk::Rect row) {
  if (track.active_playlist >= track.playlists.size()) return;
  const model::Playlist& playlist = track.playlists[track.active_playlist];
  const auto is_video = [](const model::Clip& c) { return std::holds_alternative<model::content::Video>(c.content); };
  if (std::ranges::none_of(playlist.clips, is_video)) return;

  uitk::Context& ctx = painter.ctx();
  VideoFrames& frames = app.video_frames;
  frames.poll(ctx);

  const model::EditState& edit = session.edit;
  const bool offline = edit.flags.contains("video.offline");
  const float name_band = row.height() >= 40 && edit.flags.contains("view.clip.name") ? 13.0f : 0.0f;
  const float top = row.min.y + 2 + name_band;
  const float bottom = row.max.y - 2;
  const float h = bottom - top;
  const float ctop = std::max(top, row.min.y);
  const float cbottom = std::min(bottom, row.max.y);
  if (!(cbottom - ctop >= 6)) return;
  const std::uint32_t th = thumb_height(ctx.pixels_per_point(), h);

  const double x0 = canvas.min.x;
  const std::int64_t scroll = edit.zoom.scroll;
  const double spp = std::max(edit.zoom.samples_per_px, 0.01);
  // The scroll is taken off in whole samples, so a far position keeps its precision.
  const auto x_at = [&](std::int64_t sample) { return float(x0 + double(sat_sub(sample, scroll)) / spp); };
  const double rate = std::max(double(session.sample_rate), 1.0);
  const double sync = sync_offset(edit);

  for (const model::Clip& clip : playlist.clips) {
    const auto* video = std::get_if<model::content::Video>(&clip.content);
    if (!video) continue;
    const float xs = x_at(clip.start) + 1;
    // A clip too narrow for its insets ends left of `xs` and is dropped by the width test below.
    const float xe = std::max(x_at(sat_add(clip.start, clip.length)), xs) - 1;
    const float xa = std::max(xs, row.min.x);
    const float xb = std::min(xe, row.max.x);
    if (!(xb - xa >= 2)) continue;
    const uitk::Rect visible = uitk::Rect::from_min_max({xa, ctop}, {xb, cbottom});
    uitk::Painter p = painter.with_clip_rect(visible);

    const auto src = std::ranges::find(session.videos, video->source, &model::VideoSource::id);
    if (src == session.videos.end()) {
      lane_message(p, visible, "movie missing from session", kLaneWarning);
      continue;
    }
    // Tested before a thumbnail is asked for, so an offline track causes no requests.
    if (offline) {
      lane_message(p, visible, "Video Track Offline", kLaneMuted);
      continue;
    }
    const MovieKey key = movie_key(src->id, src->path);
    const auto status = frames.statuses.find(key);
    const MovieStatus* st = status == frames.statuses.end() ? nullptr : &status->second;
    if (const std::string* failure = st ? st->failure() : nullptr) {
      lane_message(p, visible, fmt::format("media offline: {}", *failure), kLaneWarning);
      continue;
    }
    const float cw = float(std::clamp(lane_aspect(*src, st) * double(h), 8.0, 600.0));
    // Skips the cells left of the row while keeping the grid tied to the clip: with `xs` -500,
    // `xa` 0 and cells of 80, k starts at 6 and x at -20.
    const std::int64_t k0 = std::max<std::int64_t>(floor_i64(double(xa - xs) / double(cw)), 0);
    for (std::int64_t k = k0; k < k0 + kLaneMaxCells; ++k) {
      const float x = xs + float(k) * cw;
      if (x > xb) break;
      const std::int64_t sample = std::max(sat_add(scroll, round_i64((double(x) - x0) * spp)), clip.start);
      const std::int64_t source_pos = sat_add(sample - clip.start, video->offset);
      const double seconds = std::max((double(source_pos) - sync) / rate, 0.0);
      const std::optional<uitk::TextureHandle> tex = frames.thumbnail(ctx, key, src->path, seconds, th);
      const float xr = std::min(x + cw, xe);
      if (tex) {
        // The last cell may be cut by the clip's end; the same share of the texture is drawn, so
        // 30 of 120 points show its left quarter unsqueezed.
        p.image(tex->id, uitk::Rect::from_min_max({x, top}, {xr, bottom}),
                uitk::Rect::from_min_max({0, 0}, {std::clamp((xr - x) / cw, 0.0f, 1.0f), 1}), Color32::white());
      } else {
        p.rect_filled(uitk::Rect::from_min_max({x + 1, top + 1}, {xr - 1, bottom - 1}), 0, kLanePlaceholder);
      }
      p.line_segment({x, top}, {x, bottom}, {1, kLaneSeparator});
    }
  }
}

}  // namespace dravelin::ui::video_track
