/*
 * Drives the command search window through whole frames and checks what it shows, selects and
 * returns. Events go into a test harness, show_window works on a WindowState that lives across
 * frames, and each frame yields an outcome and the painted shapes. Two empty frames come first
 * because text typed before the field has the focus would be lost. Expected rows come from the
 * same ranking function the window's results are compared with.
 */
#include "ui/search/search_window.hpp"

#include <gtest/gtest.h>

#include "ui/search/search.hpp"
#include "ui/shortcuts/shortcut_text.hpp"
#include "uitk/testing.hpp"

namespace dravelin::ui::search {
namespace search_window_test {

uitk::Event key(uitk::Key k) {
  uitk::Event e;
  e.kind = uitk::Event::Kind::Key;
  e.key = k;
  e.pressed = true;
  return e;
}

uitk::Event text(std::string t) {
  uitk::Event e;
  e.kind = uitk::Event::Kind::Text;
  e.text = std::move(t);
  return e;
}

struct SearchWindowFixture : ::testing::Test {
  // Runs one frame and returns its outcome, leaving the shapes in last. The outcome is fresh each
  // time, so a choice or close request is seen only in the frame that made it.
  WindowOutcome frame(std::vector<uitk::Event> events, bool apple = false) {
    WindowOutcome out;
    last = h.frame(std::move(events), [&](uitk::Context& ctx) {
      out = show_window(ctx, state, uitk::Rect::from_min_size({0, 0}, {800, 600}), false, apple);
    });
    return out;
  }
  uitk::testing::Harness h{uitk::Vec2{800, 600}};
  WindowState state;
  uitk::FullOutput last;
};

TEST_F(SearchWindowFixture, TypingRanksAndEnterChoosesTheSelectedRow) {
  frame({});
  frame({});  // the field takes the focus it asked for
  frame({text("big counter")});
  EXPECT_EQ(state.query, "big counter");
  const auto all = entries();
  const auto best = results("big counter", all);
  ASSERT_FALSE(best.empty());
  EXPECT_FALSE(uitk::testing::find_texts(last.shapes, best[0].entry->label).empty());
  const auto out = frame({key(uitk::Key::Enter)});
  ASSERT_TRUE(out.chosen.has_value());
  EXPECT_EQ(out.chosen->id, best[0].entry->id);
  EXPECT_EQ(out.chosen->menu_path, menu_path(best[0].entry->menu));
  EXPECT_TRUE(out.close);
  // Choosing also clears the query and selection, so the next opening starts afresh.
  EXPECT_EQ(state.query, "");
  EXPECT_EQ(state.selected, 0u);
}

TEST_F(SearchWindowFixture, ResultsShowTheirShortcutsAsMenusDo) {
  frame({});
  frame({});
  frame({text("big counter")});
  const auto all = entries();
  const auto best = results("big counter", all);
  ASSERT_FALSE(best.empty());
  const std::string shortcut = best[0].entry->shortcut;
  ASSERT_FALSE(shortcut.empty());
  // The query stays in state, so frames without events show the same results for both platforms.
  for (const bool apple : {false, true}) {
    frame({}, apple);
    const std::string shown = shortcuts::display_text(shortcut, apple);
    const auto found = uitk::testing::find_texts(last.shapes, shown);
    ASSERT_EQ(found.size(), 1u) << shown;
    ASSERT_FALSE(found[0]->galley->job.sections.empty());
    EXPECT_FLOAT_EQ(found[0]->galley->job.sections[0].format.font.size, 10.0f);
    EXPECT_EQ(found[0]->galley->job.sections[0].format.color, uitk::Color32::from_rgb(150, 150, 152));
  }
  // Without this difference the loop would not show that the platform flag matters.
  EXPECT_NE(shortcuts::display_text(shortcut, true), shortcuts::display_text(shortcut, false));

  // A key another command's binding takes first is not shown beside this one.
  state.query = "clip.loop";
  // The query is set directly, without typing.
  frame({});
  ASSERT_FALSE(uitk::testing::find_texts(last.shapes, "Loop...").empty());
  EXPECT_TRUE(uitk::testing::find_texts(last.shapes, "Ctrl+Alt+L").empty());
}

TEST_F(SearchWindowFixture, ArrowsMoveWithinTheRowsAndEscapeCloses) {
  frame({});
  frame({});
  frame({key(uitk::Key::ArrowUp)});
  EXPECT_EQ(state.selected, 0u);
  // Two presses in one frame both count.
  frame({key(uitk::Key::ArrowDown), key(uitk::Key::ArrowDown)});
  EXPECT_EQ(state.selected, 2u);
  // Twenty more presses exceed the row count, so the selection must stop at the last row.
  for (int i = 0; i < 20; ++i) frame({key(uitk::Key::ArrowDown)});
  EXPECT_EQ(state.selected, kMaxResults - 1);
  const auto out = frame({key(uitk::Key::Escape)});
  EXPECT_FALSE(out.chosen.has_value());
  EXPECT_TRUE(out.close);
  EXPECT_EQ(state.selected, 0u);
}

}  // namespace search_window_test
}  // namespace dravelin::ui::search
