/*
 * Feeds keyboard, pointer and clipboard events to a text field frame by frame and checks the text,
 * cursor, focus and copied text that result. The text and the options live outside the field, so
 * they carry over from one frame to the next, and each frame replaces the last result. A test
 * first runs an empty frame to give the field a rectangle, then clicks in it for the focus, and
 * then sends its input. The final test builds its own button and field instead, to follow the
 * focus between them.
 */
#include "uitk/testing.hpp"
#include "uitk/text_edit.hpp"
#include "uitk/widgets.hpp"

#include <utility>

#include <gtest/gtest.h>

namespace text_edit_test {

using namespace uitk;

Event key(Key k, Modifiers m = {}) { return Event::key_event(k, true, m); }

struct Editor {
  uitk::testing::Harness h;
  std::string text;
  TextEditOptions opts;
  TextEditResult last;
  // The id is set again on every frame and stays the same, so focus, cursor and undo state belong
  // to one field across calls.
  FullOutput frame(std::vector<Event> events = {}) {
    return h.frame(std::move(events), [&](Context& ctx) {
      Ui ui(ctx, LayerId::background(), Id::root("ui"), ctx.screen_rect());
      opts.id = Id::root("edit");
      last = text_edit(ui, text, opts);
    });
  }
  // Needs an earlier frame(), because the point comes from the last response's rectangle. It lies
  // 2 points inside the bottom right corner, past the end of a short text, so the cursor lands
  // after the last character.
  void click_at_end() {
    Vec2 p = last.response.rect.right_bottom() - Vec2{2, 2};
    frame({Event::pointer_moved(p), Event::pointer_button(p, PointerButton::Primary, true),
           Event::pointer_button(p, PointerButton::Primary, false)});
  }
};

TEST(TextEdit, TypingEditingAndTheClipboard) {
  Editor e;
  e.text = "hello";
  e.frame();
  e.click_at_end();
  EXPECT_TRUE(e.last.response.has_focus);
  EXPECT_EQ(e.last.cursor, 5u);
  struct Step {
    std::vector<Event> events;
    std::string text;
    size_t cursor;
  };
  Modifiers cmd;
  cmd.command = cmd.ctrl = true;
  Modifiers shift;
  shift.shift = true;
  // The steps build on each other, so their order matters. In the cut step, End puts the cursor at
  // 9, two shifted arrows select back to 7, and the cut removes "rl"; undo then restores both
  // letters and the cursor at 9.
  const std::vector<Step> steps = {
      {{Event::text_event(" w\u00f6rld")}, "hello w\u00f6rld", 11},
      {{key(Key::Backspace)}, "hello w\u00f6rl", 10},
      {{key(Key::Home), key(Key::Delete)}, "ello w\u00f6rl", 0},
      {{key(Key::End), key(Key::ArrowLeft, shift), key(Key::ArrowLeft, shift), Event{Event::Kind::Cut}},
       "ello w\u00f6",
       7},
      {{key(Key::Z, cmd)}, "ello w\u00f6rl", 9},
      {{key(Key::Enter)}, "ello w\u00f6rl", 9},  // a single line: Enter ends editing
  };
  for (size_t i = 0; i < steps.size(); i++) {
    FullOutput out = e.frame(steps[i].events);
    EXPECT_EQ(e.text, steps[i].text) << i;
    EXPECT_EQ(e.last.cursor, steps[i].cursor) << i;
    // Index 3 is the cut step; this number must follow if steps are inserted before it.
    if (i == 3) {
      EXPECT_EQ(out.platform_output.copied_text, "rl");
    }
  }
  EXPECT_FALSE(e.last.response.has_focus);
}

TEST(TextEdit, PasteRespectsTheLimitAndSingleLines) {
  Editor e;
  e.opts.char_limit = 8;
  e.frame();
  e.click_at_end();
  Event paste;
  paste.kind = Event::Kind::Paste;
  paste.text = "ab\ncd";
  e.frame({paste});
  EXPECT_EQ(e.text, "abcd");
  paste.text = "efghij";
  e.frame({paste});
  EXPECT_EQ(e.text, "abcd");  // would pass the limit: nothing pasted
  // Typed text is shortened where a paste is refused whole: 4 of the 8 characters are taken, so
  // "abcd" grows to the limit of 8.
  e.frame({Event::text_event("efghijkl")});
  EXPECT_EQ(e.text, "abcdefgh");
  EXPECT_TRUE(e.last.response.changed);
}

TEST(TextEdit, MultiLineKeepsNewlinesAndTab) {
  Editor e;
  e.opts.multiline = true;
  e.frame();
  e.click_at_end();
  e.frame({Event::text_event("one"), key(Key::Enter), Event::text_event("two"), key(Key::Tab)});
  EXPECT_EQ(e.text, "one\ntwo\t");
  EXPECT_TRUE(e.last.response.has_focus);
  // The first row, "one", covers cursor positions 0 to 3, so any of them shows that the arrow
  // moved up a row.
  e.frame({key(Key::ArrowLeft), key(Key::ArrowUp)});
  EXPECT_LE(e.last.cursor, 3u);
}

// A click on a button opens a field that asks for the keyboard in the same
// frame, as a menu entry opens a dialog; typing then reaches it whether the
// click's press and release came in two frames or in one. A click elsewhere
// afterwards takes the focus away either way.
TEST(TextEdit, TheClickThatOpensAFieldLeavesItTheKeyboard) {
  for (const bool one_frame : {false, true}) {
    SCOPED_TRACE(one_frame ? "press and release in one frame" : "in two frames");
    uitk::testing::Harness h;
    bool open = false, fresh = false;
    std::string text = "Audio";
    Response opener, field;
    const auto ui = [&](Context& ctx) {
      Ui root(ctx, LayerId::background(), Id::root("ui"), ctx.screen_rect());
      opener = button(root, "New...");
      if (opener.clicked()) open = fresh = true;
      if (!open) return;
      TextEditOptions o;
      o.id = Id::root("dialog_field");
      // True for one frame only. Asking for the focus on every frame would take it back after the
      // click elsewhere.
      if (std::exchange(fresh, false)) {
        ctx.request_focus(o.id);
        o.select_all = true;
      }
      field = text_edit(root, text, o).response;
    };
    h.frame(ui);
    const Vec2 at = opener.rect.center();
    const auto click = [&](Vec2 p) {
      h.frame({Event::pointer_moved(p)}, ui);
      if (one_frame) {
        h.frame({Event::pointer_button(p, PointerButton::Primary, true),
                 Event::pointer_button(p, PointerButton::Primary, false)},
                ui);
      } else {
        h.frame({Event::pointer_button(p, PointerButton::Primary, true)}, ui);
        h.frame({Event::pointer_button(p, PointerButton::Primary, false)}, ui);
      }
    };
    click(at);
    ASSERT_TRUE(open);
    // The whole of "Audio" was selected when the field opened, so the typed word replaces it
    // instead of being added to it.
    h.frame({Event::text_event("Drums")}, ui);
    EXPECT_EQ(text, "Drums");
    EXPECT_TRUE(field.has_focus);
    h.clock().advance(1.0);
    click(at + Vec2{0, 300});
    h.frame({Event::text_event("x")}, ui);
    EXPECT_EQ(text, "Drums");
    EXPECT_FALSE(field.has_focus);
  }
}

}  // namespace text_edit_test
