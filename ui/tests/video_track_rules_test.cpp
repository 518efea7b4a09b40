// The Video and Video Universe windows' rules: the movie time a position
// shows, the picture's aspect, fit and burn-in box, the status label, and the
// Universe strip's bars, cells, range box, playhead and picks.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "common/arith.hpp"
#include "model/session.hpp"
#include "ui/video_track/view_rules.hpp"

namespace video_track_rules_test {

using namespace dravelin;
using namespace dravelin::ui::video_track;
using model::Clip;
using model::Session;
using model::TrackKind;
using uitk::Rect;
using uitk::Vec2;

model::Track& add_video_track(Session& s, bool inactive = false) {
  const std::uint64_t id = *s.add_track(TrackKind::Video, model::ChannelFormat::Mono);
  model::Track* t = s.track_by_id_mut(id);
  t->inactive = inactive;
  return *t;
}

void add_clip(model::Track& t, std::uint64_t id, std::int64_t start, std::int64_t length, std::uint64_t source,
              std::int64_t offset = 0, bool muted = false) {
  Clip c;
  c.id = id;
  c.start = start;
  c.length = length;
  c.muted = muted;
  c.content = model::content::Video{source, offset};
  t.active()->clips.push_back(c);
}

model::VideoSource source(std::uint64_t id, std::string path, std::uint32_t w = 1920, std::uint32_t h = 1080) {
  model::VideoSource v;
  v.id = id;
  v.path = std::move(path);
  v.width = w;
  v.height = h;
  v.frame_rate = 25.0;
  return v;
}

// Three Video tracks at 48 kHz: the first with a clip of a.mov, a muted and
// an unmuted clip of b.mov at the same place and a clip of a missing source;
// the second inactive; the third with clips of b.mov under the first track's.
Session three_tracks() {
  Session s;
  s.sample_rate = 48000;
  s.videos = {source(7, "/m/a.mov"), source(8, "/m/b.mov")};
  model::Track& first = add_video_track(s);
  add_clip(first, 100, 0, 48000, 7);
  add_clip(first, 101, 96000, 48000, 8, 0, /*muted=*/true);
  add_clip(first, 102, 96000, 48000, 8, 24000);
  add_clip(first, 103, 200000, 10000, 99);
  model::Track& second = add_video_track(s, /*inactive=*/true);
  add_clip(second, 104, 300000, 48000, 7);
  model::Track& third = add_video_track(s);
  add_clip(third, 105, 0, 48000, 8, 480000);
  add_clip(third, 106, 200000, 10000, 8, 96000);
  return s;
}

TEST(VideoTrackRules, MovieTimeAtFollowsTrackAndClipOrder) {
  const Session s = three_tracks();
  struct Case {
    std::int64_t position;
    std::optional<std::string> path;
    double seconds;
  };
  const std::vector<Case> cases{
      {24000, "/m/a.mov", 0.5},   // first clip of the first track, over the third track's
      {0, "/m/a.mov", 0.0},       // a clip's start is covered
      {48000, std::nullopt, 0},   // its end is not (nor the third track's)
      {96000, "/m/b.mov", 0.5},   // the muted clip is passed over for the next one
      {200000, "/m/b.mov", 2.0},  // a missing source is skipped, the next track's clip shown
      {300000, std::nullopt, 0},  // the inactive track is ignored
      {-1, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.position);
    const std::optional<MovieTime> mt = movie_time_at(s, c.position);
    ASSERT_EQ(mt.has_value(), c.path.has_value());
    if (!mt) continue;
    EXPECT_EQ(mt->path, *c.path);
    EXPECT_DOUBLE_EQ(mt->seconds, c.seconds);
    EXPECT_EQ(mt->frame_rate, 25.0);
    EXPECT_EQ(mt->key, movie_key(*c.path == "/m/a.mov" ? 7 : 8, *c.path));
  }
}

TEST(VideoTrackRules, MovieTimeAppliesTheSyncOffset) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  struct Case {
    std::optional<double> offset;
    double seconds;
  };
  const std::vector<Case> cases{{std::nullopt, 0.5}, {12000, 0.25}, {48000, -0.5},
                                {-24000, 1.0},       {inf, 0.5},    {std::nan(""), 0.5}};
  for (const Case& c : cases) {
    Session s = three_tracks();
    if (c.offset) s.edit.values["video.sync_offset"] = *c.offset;
    SCOPED_TRACE(c.offset.value_or(-1));
    EXPECT_DOUBLE_EQ(movie_time_at(s, 24000)->seconds, c.seconds);
  }
}

TEST(VideoTrackRules, MovieTimeSaturatesNearTheEndOfTime) {
  Session s;
  s.sample_rate = 0;  // counts as 1
  s.videos = {source(1, "m.mov")};
  add_clip(add_video_track(s), 1, kI64Max - 10, 100, 1, kI64Max);
  const std::optional<MovieTime> mt = movie_time_at(s, kI64Max - 1);
  ASSERT_TRUE(mt);
  EXPECT_EQ(mt->seconds, double(kI64Max));
  EXPECT_FALSE(movie_time_at(s, kI64Max - 11));
}

TEST(VideoTrackRules, WindowAspect) {
  struct Case {
    const char* what;
    std::vector<model::VideoSource> videos;
    std::optional<MovieShape> movie;
    double aspect;
  };
  const std::vector<Case> cases{
      {"movie info with pixel aspect", {source(1, "a", 640, 480)}, MovieShape{720, 576, 2.0}, 2.5},
      {"movie info of height 0", {source(1, "a", 640, 480)}, MovieShape{720, 0, 1.0}, 16.0 / 9.0},
      {"first source", {source(1, "a", 640, 480), source(2, "b", 100, 100)}, std::nullopt, 4.0 / 3.0},
      {"first source without a width", {source(1, "a", 0, 480)}, std::nullopt, 16.0 / 9.0},
      {"first source without a height", {source(1, "a", 640, 0)}, std::nullopt, 16.0 / 9.0},
      {"no source", {}, std::nullopt, 16.0 / 9.0},
      {"very wide", {}, MovieShape{100, 1, 1.0}, 5.0},
      {"very tall", {}, MovieShape{1, 100, 1.0}, 0.2},
      {"pixel aspect not a number", {}, MovieShape{100, 100, std::nan("")}, 16.0 / 9.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.videos = c.videos;
    EXPECT_DOUBLE_EQ(window_aspect(s, c.movie), c.aspect);
  }
}

void expect_rect(const Rect& got, const Rect& want) {
  EXPECT_NEAR(got.min.x, want.min.x, 1e-3);
  EXPECT_NEAR(got.min.y, want.min.y, 1e-3);
  EXPECT_NEAR(got.max.x, want.max.x, 1e-3);
  EXPECT_NEAR(got.max.y, want.max.y, 1e-3);
}

TEST(VideoTrackRules, PictureAreaAndFit) {
  // The area keeps its 64 x 36 minimum and 1/32-point edges.
  expect_rect(picture_area(Rect::from_min_max({10.01f, 20}, {30, 30})), Rect::from_min_size({10, 20}, {64, 36}));
  expect_rect(picture_area(Rect::from_min_max({0.5f, 1.0f}, {400.52f, 301})),
              Rect::from_min_max({0.5f, 1}, {400.53125f, 301}));

  struct Case {
    double aspect;
    Rect want;
  };
  const Rect area = Rect::from_min_size({100, 50}, {400, 300});
  const std::vector<Case> cases{
      {2.0, Rect::from_min_size({100, 100}, {400, 200})},  // wider than the area: full width
      {1.0, Rect::from_min_size({150, 50}, {300, 300})},   // taller: full height
      {4.0 / 3.0, area},                                   // the area's own aspect
      {0.2, Rect::from_min_size({270, 50}, {60, 300})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.aspect);
    expect_rect(fit_picture(area, c.aspect), c.want);
  }
}

TEST(VideoTrackRules, BurnInSizeAndBox) {
  struct Case {
    float height, font;
  };
  for (const Case& c : std::vector<Case>{{60, 10}, {600, 36}, {240, 20}, {0, 10}, {std::nanf(""), 10}}) {
    SCOPED_TRACE(c.height);
    EXPECT_FLOAT_EQ(burn_in_font_size(c.height), c.font);
  }
  // Centred, 0.6 font sizes above the picture's bottom; the box reaches 6
  // points beyond the text sideways and 2 above and below.
  const BurnInPlace place = burn_in_place(Rect::from_min_size({0, 0}, {240, 120}), {50, 12}, 10);
  EXPECT_FLOAT_EQ(place.text_pos.x, 95);
  EXPECT_FLOAT_EQ(place.text_pos.y, 102);
  expect_rect(place.box, Rect::from_min_max({89, 100}, {151, 116}));
}

TEST(VideoTrackRules, ThumbnailHeightSteps) {
  struct Case {
    float ppp, points;
    std::uint32_t px;
  };
  const std::vector<Case> cases{{1, 56, 64},   {2, 56, 112}, {1, 1, 16},     {1, 0, 16},
                                {4, 100, 256}, {1, 16, 16},  {1, 16.5f, 32}, {1, std::nanf(""), 16}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.points);
    EXPECT_EQ(thumb_height(c.ppp, c.points), c.px);
  }
}

// ---- the Universe strip

const Rect kStrip = Rect::from_min_size({0, 100}, {600, 64});

// At 48 kHz with a ten-second span: 800 samples per strip point.
Session universe_session() {
  Session s;
  s.sample_rate = 48000;
  s.videos = {source(1, "/m/wide.mov", 112, 56), source(2, "/m/none.mov", 0, 0)};
  model::Track& t = add_video_track(s);
  add_clip(t, 10, 48000, 288000, 1, 24000);
  add_clip(t, 11, 340000, 1000, 77);  // no such source
  add_clip(t, 12, 400000, 1, 2);      // shorter than a strip point
  return s;
}

TEST(VideoTrackRules, UniverseCells) {
  const UniverseLayout l = universe_layout(universe_session(), kStrip, 1200, 0);
  ASSERT_TRUE(l.has_track);
  EXPECT_FLOAT_EQ(l.span, 480000);
  EXPECT_FLOAT_EQ(l.lane_top, 104);
  EXPECT_FLOAT_EQ(l.lane_bottom, 160);
  ASSERT_EQ(l.bars.size(), 2u);  // the clip of the missing source is not drawn

  // Aspect 2 over a 56-point lane: cells 112 points wide from the bar's
  // start, the last one cut at the clip's end and showing its left part.
  const UniverseBar& wide = l.bars[0];
  EXPECT_FLOAT_EQ(wide.x0, 60);
  EXPECT_FLOAT_EQ(wide.x1, 420);
  EXPECT_EQ(wide.key, movie_key(1, "/m/wide.mov"));
  EXPECT_EQ(wide.path, "/m/wide.mov");
  struct Cell {
    float x0, x1, u1;
    double seconds;
  };
  const std::vector<Cell> cells{{60, 172, 1, 0.5},
                                {172, 284, 1, (137600 - 48000 + 24000) / 48000.0},
                                {284, 396, 1, (227200 - 48000 + 24000) / 48000.0},
                                {396, 420, 24.0f / 112, (316800 - 48000 + 24000) / 48000.0}};
  ASSERT_EQ(wide.cells.size(), cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(wide.cells[i].x0, cells[i].x0, 1e-3);
    EXPECT_NEAR(wide.cells[i].x1, cells[i].x1, 1e-3);
    EXPECT_NEAR(wide.cells[i].u1, cells[i].u1, 1e-5);
    EXPECT_NEAR(wide.cells[i].seconds, cells[i].seconds, 1e-4);
  }

  // A one-sample clip is a 2-point bar; a source without a size is 16/9.
  const UniverseBar& tiny = l.bars[1];
  EXPECT_FLOAT_EQ(tiny.x0, 500);
  EXPECT_FLOAT_EQ(tiny.x1, 502);
  ASSERT_EQ(tiny.cells.size(), 1u);
  EXPECT_NEAR(tiny.cells[0].u1, 2 / (56 * 16.0 / 9.0), 1e-5);
}

TEST(VideoTrackRules, UniverseCellsNeverAskBeforeTheMovieStart) {
  Session s = universe_session();
  s.edit.values["video.sync_offset"] = 1e9;
  for (const UniverseBar& bar : universe_layout(s, kStrip, 1200, 0).bars)
    for (const UniverseCell& cell : bar.cells) EXPECT_EQ(cell.seconds, 0.0);
}

TEST(VideoTrackRules, UniverseOfflineKeepsBarsWithoutCells) {
  Session s = universe_session();
  s.edit.flags.insert("video.offline");
  const UniverseLayout l = universe_layout(s, kStrip, 1200, 0);
  ASSERT_EQ(l.bars.size(), 2u);
  EXPECT_TRUE(l.bars[0].cells.empty());
  EXPECT_TRUE(l.bars[1].cells.empty());
}

TEST(VideoTrackRules, UniverseShowsTheFirstVideoTrackOnly) {
  Session s;
  s.sample_rate = 48000;
  s.videos = {source(1, "a.mov")};
  ASSERT_TRUE(s.add_track(TrackKind::Audio, model::ChannelFormat::Mono));
  EXPECT_FALSE(universe_layout(s, kStrip, 1200, 0).has_track);

  // An empty first Video track, even inactive, hides a later one's clips;
  // the span is still ten seconds.
  add_video_track(s, /*inactive=*/true);
  add_clip(add_video_track(s), 1, 0, 48000 * 20, 1);
  const UniverseLayout l = universe_layout(s, kStrip, 1200, 0);
  EXPECT_TRUE(l.has_track);
  EXPECT_TRUE(l.bars.empty());
  EXPECT_FLOAT_EQ(l.span, 48000 * 20);  // the session's end counts all tracks
}

TEST(VideoTrackRules, UniverseRangeBoxAndPlayhead) {
  struct Case {
    const char* what;
    double spp;
    std::int64_t scroll;
    std::int64_t playhead;
    Rect range;
    float playhead_x;
  };
  const std::vector<Case> cases{
      {"in view", 100, 48000, 240000, Rect::from_min_max({60, 101}, {210, 163}), 300},
      {"negative scroll counts from 0", 100, -5000, 0, Rect::from_min_max({0, 101}, {150, 163}), 0},
      {"ends at the strip's right edge", 1000, 400000, 960000, Rect::from_min_max({500, 101}, {600, 163}), 1200},
      {"zero zoom is the smallest", 0, 8000, 0, Rect::from_min_max({10, 101}, {10, 163}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Session s;
    s.sample_rate = 48000;
    add_video_track(s);
    s.edit.zoom.samples_per_px = c.spp;
    s.edit.zoom.scroll = c.scroll;
    const UniverseLayout l = universe_layout(s, kStrip, 1200, c.playhead);
    expect_rect(l.range, c.range);
    EXPECT_FLOAT_EQ(l.playhead_x, c.playhead_x);
  }
}

TEST(VideoTrackRules, UniversePick) {
  struct Case {
    float x;
    std::int64_t sample;
  };
  const std::vector<Case> cases{{0, 0}, {600, 480000}, {300, 240000}, {-50, 0}, {5000, 480000}, {std::nanf(""), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.x);
    EXPECT_EQ(universe_pick(c.x, kStrip, 480000), c.sample);
  }
}

}  // namespace video_track_rules_test
