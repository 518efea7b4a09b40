// The About panel: its documents, its lines in both languages, the page's
// repaint requests, and the views and tabs kept in widget memory.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "nv_dialogs/licences.hpp"
#include "ui/i18n/i18n.hpp"
#include "ui/panels/about.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace panels_about_test {

namespace panels = dravelin::ui::panels;
namespace i18n = dravelin::ui::i18n;
using uitk::Event;
using uitk::Rect;
using uitk::Vec2;

// The rectangle the panel is laid out in. The alignment tests measure against it: left edge 0,
// right edge 640, centre 320. It is smaller than the 900 by 700 harness, so a widget's edges are
// compared with the panel's area and not with the window's.
constexpr Rect kArea{{0, 0}, {640, 520}};

// Draws the panel frame by frame in one harness. What the panel keeps between frames lives in the
// widget memory of `h.ctx()`, so a test can read it or plant it there under the keys in `ids`.
struct AboutRig {
  uitk::testing::Harness h{{900, 700}};
  panels::AboutIds ids = panels::about_ids();
  bool arabic = false;
  // Cleared at the start of each `frame`, so it holds only what the last frame asked for.
  bool close = false;
  // The last frame's output, which `shows`, `widget` and `repaint` read. Before the first `frame`
  // they have nothing to find.
  uitk::FullOutput out;
  uitk::FullOutput released;  // the frame of the last click's release

  // `tr_logical` takes no context, so the chosen language is held outside this rig. Without this
  // reset, an Arabic test could leave its language to the test after it.
  ~AboutRig() { i18n::set_language(h.ctx(), i18n::Language::English); }
  // Sets the flag handed to the panel and the language of the translations together. Were only one
  // changed, the panel would lay out for one language and take its texts from the other.
  void language(bool ar) {
    arabic = ar;
    i18n::set_language(h.ctx(), ar ? i18n::Language::Arabic : i18n::Language::English);
  }
  // Runs one pass with the given events. The reference returned is to `out`, which the next call
  // overwrites, so a caller that needs a frame for longer must copy it.
  const uitk::FullOutput& frame(std::vector<Event> events = {}) {
    close = false;
    out = h.frame(std::move(events), [&](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("about-test"), kArea);
      panels::about(ui, ids, arabic, close);
    });
    return out;
  }
  // Looks in the painted text, while `widget` looks in the accessibility nodes and needs the whole
  // label. A text can be checked here even where its position is of no interest.
  bool shows(std::string_view text) const { return !uitk::testing::find_texts(out.shapes, text).empty(); }
  // With several nodes of the same label, the first in the frame's order is returned.
  std::optional<Rect> widget(std::string_view label) const {
    for (const uitk::AccessNode& n : out.platform_output.accessibility)
      if (n.info.label == label) return n.rect;
    return std::nullopt;
  }
  // Draws once to find where the label is now, then moves, presses and releases in separate
  // frames. The closing frame makes `out` show the panel as it is after the click. A missing label
  // gives false and sends no event, hence the ASSERT_TRUE around the calls.
  bool click(std::string_view label) {
    frame();
    const std::optional<Rect> r = widget(label);
    if (!r) return false;
    const Vec2 p = r->center();
    frame({Event::pointer_moved(p)});
    frame({Event::pointer_button(p, uitk::PointerButton::Primary, true)});
    // Copied here because the frame below replaces `out`, and text put on the clipboard is
    // reported in the frame of the release.
    released = frame({Event::pointer_button(p, uitk::PointerButton::Primary, false)});
    frame();
    return true;
  }
  // Empty both when the root viewport has no output and when it asked for no repaint.
  std::optional<double> repaint() const {
    const auto it = out.viewport_output.find(uitk::ViewportId::root());
    return it == out.viewport_output.end() ? std::nullopt : it->second.repaint_delay;
  }
  // A value never stored counts as false, the same as a stored false.
  bool flag(uitk::Id id) {
    const bool* b = h.ctx().data().get_persisted<bool>(id);
    return b && *b;
  }
};

TEST(AboutPanel, Documents) {
  const auto& docs = panels::about_documents();
  // The order counts as well as the names: the checks below reach the texts by index, with 6 to 10
  // the NOTICE sections and 11 to 14 the fonts.
  const std::vector<std::string> titles = {"LICENSE-MIT",
                                           "LICENSE-APACHE",
                                           "NOTICE",
                                           "ATTRIBUTION.md",
                                           "vavaruz/nv-dialogs/LICENSE-MIT",
                                           "vavaruz/nv-dialogs/LICENSE-APACHE",
                                           "NOTICE section 1",
                                           "NOTICE section 2",
                                           "NOTICE section 3",
                                           "NOTICE section 4",
                                           "NOTICE section 5",
                                           "fonts-dejavu-core/copyright (DejaVu Sans)",
                                           "fonts-dejavu-core/copyright (DejaVu Sans Mono)",
                                           "fonts-noto-core/copyright (Noto Sans)",
                                           "fonts-symbola/copyright (Symbola)"};
  // Fatal on a mismatch, because the loop indexes both lists with the same `i`.
  ASSERT_EQ(docs.size(), titles.size());
  for (std::size_t i = 0; i < docs.size(); ++i) {
    EXPECT_EQ(docs[i].title, titles[i]);
    EXPECT_FALSE(docs[i].text.empty()) << titles[i];
  }
  EXPECT_NE(docs[0].text.find("MIT License"), std::string::npos);
  EXPECT_NE(docs[1].text.find("Apache License"), std::string::npos);
  EXPECT_EQ(docs[5].text, docs[1].text);
  EXPECT_EQ(docs[8].text, "Third-party material");
  // `rfind` from position 0 can match only at the start, so this asks that the section begins with
  // these words.
  EXPECT_EQ(docs[10].text.rfind("There is none", 0), 0u);
  for (std::size_t i = 11; i < docs.size(); ++i)
    EXPECT_NE(docs[i].text.find("opyright"), std::string::npos) << titles[i];
  EXPECT_NE(docs[13].text.find("OFL-1.1"), std::string::npos);
  EXPECT_NE(docs[14].text.find("George Douros"), std::string::npos);
}

// Sections are split at blank lines, and each is flattened to "title=text" so that one comparison
// covers number, content and count.
TEST(AboutPanel, NoticeSections) {
  const auto texts = [](std::string_view notice) {
    std::vector<std::string> out;
    for (const auto& d : panels::notice_sections(notice)) out.push_back(d.title + "=" + d.text);
    return out;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ(texts("a\nb\n\nc\n"), (V{"NOTICE section 1=a\nb", "NOTICE section 2=c"}));
  // Leading blank lines make no empty section, a line of only a space and a tab counts as blank,
  // and a run of blank lines is one break. The numbers therefore stay 1 and 2.
  EXPECT_EQ(texts("\n\na\n \t\n\n\nb"), (V{"NOTICE section 1=a", "NOTICE section 2=b"}));
  EXPECT_EQ(texts(""), V{});
}

TEST(AboutPanel, LinesByLanguage) {
  AboutRig r;
  const auto english = panels::about_lines(false);
  ASSERT_EQ(english.size(), 8u);
  EXPECT_EQ(english[0].text, "Credits");
  EXPECT_EQ(english[1].text, "The Vavaruz team \u2014 Founder and maintainer");
  EXPECT_EQ(english[4].text, "Built with the help of AI coding assistants");
  EXPECT_EQ(english[7].text, "Updates are managed by Vavaruz Launcher.");
  for (const auto& l : english) EXPECT_FALSE(l.rtl) << l.text;

  r.language(true);
  const auto arabic = panels::about_lines(true);
  ASSERT_EQ(arabic.size(), 8u);
  // Texts for the right-to-left label stay in logical order.
  EXPECT_EQ(arabic[0].text, i18n::tr_logical("Credits"));
  // The check above would also hold if the translation simply gave back the English text. This one
  // proves that there is an Arabic text.
  EXPECT_NE(arabic[0].text, "Credits");
  EXPECT_EQ(arabic[7].text, i18n::tr_logical("Updates are managed by Vavaruz Launcher."));
  EXPECT_EQ(arabic[4].text,
            "\u0637\u064f\u0648\u0651\u0631 \u0628\u0645\u0633\u0627\u0639\u062f\u0629 \u0623\u062f\u0648\u0627\u062a "
            "\u0627\u0644\u0630\u0643\u0627\u0621 \u0627\u0644\u0627\u0635\u0637\u0646\u0627\u0639\u064a "
            "\u0644\u0644\u0628\u0631\u0645\u062c\u0629");
  // Heading, founder, assistance and updates lines run right to left; the
  // maker, copyright and trademark lines keep their left-to-right text.
  const bool rtl[] = {true, true, false, false, true, false, false, true};
  for (std::size_t i = 0; i < arabic.size(); ++i) EXPECT_EQ(arabic[i].rtl, rtl[i]) << i;
  for (std::size_t i : {2u, 3u, 5u, 6u}) EXPECT_EQ(arabic[i].text, english[i].text) << i;
}

TEST(AboutPanel, LinesAlignByLanguage) {
  AboutRig r;
  r.frame();
  const auto english = panels::about_lines(false);
  for (std::size_t i : {0u, 2u, 5u, 7u}) {
    const auto rect = r.widget(english[i].text);
    ASSERT_TRUE(rect) << english[i].text;
    EXPECT_NEAR(rect->min.x, kArea.min.x, 0.5) << english[i].text;
    // Ending over 20 points short of the right edge shows that the rectangle hugs its text. A
    // label stretched over the whole width would pass the left edge check too.
    EXPECT_LT(rect->max.x, kArea.max.x - 20) << english[i].text;
  }
  r.language(true);
  r.frame();
  const auto arabic = panels::about_lines(true);
  // All lines, including those that keep their left-to-right text, end at the right edge in
  // Arabic.
  for (const auto& l : arabic) {
    const auto rect = r.widget(l.text);
    ASSERT_TRUE(rect) << l.text;
    EXPECT_NEAR(rect->max.x, kArea.max.x, 0.5) << l.text;
  }
  // The header's product name stays centred.
  const auto name = r.widget("Vavaruz Audio");
  ASSERT_TRUE(name);
  EXPECT_NEAR(name->center().x, kArea.center().x, 1);
}

TEST(AboutPanel, RepaintsOnlyWhileTheMarkMoves) {
  AboutRig r;
  r.frame();
  ASSERT_TRUE(r.repaint());
  // The moving mark asks for its next frame after 16 ms.
  EXPECT_NEAR(*r.repaint(), 0.016, 1e-9);

  ASSERT_TRUE(r.click("Reduce motion"));
  EXPECT_TRUE(r.flag(r.ids.reduce_motion));
  r.h.clock().advance(5);
  r.frame();
  EXPECT_FALSE(r.repaint());

  // The licences view asks for no repaint of its own either.
  r.h.ctx().data().insert_persisted(r.ids.reduce_motion, false);
  // The motion flag is false again at this point, so the missing repaint request comes from the
  // open licences view and not from reduced motion.
  r.h.ctx().data().insert_persisted(r.ids.licences_open, true);
  r.frame();
  EXPECT_FALSE(r.repaint());
}

TEST(AboutPanel, TheMarkStartsOnce) {
  AboutRig r;
  r.h.clock().advance(10);
  r.frame();
  const double* start = r.h.ctx().data().get_persisted<double>(r.ids.art_start);
  ASSERT_TRUE(start);
  // The value is copied, not the pointer: a later frame may write to the same place, and comparing
  // that with itself would prove nothing.
  const double first = *start;
  r.h.clock().advance(30);
  r.frame();
  EXPECT_EQ(*r.h.ctx().data().get_persisted<double>(r.ids.art_start), first);
}

TEST(AboutPanel, ViewsAndTabs) {
  AboutRig r;
  r.frame();
  EXPECT_TRUE(r.shows("Credits"));
  ASSERT_TRUE(r.click("Open-source licences"));
  EXPECT_TRUE(r.flag(r.ids.licences_open));
  EXPECT_FALSE(r.shows("Credits"));
  // The licence documents are the 15 of the panel: "Copy all" copies them all.
  ASSERT_TRUE(r.click("Copy all"));
  // Read from the release's frame, since `out` already holds the frame after it.
  EXPECT_EQ(r.released.platform_output.copied_text, nv_dialogs::all_documents_text(panels::about_documents()));

  ASSERT_TRUE(r.click("Models"));
  EXPECT_TRUE(r.shows("Company"));
  EXPECT_TRUE(r.shows("% of all commits"));
  r.frame();
  EXPECT_TRUE(r.shows("Company")) << "the tab is kept from frame to frame";
  ASSERT_TRUE(r.click("Contributors"));
  EXPECT_TRUE(r.shows("No contributor data was built into this copy."));
  // The rows' separators leave room for what follows them.
  const auto table = r.widget("Table");
  ASSERT_TRUE(table);
  // A separator that took the full width for itself would push its neighbours past 640.
  EXPECT_LE(table->max.x, kArea.max.x);
  const auto models = r.widget("Models");
  ASSERT_TRUE(models);
  EXPECT_LE(models->max.x, kArea.max.x);
  ASSERT_TRUE(r.click("Models"));

  ASSERT_TRUE(r.click("Back to About"));
  EXPECT_FALSE(r.flag(r.ids.licences_open));
  EXPECT_TRUE(r.shows("Credits"));
  // Back in the licences view on the tab last chosen.
  ASSERT_TRUE(r.click("Open-source licences"));
  // Closing the view cleared only `licences_open`. The tab has its own key, `licences_tab`, so
  // Models is still chosen.
  EXPECT_TRUE(r.shows("Company"));

  // A tab value out of range shows the documents.
  r.h.ctx().data().insert_persisted(r.ids.licences_tab, std::uint8_t{7});
  r.frame();
  EXPECT_TRUE(r.widget("Copy all"));
  EXPECT_FALSE(r.shows("Company"));
}

TEST(AboutPanel, CloseAsksTheHost) {
  AboutRig r;
  r.frame();
  const auto close = r.widget("Close");
  ASSERT_TRUE(close);
  // The gesture is spelled out instead of using `click`, whose closing frame would clear `close`
  // before it could be read.
  const Vec2 p = close->center();
  r.frame({Event::pointer_moved(p)});
  r.frame({Event::pointer_button(p, uitk::PointerButton::Primary, true)});
  // The press alone must not close the panel; the release over the button does.
  EXPECT_FALSE(r.close);
  r.frame({Event::pointer_button(p, uitk::PointerButton::Primary, false)});
  EXPECT_TRUE(r.close);
  r.frame();
  EXPECT_FALSE(r.close) << "asked once";
}

TEST(AboutPanel, ArabicLicencesRunRightToLeft) {
  AboutRig r;
  r.language(true);
  // Planting the flag opens the view at once, with no need to find the button by its Arabic label.
  r.h.ctx().data().insert_persisted(r.ids.licences_open, true);
  r.frame();
  // The kit's Arabic heading, right aligned.
  const auto heading = r.widget(
      "\u062a\u0631\u0627\u062e\u064a\u0635 \u0627\u0644\u0628\u0631\u0645\u062c\u064a\u0627\u062a "
      "\u0645\u0641\u062a\u0648\u062d\u0629 \u0627\u0644\u0645\u0635\u062f\u0631");
  ASSERT_TRUE(heading);
  EXPECT_NEAR(heading->max.x, kArea.max.x, 0.5);
}

}  // namespace panels_about_test
