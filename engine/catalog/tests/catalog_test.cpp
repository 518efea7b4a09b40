// The reference menu list, the matching of a line to a command, and the
// parity report, against rows made by the test and against the registry as
// it stands.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "catalog/catalog.hpp"
#include "engine/registry.hpp"

namespace dravelin::catalog {
namespace {

using nlohmann::json;

// Sets just the three fields that the tests fill; everything else in the row keeps its default.
// The menu path holds views, so callers must pass text that outlives the row, as the string
// literals here do.
engine::CommandSpec row(std::string_view id, std::string_view label, std::vector<std::string_view> menu) {
  engine::CommandSpec s;
  s.id = id;
  s.label = label;
  s.menu = std::move(menu);
  return s;
}

// The totals per menu, in list order.
const std::pair<std::string_view, std::uint64_t> kMenuTotals[] = {
    {"File", 30},  {"Edit", 98},       {"View", 112},   {"Track", 71}, {"Clip", 29},
    {"Event", 32}, {"DarodEduzi", 28}, {"Options", 41}, {"Setup", 19}, {"Window", 52},
};

// A line without a separator makes `find` return npos, and `substr` then gives the whole line, so
// "Solo" counts as its own menu while "File > New..." gives "File".
std::string_view menu_of(std::string_view line) { return line.substr(0, line.find(kLevelSeparator)); }

TEST(ReferenceList, LinesMenusAndLevels) {
  const auto lines = menu_lines();
  // This has to be an ASSERT: `front` and `back` on an empty list would be undefined, so the test
  // must stop here if the size is wrong.
  ASSERT_EQ(lines.size(), 512u);
  EXPECT_EQ(lines.front(), "File > New...");
  EXPECT_EQ(lines.back(), "Window > Session Notes");

  // The menus come in one block each, in the list's order, with their totals.
  std::vector<std::pair<std::string_view, std::uint64_t>> blocks;
  for (std::string_view line : lines) {
    // Only the previous block is compared, so a menu that came back later in the list would open a
    // second block and fail the comparison below. A map of totals would hide that.
    if (blocks.empty() || blocks.back().first != menu_of(line)) blocks.emplace_back(menu_of(line), 0);
    ++blocks.back().second;
  }
  EXPECT_EQ(blocks,
            (std::vector<std::pair<std::string_view, std::uint64_t>>(std::begin(kMenuTotals), std::end(kMenuTotals))));

  std::map<std::size_t, std::size_t> by_levels;
  for (std::string_view line : lines) {
    std::size_t levels = 1;
    // Levels are separators plus one. Each search resumes one character past the last hit, so
    // "Edit > Special > Cut" has two hits and three levels.
    for (auto at = line.find(kLevelSeparator); at != std::string_view::npos; at = line.find(kLevelSeparator, at + 1))
      ++levels;
    ++by_levels[levels];
  }
  // The four counts add up to 512, which also shows that no line consists of a menu name alone.
  EXPECT_EQ(by_levels, (std::map<std::size_t, std::size_t>{{2, 166}, {3, 343}, {4, 2}, {5, 1}}));
  EXPECT_EQ(std::set<std::string_view>(lines.begin(), lines.end()).size(), 512u) << "no line twice";
  EXPECT_NE(std::ranges::find(lines, "View > Other Displays > Lower Dock > MIDI Editor > Clip Effects"), lines.end());
  // This line ends in the single ellipsis character, while "File > New..." ends in three full
  // stops. The list mixes both spellings, and matching depends on keeping them apart.
  EXPECT_NE(std::ranges::find(lines, "Edit > Space Clips\u2026"), lines.end());
}

TEST(ReferenceList, EveryAliasLineIsInTheList) {
  const auto lines = menu_lines();
  EXPECT_EQ(alias_table().size(), 51u);
  EXPECT_EQ(width_alias_table().size(), 34u);
  // Aliases are found by the exact text of the line, so an entry that differs from the list by one
  // character would never take effect in the report.
  for (std::span<const MenuPair> table : {alias_table(), width_alias_table()})
    for (const MenuPair& p : table) EXPECT_NE(std::ranges::find(lines, p.line), lines.end()) << p.line;
  for (const MenuPair& p : width_alias_table()) EXPECT_EQ(p.command, "track.change_width");
}

TEST(ReferenceList, SplittingTrimsAndSkipsEmptyLines) {
  // The cases fix the edges of splitting: a last line without a line feed still counts, a carriage
  // return is trimmed at the end of a line but kept inside one ("x\ry"), and lines of white space
  // alone vanish.
  const std::pair<std::string_view, std::vector<std::string_view>> cases[] = {
      {"", {}},
      {"A > b", {"A > b"}},
      {"A > b\r\nC\n", {"A > b", "C"}},
      {"  A > b  \n\n\t\n C \r\n", {"A > b", "C"}},
      {"\r\n\r\n", {}},
      {"x\ry\n", {"x\ry"}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(split_menu_lines(text), lines) << text;
}

TEST(Matching, OrderOfTheSources) {
  // Order matters here: `first.cut` and `second.cut` share label and path, so only their position
  // decides between them. `clip.rating` has no menu path, so "Clip > Rating > 5" can reach it
  // through an alias alone.
  const std::vector<engine::CommandSpec> rows = {
      row("clip.rating", "Rating", {}),
      row("edit.undo", "Undo", {"Edit"}),
      row("first.cut", "Cut", {"Edit"}),
      row("second.cut", "Cut", {"Edit"}),
      row("deep.cut", "Cut", {"Edit", "Special"}),
      row("space.dots", "Space Clips...", {"Edit"}),
      row("space.one", "Space Clips\u2026", {"Edit"}),
      row("top.level", "Session", {}),
      row("menu.row", "Can't Redo", {"Edit"}),
  };
  // Each pair competes with another source: an alias for "Can't Undo", a second pair for "Copy"
  // and two registry rows for "Cut". The expectations below show which one wins.
  const MenuPair extra[] = {
      {"Edit > Can't Undo", "ui.undo"},
      {"Edit > Copy", "ui.copy"},
      {"Edit > Copy", "ui.copy_again"},
      {"Edit > Cut", "ui.cut"},
  };
  // For a registry match the last level must equal the label and the levels before it the whole
  // menu path: "Edit > Special > Cut" needs label "Cut" and path {"Edit", "Special"}, which is
  // `deep.cut`.
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"Clip > Rating > none", "clip.rating"},  // alias; no row is labelled "none"
      {"Clip > Rating > 5", "clip.rating"},
      {"Edit > Can't Undo", "edit.undo"},  // the alias wins over the extra pair
      {"Edit > Can't Redo", "menu.row"},   // alias without its command: the registry decides
      {"Edit > Copy", "ui.copy"},          // the first extra pair
      {"Edit > Cut", "ui.cut"},            // an extra pair wins over the registry
      {"Edit > Special > Cut", "deep.cut"},
      {"Edit > Space Clips\u2026", "space.one"},  // the one-character ellipsis matches only itself
      {"Edit > Space Clips...", "space.dots"},
      {"Session", "top.level"},          // no separator: a row without menu path
      {"Edit > Session", std::nullopt},  // same label, longer path on the line
      {"Special > Cut", std::nullopt},   // same label, different path
      {"Edit > cut", std::nullopt},      // letter case matters
      {"Edit > Special > Deeper > Cut", std::nullopt},
      {"Track > Change Track Width > Mono", std::nullopt},  // alias of a command these rows lack
  };
  for (const auto& [line, command] : cases) {
    const auto got = command_for_menu_item_in(rows, line, extra);
    // The result is rewrapped as an optional view so that "no command" compares equal to the
    // nullopt in the table.
    EXPECT_EQ(got ? std::optional<std::string_view>(*got) : std::nullopt, command) << line;
  }
  // Without extra pairs the registry's first matching row answers.
  EXPECT_EQ(command_for_menu_item_in(rows, "Edit > Cut"), "first.cut");
}

TEST(Parity, PercentRounding) {
  // Percentages are rounded to one decimal with halves going up: 1/16 is 6.25 and becomes 6.3,
  // 1/512 is about 0.195 and becomes 0.2. A total of 0 gives 0.0 instead of a division by zero.
  const std::tuple<std::uint64_t, std::uint64_t, double> cases[] = {
      {0, 0, 0.0},  {0, 512, 0.0}, {1, 3, 33.3},      {2, 3, 66.7},
      {1, 8, 12.5}, {1, 16, 6.3},  {512, 512, 100.0}, {1, 512, 0.2},
  };
  for (const auto& [implemented, total, percent] : cases)
    EXPECT_DOUBLE_EQ(parity_percent(implemented, total), percent) << implemented << "/" << total;
}

TEST(Parity, RegistryThatImplementsNothing) {
  // An alias counts only if its command is among the rows, so with no rows the alias tables
  // contribute nothing and every line is missing.
  const json report = parity_json_for({}, menu_lines());
  EXPECT_EQ(report["implemented"], 0);
  EXPECT_EQ(report["total"], 512);
  EXPECT_EQ(report["percent"], 0.0);
  ASSERT_EQ(report["missing"].size(), 512u);
  EXPECT_EQ(report["missing"][0], "File > New...");
  std::vector<std::string> names;
  for (const json& m : report["per_menu"]) {
    names.push_back(m["menu"]);
    EXPECT_EQ(m["implemented"], 0);
  }
  // The menus come sorted by name, not in list order, where File is first.
  EXPECT_EQ(names, (std::vector<std::string>{"Clip", "DarodEduzi", "Edit", "Event", "File", "Options", "Setup", "Track",
                                             "View", "Window"}));
}

TEST(Parity, ReportOfGivenRowsAndPairs) {
  // Zeta stands before Alpha so that the two orders show: `missing` follows the lines, `per_menu`
  // is sorted. "Alpha > b > c" and "Solo" match rows and "Zeta > e" matches the extra pair, so 3
  // of 5 lines count, which is 60 percent.
  const std::string_view lines[] = {"Zeta > a", "Alpha > b > c", "Alpha > d", "Solo", "Zeta > e"};
  const std::vector<engine::CommandSpec> rows = {row("x.c", "c", {"Alpha", "b"}), row("x.solo", "Solo", {})};
  const MenuPair extra[] = {{"Zeta > e", "ui.e"}};
  EXPECT_EQ(parity_json_for(rows, lines, extra), (json{{"counts", kCountsWithEntries},
                                                       {"implemented", 3},
                                                       {"missing", {"Zeta > a", "Alpha > d"}},
                                                       {"per_menu",
                                                        {{{"menu", "Alpha"}, {"implemented", 1}, {"total", 2}},
                                                         {{"menu", "Solo"}, {"implemented", 1}, {"total", 1}},
                                                         {{"menu", "Zeta"}, {"implemented", 1}, {"total", 2}}}},
                                                       {"percent", 60.0},
                                                       {"total", 5}}));
  // Without lines the lists are empty arrays and the percentage is 0.0. Leaving out the extra
  // pairs also changes the `counts` text.
  EXPECT_EQ(parity_json_for(rows, {}), (json{{"counts", kCountsEngineOnly},
                                             {"implemented", 0},
                                             {"missing", json::array()},
                                             {"per_menu", json::array()},
                                             {"percent", 0.0},
                                             {"total", 0}}));
}

TEST(Parity, RegistryAsItStands) {
  const json report = parity_json();
  EXPECT_EQ(report, parity_json_with({}));
  EXPECT_EQ(report["total"], 512);

  // The tally is built again line by line through `command_for_menu_item`, so the test holds for
  // whatever the registry contains and needs no change when commands are added.
  std::map<std::string, std::pair<std::uint64_t, std::uint64_t>> expected;  // menu -> implemented, total
  std::vector<std::string> missing;
  std::uint64_t implemented = 0;
  for (std::string_view line : menu_lines()) {
    // The binding must be a reference, or the increments would go to a copy. A menu seen for the
    // first time starts at 0 and 0.
    auto& [impl, total] = expected[std::string(menu_of(line))];
    ++total;
    if (command_for_menu_item(line)) {
      ++impl;
      ++implemented;
    } else {
      missing.emplace_back(line);
    }
  }
  EXPECT_EQ(report["implemented"], implemented);
  EXPECT_EQ(report["missing"], missing);
  EXPECT_EQ(report["percent"], parity_percent(implemented, 512));
  ASSERT_EQ(report["per_menu"].size(), 10u);
  std::uint64_t sum = 0;
  for (const json& m : report["per_menu"]) {
    // `at` throws for a menu that the list does not have, so an unknown name in the report fails
    // the test instead of adding an entry.
    const auto& [impl, total] = expected.at(m["menu"].get<std::string>());
    EXPECT_EQ(m["implemented"], impl) << m["menu"];
    EXPECT_EQ(m["total"], total) << m["menu"];
    sum += m["implemented"].get<std::uint64_t>();
  }
  EXPECT_EQ(sum, implemented);
  for (const auto& [menu, total] : kMenuTotals) EXPECT_EQ(expected.at(std::string(menu)).second, total) << menu;

  // The undo history sits in the Window menu under its own label.
  EXPECT_EQ(command_for_menu_item("Window > Undo History"), "engine.history");
  EXPECT_EQ(std::ranges::count(missing, "Window > Undo History"), 0);
  // Every command that an alias names counts once the registry has it.
  for (std::span<const MenuPair> table : {alias_table(), width_alias_table()})
    for (const MenuPair& p : table)
      EXPECT_EQ(command_for_menu_item(p.line).has_value(), engine::find_command(p.command) != nullptr) << p.line;
}

}  // namespace
}  // namespace dravelin::catalog
