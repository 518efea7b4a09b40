// The Keyboard Shortcuts window.

#include "ui/tool_windows/shortcuts_window.hpp"

#include <string_view>

#include "ui/lib/app.hpp"
#include "ui/shortcuts/shortcut_text.hpp"
#include "ui/tool_windows/window_parts.hpp"
#include "uitk/containers.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::windows {

namespace {

constexpr std::string_view kMenuJoin = " \u203a ";

std::string ui_menu_text(std::string_view menu) {
  std::string out;
  constexpr std::string_view sep = " > ";
  std::size_t from = 0;
  while (true) {
    const std::size_t at = menu.find(sep, from);
    out += menu.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
    if (at == std::string_view::npos) break;
    out += kMenuJoin;
    from = at + sep.size();
  }
  return out;
}

}  // namespace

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
    rows.push_back({shortcuts::display_text(*c.shortcut, apple), std::string(c.label), std::move(menu)});
  }
  for (const UiCommandRow& c : ui_commands) {
    if (c.shortcut.empty()) continue;
    rows.push_back({shortcuts::display_text(c.shortcut, apple), std::string(c.label), ui_menu_text(c.menu)});
  }
  return rows;
}

void keyboard_shortcuts(App& app, uitk::Ui& ui, bool apple) {
  const std::vector<ShortcutRow> rows = shortcut_rows(app.engine.commands(), ui_command_catalogue(), apple);
  const float height = ui.available_size().y;
  uitk::scroll_area_vertical(ui, "sc_scroll", height, [&](uitk::Ui& area) {
    uitk::Grid grid(area, "sc", true);
    for (const ShortcutRow& row : rows) {
      grid.cell([&](uitk::Ui& c) {
        font_label(c, row.keys, uitk::FontId::monospace(11), c.style().visuals.text_color());
      });
      grid.cell([&](uitk::Ui& c) { uitk::label(c, row.label); });
      grid.cell([&](uitk::Ui& c) { uitk::small_text(c, row.menu); });
      grid.end_row();
    }
  });
}

}  // namespace dravelin::ui::windows
