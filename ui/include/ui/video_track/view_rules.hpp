#pragma once
// The pure rules of the Video and Video Universe windows: which movie and
// movie time a session position shows, the picture's aspect and placement,
// the timecode burn-in box, and the Universe strip's bars, cells, range box,
// playhead and picks. Drawing lives in video_window.cpp; everything here is
// plain arithmetic over the session.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "model/session.hpp"
#include "ui/video_track/frames.hpp"
#include "ui/video_track/lane.hpp"
#include "uitk/geometry.hpp"

namespace dravelin::ui::video_track {

// The movie and time a session position shows.
struct MovieTime {
  std::string path;
  MovieKey key;
  double seconds = 0.0;  // time into the movie; negative before its start
  double frame_rate = 0.0;
  bool operator==(const MovieTime&) const = default;
};

// The first unmuted Video clip, on an active Video track, whose source is in
// the session and which covers `position`, in track and clip order; nothing
// when no clip passes.
std::optional<MovieTime> movie_time_at(const model::Session& session, std::int64_t position);

// Movie seconds shown at `sample` of a clip, never below 0: the lane and the
// Universe strip ask for thumbnails at these times.
double clip_seconds_at(const model::Session& session, const model::Clip& clip, std::int64_t video_offset,
                       std::int64_t sample) noexcept;

// The shape the opened movie reports of itself.
struct MovieShape {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  double pixel_aspect = 1.0;
};

// The Video window's aspect: the opened movie's display aspect when known,
// else the first video source's, else 16/9; clamped to [0.2, 5].
double window_aspect(const model::Session& session, const std::optional<MovieShape>& movie) noexcept;

// The picture area's rectangle: the available rectangle with its edges
// rounded to 1/32 point, at least 64 x 36 points.
uitk::Rect picture_area(uitk::Rect available) noexcept;

// The largest rectangle of `aspect` centred in `area`.
uitk::Rect fit_picture(uitk::Rect area, double aspect) noexcept;

// The burn-in's monospace font size for a picture of this height.
float burn_in_font_size(float picture_height) noexcept;

// Where the burn-in goes: its text's top-left corner and its box.
struct BurnInPlace {
  uitk::Vec2 text_pos;
  uitk::Rect box;
};
BurnInPlace burn_in_place(uitk::Rect picture, uitk::Vec2 text_size, float font_size) noexcept;

// The status label of the Video window: empty without a movie time,
// "opening…" before the worker reported, else the failure or the movie's
// description.
std::string status_label(const std::optional<MovieTime>& time, const std::map<MovieKey, MovieStatus>& statuses);

// ---- the Video Universe strip

inline constexpr float kUniverseStripHeight = 64.0f;

// The strip's span L in samples, as the drawing arithmetic's float.
float universe_span(const model::Session& session) noexcept;

struct UniverseCell {
  float x0 = 0, x1 = 0;  // drawn part of the cell
  float u1 = 1;          // texture coordinate at x1 (the left part of a cut cell)
  double seconds = 0;    // movie time of the thumbnail
  bool operator==(const UniverseCell&) const = default;
};
struct UniverseBar {
  float x0 = 0, x1 = 0;  // the clip's bar, at least 2 points wide
  MovieKey key;
  std::string path;
  std::vector<UniverseCell> cells;  // none while offline
  bool operator==(const UniverseBar&) const = default;
};
struct UniverseLayout {
  bool has_track = false;  // false: only the "no Video track" text is drawn
  float span = 1;
  float lane_top = 0, lane_bottom = 0;
  std::vector<UniverseBar> bars;
  uitk::Rect range;  // the stretch the Edit window shows
  float playhead_x = 0;
};

// The strip's contents for the first Video track: `screen_width` is the
// application window's width in points, `playhead` the position P.
UniverseLayout universe_layout(const model::Session& session, uitk::Rect strip, float screen_width,
                               std::int64_t playhead);

// The sample position a pointer at `pointer_x` picks in the strip.
std::int64_t universe_pick(float pointer_x, uitk::Rect strip, float span) noexcept;

}  // namespace dravelin::ui::video_track
