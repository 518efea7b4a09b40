/*
 * Checks what a frame hands to the platform: texture changes, repaint delays, window commands,
 * cursor, clipboard and the scale. Most tests act on the context inside a harness frame and then
 * read the FullOutput it returns, while the delay rule is tried on outputs filled in by hand.
 * Several run a further frame to show that requests belong to the frame that made them and are not
 * sent again.
 */
#include "uitk/testing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace output_test {

using namespace uitk;
using uitk::testing::Harness;

TEST(Output, TexturesTravelAsADeltaOfTheFrame) {
  Harness h;
  TextureHandle t;
  FullOutput out = h.frame([&](Context& ctx) {
    t = ctx.load_texture("waveform", std::make_shared<ColorImage>(4, 2, Color32::white()));
    // The patch is a single texel at column 3, row 1, the last one of the 4 by 2 image, so it just
    // fits.
    ctx.set_texture(t.id, std::make_shared<ColorImage>(1, 1, Color32::black()), std::pair{3, 1});
  });
  EXPECT_EQ(t.size, (Vec2{4, 2}));
  // Both changes stay separate and in order: first the whole image, which has no position, then
  // the patch with its position. The patch needs the texture to exist already.
  ASSERT_EQ(out.textures_delta.set.size(), 2u);
  EXPECT_EQ(out.textures_delta.set[0].id, t.id);
  EXPECT_FALSE(out.textures_delta.set[0].pos);
  EXPECT_EQ(out.textures_delta.set[1].pos, (std::pair{3, 1}));
  EXPECT_TRUE(out.textures_delta.atlas_changed);
  out = h.frame([&](Context& ctx) { ctx.free_texture(t.id); });
  EXPECT_TRUE(out.textures_delta.set.empty());
  EXPECT_EQ(out.textures_delta.free, std::vector<TextureId>{t.id});
}

TEST(Output, RepaintsRequestedFromAnotherThreadReachThePlatform) {
  Harness h;
  // Atomic because the callback may run on the thread that asks for the repaint. The join before
  // the check makes sure the request has been made.
  std::atomic<int> wakes{0};
  h.ctx().set_request_repaint_callback([&] { wakes++; });
  std::thread other([&] { h.ctx().request_repaint_from_other_thread(); });
  other.join();
  EXPECT_EQ(wakes.load(), 1);
  FullOutput out = h.frame([](Context& ctx) { ctx.request_repaint_after(0.5); });
  EXPECT_EQ(out.viewport_output.at(ViewportId::root()).repaint_delay, 0.5);
  // A frame that asks for nothing must report no delay, so the half second of the frame before
  // does not linger.
  out = h.frame([](Context&) {});
  EXPECT_FALSE(out.viewport_output.at(ViewportId::root()).repaint_delay);
}

// A frame drawn again keeps what its first pass asked of the window: the
// title, a cancelled close, a screenshot.
TEST(Output, WindowCommandsOfTheFirstPassSurviveADiscardedPass) {
  Harness h;
  int passes = 0;
  FullOutput out = h.frame([&](Context& ctx) {
    ++passes;
    // The second pass asks for nothing, so whatever the output holds can only come from the
    // discarded first pass.
    if (ctx.pass_index() != 0) return;
    ctx.send_viewport_cmd({.kind = ViewportCommand::Kind::Title, .text = "Song \u2014 App"});
    ctx.request_screenshot(7);
    ctx.request_discard("sizes changed");
  });
  ASSERT_EQ(passes, 2);
  const ViewportOutput& root = out.viewport_output.at(ViewportId::root());
  ASSERT_EQ(root.commands.size(), 1u);
  EXPECT_EQ(root.commands[0].kind, ViewportCommand::Kind::Title);
  EXPECT_EQ(root.commands[0].text, "Song \u2014 App");
  EXPECT_EQ(root.screenshot_requests, std::vector<uint64_t>{7});
  out = h.frame([](Context&) {});
  EXPECT_TRUE(out.viewport_output.at(ViewportId::root()).commands.empty()) << "the next frame starts afresh";
}

// What the platform waits for after a frame: nothing asked, no limit (the
// loop sleeps until an event or a wake from another thread); else the
// soonest repaint any viewport asked for; a pending screenshot at once.
TEST(Output, TheNextFrameDelayIsNoneUnlessAViewportAskedForOne) {
  const auto with = [](std::optional<double> root, std::optional<double> second, bool shot) {
    FullOutput out;
    out.viewport_output[ViewportId::root()].repaint_delay = root;
    out.viewport_output[ViewportId{42}].repaint_delay = second;
    if (shot) out.viewport_output[ViewportId::root()].screenshot_requests.push_back(7);
    return next_frame_delay(out);
  };
  EXPECT_EQ(with(std::nullopt, std::nullopt, false), std::nullopt);
  EXPECT_EQ(with(0.5, std::nullopt, false), 0.5);
  EXPECT_EQ(with(0.5, 0.2, false), 0.2);
  EXPECT_EQ(with(std::nullopt, 3.0, false), 3.0);
  // Zero and no value are different answers: zero means draw again at once, no value means wait
  // without limit. A pending screenshot gives zero even where a viewport asked for a full second.
  EXPECT_EQ(with(std::nullopt, std::nullopt, true), 0.0);
  EXPECT_EQ(with(1.0, std::nullopt, true), 0.0);
}

TEST(Output, ZoomScalesPointsAndPointerPositions) {
  Harness h;
  // With a zoom of 2 the 800 by 600 window measures 400 by 300 points. The pointer must be scaled
  // too: taken as points, (100, 100) would miss the widget, which ends at 60.
  h.ctx().set_zoom_factor(2);
  Rect screen;
  Response r;
  FullOutput out = h.frame({Event::pointer_moved({100, 100})}, [&](Context& ctx) {
    screen = ctx.screen_rect();
    r = ctx.interact({{40, 40}, {60, 60}}, Id::root("w"), Sense::click_only());
  });
  EXPECT_EQ(screen, (Rect{{0, 0}, {400, 300}}));
  EXPECT_TRUE(r.hovered);  // pixel (100, 100) is point (50, 50)
  EXPECT_FLOAT_EQ(out.pixels_per_point, 2);
}

TEST(Output, CursorClipboardAndPerViewportFrameNumbers) {
  Harness h;
  uint64_t root_frame = 0, second_frame = 0;
  FullOutput out;
  for (int i = 0; i < 3; i++)
    out = h.frame([&](Context& ctx) {
      root_frame = ctx.frame_nr();
      ctx.set_cursor_icon(CursorIcon::ResizeHorizontal);
      ctx.copy_text("copied");
      // The second viewport is skipped in the first round, so after three root frames it has had
      // two. Its number counts its own frames, not the root's.
      if (i > 0) ctx.show_viewport_immediate(ViewportId{3}, {}, [&](Context& c2) { second_frame = c2.frame_nr(); });
    });
  EXPECT_EQ(root_frame, 3u);
  EXPECT_EQ(second_frame, 2u);
  EXPECT_EQ(out.platform_output.cursor_icon, CursorIcon::ResizeHorizontal);
  EXPECT_EQ(out.platform_output.copied_text, "copied");
  EXPECT_EQ(out.viewport_output.at(ViewportId{3}).parent, ViewportId::root());
}

}  // namespace output_test
