/*
 * Drives the splash screen through synthetic frames and checks when it goes away and what it
 * paints. Each test builds a state with splash_new_with_env and feeds it to splash_frame with
 * explicit times, so nothing waits on real time. The first call on a state fixes its start, and
 * later times count from there. Tests of timing collect the returned flags through run, while
 * tests of appearance search the shapes of the second frame.
 */
#include "nv_splash/splash.hpp"
#include "uitk/testing.hpp"

#include <gtest/gtest.h>

namespace splash_test {

using namespace uitk;
using namespace nv_splash;

SplashTexts texts() {
  return {"Vavaruz Audio", "0.7.1", "Alpha", "Record, edit and mix multitrack audio and MIDI.", ""};
}

// Runs splash frames at the given times (seconds after the first), with events per time; gives what each
// frame returned.
std::vector<bool> run(SplashState& s, const std::vector<std::pair<double, std::vector<Event>>>& frames) {
  uitk::testing::Harness h;
  std::vector<bool> shown;
  for (const auto& [t, events] : frames) {
    // With a base of 100, a splash that measured from zero would already be over on its first
    // frame.
    h.clock().set(100 + t);
    h.frame(events, [&](Context& ctx) { shown.push_back(splash_frame(s, ctx, 100 + t)); });
  }
  return shown;
}

TEST(Splash, TheEnvironmentSwitchesItOff) {
  struct Case {
    const char* value;
    bool done;
  };
  // clang-format off
  const Case cases[] = {{nullptr, false}, {"", false}, {"0", false}, {"1", true}, {"00", true}, {"yes", true}, {" ", true}};
  // Only an unset, empty or exactly "0" value keeps the splash; "00" and a single space switch it
  // off. The fallback label avoids streaming a null pointer.
  for (const auto& c : cases) EXPECT_EQ(splash_new_with_env(texts(), c.value).done, c.done) << (c.value ? c.value : "unset");
  // clang-format on
  SplashState off = splash_new_with_env(texts(), "1");
  EXPECT_EQ(run(off, {{0, {}}}), std::vector<bool>{false});
}

TEST(Splash, HoldFadeAndCutAgainstAFakeClock) {
  const Event key = Event::key_event(Key::Space, true);
  const Vec2 c{400, 300};
  const std::vector<Event> click = {Event::pointer_moved(c), Event::pointer_button(c, PointerButton::Primary, true),
                                    Event::pointer_button(c, PointerButton::Primary, false)};
  struct Case {
    const char* name;
    std::vector<std::pair<double, std::vector<Event>>> frames;
    std::vector<bool> shown;
  };
  // The fade lasts 0.35 s: 1.4 + 0.35 = 1.75 untouched, 0.5 + 0.35 = 0.85 after a key. In the last
  // case a fade restarted at 1.5 would run to 1.85 and still show at 1.76.
  const std::vector<Case> cases = {
      {"without input: held 1.4 s, gone 1.75 s after the first frame",
       {{0, {}}, {1.39, {}}, {1.5, {}}, {1.74, {}}, {1.75, {}}, {3, {}}},
       {true, true, true, true, false, false}},
      {"a key press at 0.5 s: gone 0.85 s after the first frame",
       {{0, {}}, {0.5, {key}}, {0.84, {}}, {0.85, {}}},
       {true, true, true, false}},
      {"a click at 0.5 s cuts the hold as well", {{0, {}}, {0.5, click}, {0.86, {}}}, {true, true, false}},
      {"a click during the fade neither restarts nor shortens it",
       {{0, {}}, {1.5, click}, {1.6, click}, {1.74, {}}, {1.76, {}}},
       {true, true, true, true, false}},
  };
  for (const auto& c : cases) {
    // A finished state stays finished, so each case needs its own.
    SplashState s = splash_new_with_env(texts(), nullptr);
    EXPECT_EQ(run(s, c.frames), c.shown) << c.name;
  }
}

TEST(Splash, HalfWayThroughTheFadeWhiteIsAt128) {
  SplashState s = splash_new_with_env(texts(), nullptr);
  uitk::testing::Harness h;
  h.frame([&](Context& ctx) { splash_frame(s, ctx, 10); });
  // 0.175 s is half the fade, and 255 / 2 = 127.5 rounds to 128 in all four channels, alpha
  // included.
  FullOutput out = h.frame([&](Context& ctx) { splash_frame(s, ctx, 10 + 1.4 + 0.175); });
  auto nv = uitk::testing::find_texts(out.shapes, "Nv");
  ASSERT_EQ(nv.size(), 1u);
  EXPECT_EQ(nv[0]->fallback_color, (Color32{128, 128, 128, 128}));
  // A delay of 0 asks for another frame at once, so the fade advances without input.
  EXPECT_EQ(out.viewport_output.at(ViewportId::root()).repaint_delay, 0.0);
  // The pill and the badge; no footer.
  EXPECT_EQ(uitk::testing::find_texts(out.shapes, "Alpha").size(), 1u);
  EXPECT_EQ(uitk::testing::find_texts(out.shapes, "Version 0.7.1").size(), 1u);
  EXPECT_EQ(uitk::testing::find_rects(out.shapes).size(), 3u);  // background, tile, pill
}

TEST(Splash, TheArtPainterDrawsTheTitleAndGetsTheElapsedTime) {
  SplashState s = splash_new_with_env({"T", "1", "", "tag", "foot"}, nullptr);
  std::vector<double> elapsed;
  with_art_painter(
      s, std::make_shared<const std::function<Rect(Painter&, const ArtFrame&)>>([&](Painter&, const ArtFrame& f) {
        elapsed.push_back(f.elapsed);
        EXPECT_EQ(f.title, "T");
        // The painter is told the hold time alone, without the fade.
        EXPECT_EQ(f.duration, 1.4);
        return Rect{{100, 100}, {200, 140}};
      }),
      false);
  uitk::testing::Harness h;
  h.frame([&](Context& ctx) { splash_frame(s, ctx, 5); });
  FullOutput out = h.frame([&](Context& ctx) { splash_frame(s, ctx, 5.5); });
  // Also proves one painter call per frame; 5 and 5.5 are exact in binary, so plain equality
  // holds.
  EXPECT_EQ(elapsed, (std::vector<double>{0, 0.5}));
  ASSERT_EQ(uitk::testing::find_texts(out.shapes, "tag").size(), 1u);
  // The returned rectangle spans y 100 to 140, centre 120, and the tagline is centred 32 below
  // that.
  EXPECT_FLOAT_EQ(uitk::testing::find_texts(out.shapes, "tag")[0]->visual_rect().center().y, 120 + 32);
  EXPECT_EQ(uitk::testing::find_texts(out.shapes, "foot").size(), 1u);
  // The background alone remains, as the tile gives way to the painter's art.
  EXPECT_EQ(uitk::testing::find_rects(out.shapes).size(), 1u);  // no badge: no pill
}

}  // namespace splash_test
