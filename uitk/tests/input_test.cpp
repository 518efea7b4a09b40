/*
 * Feeds made-up pointer and key events to a Harness frame by frame and checks what the context and
 * its widgets report back. A test builds its user interface in a callback that runs inside the
 * frame call and writes responses into captured variables, which are read once the call returns.
 * Press, focus and modal state live in the harness's context between frames, so the order of the
 * frame calls is part of each scenario. Focus and modal changes are checked a frame after their
 * cause, which is why some frames carry no events.
 */
#include "uitk/testing.hpp"

#include <gtest/gtest.h>

namespace input_test {

using namespace uitk;
using uitk::testing::Harness;

// The target shared by most pointer tests. It spans x 100 to 200 and y 100 to 140, so kIn is
// inside it and a point such as (101, 300) falls below it.
constexpr Rect kButton{{100, 100}, {200, 140}};
const Vec2 kIn{150, 120};

// The tables fill this by position, so the field order must match both the braces in the cases and
// the order in which the test builds its own value from the response. The defaulted comparison
// covers all five flags at once.
struct Flags {
  bool hovered, clicked, drag_started, dragged, drag_stopped;
  bool operator==(const Flags&) const = default;
};

// The position travels with the button event itself, so a press or release can happen somewhere no
// move event has been.
Event press(Vec2 p) { return Event::pointer_button(p, PointerButton::Primary, true); }
Event release(Vec2 p) { return Event::pointer_button(p, PointerButton::Primary, false); }
Event move(Vec2 p) { return Event::pointer_moved(p); }

// The two vectors run in parallel: expect[f] holds the flags wanted after frames[f]. The loop
// indexes expect without a check, so every frame needs its entry.
struct Case {
  const char* name;
  Sense sense;
  std::vector<std::vector<Event>> frames;
  std::vector<Flags> expect;
};

TEST(InputSemantics, EventsPerFrameGiveResponseFlagsPerFrame) {
  // Far is (160, 120), still inside the button. Hover therefore stays true in the drag cases, and
  // the distance moved alone turns the click into a drag.
  const Vec2 far{kIn.x + 10, kIn.y};
  const std::vector<Case> cases = {
      {"press and release in one frame click in that frame",
       Sense::click_only(),
       {{move(kIn), press(kIn), release(kIn)}, {}},
       {{true, true, false, false, false}, {true, false, false, false, false}}},
      {"press and release over two frames click on the release",
       Sense::click_only(),
       {{move(kIn), press(kIn)}, {release(kIn)}},
       {{true, false, false, false, false}, {true, true, false, false, false}}},
      {"a 10-point move between press and release drags and does not click",
       Sense::click_and_drag(),
       {{move(kIn), press(kIn), move(far), release(far)}},
       {{true, false, true, true, true}}},
      {"a drag over three frames",
       Sense::click_and_drag(),
       {{move(kIn), press(kIn)}, {move(far)}, {release(far)}},
       {{true, false, false, false, false}, {true, false, true, true, false}, {true, false, false, true, true}}},
      {"a press outside never clicks",
       Sense::click_only(),
       {{move({10, 10}), press({10, 10}), move(kIn), release(kIn)}},
       {{true, false, false, false, false}}},
      {"a release outside does not click",
       Sense::click_only(),
       {{move(kIn), press(kIn), release({101, 300})}},
       {{false, false, false, false, false}}},
  };
  for (const auto& c : cases) {
    // A new harness for each case keeps a button held down in one case, such as a press without a
    // release, from leaking into the next.
    Harness h;
    Id id = Id::root("button");
    for (size_t f = 0; f < c.frames.size(); f++) {
      Response r;
      // The widget is asked once per frame, so a single response has to sum up all the events of
      // that frame, even a whole press, move and release.
      h.frame(c.frames[f], [&](Context& ctx) { r = ctx.interact(kButton, id, c.sense); });
      Flags got{r.hovered, r.clicked(), r.drag_started, r.dragged, r.drag_stopped};
      EXPECT_EQ(got, c.expect[f]) << c.name << ", frame " << f;
    }
  }
}

TEST(InputSemantics, KeyPressAndReleaseInOneFrameAreBothSeen) {
  Harness h;
  // The starting values are the opposite of what is expected, so the checks also fail if the
  // callback never runs.
  bool pressed = false, released = false, down = true;
  h.frame({Event::key_event(Key::A, true), Event::key_event(Key::A, false)}, [&](Context& ctx) {
    pressed = ctx.key_pressed(Key::A);
    released = ctx.key_released(Key::A);
    down = ctx.key_down(Key::A);
  });
  EXPECT_TRUE(pressed);
  EXPECT_TRUE(released);
  EXPECT_FALSE(down);
  // The press belongs to one frame only: with no new event, this frame must overwrite the true
  // left by the one before.
  h.frame([&](Context& ctx) { pressed = ctx.key_pressed(Key::A); });
  EXPECT_FALSE(pressed);
}

TEST(InputSemantics, DoubleClickWithinTheRuleTime) {
  Harness h;
  Id id = Id::root("b");
  Response r;
  auto ui = [&](Context& ctx) { r = ctx.interact(kButton, id, Sense::click_only()); };
  h.frame({move(kIn), press(kIn), release(kIn)}, ui);
  EXPECT_FALSE(r.double_clicked);
  // The second click comes one harness frame after the first. It must count as an ordinary click
  // as well as a double one, so both flags are checked.
  h.frame({press(kIn), release(kIn)}, ui);
  EXPECT_TRUE(r.clicked());
  EXPECT_TRUE(r.double_clicked);
}

// Clicks are timed by the events' own stamps where they carry one: frames
// that come late or bunched neither split nor join double clicks.
TEST(InputSemantics, DoubleClicksFollowTheEventsOwnTimes) {
  // Takes the event by value and hands back the stamped copy. Events not passed through it, like
  // the moves below, keep whatever time they were built with.
  const auto at = [](Event e, double t) {
    e.time = t;
    return e;
  };
  struct Case {
    const char* name;
    double frame_dt;
    std::vector<std::vector<Event>> frames;
    bool double_clicked;
  };
  // In the first case the releases are stamped 5.01 and 5.03, 20 ms apart, though their frames lie
  // two seconds apart. In the second they are stamped 5.01 and 5.51 but share a frame. In the
  // third the difference is 4.01 - 5.01 = -1, which must not pass for a short interval.
  const std::vector<Case> cases = {
      {"stamped 10 ms apart, taken by frames a second apart",
       1.0,
       {{move(kIn), at(press(kIn), 5.00)}, {at(release(kIn), 5.01)}, {at(press(kIn), 5.02)}, {at(release(kIn), 5.03)}},
       true},
      {"stamped half a second apart, taken in one frame",
       1.0 / 60,
       {{move(kIn), at(press(kIn), 5.0), at(release(kIn), 5.01), at(press(kIn), 5.5), at(release(kIn), 5.51)}},
       false},
      {"a stamp older than the last click starts afresh",
       1.0 / 60,
       {{move(kIn), at(press(kIn), 5.0), at(release(kIn), 5.01), at(press(kIn), 4.0), at(release(kIn), 4.01)}},
       false},
  };
  for (const Case& c : cases) {
    Harness h;
    h.frame_dt = c.frame_dt;
    bool doubled = false;
    for (const auto& events : c.frames)
      h.frame(events, [&](Context& ctx) {
        // The flag holds for single frames, so it is gathered over all of them and the result does
        // not depend on which frame reports it.
        doubled |= ctx.interact(kButton, Id::root("b"), Sense::click_only()).double_clicked;
      });
    EXPECT_EQ(doubled, c.double_clicked) << c.name;
  }
}

TEST(InputSemantics, EventsForTheSecondWindowNeverReachTheFirst) {
  Harness h;
  ViewportId second{7};
  Response main_r, second_r;
  // The events are queued for the second viewport before the frame that shows it. Both viewports
  // place a button at the same rectangle, so events that went astray would click or hover the main
  // one.
  h.queue(second, {move(kIn), press(kIn), release(kIn)});
  h.frame([&](Context& ctx) {
    main_r = ctx.interact(kButton, Id::root("main"), Sense::click_only());
    ViewportBuilder b;
    b.title = "second";
    b.inner_size = Vec2{400, 300};
    ctx.show_viewport_immediate(second, b, [&](Context& c2) {
      EXPECT_EQ(c2.viewport_id(), second);
      second_r = c2.interact(kButton, Id::root("second"), Sense::click_only());
    });
  });
  EXPECT_TRUE(second_r.clicked());
  EXPECT_FALSE(main_r.clicked());
  EXPECT_FALSE(main_r.hovered);
}

TEST(InputSemantics, ScreenshotRequestComesBackWithItsIdInTheRightViewport) {
  Harness h;
  ViewportId second{9};
  // Each viewport asks with its own number, 11 for the root and 22 for the second, so a swapped
  // answer can be told from a right one.
  auto ui_request = [&](Context& ctx) {
    ctx.request_screenshot(11);
    ViewportBuilder b;
    b.inner_size = Vec2{320, 200};
    ctx.show_viewport_immediate(second, b, [](Context& c2) { c2.request_screenshot(22); });
  };
  FullOutput out = h.frame(ui_request);
  // The answers are made from this frame's output and arrive as events in the next frame, so this
  // call has to stand between the two.
  h.answer_screenshots(out);
  std::vector<std::pair<uint64_t, int>> root_seen, second_seen;
  h.frame([&](Context& ctx) {
    for (const auto& e : ctx.events())
      if (e.kind == Event::Kind::Screenshot) root_seen.emplace_back(e.user_id, e.image->width);
    // The second viewport must be shown again in this frame, since its events are read through the
    // context its callback receives.
    ViewportBuilder b;
    b.inner_size = Vec2{320, 200};
    ctx.show_viewport_immediate(second, b, [&](Context& c2) {
      for (const auto& e : c2.events())
        if (e.kind == Event::Kind::Screenshot) second_seen.emplace_back(e.user_id, e.image->width);
    });
  });
  // The image width proves which window was captured: 800 is the harness's root width and 320 is
  // the size given to the second viewport.
  EXPECT_EQ(root_seen, (std::vector<std::pair<uint64_t, int>>{{11, 800}}));
  EXPECT_EQ(second_seen, (std::vector<std::pair<uint64_t, int>>{{22, 320}}));
}

TEST(InputSemantics, TopmostLayerTakesThePress) {
  Harness h;
  LayerId popup{Order::Foreground, Id::root("popup")};
  Response below, above;
  auto ui = [&](Context& ctx) {
    // Both widgets cover the same rectangle and the lower one is asked first, so neither place nor
    // order of calls can decide the winner, only the layer.
    below = ctx.interact(kButton, Id::root("below"), Sense::click_only(), LayerId::background());
    above = ctx.interact(kButton, Id::root("above"), Sense::click_only(), popup);
  };
  // This frame makes both widgets known before the press. The lower one is answered before the
  // upper one is created in a frame, so what covers it must be known from earlier.
  h.frame({move(kIn)}, ui);
  h.frame({press(kIn), release(kIn)}, ui);
  EXPECT_TRUE(above.clicked());
  EXPECT_FALSE(below.clicked());
  EXPECT_FALSE(below.hovered);
}

TEST(InputSemantics, TabMovesFocusInCreationOrderAndEnterActivates) {
  Harness h;
  Response a, b;
  auto ui = [&](Context& ctx) {
    a = ctx.interact({{0, 0}, {10, 10}}, Id::root("a"), Sense::click_only());
    b = ctx.interact({{0, 20}, {10, 30}}, Id::root("b"), Sense::click_only());
  };
  h.frame(ui);
  // The key press goes in one frame and the focus is read after the next, once the widgets have
  // been asked again.
  h.frame({Event::key_event(Key::Tab, true)}, ui);
  h.frame(ui);
  EXPECT_TRUE(a.has_focus);
  h.frame({Event::key_event(Key::Tab, true)}, ui);
  h.frame(ui);
  EXPECT_TRUE(b.has_focus);
  Modifiers shift;
  shift.shift = true;
  h.frame({Event::key_event(Key::Tab, true, shift)}, ui);
  // No empty frame is needed after Shift+Tab here: this frame already finds the focus back on the
  // first widget, and Enter clicks it at once.
  h.frame({Event::key_event(Key::Enter, true)}, ui);
  EXPECT_TRUE(a.has_focus);
  EXPECT_TRUE(a.clicked());
  EXPECT_FALSE(b.clicked());
}

// A click gives a button no keyboard focus: Enter and Space after it press nothing. A widget that
// had the focus from Tab loses it to a click elsewhere.
TEST(InputSemantics, AClickGivesNoFocusAndTakesItFromTheFocusedWidget) {
  Harness h;
  Response a, b;
  // Responses are overwritten every frame, so a counter is kept to show that no later frame adds a
  // second click.
  int b_clicks = 0;
  auto ui = [&](Context& ctx) {
    a = ctx.interact({{0, 0}, {10, 10}}, Id::root("a"), Sense::click_only());
    b = ctx.interact(kButton, Id::root("b"), Sense::click_and_drag());
    if (b.clicked()) b_clicks++;
  };
  h.frame(ui);
  h.frame({Event::key_event(Key::Tab, true)}, ui);
  h.frame(ui);
  ASSERT_TRUE(a.has_focus);
  h.frame({move(kIn), press(kIn), release(kIn)}, ui);
  EXPECT_EQ(b_clicks, 1);
  h.frame(ui);
  EXPECT_FALSE(b.has_focus);
  EXPECT_FALSE(a.has_focus) << "the click took the focus from the widget Tab gave it to";
  for (Key k : {Key::Enter, Key::Space}) h.frame({Event::key_event(k, true)}, ui);
  EXPECT_EQ(b_clicks, 1);
  EXPECT_FALSE(a.clicked());
}

// While a modal is open, the widgets behind it take no key and are left out of Tab; Enter no longer
// presses the focused widget of the modal (the dialog reads it for its default), Space still does.
TEST(InputSemantics, AModalOwnsTheKeys) {
  Harness h;
  const LayerId dialog{Order::Foreground, Id::root("dialog")};
  bool modal = false;
  Response behind, inside_a, inside_b;
  auto ui = [&](Context& ctx) {
    behind = ctx.interact({{0, 0}, {10, 10}}, Id::root("behind"), Sense::click_only());
    if (modal) {
      ctx.move_to_top(dialog);
      // The layer is declared modal anew in every frame that draws the dialog. Once the flag is
      // cleared nothing declares it, and the modal state ends.
      ctx.set_modal_layer(dialog);
      inside_a = ctx.interact({{0, 20}, {10, 30}}, Id::root("inside_a"), Sense::click_only(), dialog);
      inside_b = ctx.interact({{0, 40}, {10, 50}}, Id::root("inside_b"), Sense::click_only(), dialog);
    }
  };
  h.frame(ui);
  h.frame({Event::key_event(Key::Tab, true)}, ui);
  h.frame(ui);
  ASSERT_TRUE(behind.has_focus);
  modal = true;
  h.frame(ui);
  EXPECT_FALSE(h.ctx().modal_open()) << "from the frame after the one that drew it";
  h.frame(ui);
  EXPECT_TRUE(h.ctx().modal_open());
  for (Key k : {Key::Enter, Key::Space}) {
    h.frame({Event::key_event(k, true)}, ui);
    EXPECT_FALSE(behind.clicked()) << key_name(k);
  }
  // Tab walks the dialog only.
  std::vector<bool> walked;
  // Three Tabs over two widgets show the wrap: first inside_a, then away from it, then inside_a
  // again. The walk thus ends with inside_a focused, which the Enter and Space checks after it
  // rely on.
  for (int i = 0; i < 3; ++i) {
    h.frame({Event::key_event(Key::Tab, true)}, ui);
    h.frame(ui);
    walked.push_back(h.ctx().has_focus(Id::root("inside_a")));
    EXPECT_FALSE(h.ctx().has_focus(Id::root("behind")));
  }
  EXPECT_EQ(walked, (std::vector<bool>{true, false, true}));
  h.frame({Event::key_event(Key::Enter, true)}, ui);
  EXPECT_FALSE(inside_a.clicked()) << "Enter is the dialog's default";
  h.frame({Event::key_event(Key::Space, true)}, ui);
  EXPECT_TRUE(inside_a.clicked());
  modal = false;
  h.frame(ui);
  h.frame(ui);
  EXPECT_FALSE(h.ctx().modal_open());
}

// A key a command took (consumed) is not a press of the focused widget as well.
TEST(InputSemantics, AConsumedKeyDoesNotPressTheFocusedWidget) {
  Harness h;
  Response a;
  bool take_space = false;
  auto ui = [&](Context& ctx) {
    // The key is consumed before the widget is asked. In the other order the widget would already
    // have seen the press.
    if (take_space) ctx.consume_key({}, Key::Space);
    a = ctx.interact({{0, 0}, {10, 10}}, Id::root("a"), Sense::click_only());
  };
  h.frame(ui);
  h.frame({Event::key_event(Key::Tab, true)}, ui);
  h.frame(ui);
  ASSERT_TRUE(a.has_focus);
  take_space = true;
  h.frame({Event::key_event(Key::Space, true)}, ui);
  EXPECT_FALSE(a.clicked());
  // Space is still being consumed here but Enter is not, so this click also shows that the widget
  // had kept its focus all along.
  h.frame({Event::key_event(Key::Enter, true)}, ui);
  EXPECT_TRUE(a.clicked()) << "a key nobody took still presses it";
}

TEST(Passes, DiscardRunsTheFrameAgainWithoutItsShapes) {
  Harness h;
  std::vector<int> passes;
  FullOutput out = h.frame([&](Context& ctx) {
    passes.push_back(ctx.pass_index());
    ctx.layer_painter(LayerId::background()).rect_filled({{0, 0}, {10, 10}}, 0, Color32::white());
    // Only the first pass asks for another; asking in every pass would discard the second one too.
    if (ctx.pass_index() == 0) ctx.request_discard("size changed");
  });
  EXPECT_EQ(passes, (std::vector<int>{0, 1}));
  // The callback painted one rectangle in each of two passes, yet one comes out: the discarded
  // pass leaves no shapes.
  EXPECT_EQ(out.shapes.size(), 1u);
}

}  // namespace input_test
