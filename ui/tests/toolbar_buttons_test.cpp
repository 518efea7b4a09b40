// The toolbar's zoom, tools and transport buttons: the state each one shows
// and the command each one sends.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "recording_app.hpp"
#include "ui/lib/app.hpp"
#include "ui/toolbar/toolbar.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace toolbar_buttons_test {

using dravelin::ui::App;
using json = nlohmann::json;
using uitk::Color32;
using uitk::Event;
using uitk::Vec2;
namespace toolbar = dravelin::ui::toolbar;
namespace model = dravelin::model;
using recording_app::Call;

// Draws the toolbar in a harness without a window, clicks it by pixel position and compares fills,
// texts and recorded commands. The constructor first measures the mode labels, because the width
// of the first box, and so the position of those after it, depends on the font. `box_x` adds up
// the box widths, and the button helpers and tests build their click and probe points on it.
// `frame` draws the strip once, `click` runs through several frames, and `fill_at` reads back the
// colour at a point. A change to the toolbar's layout has to be repeated in these numbers.
struct Fixture : recording_app::RecordingApp {
  float mode_box_width = 0;

  explicit Fixture(Vec2 screen = {1800, 400}) : RecordingApp(screen) {
    // Measuring text needs a live Ui, so a throwaway frame is run before the toolbar is first
    // drawn.
    h.frame([&](uitk::Context& c) {
      uitk::Ui ui(c, uitk::LayerId::background(), uitk::Id::root("m"), uitk::Rect::from_min_size({0, 0}, {9, 9}));
      float w = 0;
      // The running width is passed back in, so `w` carries over from label to label.
      for (std::string_view l : {"SHUFFLE", "SPOT", "SLIP", "GRID", "REL GRID"}) w = toolbar::label_width(ui, l, w);
      mode_box_width = 2 * w + 44;
    });
  }

  uitk::FullOutput frame(std::vector<Event> events = {}) {
    return run(std::move(events), [&](uitk::Context& c) {
      // Set from the context's clock before drawing, so a test that advances the harness clock
      // also moves the time the app sees.
      app.frame_time = c.time();
      // The strip is 1800 px wide whatever the screen size, so box positions stay the same in the
      // narrow-window tests.
      uitk::Ui ui(c, uitk::LayerId::background(), uitk::Id::root("toolbar"),
                  uitk::Rect::from_min_size({0, 0}, {1800, 64}), uitk::Layout::left_to_right());
      toolbar::show(app, ui);
    });
  }

  // Move, press and release each get their own frame. The modifiers are set both on the events and
  // in `mods`, then reset so that the next click starts plain. Finally the pointer is parked below
  // the 64 px strip, leaving no button hovered.
  void click(Vec2 at, uitk::Modifiers m = {}) {
    mods = m;
    frame({Event::pointer_moved(at)});
    frame({Event::pointer_button(at, uitk::PointerButton::Primary, true, m)});
    frame({Event::pointer_button(at, uitk::PointerButton::Primary, false, m)});
    mods = {};
    frame({Event::pointer_moved({1, 390})});
  }

  // Left edges of the boxes (the strip's 8 px lead, 8 px gaps).
  float box_x(int index) const {
    // One width per box, from left to right. For example box_x(2) = 8 + (mode_box_width + 8) +
    // (128 + 8) = mode_box_width + 152. The index must not exceed 8, the number of widths.
    const float widths[] = {mode_box_width, 128, 306, 318, 170, 176, 150, 26};
    float x = 8;
    for (int i = 0; i < index; ++i) x += widths[i] + 8;
    return x;
  }
  // The top left corner of a tool-row button (tools box content at +5, +5;
  // the 52 px box sits 6 px down the 64 px row).
  Vec2 tool_button(int i) const { return {box_x(2) + 5 + float(i) * 38, 6 + 5}; }
  // The upper row of the transport box, with buttons 41 px apart instead of the 38 px of the tool
  // row.
  Vec2 transport_button(int i) const { return {box_x(5) + 5 + float(i) * 41, 5}; }
};

// The fill of the topmost plain rectangle holding the point.
std::optional<Color32> fill_at(const uitk::FullOutput& out, Vec2 p) {
  // A later match replaces an earlier one, since what is painted later covers what lies below.
  // Transparent fills and rectangles up to 6 px wide are passed over. The result is empty when
  // nothing else holds the point.
  std::optional<Color32> found;
  for (const auto* r : uitk::testing::find_rects(out.shapes))
    if (r->rect.contains(p) && r->fill.a > 0 && r->rect.width() > 6) found = r->fill;
  return found;
}

// The fill of a selected button; the tests below tell selected from unselected by equality with
// it.
constexpr Color32 kAccent = Color32::from_rgb(64, 132, 196);

TEST(ToolbarButtons, ToolSelectionAndTheSmartBar) {
  struct Case {
    model::Tool tool;
    std::vector<bool> selected;  // Zoom Toggle, Zoomer, Trim, Selector, Grabber, Scrubber, Pencil
    Color32 bar;
  };
  // Smart lights Trim, Selector and Grabber together as well as the bar. A single tool lights its
  // own button and leaves the bar grey.
  const Case cases[] = {
      {model::Tool::Smart, {false, false, true, true, true, false, false}, kAccent},
      {model::Tool::Trim, {false, false, true, false, false, false, false}, Color32::from_rgb(64, 64, 66)},
      {model::Tool::Pencil, {false, false, false, false, false, false, true}, Color32::from_rgb(64, 64, 66)},
  };
  for (const Case& c : cases) {
    Fixture f;
    f.app.engine.session_mut().edit.tool = c.tool;
    const uitk::FullOutput out = f.frame();
    for (int i = 0; i < 7; ++i) {
      const auto fill = fill_at(out, f.tool_button(i) + Vec2{4, 13});
      ASSERT_TRUE(fill) << i;
      EXPECT_EQ(*fill == kAccent, c.selected[std::size_t(i)]) << "tool " << int(c.tool) << " button " << i;
    }
    // 130 px falls within the span of the fourth button, which starts at 3 * 38 = 114, the middle
    // one of the three that Smart lights.
    const Vec2 bar{f.tool_button(0).x + 130, 6 + 3};
    EXPECT_EQ(fill_at(out, bar), c.bar) << int(c.tool);
  }
  Fixture f;
  // Lower down than the probe above but still on the bar: the command sent is "smart", not the
  // tool of the button at that x.
  f.click({f.tool_button(0).x + 130, 6 + 6});
  f.click(f.tool_button(6) + Vec2{18, 13});
  ASSERT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(f.calls[0].params, (json{{"tool", "smart"}}));
  EXPECT_EQ(f.calls[1].params, (json{{"tool", "pencil"}}));
  // The commands were carried out as well as recorded, so the engine holds the tool clicked last.
  EXPECT_EQ(f.app.engine.session().edit.tool, model::Tool::Pencil);
}

TEST(ToolbarButtons, ZoomButtons) {
  Fixture f;
  const auto three = uitk::testing::find_texts(f.frame().shapes, "3");
  ASSERT_FALSE(three.empty());
  const Vec2 at = three.front()->pos + Vec2{2, 4};
  // With the command key held a preset button stores the current zoom; a plain click sends the
  // same command with `store` false.
  uitk::Modifiers command;
  command.command = true;
  f.click(at, command);
  f.click(at);
  ASSERT_EQ(f.calls.size(), 2u);
  EXPECT_EQ(f.calls[0].id, "view.zoom_preset");
  EXPECT_EQ(f.calls[0].params, (json{{"preset", 3}, {"store", true}}));
  EXPECT_EQ(f.calls[1].params, (json{{"preset", 3}, {"store", false}}));

  // Fill window: the window less 420 px, negative in a narrow window.
  Fixture narrow({300, 400});
  // Steps over buttons of 28, 30 and 28 px with 2 px gaps to the middle of the fourth: 5 + 28 + 2
  // + 30 + 2 + 28 + 2 + 14 = 111 px into the box.
  const Vec2 fit{narrow.box_x(1) + 5 + 28 + 2 + 30 + 2 + 28 + 2 + 14, 6 + 5 + 11};
  narrow.click(fit);
  ASSERT_EQ(narrow.calls.size(), 1u);
  EXPECT_EQ(narrow.calls[0].id, "view.zoom_fit");
  // 300 - 420 = -120 is sent as it is; the toolbar does not hold it at zero.
  EXPECT_EQ(narrow.calls[0].params, (json{{"width_px", -120.0}}));
}

TEST(ToolbarButtons, KeyboardFocusButtonOnlyForCommands) {
  for (const char* focus : {"commands", "clips", "groups", "none"}) {
    Fixture f;
    f.app.engine.session_mut().edit.keyboard_focus = focus;
    const uitk::FullOutput out = f.frame();
    const auto az = uitk::testing::find_texts(out.shapes, "a-z");
    ASSERT_EQ(az.size(), 1u);
    // Probes the button's face 2 px left of the text.
    const auto fill = fill_at(out, az.front()->pos + Vec2{-2, 1});
    ASSERT_TRUE(fill) << focus;
    EXPECT_EQ(*fill == kAccent, std::string_view(focus) == "commands") << focus;
  }
}

TEST(ToolbarButtons, TransportFacesAndCommands) {
  struct Case {
    bool playing, recording;
    Color32 play_face, record_face;
  };
  const Color32 face = Color32::from_rgb(58, 58, 60);
  const Case cases[] = {
      {false, false, face, face},
      {true, false, toolbar::kPlayingFace, face},
      {true, true, toolbar::kPlayingFace, toolbar::kRecordingFace},
  };
  for (const Case& c : cases) {
    Fixture f;
    // The engine's fields are set directly, so this part checks the drawing without running a
    // transport command.
    f.app.engine.playing = c.playing;
    f.app.engine.recording = c.recording;
    const uitk::FullOutput out = f.frame();
    EXPECT_EQ(fill_at(out, f.transport_button(2) + Vec2{3, 3}), c.play_face) << c.playing;
    EXPECT_EQ(fill_at(out, f.transport_button(3) + Vec2{3, 3}), c.record_face) << c.recording;
  }
  Fixture f;
  for (int i = 0; i < 4; ++i) f.click(f.transport_button(i) + Vec2{3, 3});
  // The second row lies below the first: 5 px of inset, a 28 px button and a 4 px gap, then 3 px
  // into the button.
  for (int i = 0; i < 4; ++i) f.click(Vec2{f.box_x(5) + 5 + float(i) * 41 + 3, 5 + 28 + 4 + 3});
  std::vector<std::string> ids;
  for (const Call& c : f.calls) ids.push_back(c.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"options.loop_playback", "transport.stop", "transport.play",
                                           "transport.record", "transport.rtz", "transport.rewind",
                                           "transport.fast_forward", "transport.go_to_end"}));
}

TEST(ToolbarButtons, RecordHintShowsForFourSecondsWhileNothingIsArmed) {
  Fixture f;
  const std::string hint = "Nothing to record on yet";
  // Each call draws a new frame, so it shows the effect of whatever clock or session change came
  // just before it.
  auto shown = [&] { return !uitk::testing::find_texts(f.frame().shapes, hint).empty(); };
  f.app.record_hint = hint;
  f.app.record_hint_time = f.h.clock().now();
  EXPECT_TRUE(shown());
  f.h.clock().advance(3.5);
  EXPECT_TRUE(shown());
  // 3.5 + 0.6 = 4.1 seconds, just past the limit.
  f.h.clock().advance(0.6);
  EXPECT_FALSE(shown()) << "gone after four seconds";

  // The time is restarted so that the hint would be visible again; otherwise its absence after
  // arming would prove nothing. A track that is not armed does not hide it.
  f.app.record_hint_time = f.h.clock().now();
  auto track = f.app.engine.session_mut().add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  ASSERT_TRUE(track);
  EXPECT_TRUE(shown());
  f.app.engine.session_mut().track_by_id_mut(*track)->mixer.record_arm = true;
  EXPECT_FALSE(shown()) << "a record-enabled track hides it";
}

// The hint asks for the frame of its own deadline (nothing else may draw
// one), and its box stays inside the window when the record button sits
// near the right edge.
TEST(ToolbarButtons, RecordHintAsksForItsLastFrameAndStaysInTheWindow) {
  const float record_right = Fixture{}.transport_button(2).x + 38;
  // The window ends just 20 px past that edge, so a hint box has to shift left to fit.
  Fixture f({record_right + 20, 400});
  const std::string hint = "Nothing to record on yet";
  f.app.record_hint = hint;
  f.app.record_hint_time = f.h.clock().now();
  f.h.clock().advance(1.0);
  const uitk::FullOutput out = f.frame();
  const auto texts = uitk::testing::find_texts(out.shapes, hint);
  ASSERT_EQ(texts.size(), 1u);
  const std::optional<double> next = uitk::next_frame_delay(out);
  ASSERT_TRUE(next) << "no frame asked for: the hint would stay past its time";
  // One of the four seconds has passed, so the frame that removes the hint is due in 3.
  EXPECT_NEAR(*next, 3.0, 0.05);
  float box_right = 0;
  for (const auto* r : uitk::testing::find_rects(out.shapes))
    if (r->rect.contains(texts[0]->pos)) box_right = std::max(box_right, r->rect.max.x);
  // Also guards the next check: had no rectangle held the text, `box_right` would still be 0 and
  // would pass as inside the window.
  EXPECT_GT(box_right, texts[0]->pos.x);
  EXPECT_LE(box_right, record_right + 20) << "the hint runs off the window's right edge";
  EXPECT_GE(texts[0]->pos.x, 0.0f);

  // 1.0 + 3.1 = 4.1 seconds in total, past the deadline.
  f.h.clock().advance(3.1);
  const uitk::FullOutput after = f.frame();
  EXPECT_TRUE(uitk::testing::find_texts(after.shapes, hint).empty());
  EXPECT_FALSE(uitk::next_frame_delay(after)) << "once gone, it asks for nothing";
}

}  // namespace toolbar_buttons_test
