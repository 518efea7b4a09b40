// The Renderer window: the format it shows, where each speaker and object
// stands, how a level sizes and colours a speaker, and the body's texts.

#include <gtest/gtest.h>

#include "model/session.hpp"
#include "ui/tool_windows/renderer.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace tool_windows_renderer_test {

namespace dv = dravelin;
namespace windows = dravelin::ui::windows;
using dv::model::ChannelFormat;
using uitk::Color32;
using uitk::Vec2;
using K = ChannelFormat::Kind;

// Checks the steps that turn a session, speaker levels and object positions into what the Renderer
// window draws. `renderer_format` picks the format from the outputs, `renderer_speakers` and
// `renderer_objects` place labelled dots inside a rectangle, and `object_tracks` gathers the
// objects from the session's tracks. These are compared as returned values without drawing a
// frame. The last test alone runs `windows::renderer` in a harness and looks for its texts.
TEST(Renderer, FormatShown) {
  struct Case {
    std::vector<ChannelFormat> outputs;
    std::string_view name;
  };
  // No output, mono and fifth-order ambisonics all fall back to Stereo, while second and third
  // order are shown as they are. With two outputs the first one decides, so ambisonics followed by
  // stereo shows the ambisonics.
  const Case cases[] = {{{}, "Stereo"},
                        {{K::Mono}, "Stereo"},
                        {{ChannelFormat::ambisonics(5)}, "Stereo"},
                        {{ChannelFormat::ambisonics(3)}, "3rd Order Ambisonics"},
                        {{ChannelFormat::ambisonics(2), K::Stereo}, "2nd Order Ambisonics"},
                        {{K::Surround51}, "5.1"}};
  for (const Case& c : cases) {
    dv::model::Session s;
    // The outputs are emptied first so that a case holds exactly the formats it lists, including
    // none.
    s.outputs.clear();
    for (const ChannelFormat& f : c.outputs) s.outputs.push_back({.name = "Out", .format = f});
    EXPECT_EQ(windows::renderer_format(s).display_name(), c.name);
  }
}

// The centre gets a tolerance of 1e-3 because the expected positions are built from rounded sines
// and cosines. The label goes into each message to name the dot that failed.
void expect_dot_near(const windows::RendererDot& d, std::string_view label, Vec2 at, float radius) {
  EXPECT_EQ(d.label, label);
  EXPECT_NEAR(d.center.x, at.x, 1e-3) << label;
  EXPECT_NEAR(d.center.y, at.y, 1e-3) << label;
  EXPECT_FLOAT_EQ(d.radius, radius) << label;
}

TEST(Renderer, SpeakersPlacedAndLit) {
  const uitk::Rect area{{0, 0}, {100, 100}};  // centre (50, 50), outer ring 40, inner 22
  // Four levels for ten speakers: those past the end of the list count as silent. 2.0 is held to 1
  // and -1.0 to 0.
  const float levels[] = {1.0f, 0.5f, 2.0f, -1.0f};
  const auto dots = windows::renderer_speakers(K::Atmos514, levels, area);
  ASSERT_EQ(dots.size(), 10u);
  // The radius is 9 + 6 * level: 15 at full level, 12 at 0.5, 9 when silent. L stands 30 degrees
  // left of the front on the outer ring, so x = 50 - 40 * 0.5 = 30, and y shrinks towards the
  // front.
  expect_dot_near(dots[0], "L", {50 - 20, 50 - 40 * 0.8660254f}, 15);
  expect_dot_near(dots[1], "R", {50 + 20, 50 - 40 * 0.8660254f}, 12);
  expect_dot_near(dots[2], "C", {50, 10}, 15);
  // The Lfe is on neither ring; it sits 8 px below the centre.
  expect_dot_near(dots[3], "Lfe", {50, 58}, 9);
  expect_dot_near(dots[4], "Ls", {50 - 40 * 0.9396926f, 50 + 40 * 0.3420201f}, 9);
  // The top speakers use the inner ring of 22 px, at 45 degrees.
  expect_dot_near(dots[6], "Ltf", {50 - 22 * 0.7071068f, 50 - 22 * 0.7071068f}, 9);
  expect_dot_near(dots[9], "Rtr", {50 + 22 * 0.7071068f, 50 + 22 * 0.7071068f}, 9);
  EXPECT_EQ(dots[0].fill, Color32::from_rgb(100, 230, 110));
  // Halfway between the idle and the full colour in each channel, for example red (40 + 100) / 2 =
  // 70.
  EXPECT_EQ(dots[1].fill, Color32::from_rgb(70, 160, 90));
  EXPECT_EQ(dots[2].fill, Color32::from_rgb(100, 230, 110)) << "clamped to 1";
  for (std::size_t i = 3; i < dots.size(); ++i) EXPECT_EQ(dots[i].fill, Color32::from_rgb(40, 90, 70)) << "idle";

  // Ambisonics has no speakers to place, so the result is empty even though levels are given.
  EXPECT_TRUE(windows::renderer_speakers(ChannelFormat::ambisonics(2), levels, area).empty());
  const auto stereo = windows::renderer_speakers(K::Stereo, {}, area);
  ASSERT_EQ(stereo.size(), 2u);
  EXPECT_EQ(stereo[1].fill, Color32::from_rgb(40, 90, 70));
}

TEST(Renderer, ObjectsClampedAndListed) {
  // The members are label, x, y and z. x and y are scaled by the 40 px ring, with positive y going
  // up: "Back" lands at 50 - 0.5 * 40 = 30 and 50 + 40 = 90. "Far" has x held to 1. The radius is
  // 5 + 3 * z with z held to at least 0, so 0.5 gives 6.5.
  const windows::RendererObject objects[] = {{"Far", 2, 0, -1}, {"Up", 0, 1, 1}, {"Back", -0.5f, -1, 0.5f}};
  const auto dots = windows::renderer_objects(objects, {{0, 0}, {100, 100}});
  ASSERT_EQ(dots.size(), 3u);
  expect_dot_near(dots[0], "Far", {90, 50}, 5);
  expect_dot_near(dots[1], "Up", {50, 10}, 8);
  expect_dot_near(dots[2], "Back", {30, 90}, 6.5f);

  dv::model::Session s;
  for (auto [id, kind] : {std::pair{1, dv::model::TrackKind::Audio},
                          {2, dv::model::TrackKind::Master},
                          {3, dv::model::TrackKind::Midi}}) {
    dv::model::Track t = dv::model::Track::create(id, "T" + std::to_string(id), kind, K::Mono, {});
    // Track 3 alone gets a pan. Track 1 has none and must come out at the default position 0, 1,
    // 0, the front centre.
    if (id == 3) t.mixer.surround = dv::model::SurroundPan{.x = -0.25f, .y = 0.5f, .z = 0.75f};
    s.tracks.push_back(std::move(t));
    // The Master track is flagged too, so its absence from the list comes from its kind and not
    // from a missing flag.
    s.edit.flags.insert("object." + std::to_string(id));
  }
  EXPECT_FALSE(windows::is_object_track(s, s.tracks[1].get())) << "never the Master track";
  EXPECT_EQ(windows::object_tracks(s),
            (std::vector<windows::RendererObject>{{"T1", 0, 1, 0}, {"T3", -0.25f, 0.5f, 0.75f}}));
}

TEST(Renderer, BodyTexts) {
  uitk::testing::Harness h({800, 600});
  // Captured by reference below, so an object added later appears in the next frame drawn.
  std::vector<windows::RendererObject> objects;
  auto shows = [&](std::string_view text, float width = 380) {
    const auto out = h.frame([&](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("renderer"), {{0, 0}, {width, 600}});
      windows::renderer(ui, K::Stereo, {}, objects);
    });
    return !uitk::testing::find_texts(out.shapes, text).empty();
  };
  EXPECT_TRUE(shows("Main output: Stereo"));
  EXPECT_TRUE(shows("front"));
  EXPECT_TRUE(shows("L"));
  EXPECT_TRUE(shows("No object tracks. Use the Object view in the Mix window to route tracks as objects."));
  objects.push_back({"Voice", 0, 1, 0});
  EXPECT_TRUE(shows("1 object track(s)"));
  // The object's name must still be drawn in a window of 200 px, about half the default width.
  EXPECT_TRUE(shows("Voice", 200));
}

}  // namespace tool_windows_renderer_test
