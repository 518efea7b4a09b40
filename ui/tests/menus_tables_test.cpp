/*
 * Checks the menu tables against the reference lines of the catalogue: row counts, uniqueness,
 * order and exact lookups, and then the list that joins the tables into one. Paths are compared as
 * whole text, with is_reference_line as the shared membership check. Counts and indices are
 * written out as numbers, so adding, removing or moving a table row also means updating them here.
 */
#include "ui/menus/tables.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "catalog/catalog.hpp"
#include "dsp/catalog.hpp"

namespace dravelin::ui::menus {
namespace menus_tables_test {

// Scans the list for the whole path, so a line that differs in case or spacing does not count as a
// reference line.
bool is_reference_line(std::string_view path) {
  const auto lines = catalog::menu_lines();
  return std::ranges::find(lines, path) != lines.end();
}

TEST(MenuTables, CatalogueRowsAreUniqueAndShapedLikeRegistryRows) {
  const auto rows = ui_command_catalogue();
  // Stops the test on a wrong count, so front() and back() are not called on an empty table.
  ASSERT_EQ(rows.size(), 67u);
  EXPECT_EQ(rows.front().id, "ui.dock");
  EXPECT_EQ(rows.back().id, "ui.language");
  std::set<std::string_view> ids;
  for (const auto& row : rows) {
    // insert() reports false for an id already in the set, and the failure message then names the
    // duplicate.
    EXPECT_TRUE(ids.insert(row.id).second) << row.id;
    EXPECT_FALSE(row.label.empty()) << row.id;
  }
  // Shortcuts are not kept unique: three commands share "Cmd+=".
  for (auto id : {"window.mix", "window.edit", "window.toggle_mix_edit"}) {
    // The next line dereferences the result, so a missing row has to stop the test here.
    ASSERT_NE(find_ui_command(id), nullptr);
    EXPECT_EQ(find_ui_command(id)->shortcut_text(), std::optional<std::string_view>("Cmd+=")) << id;
  }
  EXPECT_EQ(find_ui_command("ui.dock")->shortcut_text(), std::nullopt);
  EXPECT_EQ(find_ui_command("ui.new_tracks_dialog")->label, "New Tracks…");
  EXPECT_EQ(find_ui_command("Window.Mix"), nullptr);  // exact, case-sensitive
  EXPECT_EQ(find_ui_command("window.mix "), nullptr);
}

TEST(MenuTables, CatalogueMenuPathsOutsideTheReferenceListAreTheKnownOwnEntries) {
  std::set<std::string_view> own;
  // Rows with an empty menu path are skipped. The set comparison below works both ways: it fails
  // for a new path outside the reference list and for an expected one that has joined it.
  for (const auto& row : ui_command_catalogue())
    if (!row.menu.empty() && !is_reference_line(row.menu)) own.insert(row.menu);
  const std::set<std::string_view> expected{"Window > Reset Panel Layout",
                                            "View > Other Displays > Lower Dock > Clip Effects",
                                            "Window > New Workspace > Duravurer", "Window > Search"};
  EXPECT_EQ(own, expected);
}

TEST(MenuTables, WindowTableServesReferenceLinesButAppearance) {
  const auto rows = window_menu_table();
  ASSERT_EQ(rows.size(), 11u);
  std::set<std::string_view> paths;
  for (const auto& row : rows) {
    EXPECT_TRUE(paths.insert(row.path).second) << row.path;
    // Two truth values are compared, so the test also fails if "Setup > Appearance" becomes a
    // reference line.
    EXPECT_EQ(is_reference_line(row.path), row.path != "Setup > Appearance") << row.path;
  }
  ASSERT_NE(find_window_row("Setup > Hardware..."), nullptr);
  EXPECT_EQ(find_window_row("Setup > Hardware...")->command, "window.playback_engine");
  // Two paths share one command: paths are unique in this table, commands are not.
  EXPECT_EQ(find_window_row("Setup > Playback Engine...")->command, "window.playback_engine");
  EXPECT_EQ(find_window_row("Setup > Session")->command, "setup.session");
  EXPECT_EQ(find_window_row("setup > session"), nullptr);
}

TEST(MenuTables, DarodeduziTableFollowsTheReferenceListRowForRow) {
  std::vector<std::string_view> reference;
  for (auto line : catalog::menu_lines())
    if (line.starts_with("DarodEduzi > ")) reference.push_back(line);
  const auto rows = darodeduzi_menu_table();
  ASSERT_EQ(rows.size(), 28u);
  // The loop indexes both lists with the same i, so their sizes must agree first.
  ASSERT_EQ(reference.size(), rows.size());
  // Processors the processing command takes besides the built-in effects.
  const std::set<std::string_view> offline{"normalize", "reverse",     "duplicate",
                                           "varispeed", "pitch_shift", "time_stretch"};
  for (std::size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].path, reference[i]) << i;
    EXPECT_TRUE(offline.contains(rows[i].processor) || dsp::find_plugin(rows[i].processor) != nullptr)
        << rows[i].processor;
  }
  EXPECT_EQ(darodeduzi_processor("DarodEduzi > Other > Time Compression Expansion"),
            std::optional<std::string_view>("time_stretch"));
  EXPECT_EQ(darodeduzi_processor("DarodEduzi > Dynamics > Channel Strip"),
            std::optional<std::string_view>("channel_strip"));
  // A submenu's path is no entry: the lookup wants the full path of a row.
  EXPECT_EQ(darodeduzi_processor("DarodEduzi > Other"), std::nullopt);
}

TEST(MenuTables, EntryListKeepsTableOrder) {
  const auto entries = ui_menu_entries();
  ASSERT_EQ(entries.size(), 99u);
  struct Case {
    std::size_t index;
    std::string_view path;
    std::string_view command;
  };
  // The indices mark where the blocks meet: 46 entries, then 14 mix sections (46 to 59), 28
  // DarodEduzi rows (60 to 87) and 11 window rows (88 to 98), which makes 99.
  const Case cases[] = {
      {0, "Window > Reset Panel Layout", "ui.dock.reset"},
      {1, "Window > Mix", "window.mix"},
      {45, "Window > Score Editor", "window.score"},
      {46, "View > Mix Window Views > Inserts A-E", "view.mix_section"},
      {54, "View > Mix Window Views > Meters and Faders", "view.mix_section"},
      {59, "View > Mix Window Views > Object", "view.mix_section"},
      {60, "DarodEduzi > EQ > Channel Strip", "darodeduzi.process"},
      {87, "DarodEduzi > Other > Time Compression Expansion", "darodeduzi.process"},
      {88, "Setup > Appearance", "window.ui_customization"},
      {93, "Setup > Session", "setup.session"},
      {98, "Event > MIDI Real-Time Properties", "window.rtp"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entries[c.index].line, c.path) << c.index;
    EXPECT_EQ(entries[c.index].command, c.command) << c.index;
  }
  // The section paths are built once; a later list points at the same text.
  EXPECT_EQ(ui_menu_entries()[46].line.data(), entries[46].line.data());
  // The lower-dock Clip Effects entry is known to the lookup though no
  // reference line names it.
  EXPECT_EQ(catalog::command_for_menu_item("View > Other Displays > Lower Dock > Clip Effects", entries),
            std::optional<std::string>("window.clip_effects_dock"));
}

TEST(MenuTables, MixSectionsAreReferenceLines) {
  std::vector<EntryPair> rows;
  mix_view_rows(rows);
  ASSERT_EQ(rows.size(), 14u);
  for (const auto& row : rows) EXPECT_TRUE(is_reference_line(row.line)) << row.line;
}

}  // namespace menus_tables_test
}  // namespace dravelin::ui::menus
