// The Video and Video Universe windows on the window-less harness: the
// Video window's burn-in, picture and status label for each state of the
// frame service, and the Universe strip's empty state and its picks, which
// locate and select through the App.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "recording_app.hpp"
#include "ui/lib/app.hpp"
#include "ui/video_track/video_window.hpp"
#include "uitk/testing.hpp"

namespace video_track_windows_test {

using namespace dravelin;
namespace vt = dravelin::ui::video_track;
using json = nlohmann::json;
using uitk::Rect;
using uitk::Vec2;

struct VideoWindows : recording_app::RecordingApp {
  uitk::FullOutput last;
  // The frame service's worker never starts: what it delivers is set by hand.
  VideoWindows() : RecordingApp({800, 600}) { app.video_frames.spawn_failed = true; }

  const uitk::FullOutput& frame(std::vector<uitk::Event> events = {}) {
    last = run(std::move(events), [this](uitk::Context& ctx) { vt::show_window(app, ctx); });
    return last;
  }
  void add_video_track(bool with_clip) {
    model::Session& s = app.engine.session_mut();
    s.sample_rate = 48000;
    model::VideoSource v;
    v.id = 5;
    v.path = "/nowhere/movie.mov";
    v.width = 640;
    v.height = 480;
    v.frame_rate = 25;
    s.videos.push_back(v);
    const std::uint64_t id = *s.add_track(model::TrackKind::Video, model::ChannelFormat::Mono);
    if (!with_clip) return;
    model::Clip c;
    c.id = 900;
    c.start = 0;
    c.length = 48000 * 20;
    c.content = model::content::Video{5, 0};
    s.track_by_id_mut(id)->active()->clips.push_back(c);
  }
  // The strip: the one rectangle in its background colour.
  std::optional<Rect> strip() const {
    for (const uitk::RectShape* r : uitk::testing::find_rects(last.shapes))
      if (r->fill == uitk::Color32::from_rgb(14, 14, 15)) return r->rect;
    return std::nullopt;
  }
  void click(Vec2 p) {
    frame({uitk::Event::pointer_moved(p)});
    frame({uitk::Event::pointer_button(p, uitk::PointerButton::Primary, true)});
    frame({uitk::Event::pointer_button(p, uitk::PointerButton::Primary, false)});
  }
};

TEST(VideoTrackWindows, BurnInShowsThePlayheadTimecodeOverABlackPicture) {
  VideoWindows w;
  w.app.ui.show_video = true;
  w.app.ui.video_burn_in = true;
  w.app.engine.session_mut().edit.selection = {48000 * 61, 48000 * 61};
  w.frame();
  w.frame();
  // No Video track: the burn-in still shows P in timecode, the label is empty.
  const auto texts = uitk::testing::find_texts(w.last.shapes, "00:01:01:00");
  ASSERT_EQ(texts.size(), 1u);
  // Its size follows the picture's height: the picture is the 16:9 fit of
  // the black area.
  std::optional<Rect> area;
  for (const uitk::RectShape* r : uitk::testing::find_rects(w.last.shapes))
    if (r->fill == uitk::Color32::black() && !r->texture) area = r->rect;
  ASSERT_TRUE(area);
  ASSERT_FALSE(texts[0]->galley->job.sections.empty());
  const float picture_height = vt::fit_picture(*area, 16.0 / 9.0).height();
  EXPECT_FLOAT_EQ(texts[0]->galley->job.sections[0].format.font.size, vt::burn_in_font_size(picture_height));
  EXPECT_EQ(texts[0]->galley->job.sections[0].format.font.family, "monospace");
  EXPECT_FALSE(uitk::testing::find_texts(w.last.shapes, "Timecode burn-in").empty());
  EXPECT_TRUE(uitk::testing::find_texts(w.last.shapes, "Video Track Offline").empty());

  // Unticking the checkbox writes the flag back.
  const auto box = uitk::testing::find_texts(w.last.shapes, "Timecode burn-in");
  const Vec2 at = box[0]->pos + Vec2{-8, box[0]->galley->size().y / 2};
  w.click(at);
  EXPECT_FALSE(w.app.ui.video_burn_in);
  w.frame();
  EXPECT_TRUE(uitk::testing::find_texts(w.last.shapes, "00:01:01:00").empty());
}

// What fills the picture and the status label, first case that applies, with
// the frame service's state set by hand.
TEST(VideoTrackWindows, PictureAndStatusFollowTheServiceState) {
  const vt::MovieKey key = vt::movie_key(5, "/nowhere/movie.mov");
  const vt::MovieKey other = vt::movie_key(6, "/nowhere/other.mov");
  vt::VideoInfo info;
  info.width = 64;
  info.height = 48;
  info.frame_rate = 25;
  info.pixel_aspect = 1;
  info.codec_detail = "Apple ProRes 422 HQ";
  const uitk::TextureHandle texture{uitk::TextureId{4242}, {64, 48}};
  struct Case {
    const char* what;
    bool offline;
    std::optional<vt::MovieStatus> status;
    std::optional<std::pair<vt::MovieKey, std::string>> error;
    std::optional<vt::MovieKey> shown;
    std::string picture_text;  // empty: none
    bool picture;
    std::string label;
  };
  // clang-format off
  const std::vector<Case> cases{
      {"nothing reported yet", false, {}, {}, {}, "", false, "opening\u2026"},
      {"offline before anything", true, {}, {}, {}, "Video Track Offline", false, "opening\u2026"},
      {"open failure", false, vt::MovieStatus::failed("/nowhere/movie.mov: No such file"), {}, {},
       "/nowhere/movie.mov: No such file", false, "/nowhere/movie.mov: No such file"},
      {"frame error over the failure", false, vt::MovieStatus::failed("gone"), std::pair{key, std::string("movie offline")},
       {}, "movie offline", false, "gone"},
      {"another movie's error", false, vt::MovieStatus::opened(info), std::pair{other, std::string("no picture at that time")},
       {}, "", false, "64x48  25.000 fps  Apple ProRes 422 HQ"},
      {"an error after the picture", false, vt::MovieStatus::opened(info),
       std::pair{key, std::string("could not decode the picture: frame 9 was not produced")}, key,
       "could not decode the picture: frame 9 was not produced", false, "64x48  25.000 fps  Apple ProRes 422 HQ"},
      {"another movie's error over the picture", false, vt::MovieStatus::opened(info),
       std::pair{other, std::string("no picture at that time")}, key, "", true, "64x48  25.000 fps  Apple ProRes 422 HQ"},
      {"another movie's picture", false, vt::MovieStatus::opened(info), {}, other, "", false,
       "64x48  25.000 fps  Apple ProRes 422 HQ"},
      {"offline over the picture", true, vt::MovieStatus::opened(info), {}, key, "Video Track Offline", false,
       "64x48  25.000 fps  Apple ProRes 422 HQ"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    VideoWindows w;
    w.add_video_track(true);
    w.app.ui.show_video = true;
    if (c.offline) w.app.engine.session_mut().edit.flags.insert("video.offline");
    if (c.status) w.app.video_frames.statuses[key] = *c.status;
    w.app.video_frames.last_error = c.error;
    if (c.shown) {
      w.app.video_frames.shown_movie = *c.shown;
      w.app.video_frames.frame_texture = texture;
    }
    w.frame();
    w.frame();
    // The label, and the picture's message when it is the same text.
    EXPECT_EQ(uitk::testing::find_texts(w.last.shapes, c.label).size(), c.label == c.picture_text ? 2u : 1u) << c.label;
    if (!c.picture_text.empty()) {
      EXPECT_FALSE(uitk::testing::find_texts(w.last.shapes, c.picture_text).empty()) << c.picture_text;
    }
    std::optional<Rect> area, image;
    for (const uitk::RectShape* r : uitk::testing::find_rects(w.last.shapes)) {
      if (r->fill == uitk::Color32::black() && !r->texture) area = r->rect;
      if (r->texture == texture.id) image = r->rect;
    }
    ASSERT_TRUE(area);
    EXPECT_EQ(image.has_value(), c.picture);
    if (image) {
      // The movie's 4:3 picture fitted into the area.
      const Rect want = vt::fit_picture(*area, 4.0 / 3.0);
      EXPECT_NEAR(image->min.x, want.min.x, 0.01);
      EXPECT_NEAR(image->max.y, want.max.y, 0.01);
      EXPECT_NEAR(image->width() / image->height(), 4.0 / 3.0, 0.001);
    }
    w.app.video_frames.frame_texture.reset();
  }
}

TEST(VideoTrackWindows, UniverseWithoutVideoTrackOnlyTellsHowToAddOne) {
  VideoWindows w;
  w.app.ui.show_video_universe = true;
  w.frame();
  w.frame();
  EXPECT_EQ(uitk::testing::find_texts(w.last.shapes, std::string(vt::kNoVideoTrackText)).size(), 1u);
  const std::optional<Rect> strip = w.strip();
  ASSERT_TRUE(strip);
  w.click(strip->center());
  EXPECT_TRUE(w.calls.empty());
}

TEST(VideoTrackWindows, UniverseClickLocatesAndSelects) {
  VideoWindows w;
  w.add_video_track(true);
  w.app.ui.show_video_universe = true;
  w.frame();
  w.frame();
  const std::optional<Rect> strip = w.strip();
  ASSERT_TRUE(strip);
  EXPECT_TRUE(uitk::testing::find_texts(w.last.shapes, std::string(vt::kNoVideoTrackText)).empty());
  // The clip's bar spans the whole strip (the session is the clip).
  bool bar = false;
  for (const uitk::RectShape* r : uitk::testing::find_rects(w.last.shapes))
    bar = bar || (r->fill == uitk::Color32::from_rgb(30, 30, 34) && std::abs(r->rect.width() - strip->width()) < 0.5f);
  EXPECT_TRUE(bar);

  w.click({strip->min.x + strip->width() / 4, strip->center().y});
  const std::int64_t x = 48000 * 5;
  ASSERT_GE(w.calls.size(), 2u);
  // The press and the release may each pick; every pick runs both commands.
  for (std::size_t i = 0; i + 1 < w.calls.size(); i += 2) {
    EXPECT_EQ(w.calls[i].id, "transport.locate");
    EXPECT_NEAR(w.calls[i].params["at"].get<double>(), double(x), 48000 / strip->width());
    EXPECT_EQ(w.calls[i + 1].id, "edit.select");
    EXPECT_EQ(w.calls[i + 1].params["start"], w.calls[i].params["at"]);
    EXPECT_EQ(w.calls[i + 1].params["end"], w.calls[i].params["at"]);
  }
}

}  // namespace video_track_windows_test
