/*
 * Drives the value field, the search field, the section title and the list row through window-less
 * frames with typed keys and clicks. The two rigs hold what a caller would hold between frames,
 * and their body() redraws the widget from scratch in every frame and records what it returned.
 * The widgets keep their own state in the context under ids derived from the caller's id, and the
 * tests look there to see whether an editor is open or which row is highlighted. Some effects show
 * a frame after their event, hence the empty steps.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mix_window_driver.hpp"
#include "ui/mix_window/search_field.hpp"
#include "ui/mix_window/section_title.hpp"
#include "ui/mix_window/value_field.hpp"
#include "ui/mix_window/value_text.hpp"

namespace dravelin::ui::mix_window {
namespace mix_window_fields_test {

using mix_window_testing::MixDriver;
using mix_window_testing::shapes_of_kind;
using mix_window_testing::texts_of;
using uitk::Key;
using uitk::Rect;
using uitk::Vec2;

// A level field at (10, 10)-(70, 25) showing "-10.0".
struct ValueRig {
  MixDriver d;
  // The field's state hangs off this id: "active", "text" and "editor" are the parts the tests
  // look up.
  uitk::Id id = uitk::Id::root("volume-value");
  Rect rect = Rect::from_min_max({10, 10}, {70, 25});
  std::string edit = "";
  // Gathers over all frames, so a value reported twice would show up as an extra entry.
  std::vector<float> values;
  uitk::FullOutput out;

  // The closure holds a pointer to the rig, so the rig must stay in place while the body is in
  // use.
  MixDriver::Body body() {
    return [this](uitk::Ui& ui) {
      const auto [r, v] = value_field(ui, rect, id, "-10.0", 0.0f, edit, parse_db);
      if (v) values.push_back(*v);
      // Something else to move the focus to.
      ui.interact(Rect::from_min_max({200, 200}, {260, 220}), uitk::Id::root("elsewhere"), uitk::Sense::click_only());
    };
  }
  void step(std::vector<uitk::Event> events) { out = d.frame(std::move(events), body()); }
  bool editing() {
    // The entry is null until the field first stores it, which counts as not editing.
    const bool* a = d.ctx().data().get_temp<bool>(id.with("active"));
    return a && *a;
  }
  void open() {
    d.click(rect.center(), body());
    // One more frame after the release, so that text sent next meets an editor already drawn.
    step({});
  }
};

TEST(MixWindowValueField, AltClickReturnsTheResetValue) {
  ValueRig f;
  // The modifiers go out with every frame until cleared, so all three frames of the click carry
  // Alt, yet one value may come back.
  f.d.modifiers.alt = true;
  f.d.click(f.rect.center(), f.body());
  EXPECT_EQ(f.values, (std::vector<float>{0.0f}));
  EXPECT_FALSE(f.editing());
  f.d.modifiers = {};
  f.step({});
  EXPECT_EQ(texts_of(f.out), (std::vector<std::string>{"-10.0"}));
}

TEST(MixWindowValueField, TypeAndCommit) {
  ValueRig f;
  f.open();
  EXPECT_TRUE(f.editing());
  f.step({MixDriver::text("-6 dB")});
  EXPECT_TRUE(f.values.empty());
  f.step({MixDriver::key(Key::Enter)});
  EXPECT_EQ(f.values, (std::vector<float>{-6.0f}));  // in the frame of the Enter
  EXPECT_FALSE(f.editing());
  f.step({});
  EXPECT_EQ(texts_of(f.out), (std::vector<std::string>{"-10.0"}));  // the caller's text again

  // Rejected text: nothing, and the editor stays for correcting.
  f.open();
  f.step({MixDriver::text("loud")});
  f.step({MixDriver::key(Key::Enter)});
  f.step({});
  // Still the -6 from the first commit; "loud" added nothing.
  EXPECT_TRUE(f.values.size() == 1);
  EXPECT_TRUE(f.editing());
  EXPECT_TRUE(f.d.ctx().has_focus(f.id.with("editor")));
  // Escape gives up without a value.
  f.step({MixDriver::key(Key::Escape)});
  EXPECT_FALSE(f.editing());
  EXPECT_EQ(f.values.size(), 1u);

  // Moving the focus away commits a good text.
  f.open();
  f.step({MixDriver::text("20")});
  // The centre of the "elsewhere" area, which takes the focus from the editor. The typed 20 comes
  // back as 12, so the parsed level is held at that limit.
  f.d.click({230, 210}, f.body());
  EXPECT_EQ(f.values, (std::vector<float>{-6.0f, 12.0f}));
  EXPECT_FALSE(f.editing());
}

TEST(MixWindowValueField, EditorStartsFromTheEditText) {
  ValueRig f;
  f.edit = "-10.0";
  // One click is enough to open the field, so the second lands on a field already open and must
  // leave the starting text whole.
  f.d.double_click(f.rect.center(), f.body());
  f.step({});
  EXPECT_TRUE(f.editing());
  const std::string* buffer = f.d.ctx().data().get_temp<std::string>(f.id.with("text"));
  ASSERT_NE(buffer, nullptr);
  EXPECT_EQ(*buffer, "-10.0");
  f.step({MixDriver::key(Key::Escape)});
  EXPECT_TRUE(f.values.empty());
}

// Two search fields over the bus names, as the input and output menus of
// one track have.
struct SearchRig {
  MixDriver d;
  std::vector<std::string> names{"Verb", "Reverb bus", "EQ", "Frequency", "\u00c9cole"};
  bool show_second = false;
  SearchField field;
  std::vector<std::string> matches;
  // An index into matches, not names. The body clears it at the start of each frame, so it must be
  // read before the next one.
  std::optional<std::size_t> picked;
  uitk::FullOutput out;

  MixDriver::Body body(bool shown = true) {
    return [this, shown](uitk::Ui& ui) {
      picked.reset();
      if (!shown) return;
      // The order matters: the field yields this frame's needle, the needle filters the names, and
      // the results list takes Enter and clicks for those matches.
      field = search_field(ui, uitk::Id::root("route-bus-search").with(1), "Search buses\u2026");
      matches.clear();
      for (const auto& n : names)
        if (search_matches(field, n)) matches.push_back(n);
      picked = search_results(ui, field, matches, 420);
      if (show_second) search_field(ui, uitk::Id::root("route-bus-search").with(2), "Search buses\u2026");
    };
  }
  void step(std::vector<uitk::Event> events, bool shown = true) { out = d.frame(std::move(events), body(shown)); }
  // Needs a frame with the field drawn first, since the stored state is dereferenced unchecked.
  std::size_t highlighted() { return d.ctx().data().get_temp<SearchState>(field.id)->highlighted; }
};

TEST(MixWindowSearch, MatchingRule) {
  SearchField f;
  EXPECT_TRUE(search_matches(f, "anything"));
  // Set in small letters because the field hands over its needle trimmed and lowered, as " VERB"
  // becomes "verb" in the next test.
  f.needle = "eq";
  EXPECT_TRUE(search_matches(f, "EQ"));
  EXPECT_TRUE(search_matches(f, "Frequency"));
  EXPECT_FALSE(search_matches(f, "Verb"));
  f.needle = "\u00e9c";  // accented capitals match their small letters
  EXPECT_TRUE(search_matches(f, "\u00c9COLE"));
}

TEST(MixWindowSearch, TypingArrowsAndEnter) {
  SearchRig s;
  s.step({});
  s.step({});  // the fresh field took the focus
  s.step({MixDriver::text(" VERB")});
  EXPECT_EQ(s.field.needle, "verb");
  EXPECT_EQ(s.matches, (std::vector<std::string>{"Verb", "Reverb bus"}));
  s.step({MixDriver::key(Key::ArrowDown)});
  s.step({MixDriver::key(Key::ArrowDown)});  // stays on the last match
  EXPECT_EQ(s.highlighted(), 1u);
  // The space is trimmed off and the needle stays "verb", but the query text did change, and that
  // alone resets the row.
  s.step({MixDriver::text(" ")});  // typing goes back to the first match
  EXPECT_EQ(s.field.needle, "verb");
  EXPECT_EQ(s.highlighted(), 0u);
  // The row is unsigned, so a step up from 0 must stop there and not wrap round.
  s.step({MixDriver::key(Key::ArrowUp)});
  EXPECT_EQ(s.highlighted(), 0u);
  s.step({MixDriver::key(Key::ArrowDown)});
  s.step({MixDriver::key(Key::Enter)});
  ASSERT_TRUE(s.picked);
  EXPECT_EQ(s.matches[*s.picked], "Reverb bus");
}

TEST(MixWindowSearch, EmptyQueriesAndClicks) {
  SearchRig s;
  s.step({});
  s.step({MixDriver::text("   ")});
  EXPECT_EQ(s.matches.size(), s.names.size());  // spaces only: every bus
  s.step({MixDriver::key(Key::Enter)});
  EXPECT_FALSE(s.picked);  // Enter picks nothing without a needle
  s.step({});
  // A click on a row still works: find the row of "EQ".
  std::optional<Vec2> eq;
  for (const auto* t : shapes_of_kind<uitk::TextShape>(s.out))
    if (t->galley->job.text == "EQ") eq = t->pos + Vec2{2, 4};
  ASSERT_TRUE(eq);
  std::optional<std::size_t> clicked;
  // A click runs the body in three frames and each clears the pick, so it is latched here in the
  // frame that made it.
  s.d.click(*eq, [&](uitk::Ui& ui) {
    s.body()(ui);
    if (s.picked) clicked = s.picked;
  });
  ASSERT_TRUE(clicked);
  EXPECT_EQ(s.matches[*clicked], "EQ");

  // No candidates: the stored row stays 0.
  s.names.clear();
  s.step({MixDriver::key(Key::ArrowDown)});
  EXPECT_EQ(s.highlighted(), 0u);
}

TEST(MixWindowSearch, QueriesLiveWhileShown) {
  SearchRig s;
  s.step({});
  s.step({MixDriver::text("verb")});
  s.show_second = true;
  s.step({});
  const auto* second = s.d.ctx().data().get_temp<SearchState>(uitk::Id::root("route-bus-search").with(2));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second->query, "");  // another track's menu keeps its own query
  s.step({});
  EXPECT_EQ(s.field.needle, "verb");
  // A frame without the menu: the next opening starts empty, focused.
  s.show_second = false;
  // Drawing nothing for one frame is what ends the query; no call closes the field.
  s.step({}, false);
  s.step({});
  EXPECT_EQ(s.field.needle, "");
  s.step({});
  EXPECT_TRUE(s.d.ctx().has_focus(s.field.id.with("field")));
}

TEST(MixWindowSectionTitle, ShortFormWhenNarrowOrTooWide) {
  MixDriver d;
  struct Case {
    float width;
    const char* title;
    bool compact;
    const char* shown;
  };
  // The test font advances half the size: "INSERTS A-E" is 55 points wide at 10.
  for (const Case& c : {Case{98, "INSERTS A-E", false, "INSERTS A-E"}, Case{63, "INSERTS A-E", false, "INSERTS A-E"},
                        Case{62, "INSERTS A-E", false, "I A-E"}, Case{98, "INSTRUMENT", true, "INST"},
                        Case{20, "PREAMP", false, "PREAMP"}, Case{98, "", false, ""}}) {
    std::string_view painted;
    const auto out = d.frame([&](uitk::Ui& ui) {
      painted = section_title(ui, Rect::from_min_size({10, 100}, {c.width, 34}), c.title, c.compact);
    });
    EXPECT_EQ(painted, c.shown) << c.width << c.title;
    const auto texts = shapes_of_kind<uitk::TextShape>(out);
    if (std::string_view(c.shown).empty()) {
      EXPECT_TRUE(texts.empty());
      continue;
    }
    ASSERT_EQ(texts.size(), 1u);
    const float w = texts[0]->galley->size().x, h = texts[0]->galley->size().y;
    EXPECT_NEAR(texts[0]->pos.x + w / 2, 10 + c.width / 2, 1e-3);
    // The title is centred 7 points below the top edge, not at the middle of the 34-point height,
    // which would be 117.
    EXPECT_NEAR(texts[0]->pos.y + h / 2, 107, 1e-3);
    EXPECT_EQ(texts[0]->fallback_color, section_title_color(false));
  }
}

TEST(MixWindowSectionTitle, ListRow) {
  MixDriver d;
  bool clicked = false;
  const auto body = [&](uitk::Ui& ui) {
    list_row(ui, true, "In 1");
    // The row is called first because the other order would skip drawing it once clicked is true.
    clicked = list_row(ui, false, "In 2") || clicked;
  };
  const auto out = d.frame(body);
  const auto texts = shapes_of_kind<uitk::TextShape>(out);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0]->fallback_color, uitk::Color32::from_rgb(255, 255, 255));
  EXPECT_NE(texts[1]->fallback_color, uitk::Color32::from_rgb(255, 255, 255));
  EXPECT_EQ(shapes_of_kind<uitk::RectShape>(out).size(), 1u);  // only the selected row is framed
  d.click(texts[1]->pos + Vec2{2, 4}, body);
  EXPECT_TRUE(clicked);
}

}  // namespace mix_window_fields_test
}  // namespace dravelin::ui::mix_window
