// The video lane: the film strip's cells and their placement, the picture
// band, the messages that stand in for pictures, and what the lane leaves alone.

#include <gtest/gtest.h>

#include <cmath>

#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/video_track/frames.hpp"
#include "ui/video_track/lane.hpp"
#include "uitk/painter.hpp"
#include "uitk/testing.hpp"

namespace {

namespace vt = dravelin::ui::video_track;
namespace model = dravelin::model;
using uitk::Color32;

// Checks the video lane by what it paints and by what it leaves in the app's frame cache. Each
// test fills one track with clips, sometimes sets cache or session state by hand, then calls the
// fixture's draw, which runs one harness frame and sorts the resulting shapes into placeholders,
// pictures, separators and texts. App, session, track and row live in the fixture, so a second
// draw in the same test sees the statuses, thumbnails and flags the first one left. At the
// fixture's zoom and scroll 0, a sample lies at x = 100 + sample / 480.
constexpr Color32 kVideoLanePlaceholder = Color32::from_rgb(24, 24, 26);
// Shapes are recognised by exact colour, so both constants must equal what the lane paints. If
// they drift apart, the lists stay empty and the checks that expect nothing drawn pass without
// proving anything.
constexpr Color32 kVideoLaneSeparator = Color32::from_rgba_premultiplied(0, 0, 0, 160);

struct VideoLanePaint {
  std::vector<uitk::Rect> placeholders;
  // These point into the fixture's last frame output, which the next draw replaces; read them
  // before drawing again.
  std::vector<const uitk::RectShape*> images;
  std::vector<std::pair<uitk::Vec2, uitk::Vec2>> separators;
  std::vector<std::string> texts;
};

struct VideoLane : ::testing::Test {
  dravelin::ui::App app = dravelin::ui::App::make(dravelin::engine::Engine{}, nullptr);
  uitk::testing::Harness h;
  model::Session session;
  model::Track track = model::Track::create(1, "Video", model::TrackKind::Video, {}, {});
  uitk::Rect canvas = uitk::Rect::from_min_max({100, 0}, {900, 600});
  uitk::Rect row = uitk::Rect::from_min_max({100, 50}, {900, 110});  // 60 points high
  uitk::FullOutput out;

  VideoLane() {
    // With no worker answering, a thumbnail entry stays as the lane filed it until a test
    // overwrites it, which keeps the request counts exact.
    app.video_frames.spawn_failed = true;  // requests are filed in the cache only
    session.sample_rate = 48000;
    session.edit.zoom.samples_per_px = 480;  // 100 points a second
    session.edit.zoom.scroll = 0;
    session.videos.push_back(
        {.id = 5, .name = "Picture", .path = "/movies/picture.mov", .width = 640, .height = 360, .frame_rate = 25});
  }
  // Start, length and offset are in samples. Clips go into playlist 0 whichever playlist is
  // active, and ids count up from 1 because the size is read before the push.
  void add_clip(std::int64_t start, std::int64_t length, std::uint64_t source = 5, std::int64_t offset = 0) {
    model::Clip c;
    c.id = track.playlists[0].clips.size() + 1;
    c.start = start;
    c.length = length;
    c.content = model::content::Video{source, offset};
    track.playlists[0].clips.push_back(c);
  }
  // Id and path must match the movie the constructor adds, or a status stored under this key would
  // not reach the clips of source 5.
  vt::MovieKey key() const { return vt::movie_key(5, "/movies/picture.mov"); }

  VideoLanePaint draw() {
    out = h.frame([&](uitk::Context& ctx) {
      uitk::Painter p = ctx.layer_painter(uitk::LayerId::background());
      vt::show_lane(app, p, session, track, canvas, row);
    });
    VideoLanePaint r;
    for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes)) {
      if (const auto* rect = std::get_if<uitk::RectShape>(&shape->v)) {
        // Texture is tested before colour, so a textured rectangle counts as a picture whatever
        // its fill.
        if (rect->texture)
          r.images.push_back(rect);
        else if (rect->fill == kVideoLanePlaceholder)
          r.placeholders.push_back(rect->rect);
      } else if (const auto* path = std::get_if<uitk::PathShape>(&shape->v)) {
        if (path->points.size() == 2 && path->stroke.color == kVideoLaneSeparator)
          r.separators.emplace_back(path->points[0], path->points[1]);
      } else if (const auto* text = std::get_if<uitk::TextShape>(&shape->v)) {
        if (text->galley) r.texts.push_back(text->galley->job.text);
      }
    }
    return r;
  }
};

TEST_F(VideoLane, CellsRunAlongTheClipFromItsStart) {
  add_clip(48000, 480000);  // x 200 to 1200, cut by the row's right edge at 900
  const VideoLanePaint p = draw();
  // Band: 2 + 13 (clip names shown, row ≥ 40) below the top, 2 above the bottom.
  const float top = 65, bottom = 108, cw = 16.0f / 9.0f * 43.0f;
  // The strip starts 1 point inside the clip, at 201, and a cell is about 76.44 wide. (900 - 201)
  // / 76.44 is about 9.14, so the tenth cell starts near 889 and is cut by the row's edge.
  ASSERT_EQ(p.separators.size(), 10u);
  for (std::size_t k = 0; k < p.separators.size(); ++k) {
    EXPECT_NEAR(p.separators[k].first.x, 201 + k * cw, 1e-3) << k;
    EXPECT_EQ(p.separators[k].first.y, top);
    EXPECT_EQ(p.separators[k].second.y, bottom);
  }
  ASSERT_EQ(p.placeholders.size(), 10u);
  EXPECT_NEAR(p.placeholders[0].min.x, 202, 1e-3);
  EXPECT_NEAR(p.placeholders[0].max.y, bottom - 1, 1e-3);
  // One request per cell, 48 pixels high; the first at the clip's first
  // visible sample: 480 samples in, 10 ms.
  ASSERT_EQ(app.video_frames.thumbnails.size(), 10u);
  // Taking the first entry relies on the cache being ordered with the earliest time first for one
  // movie and height.
  EXPECT_EQ(app.video_frames.thumbnails.begin()->first, vt::ThumbKey::make(key(), 0.01, 48));
  EXPECT_TRUE(p.texts.empty());
}

TEST_F(VideoLane, ThePictureBandFollowsTheRowAndTheNameBand) {
  add_clip(0, 48000);
  // The 2-point margins leave 5 points of a 9-point row, too little to draw, but 15 of a 19-point
  // row, which is drawn.
  const struct {
    float height;
    bool names;
    std::optional<float> top_inset;  // none: nothing drawn
  } cases[] = {{45, true, 15},           {39, true, 2}, {45, false, 2},
               {9, false, std::nullopt}, {19, true, 2}, {7, true, std::nullopt}};
  for (const auto& c : cases) {
    row.max.y = row.min.y + c.height;
    if (c.names)
      session.edit.flags.insert("view.clip.name");
    else
      session.edit.flags.erase("view.clip.name");
    const VideoLanePaint p = draw();
    if (!c.top_inset) {
      EXPECT_TRUE(p.separators.empty() && p.placeholders.empty()) << c.height;
      continue;
    }
    ASSERT_FALSE(p.separators.empty()) << c.height;
    EXPECT_EQ(p.separators[0].first.y, row.min.y + *c.top_inset) << c.height;
    EXPECT_EQ(p.separators[0].second.y, row.max.y - 2) << c.height;
  }
}

TEST_F(VideoLane, MessagesReplaceThePicturesOfOneClip) {
  add_clip(0, 48000);          // the movie of source 5
  add_clip(96000, 48000, 99);  // a source the session does not have
  const VideoLanePaint missing = draw();
  EXPECT_EQ(missing.texts, (std::vector<std::string>{"movie missing from session"}));
  EXPECT_FALSE(missing.placeholders.empty());  // the first clip still shows its cells

  // Only source 5 gets the failed status, so the second clip's message must stay as it was.
  app.video_frames.statuses[key()] = vt::MovieStatus::failed("/movies/picture.mov: not a regular file");
  EXPECT_EQ(draw().texts, (std::vector<std::string>{"media offline: /movies/picture.mov: not a regular file",
                                                    "movie missing from session"}));
  // The failed status is still set here, so this also shows that the offline text wins over it,
  // while a missing source wins over offline.
  session.edit.flags.insert("video.offline");
  const VideoLanePaint offline = draw();
  EXPECT_EQ(offline.texts, (std::vector<std::string>{"Video Track Offline", "movie missing from session"}));
  EXPECT_TRUE(offline.placeholders.empty());
}

TEST_F(VideoLane, CellWidthFollowsTheMoviesPixelAspect) {
  add_clip(0, 480000);
  vt::VideoInfo info;
  info.width = 720;
  info.height = 576;
  info.pixel_aspect = 2;
  app.video_frames.statuses[key()] = vt::MovieStatus::opened(info);
  const VideoLanePaint p = draw();
  ASSERT_GE(p.separators.size(), 2u);
  // 720 × 2 / 576 gives 2.5; the session's own 640 by 360 would give 16/9, so the opened movie's
  // info must take precedence.
  EXPECT_NEAR(p.separators[1].first.x - p.separators[0].first.x, 2.5f * 43, 1e-3);
}

TEST_F(VideoLane, AScrolledClipKeepsItsCellsAndReadyPicturesShowTheirLeftPart) {
  add_clip(0, 48000 * 3 + 24000);    // x 100 to 450 at scroll 0
  session.edit.zoom.scroll = 48000;  // the clip now starts at x 0, left of the row
  const float xs = 1, xe = 349, cw = 16.0f / 9.0f * 43.0f;
  // This first draw only files the requests; the loop then marks them ready, and the second draw
  // finds them as pictures.
  draw();
  // Every requested thumbnail is ready now.
  std::uint64_t id = 500;
  for (auto& [k, state] : app.video_frames.thumbnails) state = vt::thumb_state::Ready{{{id++}, {85, 48}}};
  const VideoLanePaint p = draw();
  ASSERT_FALSE(p.separators.empty());
  const float first = p.separators[0].first.x;
  // Cells are counted from the clip's start, not the row's edge: 1 + 76.44 = 77.44 is the last
  // cell start at or before 100, so that cell is the first one drawn.
  EXPECT_LE(first, row.min.x);
  EXPECT_GT(first + cw, row.min.x);
  EXPECT_NEAR(std::fmod(first - xs, cw), 0, 1e-3);
  ASSERT_EQ(p.images.size(), p.separators.size());
  EXPECT_TRUE(p.placeholders.empty());
  const uitk::RectShape& last = *p.images.back();
  EXPECT_NEAR(last.rect.max.x, xe, 1e-3);
  // The last cell is cut at the clip's end and shows the matching left share of its picture rather
  // than squeezing the whole of it in.
  EXPECT_NEAR(last.uv.max.x, (xe - last.rect.min.x) / cw, 1e-4);
  EXPECT_LT(last.uv.max.x, 1.0f);
  EXPECT_EQ(p.images.front()->uv.max.x, 1.0f);
  EXPECT_EQ(p.images.front()->fill, Color32::white());
}

TEST_F(VideoLane, NarrowClipsAndTracksWithoutVideoClipsDrawNothing) {
  add_clip(48000, 960);  // 2 points: nothing left inside the 1-point insets
  // A retired texture serves as a probe: it turns up in the frame's free list only if the lane
  // polled the frame service.
  app.video_frames.retired_textures.emplace_back(uitk::TextureId{77}, 0);
  VideoLanePaint p = draw();
  EXPECT_TRUE(p.separators.empty() && p.placeholders.empty() && p.texts.empty());
  EXPECT_EQ(out.textures_delta.free, std::vector<uitk::TextureId>{{77}});  // the lane polled

  // An Audio clip alone: no poll at all, so nothing retired is freed.
  track.playlists[0].clips.clear();
  model::Clip audio;
  audio.start = 0;
  audio.length = 48000;
  track.playlists[0].clips.push_back(audio);
  app.video_frames.retired_textures.emplace_back(uitk::TextureId{78}, 0);
  p = draw();
  EXPECT_TRUE(p.separators.empty() && p.placeholders.empty());
  EXPECT_TRUE(out.textures_delta.free.empty());
  // Texture 78 is still waiting, so the empty free list shows that a video clip outside the active
  // playlist causes no poll either.
  track.active_playlist = 3;  // no such playlist
  add_clip(0, 48000);
  draw();
  EXPECT_TRUE(out.textures_delta.free.empty());
}

}  // namespace
