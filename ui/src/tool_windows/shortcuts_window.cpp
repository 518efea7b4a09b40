// The Keyboard Shortcuts window.

#include "ui/tool_windows/shortcuts_window.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "ui/lib/app.hpp"
#include "ui/shortcuts/keys.hpp"
#include "ui/tool_windows/window_parts.hpp"
#include "uitk/containers.hpp"
#include "uitk/fonts.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::windows {

namespace {

// Lists every command that has a shortcut, with its key, label and menu path, in a scrolling grid.
// shortcut_rows builds the rows from the engine's commands and the UI's own catalogue, and
// keyboard_shortcuts draws them. The rows are rebuilt each frame, but their text is measured only
// when they or the fonts differ from those kept in the context's temporary data. Only the visible
// slice is laid out, using widths taken over all rows.
constexpr std::string_view kMenuJoin = " \u203a ";
constexpr std::string_view kMacOnly = "{} (macOS only)";

// Swaps each " > " for the menu separator the engine rows use, so both sources look alike: "File >
// Export" becomes "File › Export". A path without a separator comes back unchanged.
std::string ui_menu_text(std::string_view menu) {
  std::string out;
  constexpr std::string_view sep = " > ";
  std::size_t from = 0;
  while (true) {
    const std::size_t at = menu.find(sep, from);
    // At the last part the count is npos, which takes the whole remaining tail.
    out += menu.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (at == std::string_view::npos) break;
    out += kMenuJoin;
    from = at + sep.size();
  }
  return out;
}

// The grid's column widths over all rows, and what they were measured for.
struct ShortcutColumns {
  // A full copy, so a changed key, label or menu is found by comparing values.
  std::vector<ShortcutRow> rows;
  std::array<uitk::FontId, 3> fonts;
  // Compared by address, so a different Fonts object also forces a new measurement.
  const uitk::Fonts* text = nullptr;
  float pixels_per_point = 0;
  std::array<float, 3> widths{};
};

// The key column: the key as shown here, else the macOS key marked as such.
std::string key_cell(std::string_view shortcut, std::string_view command, bool apple) {
  std::string shown = shortcuts::shown_shortcut(shortcut, command, apple);
  // On Apple an empty text is final, since asking again for the macOS key would give the same
  // answer.
  if (!shown.empty() || apple) return shown;
  const std::string mac = shortcuts::shown_shortcut(shortcut, command, true);
  return mac.empty() ? mac : fmt::format(fmt::runtime(kMacOnly), mac);
}

}  // namespace

// Engine commands come first, then UI commands, each in their given order. Commands without a
// shortcut are skipped; one whose key has no text on either platform still gets a row with an
// empty key cell.
std::vector<ShortcutRow> shortcut_rows(std::span<const engine::CommandSpec> commands,
                                       std::span<const UiCommandRow> ui_commands, bool apple) {
  std::vector<ShortcutRow> rows;
  for (const engine::CommandSpec& c : commands) {
    if (!c.shortcut) continue;
    std::string menu;
    for (std::size_t i = 0; i < c.menu.size(); ++i) {
      if (i) menu += kMenuJoin;
      menu += c.menu[i];
    }
    rows.push_back({key_cell(*c.shortcut, c.id, apple), std::string(c.label), std::move(menu)});
  }
  for (const UiCommandRow& c : ui_commands) {
    if (c.shortcut.empty()) continue;
    rows.push_back({key_cell(c.shortcut, c.id, apple), std::string(c.label), ui_menu_text(c.menu)});
  }
  return rows;
}

void keyboard_shortcuts(App& app, uitk::Ui& ui, bool apple) {
  const std::vector<ShortcutRow> rows = shortcut_rows(app.engine.commands(), ui_command_catalogue(), apple);
  const uitk::Style& st = ui.style();
  const std::array<uitk::FontId, 3> fonts{uitk::FontId::monospace(11), st.font(uitk::TextStyle::Body),
                                          st.font(uitk::TextStyle::Small)};
  uitk::Fonts& text = ui.ctx().fonts();
  // The rows are one line each, so only those in view are laid out; the
  // columns keep the widths of all rows, measured again only when the rows
  // or the fonts change.
  float row_height = 0;
  // The columns use different fonts, so the tallest one sets the height of every row.
  for (const uitk::FontId& font : fonts) row_height = std::max(row_height, text.row_height(font));
  ShortcutColumns& columns = ui.ctx().data().get_temp_mut_or_default<ShortcutColumns>(uitk::Id::root("sc_columns"));
  if (columns.rows != rows || columns.fonts != fonts || columns.text != &text ||
      columns.pixels_per_point != text.pixels_per_point()) {
    // The widths start again from zero. Otherwise the maximum below could only grow, and columns
    // would stay wide after a long row is gone.
    columns = {rows, fonts, &text, text.pixels_per_point(), {}};
    for (const ShortcutRow& row : rows) {
      const std::array<const std::string*, 3> cells{&row.keys, &row.label, &row.menu};
      for (std::size_t c = 0; c < cells.size(); ++c)
        columns.widths[c] = std::max(columns.widths[c], text.text_width(*cells[c], fonts[c]));
    }
  }
  const uitk::Color32 color = st.visuals.text_color();
  uitk::scroll_area_rows(ui, "sc_scroll", ui.available_size().y, row_height, rows.size(),
                         [&](uitk::Ui& area, std::size_t first, std::size_t end) {
                           // An even row starts each slice, so a row keeps its stripe.
                           if (first % 2 == 1) {
                             // Moves up by one row and its gap to make room for the extra row: a
                             // slice starting at 7 is drawn from 6. An odd first is at least 1, so
                             // the decrement cannot wrap.
                             area.add_space(-(row_height + area.style().spacing.item_spacing.y));
                             --first;
                           }
                           uitk::Grid grid(area, "sc", true);
                           // Without these minimums the columns would change width as longer or
                           // shorter rows scroll into view.
                           grid.min_widths(columns.widths);
                           for (std::size_t i = first; i < end; ++i) {
                             const ShortcutRow& row = rows[i];
                             grid.cell([&](uitk::Ui& c) { font_label(c, row.keys, fonts[0], color); });
                             grid.cell([&](uitk::Ui& c) { font_label(c, row.label, fonts[1], color); });
                             grid.cell([&](uitk::Ui& c) { font_label(c, row.menu, fonts[2], color); });
                             grid.end_row();
                           }
                         });
}

}  // namespace dravelin::ui::windows
