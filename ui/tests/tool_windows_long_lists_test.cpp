// The MIDI Event List over a long clip lays out only the rows in view: the
// rows shown follow the scroll, and a row's button still names its own note.

#include <gtest/gtest.h>

#include <algorithm>

#include "tool_windows_body_rig.hpp"
#include "ui/tool_windows/midi_event_list.hpp"

namespace tool_windows_long_lists_test {

namespace dv = dravelin;
namespace windows = dravelin::ui::windows;
using tool_windows_body_rig::BodyRig;
using nlohmann::json;
using uitk::Event;
using uitk::Vec2;

TEST(ToolWindowLongLists, EventListRowsFollowTheScroll) {
  BodyRig rig(windows::event_list);
  std::vector<dv::model::Note> notes;
  for (int i = 0; i < 3000; ++i) notes.push_back({.pitch = 60, .velocity = 100, .start = i * 10 + 7, .length = 480});
  rig.midi_session(notes);
  const uitk::FullOutput top = rig.frame();
  EXPECT_FALSE(uitk::testing::find_texts(top.shapes, "Start (ticks)").empty());
  EXPECT_FALSE(uitk::testing::find_texts(top.shapes, "7").empty());
  EXPECT_TRUE(uitk::testing::find_texts(top.shapes, "29997").empty());
  EXPECT_LT(uitk::testing::find_texts(top.shapes, "\u2715").size(), 100u) << "rows out of view were laid out";

  // Wheeled to the end: the last rows show, the header has scrolled away.
  rig.frame({Event::pointer_moved({200, 200})});
  for (int i = 0; i < 3; ++i) rig.frame({Event::wheel({0, -1e6f})});
  const uitk::FullOutput end = rig.frame();
  EXPECT_TRUE(uitk::testing::find_texts(end.shapes, "Start (ticks)").empty());
  const auto last = uitk::testing::find_texts(end.shapes, "29997");
  ASSERT_FALSE(last.empty());
  const auto crosses = uitk::testing::find_texts(end.shapes, "\u2715");
  ASSERT_FALSE(crosses.empty());
  const auto lowest = std::ranges::max_element(crosses, {}, [](const auto* t) { return t->pos.y; });
  EXPECT_NEAR((*lowest)->pos.y, last.front()->pos.y, 6) << "the last cross is not on the last note's row";
  rig.click((*lowest)->pos + (*lowest)->galley->size() * 0.5f);
  const auto deletes = rig.calls_of("midi.note_delete");
  ASSERT_EQ(deletes.size(), 1u);
  EXPECT_EQ(deletes[0].params, (json{{"clip", 10}, {"indices", {2999}}}));
}

}  // namespace tool_windows_long_lists_test
