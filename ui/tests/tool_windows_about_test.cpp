// The About panel's Contributors tab: number texts, dates, summaries, the
// order of the rows and the view drawn from the remembered choices.

#include <gtest/gtest.h>

#include <limits>

#include "ui/tool_windows/about_models.hpp"
#include "ui/tool_windows/contributors.hpp"
#include "uitk/testing.hpp"
#include "uitk/ui.hpp"

namespace tool_windows_about_test {

namespace about = dravelin::ui::about;
using about::ContributorRow;
using about::NameMode;

TEST(AboutContributors, NumberTexts) {
  // clang-format off
  const std::pair<std::uint64_t, const char*> grouped[] = {
      {0, "0"}, {999, "999"}, {1000, "1,000"}, {12345, "12,345"}, {1234567, "1,234,567"},
      {std::numeric_limits<std::uint64_t>::max(), "18,446,744,073,709,551,615"}};
  // clang-format on
  for (const auto& [v, text] : grouped) EXPECT_EQ(about::group_thousands(v), text) << text;

  using dravelin::i128;
  // Clearing the top bit of an all-ones value gives 2^127 - 1. The minimum is reached from there
  // by subtraction, since 2^127 itself does not fit the signed type.
  const i128 i128_max = i128(~(unsigned __int128)0 >> 1);
  const i128 i128_min = -i128_max - 1;
  // Zero gets a sign too, and minus is U+2212, not the ASCII hyphen. A magnitude past 64 bits is
  // shown as the largest 64-bit value, so 2^64 gives the same digits as 2^127 - 1. The minimum has
  // no positive counterpart in i128, so plain negation of it would overflow.
  const std::pair<i128, const char*> signed_cases[] = {
      {0, "+0"},
      {1234, "+1,234"},
      {-1234, "\u22121,234"},
      {i128(std::numeric_limits<std::uint64_t>::max()) + 1, "+18,446,744,073,709,551,615"},
      {i128_max, "+18,446,744,073,709,551,615"},
      {i128_min, "\u221218,446,744,073,709,551,615"},
  };
  for (const auto& [v, text] : signed_cases) EXPECT_EQ(about::signed_grouped(v), text) << text;
}

TEST(AboutContributors, NamesDatesAndSummary) {
  ContributorRow r{.username = "ada", .first_commit = "2024-03-01T10:00:00Z", .display_name = "Ada L."};
  EXPECT_EQ(about::shown_name(r, NameMode::Username), "@ada");
  EXPECT_EQ(about::shown_name(r, NameMode::DisplayName), "Ada L.");
  EXPECT_EQ(about::shown_name(r, NameMode::RealName), "@ada") << "absent: the username";

  EXPECT_EQ(about::commit_date_text(""), "\u2014");
  EXPECT_EQ(about::commit_date_text("2024-03-01T10:00:00Z"), "2024-03-01");
  EXPECT_EQ(about::commit_date_text("2024-03-01"), "2024-03-01");
  // The two bytes of the accented letter have the indexes 9 and 10, so a cut after ten bytes would
  // split it. Such a text comes back whole.
  EXPECT_EQ(about::commit_date_text("2024-03-0\xc3\xa9xx"), "2024-03-0\xc3\xa9xx") << "byte 10 inside a character";

  // The delta in the summary is derived: 12345 - 20000 = -7655. Line counts are grouped by
  // thousands; pull requests, commits and binary counts are not. The row has no last commit, so
  // the range ends in a dash.
  r.merged_prs = 12345;
  r.commits = 2000;
  r.lines_added = 12345;
  r.lines_deleted = 20000;
  r.binary_added = 1500;
  EXPECT_EQ(about::contributor_summary(r),
            "@ada: 12345 PRs, 2000 commits, +12,345 / \u221220,000 lines (\u0394 \u22127,655), +1500 / \u22120 "
            "binary assets, 2024-03-01 \u2013 \u2014");
}

TEST(AboutContributors, Order) {
  const std::vector<ContributorRow> rows{
      {.username = "zed", .first_commit = "2023-01-01T00:00:00Z", .commits = 5},
      {.username = "Bob", .first_commit = "", .commits = 9},
      {.username = "amy", .first_commit = "2022-06-01T00:00:00Z", .display_name = "Zoe", .commits = 5},
      {.username = "bob", .first_commit = "2024-01-01T00:00:00Z", .commits = 1},
      {.username = "\xc3\x89mile", .first_commit = "2021-01-01T00:00:00Z", .commits = 5},
  };
  // The sort returns pointers into `rows`, which must outlive them. Usernames are collected
  // instead of shown names, so "Bob" and "bob" can be told apart in every mode.
  auto names = [&](NameMode mode, std::uint8_t key, bool ascending) {
    std::vector<std::string> out;
    for (const ContributorRow* r : about::sorted_contributors(rows, mode, key, ascending)) out.push_back(r->username);
    return out;
  };
  using V = std::vector<std::string>;
  // As plain text an empty date would sort before the others. Here it counts as the latest, so it
  // comes last when ascending and first when descending.
  EXPECT_EQ(names(NameMode::Username, 8, true), (V{"\xc3\x89mile", "amy", "zed", "bob", "Bob"}))
      << "by first commit, the empty one last";
  EXPECT_EQ(names(NameMode::Username, 8, false), (V{"Bob", "bob", "zed", "amy", "\xc3\x89mile"}));
  // Equal commits by shown name A to Z whatever the direction.
  EXPECT_EQ(names(NameMode::Username, 2, false), (V{"Bob", "amy", "zed", "\xc3\x89mile", "bob"}));
  // Turning the direction round moves only Bob (9 commits) and bob (1). The three rows with 5
  // commits keep their order, so this is not the descending list reversed.
  EXPECT_EQ(names(NameMode::Username, 2, true), (V{"bob", "amy", "zed", "\xc3\x89mile", "Bob"}));
  // "Bob" and "bob" compare equal by name: the usernames decide, byte order.
  EXPECT_EQ(names(NameMode::Username, 0, true), (V{"amy", "Bob", "bob", "zed", "\xc3\x89mile"}));
  // amy is shown as "Zoe" and so falls after zed. The others have no display name and are compared
  // by username without an "@": with one, the last name here would sort before "Zoe".
  EXPECT_EQ(names(NameMode::DisplayName, 0, true), (V{"Bob", "bob", "zed", "amy", "\xc3\x89mile"}));

  EXPECT_TRUE(about::sort_key_ascending(0));
  EXPECT_FALSE(about::sort_key_ascending(2));
  EXPECT_TRUE(about::sort_key_ascending(9));
  EXPECT_EQ(about::sort_key_label(5), "Line delta");
  EXPECT_EQ(about::sort_key_header(4), "\u2212LOC");
}

TEST(AboutContributors, ViewsAndEmptyTable) {
  uitk::testing::Harness h({900, 600});
  std::vector<ContributorRow> rows;
  // Captures `rows` by reference and uses the same ids on each call, so later frames see changed
  // rows but keep the view's state.
  auto frame = [&] {
    return h.frame([&](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("credits"), {{0, 0}, {900, 600}});
      about::contributors(ui, rows);
    });
  };
  // Draws a new frame on each call, so a change made just before is already in it.
  auto shows = [&](std::string_view text) { return !uitk::testing::find_texts(frame().shapes, text).empty(); };
  EXPECT_TRUE(shows("No contributor data was built into this copy."));
  EXPECT_TRUE(shows("0 contributors \u00B7 0 commits"));

  rows = {{.username = "ada", .first_commit = "2020-01-01T00:00:00Z", .commits = 1200},
          {.username = "bo", .first_commit = "2021-01-01T00:00:00Z", .commits = 3}};
  EXPECT_TRUE(shows("2 contributors \u00B7 1,203 commits"));
  EXPECT_TRUE(shows("@ada"));
  EXPECT_TRUE(shows("\u00B7"));
  EXPECT_TRUE(shows("\u23F6")) << "first commit, ascending";
  EXPECT_FALSE(shows("First \u23F6")) << "the grab bag has no table header";

  // Must be the id under which the view keeps its choices. The write below then acts like a choice
  // by the user: the table, by commits, descending.
  const uitk::Id id = uitk::Id::root("about_credits_view");
  h.ctx().data().insert_persisted(id, about::CreditsViewState{.ascending = 0, .view_mode = 1, .sort_key = 2});
  EXPECT_TRUE(shows("Commits \u23F7"));
  EXPECT_TRUE(shows("1,200"));
  EXPECT_TRUE(shows("2020-01-01"));
  const auto out = frame();
  const auto ada = uitk::testing::find_texts(out.shapes, "@ada");
  const auto bo = uitk::testing::find_texts(out.shapes, "@bo");
  ASSERT_EQ(ada.size(), 1u);
  ASSERT_EQ(bo.size(), 1u);
  EXPECT_LT(ada[0]->pos.y, bo[0]->pos.y) << "most commits first";
}

// The order and the grab bag's lines are kept between frames: a change of
// the rows in place, of the width or of the view state must still show.
TEST(AboutContributors, KeptOrderAndLinesFollowTheirInputs) {
  uitk::testing::Harness h({900, 600});
  std::vector<ContributorRow> rows = {{.username = "ada", .first_commit = "2020-01-01T00:00:00Z", .commits = 1},
                                      {.username = "bo", .first_commit = "2021-01-01T00:00:00Z", .commits = 5}};
  float width = 900;
  auto frame = [&] {
    return h.frame([&](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("credits"), {{0, 0}, {width, 600}});
      about::contributors(ui, rows);
    });
  };
  // Where the two names stand: (ada before bo, on the same line).
  auto places = [&] {
    const auto out = frame();
    const auto ada = uitk::testing::find_texts(out.shapes, "@ada");
    const auto bo = uitk::testing::find_texts(out.shapes, "@bo");
    EXPECT_EQ(ada.size(), 1u);
    EXPECT_EQ(bo.size(), 1u);
    // ASSERT_* returns without a value and cannot be used in a lambda that returns one, so this
    // guards the indexing below.
    if (ada.size() != 1 || bo.size() != 1) return std::pair{false, false};
    // Reading order: the height decides, and the horizontal place only when both names are on the
    // same line.
    const bool ada_first = ada[0]->pos.y == bo[0]->pos.y ? ada[0]->pos.x < bo[0]->pos.x : ada[0]->pos.y < bo[0]->pos.y;
    return std::pair{ada_first, ada[0]->pos.y == bo[0]->pos.y};
  };
  EXPECT_EQ(places(), std::pair(true, true));
  // The vector keeps its address and its size, so an order remembered by those alone would go
  // stale.
  rows[1].first_commit = "2019-01-01T00:00:00Z";
  EXPECT_EQ(places(), std::pair(false, true)) << "a timestamp changed in place";
  rows[1].username = "cy";
  EXPECT_TRUE(uitk::testing::find_texts(frame().shapes, "@cy").size() == 1) << "a name changed in place";
  // Put back, because `places` looks for "@bo".
  rows[1].username = "bo";
  width = 60;
  EXPECT_EQ(places(), std::pair(false, false)) << "a narrow view wraps";
  width = 900;
  EXPECT_EQ(places(), std::pair(false, true));
  const uitk::Id id = uitk::Id::root("about_credits_view");
  h.ctx().data().insert_persisted(id, about::CreditsViewState{.ascending = 1, .view_mode = 0, .sort_key = 2});
  EXPECT_EQ(places(), std::pair(true, true)) << "fewest commits first";
  rows.push_back({.username = "al", .commits = 0});
  EXPECT_TRUE(uitk::testing::find_texts(frame().shapes, "@al").size() == 1) << "a row added";
}

TEST(AboutModels, SharesAndRows) {
  // Shares are rounded to whole percents with halves going up: 73 / 111 is 65.8%, 1 / 200 is
  // exactly 0.5% and gives 1%, 1 / 201 is just below and gives 0%. With no commits at all the
  // share is 0% and there is no division by zero.
  const std::tuple<std::uint64_t, std::uint64_t, const char*> cases[] = {
      {73, 111, "66%"}, {73, 73, "100%"}, {1, 200, "1%"}, {1, 201, "0%"}, {0, 0, "0%"}};
  for (const auto& [commits, all, text] : cases) EXPECT_EQ(about::commit_share(commits, all), text) << commits;

  uitk::testing::Harness h({900, 400});
  const about::ModelCredit rows[] = {{"Acme", "Writer", "2", 73, 12345, 20}};
  uitk::FullOutput out;
  // Draws twice and checks the second frame, so that sizes which a first frame may have to measure
  // are known.
  for (int i = 0; i < 2; ++i)
    out = h.frame([&](uitk::Context& ctx) {
      uitk::Ui ui(ctx, uitk::LayerId::background(), uitk::Id::root("models"), {{0, 0}, {900, 400}});
      about::models(ui, rows, 111);
    });
  for (const char* text : {"Company", "% of all commits", "Acme", "Writer", "73", "66%", "+12,345 / \u221220"})
    EXPECT_EQ(uitk::testing::find_texts(out.shapes, text).size(), 1u) << text;
}

}  // namespace tool_windows_about_test
