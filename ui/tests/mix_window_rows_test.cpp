// The pieces other windows place: group and source menus, the health issue
// and bounce rows, the percentage text and the About header.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "mix_window_driver.hpp"
#include "nv_dialogs/rtl_label.hpp"
#include "ui/i18n/i18n.hpp"
#include "ui/lib/app.hpp"
#include "ui/mix_window/window_rows.hpp"
#include "uitk/context.hpp"

namespace dravelin::ui::mix_window {
namespace mix_window_rows_test {

using mix_window_testing::MixDriver;
using mix_window_testing::shapes_of_kind;
using mix_window_testing::texts_of;
using nlohmann::json;

// Every title keeps all three places and their separators. A missing clip, or a track that isn't a
// string such as 3, leaves its place blank. Only a JSON boolean true counts as active: the string
// "true" and a missing key both bring the alternate suffix. The last row has all of this at once,
// hence its two spaces before the bracket.
TEST(MixWindowRows, HealthIssueTitles) {
  const struct {
    json issue;
    std::string title;
  } cases[] = {
      {{{"track", "Gtr"}, {"playlist", "Main"}, {"clip", "Take 1"}, {"active", true}}, "Gtr / Main / Take 1"},
      {{{"track", "Gtr"}, {"playlist", "Alt"}, {"clip", "Take 1"}, {"active", false}},
       "Gtr / Alt / Take 1 (alternate playlist)"},
      {{{"track", "Gtr"}, {"playlist", "Main"}, {"clip", "Take 1"}, {"active", "true"}},
       "Gtr / Main / Take 1 (alternate playlist)"},
      {{{"track", "Gtr"}, {"playlist", "Main"}, {"active", true}}, "Gtr / Main / "},
      {{{"track", 3}, {"playlist", "Main"}}, " / Main /  (alternate playlist)"},
  };
  for (const auto& c : cases) EXPECT_EQ(windows::health_issue_title(c.issue), c.title) << c.issue.dump();
}

// A two-pass bounce gives each pass half the bar: all 1000 of 1000 in the first pass is 50%, and
// 500 of 1000 in the second is 50 + 25 = 75%. An empty range must not divide by zero, so it reads
// 0% with nothing rendered and 100% after one sample. Rendering past the end stays at 100%. From
// INT64_MIN to INT64_MAX the length itself doesn't fit in an int64, which the last row covers.
TEST(MixWindowRows, BounceFractionsAndPercentages) {
  using dialogs::BounceProgress;
  const auto bp = [](std::int64_t start, std::int64_t end, std::int64_t rendered, bool two, bool first) {
    return BounceProgress{.start = start, .end = end, .rendered = rendered, .two_pass = two, .first_pass = first};
  };
  const struct {
    BounceProgress bounce;
    std::string text;
  } cases[] = {
      {bp(0, 0, 0, false, true), "0%"},       {bp(0, 0, 1, false, true), "100%"},
      {bp(0, 1000, 250, false, true), "25%"}, {bp(0, 1000, 5000, false, true), "100%"},
      {bp(0, 1000, 1000, true, true), "50%"}, {bp(0, 1000, 0, true, false), "50%"},
      {bp(0, 1000, 500, true, false), "75%"}, {bp(INT64_MIN, INT64_MAX, 0, false, true), "0%"},
  };
  for (const auto& c : cases) EXPECT_EQ(dialogs::bounce_percent(c.bounce), c.text) << c.bounce.rendered;
  // Unlike the bounce text, this one puts a space before the sign.
  EXPECT_EQ(widgets::percent_text(0.25), "25 %");
  EXPECT_EQ(widgets::percent_text(1.0), "100 %");
}

struct RowsRig {
  MixDriver d;
  // These must stay above app. Its initializer runs session(), which writes a and b and reads
  // source; declared after app, they would be set back to 0 once the session was built, and source
  // would be read before it had a value.
  std::uint64_t a = 0, b = 0, source = 7;
  App app = App::make(engine::Engine(session()), nullptr);
  // Runs once, while app is being made. The group holds only B, so a test can tell selecting the
  // group's members from selecting every track.
  model::Session session() {
    model::Session s;
    a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "A");
    b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "B");
    model::Group g;
    g.id = 40;
    g.name = "Drums";
    g.members = {b};
    g.active = true;
    s.groups.push_back(g);
    s.sources.push_back(model::Source{.id = source, .name = "Take"});
    return s;
  }
  // Gives the centre of the first text drawn that equals the whole string. It returns a position
  // by value, so the frame output may be a temporary.
  std::optional<uitk::Vec2> where(const uitk::FullOutput& out, std::string_view text) {
    for (const auto* t : shapes_of_kind<uitk::TextShape>(out))
      if (t->galley->job.text == text) return t->pos + t->galley->size() * 0.5f;
    return std::nullopt;
  }
  // Draws one frame to find the text, then clicks there with the same body, so the layout must not
  // change in between. False means the text wasn't drawn and nothing was clicked.
  bool click(const MixDriver::Body& body, std::string_view text) {
    const auto at = where(d.frame(body), text);
    if (!at) return false;
    d.click(*at, body);
    return true;
  }
};

TEST(MixWindowRows, GroupMenus) {
  RowsRig r;
  // Looks the group up again on each draw, so the menu follows the change that the click before it
  // made. It needs at least one group, which is why Delete Group comes last.
  const auto menu = [&](uitk::Ui& ui) {
    const model::Group& g = r.app.engine.session().groups.front();
    panels::group_menu(ui, r.app, g.id, g.members, g.active);
  };
  ASSERT_TRUE(r.click(menu, "Select Tracks in Group"));
  EXPECT_EQ(r.app.engine.session().edit.selected_tracks, std::vector<std::uint64_t>{r.b});
  ASSERT_TRUE(r.click(menu, "Disable"));
  EXPECT_FALSE(r.app.engine.session().groups.front().active);
  // Only the label is looked for here; the group stays disabled until it is deleted.
  ASSERT_TRUE(r.where(r.d.frame(menu), "Enable"));
  ASSERT_TRUE(r.click(menu, "Delete Group"));
  EXPECT_TRUE(r.app.engine.session().groups.empty());

  ASSERT_TRUE(r.click([&](uitk::Ui& ui) { panels::new_group_button(ui, r.app); }, "New Group\u2026"));
  ASSERT_TRUE(r.app.dialog);
  EXPECT_EQ(dravelin::ui::dialogs::kind_name(*r.app.dialog), "group");
}

TEST(MixWindowRows, SourceMenu) {
  RowsRig r;
  // The flag decides whether the placing entries are offered at all, and the selection then
  // decides whether the second of them joins in.
  const auto placeable = [&](uitk::Ui& ui) { panels::source_menu(ui, true, r.app, r.source); };
  auto texts = texts_of(r.d.frame(placeable));
  EXPECT_EQ(texts, (std::vector<std::string>{"Place on New Track", "Clear\u2026"}));
  // Set straight in the session, without a command, since only the menu's reaction matters here.
  r.app.engine.session_mut().edit.selected_tracks = {r.a};
  texts = texts_of(r.d.frame(placeable));
  EXPECT_EQ(texts, (std::vector<std::string>{"Place on New Track", "Place on Selected Track", "Clear\u2026"}));
  // Track A is still selected, so the missing entries are due to the flag alone.
  texts = texts_of(r.d.frame([&](uitk::Ui& ui) { panels::source_menu(ui, false, r.app, r.source); }));
  EXPECT_EQ(texts, (std::vector<std::string>{"Clear\u2026"}));
  ASSERT_TRUE(r.click(placeable, "Clear\u2026"));
  ASSERT_TRUE(r.app.dialog);
  EXPECT_EQ(dravelin::ui::dialogs::kind_name(*r.app.dialog), "clear_clips");
  // std::get throws if the dialog is of another kind; the kind name checked just before tells
  // which one it was.
  EXPECT_EQ(std::get<dravelin::ui::dialogs::ClearClips>(*r.app.dialog).sources, std::vector<std::uint64_t>{r.source});
}

TEST(MixWindowRows, AboutHeaderInBothLanguages) {
  EXPECT_EQ(panels::about_version_line(false), "Version 0.7.1 \u00b7 Alpha");
  // Only the word for the version changes; the number and "Alpha" stay as in English.
  EXPECT_EQ(panels::about_version_line(true), "\u0627\u0644\u0625\u0635\u062f\u0627\u0631 0.7.1 \u00b7 Alpha");
  MixDriver d;
  const auto texts = [&](const MixDriver::Body& body) { return texts_of(d.frame(body)); };
  const auto english = texts([](uitk::Ui& ui) { panels::about_header(ui, false); });
  // The label lays out word by word.
  EXPECT_EQ(english, (std::vector<std::string>{"Vavaruz", "Audio", "Version", "0.7.1", "\u00b7", "Alpha", "Record,",
                                               "edit", "and", "mix", "multitrack", "audio", "and", "MIDI."}));

  // In Arabic the right-to-left label gets the tagline in logical order, so
  // it lays it out as a direct call with that text does.
  i18n::set_language(d.ctx(), i18n::Language::Arabic);
  const std::string tagline = "Record, edit and mix multitrack audio and MIDI.";
  // The header takes its language as a flag, while the translations go by the language set on the
  // context, so both are switched to Arabic.
  const auto arabic = texts([](uitk::Ui& ui) { panels::about_header(ui, true); });
  // The reference: the tagline drawn alone, with the same size, tone and alignment that the header
  // is expected to use.
  const auto logical = texts([&](uitk::Ui& ui) {
    nv_dialogs::rtl_label(ui, i18n::tr_logical(tagline), true, uitk::FontId::proportional(13),
                          nv_dialogs::TextTone::Normal, nv_dialogs::LineAlign::Center);
  });
  // The display-order text would be reordered a second time.
  const auto twice = texts([&](uitk::Ui& ui) {
    nv_dialogs::rtl_label(ui, i18n::tr(tagline), true, uitk::FontId::proportional(13), nv_dialogs::TextTone::Normal,
                          nv_dialogs::LineAlign::Center);
  });
  // Goes back to English before the assertions, since a failing ASSERT leaves the test at once.
  i18n::set_language(d.ctx(), i18n::Language::English);
  ASSERT_FALSE(logical.empty());
  // If both orders gave the same words, the comparison below would pass with either text and prove
  // nothing.
  EXPECT_NE(logical, twice);
  // Keeps the iterator arithmetic below in range: with fewer words than the tagline, it would
  // start before the beginning of the list.
  ASSERT_GE(arabic.size(), logical.size());
  // The tagline is the last thing the header draws, so only the tail is compared; the name and
  // version words ahead of it are ignored.
  EXPECT_TRUE(std::equal(logical.begin(), logical.end(), arabic.end() - std::ptrdiff_t(logical.size())));
}

}  // namespace mix_window_rows_test
}  // namespace dravelin::ui::mix_window
