#include "ui/search/search.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "engine/registry.hpp"

namespace dravelin::ui::search {
namespace search_rank_test {

Entry entry(std::string label, std::string menu = "", std::string id = "x.y") {
  return {std::move(id), std::move(label), std::move(menu), ""};
}

TEST(SearchRank, EntriesListTheRegistryThenTheUiCatalogue) {
  const auto all = entries();
  const auto& specs = engine::command_specs();
  ASSERT_EQ(all.size(), specs.size() + 67);
  EXPECT_EQ(all.front().id, specs.front().id);
  EXPECT_EQ(all[specs.size()].id, "ui.dock");
  const auto mix = std::ranges::find(all, std::string("window.mix"), &Entry::id);
  ASSERT_NE(mix, all.end());
  EXPECT_EQ(mix->menu, "Window \u203a Mix");
  EXPECT_EQ(mix->shortcut, "Cmd+=");
  EXPECT_EQ(menu_path(mix->menu), "Window > Mix");
  EXPECT_EQ(menu_path(""), "");
}

TEST(SearchRank, Scores) {
  struct Case {
    std::string_view query;
    Entry e;
    std::optional<std::int32_t> want;
  };
  const Case cases[] = {
      {"", entry("Anything"), 0},
      {"new t", entry("New Tracks…"), 1000},
      {"tracks", entry("New Tracks…"), 996},
      {"TRACK", entry("New Tracks…"), 996},  // case does not matter
      // The id comes after the label and the menu path, whose separator
      // takes five bytes: "mix window › mix window.mix".
      {"window.mix", entry("Mix", "Window \u203a Mix", "window.mix"), 1000 - 19},
      // Scattered letters: n-t-k in "new tracks… x.y" skips e, w, space, r, a, c.
      {"ntk", entry("New Tracks…"), 494},
      {"nz", entry("New Tracks…"), std::nullopt},
      {"kn", entry("New Tracks…"), std::nullopt},  // order matters
      // Non-ASCII letters are compared without case too.
      {"ÉCRAN", entry("Écran Total"), 1000},
      {"ΣΟΦΙΑ", entry("σοφια"), 1000},
  };
  for (const auto& c : cases) EXPECT_EQ(score(c.query, c.e), c.want) << c.query << " in " << c.e.label;
}

TEST(SearchRank, ResultsRankByScoreThenLabel) {
  const std::vector<Entry> all{entry("Zebra and new track"), entry("New Tracks…"), entry("Beta", "", "new.b"),
                               entry("Alfa", "", "new.a"), entry("Nothing here")};
  auto r = results("  new  ", all);
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].entry->label, "New Tracks…");  // a prefix outranks later occurrences
  EXPECT_EQ(r[0].score, 1000);
  // Equal scores in label order.
  EXPECT_EQ(r[1].entry->label, "Alfa");
  EXPECT_EQ(r[2].entry->label, "Beta");
  EXPECT_EQ(r[1].score, r[2].score);
  EXPECT_EQ(r[3].entry->label, "Zebra and new track");
  EXPECT_EQ(r[3].score, 990);

  // A blank query lists the first fourteen by label.
  const auto every = entries();
  r = results("   ", every);
  ASSERT_EQ(r.size(), kMaxResults);
  for (std::size_t i = 1; i < r.size(); ++i) EXPECT_LE(r[i - 1].entry->label, r[i].entry->label);
  std::vector<std::string> labels;
  for (const auto& e : every) labels.push_back(e.label);
  std::ranges::sort(labels);
  EXPECT_EQ(r.back().entry->label, labels[kMaxResults - 1]);
}

TEST(SearchRank, SelectionStaysWithinTheRows) {
  EXPECT_EQ(move_selection(13, 1, 0, 14), 13u);  // Down on the last row
  EXPECT_EQ(move_selection(0, 0, 1, 14), 0u);    // Up on the first
  EXPECT_EQ(move_selection(2, 2, 1, 14), 3u);
  EXPECT_EQ(move_selection(9, 0, 0, 3), 2u);  // fewer rows than before
  EXPECT_EQ(move_selection(5, 1, 0, 0), 0u);
}

}  // namespace search_rank_test
}  // namespace dravelin::ui::search
