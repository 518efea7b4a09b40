// The pure rules of the Video and Video Universe windows.

#include "ui/video_track/view_rules.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <variant>

#include "common/arith.hpp"

namespace dravelin::ui::video_track {

namespace {

constexpr double kWideAspect = 16.0 / 9.0;
// The cells of one Universe bar: the strip is never wider than a screen, and
// cells are at least 8 points wide; this only bounds a degenerate input.
constexpr std::size_t kUniverseCellCap = 4096;

// The pointer leads into `session.videos` and lasts only as long as that list is left alone; an
// unknown id gives null.
const model::VideoSource* video_source(const model::Session& session, std::uint64_t id) noexcept {
  const auto it = std::ranges::find(session.videos, id, &model::VideoSource::id);
  return it == session.videos.end() ? nullptr : &*it;
}

float round_32nd(float v) noexcept { return std::round(v * 32.0f) / 32.0f; }

}  // namespace

// Movie time under a sample, never below 0. A sample ahead of the clip counts as its start. With
// rate 48000, no sync offset, a clip at 96000 and a video offset of 24000, sample 144000 gives
// (48000 + 24000) / 48000 = 1.5 s.
double clip_seconds_at(const model::Session& session, const model::Clip& clip, std::int64_t video_offset,
                       std::int64_t sample) noexcept {
  const std::int64_t source_pos = sat_add(sat_sub(std::max(sample, clip.start), clip.start), video_offset);
  const double rate = std::max(double(session.sample_rate), 1.0);
  const double seconds = (double(source_pos) - sync_offset(session.edit)) / rate;
  return std::isnan(seconds) ? 0.0 : std::max(seconds, 0.0);
}

// The first clip that fits wins, in track order and then in playlist order. Inactive tracks, muted
// clips and clips whose movie is not in the session are passed over, and the search goes on behind
// them. Unlike in `clip_seconds_at`, the time may be negative here, when the sync offset is larger
// than the source position.
std::optional<MovieTime> movie_time_at(const model::Session& session, std::int64_t position) {
  for (const auto& track : session.tracks) {
    if (track->kind != model::TrackKind::Video || track->inactive) continue;
    const model::Playlist* playlist = track->active();
    if (!playlist) continue;
    for (const model::Clip& clip : playlist->clips) {
      if (clip.muted) continue;
      // The end is exclusive: a clip at 1000 of length 500 covers 1000 to 1499, so where two clips
      // meet only the second matches.
      if (!(clip.start <= position && position < sat_add(clip.start, clip.length))) continue;
      const auto* video = std::get_if<model::content::Video>(&clip.content);
      if (!video) continue;
      const model::VideoSource* source = video_source(session, video->source);
      if (!source) continue;
      const std::int64_t source_pos = sat_add(video->offset, sat_sub(position, clip.start));
      const double rate = std::max(double(session.sample_rate), 1.0);
      return MovieTime{.path = source->path,
                       .key = movie_key(source->id, source->path),
                       .seconds = (double(source_pos) - sync_offset(session.edit)) / rate,
                       .frame_rate = source->frame_rate};
    }
  }
  return std::nullopt;
}

// An opened movie decides by its size and pixel aspect (1440x1080 at 4/3 gives 16:9), else the
// first video of the session. The clamp to 0.2..5 keeps the divisions by the aspect, in the window
// size and in `fit_picture`, away from 0.
double window_aspect(const model::Session& session, const std::optional<MovieShape>& movie) noexcept {
  double a = kWideAspect;
  if (movie) {
    a = movie->height == 0 ? kWideAspect : double(movie->width) * movie->pixel_aspect / double(movie->height);
  } else if (!session.videos.empty() && session.videos.front().width != 0 && session.videos.front().height != 0) {
    a = double(session.videos.front().width) / double(session.videos.front().height);
  }
  return clamp_finite(a, 0.2, 5.0, kWideAspect);
}

uitk::Rect picture_area(uitk::Rect available) noexcept {
  const uitk::Vec2 min{round_32nd(available.min.x), round_32nd(available.min.y)};
  const uitk::Vec2 max{round_32nd(available.max.x), round_32nd(available.max.y)};
  const float w = std::max(max.x - min.x, 64.0f);
  const float h = std::max(max.y - min.y, 36.0f);
  // The minimum sizes above do not catch NaN or infinity, so these are replaced here.
  return uitk::Rect::from_min_size(min, {std::isfinite(w) ? w : 64.0f, std::isfinite(h) ? h : 36.0f});
}

// Largest centred rectangle of the given shape: for 640x360 and 4/3, full width would need a
// height of 480, so the height rules and the result is 480x360. `aspect` must be above 0.
uitk::Rect fit_picture(uitk::Rect area, double aspect) noexcept {
  const double w = area.width(), h = area.height();
  const uitk::Vec2 size =
      w / aspect <= h ? uitk::Vec2{float(w), float(w / aspect)} : uitk::Vec2{float(aspect * h), float(h)};
  return uitk::Rect::from_center_size(area.center(), size);
}

float burn_in_font_size(float picture_height) noexcept {
  return clamp_finite(picture_height / 12.0f, 10.0f, 36.0f, 10.0f);
}

// Centred text, lifted off the bottom edge by 0.6 of the font size; at size 30 that is 18 points,
// of which the box takes 2.
BurnInPlace burn_in_place(uitk::Rect picture, uitk::Vec2 text_size, float font_size) noexcept {
  const uitk::Vec2 pos{picture.center().x - text_size.x / 2, picture.max.y - text_size.y - 0.6f * font_size};
  return {pos, uitk::Rect::from_min_max(pos - uitk::Vec2{6, 2}, pos + text_size + uitk::Vec2{6, 2})};
}

std::string status_label(const std::optional<MovieTime>& time, const std::map<MovieKey, MovieStatus>& statuses) {
  if (!time) return {};
  const auto it = statuses.find(time->key);
  if (it == statuses.end()) return "opening\u2026";
  if (const VideoInfo* info = it->second.info())
    return fmt::format("{}x{}  {:.3f} fps  {}", info->width, info->height, info->frame_rate, info->codec_detail);
  // Relies on a status without info having a failure text.
  return *it->second.failure();
}

// At least ten seconds, and at least 1, so the scale in `universe_layout` does not divide by 0. A
// session shorter than ten seconds at 48000 gives 480000.
float universe_span(const model::Session& session) noexcept {
  const double ten_seconds = 10.0 * double(session.sample_rate);
  return float(std::max({double(session.end()), ten_seconds, 1.0}));
}

// Lays out the first video track alone, without the tests for inactive tracks and muted clips made
// in `movie_time_at`. When `has_track` is false, the other fields hold no layout.
UniverseLayout universe_layout(const model::Session& session, uitk::Rect strip, float screen_width,
                               std::int64_t playhead) {
  UniverseLayout out;
  const auto track =
      std::ranges::find_if(session.tracks, [](const auto& t) { return t->kind == model::TrackKind::Video; });
  if (track == session.tracks.end()) return out;
  out.has_track = true;
  const float span = universe_span(session);
  out.span = span;
  const float left = strip.min.x, w = strip.width();
  const auto x_of = [&](double sample) { return float(left + double(w) * sample / double(span)); };
  out.lane_top = strip.min.y + 4;
  out.lane_bottom = strip.max.y - 4;
  const float h = out.lane_bottom - out.lane_top;
  const bool offline = session.edit.flag("video.offline");

  if (const model::Playlist* playlist = (*track)->active()) {
    for (const model::Clip& clip : playlist->clips) {
      const auto* video = std::get_if<model::content::Video>(&clip.content);
      if (!video) continue;
      const model::VideoSource* source = video_source(session, video->source);
      if (!source) continue;
      UniverseBar bar{.key = movie_key(source->id, source->path), .path = source->path};
      bar.x0 = x_of(double(clip.start));
      // Keeps a very short clip visible as a bar of 2 points.
      bar.x1 = std::max(x_of(double(sat_add(clip.start, clip.length))), bar.x0 + 2);
      // Offline bars get no cells, so the window asks for no thumbnails.
      if (!offline) {
        const double a =
            (source->width == 0 || source->height == 0) ? kWideAspect : double(source->width) / double(source->height);
        const float cw = std::max(float(a * h), 8.0f);
        for (std::size_t k = 0; k < kUniverseCellCap; ++k) {
          const float x = bar.x0 + float(k) * cw;
          if (!(x < bar.x1)) break;
          const std::int64_t sample = std::max(f64_to_i64(double((x - left) / w * span)), clip.start);
          UniverseCell cell{.x0 = std::max(x, bar.x0), .x1 = std::min(x + cw, bar.x1)};
          cell.u1 = clamp_finite((cell.x1 - cell.x0) / cw, 0.0f, 1.0f, 1.0f);
          cell.seconds = clip_seconds_at(session, clip, video->offset, sample);
          bar.cells.push_back(cell);
        }
      }
      out.bars.push_back(std::move(bar));
    }
  }

  const double spp = std::max(session.edit.zoom.samples_per_px, 0.000001);
  const std::int64_t from = std::max<std::int64_t>(session.edit.zoom.scroll, 0);
  // The width of the whole screen counts as the visible width: 1440 points at 100 samples each
  // make 144000 samples.
  const std::int64_t to = sat_add(from, f64_to_i64(double(screen_width) * spp));
  out.range = uitk::Rect::from_min_max({x_of(double(from)), strip.min.y + 1},
                                       {std::min(x_of(double(to)), strip.max.x), strip.max.y - 1});
  out.playhead_x = x_of(double(playhead));
  return out;
}

// Undoes `x_of`: 160 points into a strip of 640 gives 0.25, so sample 120000 of 480000. A drag
// past either end stays on that end.
std::int64_t universe_pick(float pointer_x, uitk::Rect strip, float span) noexcept {
  const float f = clamp_finite((pointer_x - strip.min.x) / strip.width(), 0.0f, 1.0f, 0.0f);
  return f64_to_i64(double(span * f));
}

}  // namespace dravelin::ui::video_track
