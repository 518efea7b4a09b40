// The drawing pass on the window-less harness: the first frames before the
// fonts, the strips, and the repaint cadence.

#include <gtest/gtest.h>

#include "ui/lib/app.hpp"
#include "ui/lib/draw.hpp"
#include "uitk/context.hpp"
#include "uitk/testing.hpp"

namespace lib_draw_test {

using dravelin::ui::App;

TEST(DrawPass, BeforeTheFontsNothingIsDrawnButAnotherFrameIsAsked) {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  uitk::testing::Harness h;
  const uitk::FullOutput out = h.frame([&](uitk::Context& ctx) { dravelin::ui::draw(app, ctx); });
  EXPECT_TRUE(uitk::testing::find_rects(out.shapes).empty());
  ASSERT_TRUE(out.viewport_output.count(uitk::ViewportId::root()));
  EXPECT_EQ(out.viewport_output.at(uitk::ViewportId::root()).repaint_delay, 0.0);

  app.fonts_ready = true;
  app.set_status("ready to record");
  const uitk::FullOutput drawn = h.frame([&](uitk::Context& ctx) { dravelin::ui::draw(app, ctx); });
  EXPECT_FALSE(uitk::testing::find_texts(drawn.shapes, "ready to record").empty());
}

TEST(DrawPass, RepaintCadence) {
  App app = App::make(dravelin::engine::Engine{}, nullptr);
  EXPECT_EQ(dravelin::ui::repaint_after(app), std::nullopt);
  app.synthetic_input.push_back(uitk::Event::pointer_moved({1, 1}));
  EXPECT_EQ(dravelin::ui::repaint_after(app), 0.0);
  app.synthetic_input.clear();
  app.track_meters[1].left = 0.5f;
  EXPECT_EQ(dravelin::ui::repaint_after(app), 0.080);
  app.track_meters[1].left = 0.0001f;
  EXPECT_EQ(dravelin::ui::repaint_after(app), std::nullopt);
  app.engine.playing = true;
  EXPECT_EQ(dravelin::ui::repaint_after(app), 0.033);
  app.ui.window = dravelin::ui::MainWindow::Mix;
  EXPECT_EQ(dravelin::ui::repaint_after(app), 0.016);
}

}  // namespace lib_draw_test
