/*
 * Checks the licence and about documents, the function that joins them into one text, and the
 * window that lists them. Plain functions are compared with fixed results. The window is drawn
 * through the test harness, and its layout is read back from accessibility nodes, clip rectangles
 * and the copied text. `show` draws a single frame, so the click test calls it repeatedly on one
 * harness to carry the pointer state along.
 */
#include "nv_dialogs/licences.hpp"
#include "uitk/testing.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace licences_test {

using namespace uitk;
using namespace nv_dialogs;

TEST(Licences, TheShippedDocumentsAreThere) {
  const auto& docs = licence_documents();
  // Stops the test on a wrong count, so that the indexing below stays in range.
  ASSERT_EQ(docs.size(), 15u);
  EXPECT_EQ(docs[0].title, "SDL2");
  for (const auto& d : docs) {
    EXPECT_FALSE(d.text.empty()) << d.title;
    EXPECT_NE(d.text.find("opyright"), std::string::npos) << d.title;
  }
}

TEST(Licences, TheAboutDocumentsAreEmbedded) {
  const auto& docs = about_documents();
  ASSERT_EQ(docs.size(), 10u);
  EXPECT_EQ(docs.front().title, "LICENSE-MIT");
  EXPECT_EQ(docs[2].title, "NOTICE");
  EXPECT_EQ(docs.back().title, "fonts-symbola/copyright (Symbola)");
  for (const auto& d : docs) EXPECT_FALSE(d.text.empty()) << d.title;
}

TEST(Licences, CopyAllJoinsTitlesAndTexts) {
  // A blank line separates a title from its text and one document from the next; nothing follows
  // the last text.
  EXPECT_EQ(all_documents_text({{"A", "x"}, {"B", "y"}}), "A\n\nx\n\nB\n\ny");
  EXPECT_EQ(all_documents_text({}), "");
  // The pairs fit height minus 240, kept between 120 and 480: 500 gives 260, 300 would give 60 and
  // is raised to 120, 1000 would give 760 and is cut to 480.
  for (auto [h, want] : {std::pair{300.0f, 120.0f}, {500.0f, 260.0f}, {1000.0f, 480.0f}})
    EXPECT_FLOAT_EQ(licences_list_height(h), want) << h;
}

struct View {
  FullOutput out;
  Rect hint, button, heading;
};

View show(uitk::testing::Harness& h, bool english, std::vector<Event> events = {}) {
  View v;
  const std::vector<LicenceDocument> docs = {{"A", "x"}, {"B", "y"}};
  v.out = h.frame(std::move(events), [&](Context& ctx) {
    Ui ui(ctx, LayerId::background(), Id::root("about"), Rect{{0, 0}, {600, 500}});
    licences_window(ui, docs, english);
  });
  // Hint and heading are found by their label in the chosen language, the button by its type
  // alone. If several nodes match, the last one wins.
  for (const auto& n : v.out.platform_output.accessibility) {
    if (n.info.label == (english ? "Select text to copy."
                                 : "\u062d\u062f\u0651\u062f \u0627\u0644\u0646\u0635 \u0644\u0646\u0633\u062e\u0647."))
      v.hint = n.rect;
    if (n.info.type == WidgetType::Button) v.button = n.rect;
    if (n.info.label ==
        (english ? "Open-source licences"
                 : "\u062a\u0631\u0627\u062e\u064a\u0635 \u0627\u0644\u0628\u0631\u0645\u062c\u064a\u0627\u062a "
                   "\u0645\u0641\u062a\u0648\u062d\u0629 \u0627\u0644\u0645\u0635\u062f\u0631"))
      v.heading = n.rect;
  }
  return v;
}

TEST(Licences, TheCopyRowFollowsTheLanguageAndCopiesEverything) {
  uitk::testing::Harness h;
  View en = show(h, true);
  EXPECT_FLOAT_EQ(en.hint.min.x, 0);
  EXPECT_FLOAT_EQ(en.button.max.x, 600);
  EXPECT_GE(en.button.width(), 84);
  EXPECT_GE(en.button.height(), 28);
  EXPECT_FLOAT_EQ(en.heading.min.x, 0);
  View ar = show(h, false);
  EXPECT_FLOAT_EQ(ar.heading.max.x, 600);
  EXPECT_FLOAT_EQ(ar.hint.max.x, 600);
  EXPECT_FLOAT_EQ(ar.button.min.x, 0);
  Vec2 c = en.button.center();
  // The Arabic frame had the button at the left edge, so a frame with only the pointer move brings
  // the English layout back before the press arrives.
  show(h, true, {Event::pointer_moved(c)});
  View clicked = show(h, true,
                      {Event::pointer_button(c, PointerButton::Primary, true),
                       Event::pointer_button(c, PointerButton::Primary, false)});
  EXPECT_EQ(clicked.out.platform_output.copied_text, "A\n\nx\n\nB\n\ny");
  // The documents' titles and texts are drawn.
  EXPECT_EQ(uitk::testing::find_texts(clicked.out.shapes, "B").size(), 1u);
}

TEST(Licences, TheListIsAsHighAsTheAvailableHeightAllows) {
  std::string text;
  // 200 lines are far taller than the list, so the list height and not the text decides the clip.
  for (int i = 0; i < 200; ++i) text += "line\n";
  const std::vector<LicenceDocument> docs = {{"A", text}};
  for (auto [h, want] : {std::pair{300.0f, 120.0f}, {560.0f, 320.0f}}) {
    uitk::testing::Harness harness({800, 900});
    FullOutput out;
    for (int i = 0; i < 2; ++i)
      out = harness.frame([&](Context& ctx) {
        Ui ui(ctx, LayerId::background(), Id::root("about"), Rect{{0, 0}, {600, h}});
        licences_window(ui, docs, true);
      });
    std::optional<Rect> clip;
    // The clip rectangle of the shape holding the whole text is the visible part of the list; for
    // a height of 560 it should be 560 - 240 = 320.
    for (const auto& [r, shape] : uitk::testing::flatten(out.shapes))
      if (const auto* t = std::get_if<TextShape>(&shape->v); t && t->galley->job.text == text) clip = r;
    ASSERT_TRUE(clip) << h;
    EXPECT_NEAR(clip->height(), want, 0.5f) << h;
  }
}

}  // namespace licences_test
