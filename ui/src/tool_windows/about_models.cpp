// The About panel's Models tab.

#include "ui/tool_windows/about_models.hpp"

#include <fmt/format.h>

#include <cmath>
#include <functional>

#include "ui/tool_windows/contributors.hpp"
#include "uitk/containers.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::about {

namespace {

// Grid cells lay out top-down: a left-to-right cell would centre its widget
// on the cell's unbounded height.
void models_cell(uitk::Grid& grid, const std::function<void(uitk::Ui&)>& add) {
  grid.cell([&](uitk::Ui& cell) { cell.vertical(add); });
}

}  // namespace

// Rounds to the nearest whole percent, halves away from zero: 1 of 8 commits is 12.5 and reads
// "13%", 1 of 300 reads "0%". A zero total gives "0%" without dividing. Rows are rounded one by
// one, so a column need not add up to 100.
std::string commit_share(std::uint64_t commits, std::uint64_t all_commits) {
  const double share = all_commits == 0 ? 0.0 : double(commits) * 100.0 / double(all_commits);
  return fmt::format("{}%", std::llround(share));
}

// Draws one heading row, then one row per credit in the order given. Only position ties a value to
// its heading, so the cells below must keep the order of the heading list.
void models(uitk::Ui& ui, std::span<const ModelCredit> rows, std::uint64_t all_commits) {
  uitk::Grid grid(ui, "credits_models", true);
  const uitk::Color32 strong = ui.style().visuals.strong_text_color();
  for (const char* head : {"Company", "Model", "Version", "Commits", "% of all commits", "Lines +/\u2212"})
    models_cell(grid, [&](uitk::Ui& cell) { uitk::label_colored(cell, head, strong); });
  grid.end_row();
  for (const ModelCredit& m : rows) {
    models_cell(grid, [&](uitk::Ui& cell) { uitk::label(cell, m.company); });
    models_cell(grid, [&](uitk::Ui& cell) { uitk::label(cell, m.model); });
    models_cell(grid, [&](uitk::Ui& cell) { uitk::label(cell, m.version); });
    models_cell(grid, [&](uitk::Ui& cell) { uitk::label(cell, group_thousands(m.commits)); });
    models_cell(grid, [&](uitk::Ui& cell) { uitk::label(cell, commit_share(m.commits, all_commits)); });
    // Both line counts share the sixth cell, to match their single heading.
    models_cell(grid, [&](uitk::Ui& cell) {
      uitk::label(cell,
                  fmt::format("+{} / \u2212{}", group_thousands(m.lines_added), group_thousands(m.lines_removed)));
    });
    grid.end_row();
  }
}

}  // namespace dravelin::ui::about
