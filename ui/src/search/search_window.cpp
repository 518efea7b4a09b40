/*
 * Draws the command search window for one frame and reports what the user did with it. The query
 * is edited first, so the rows and the selection already follow what was typed in this frame.
 * Picking a row by click or Enter yields a Choice and closes the window; Escape closes it without
 * one.
 */
#include "ui/search/search_window.hpp"

#include <algorithm>

#include "ui/mix_window/window_rows.hpp"
#include "ui/search/search.hpp"
#include "ui/shortcuts/keys.hpp"
#include "uitk/containers.hpp"
#include "uitk/text_edit.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::search {

namespace {

// Key repeats count too, so holding an arrow keeps the selection moving.
int presses(const uitk::Context& ctx, uitk::Key key) {
  int n = 0;
  for (const auto& e : ctx.events())
    if (e.kind == uitk::Event::Kind::Key && e.pressed && e.key == key) ++n;
  return n;
}

}  // namespace

WindowOutcome show_window(uitk::Context& ctx, WindowState& state, uitk::Rect main_area, bool light, bool apple) {
  const bool escape = presses(ctx, uitk::Key::Escape) > 0;
  const uitk::Color32 muted = light ? uitk::Color32::from_rgb(68, 70, 76) : uitk::Color32::from_rgb(150, 150, 152);
  std::optional<std::string> chosen;

  uitk::WindowOptions options;
  options.title = std::string(kTitle);
  options.default_pos = {main_area.center().x - kWindowSize.x / 2, main_area.min.y + kWindowTop};
  options.default_size = kWindowSize;
  options.min_size = kWindowSize;
  options.resizable = false;
  options.collapsible = false;
  uitk::window(ctx, options, [&](uitk::Ui& ui) {
    uitk::TextEditOptions field;
    field.id = ui.make_id("search.query");
    field.hint = std::string(kHint);
    field.desired_width = ui.available_width();
    uitk::text_edit(ui, state.query, field);
    // Asked for in each frame the window is drawn, so typing still goes to the field after a click
    // elsewhere.
    ctx.request_focus(field.id);

    const auto all = entries();
    const auto rows = results(state.query, all);
    // Also clamps to the new row count, so a narrower query cannot leave the selection past the
    // end. With no rows it becomes 0, which is why Enter below tests the bound again.
    state.selected = move_selection(state.selected, presses(ctx, uitk::Key::ArrowDown),
                                    presses(ctx, uitk::Key::ArrowUp), rows.size());
    uitk::separator(ui);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const Entry& e = *rows[i].entry;
      ui.horizontal([&](uitk::Ui& row) {
        if (uitk::selectable_label(row, i == state.selected, e.label).clicked()) chosen = e.id;
        uitk::label_colored(row, e.menu, muted);
        // The key shown is one that runs this command here, as in the menus.
        const std::string keys =
            e.shortcut.empty() ? std::string() : shortcuts::shown_shortcut(e.shortcut, e.id, apple);
        if (!keys.empty()) {
          row.with_layout(uitk::Layout::right_to_left(), [&](uitk::Ui& right) { shortcut_text(right, keys, muted); });
        }
      });
    }
    // A click wins over Enter in the same frame.
    if (!chosen && presses(ctx, uitk::Key::Enter) > 0 && state.selected < rows.size())
      chosen = rows[state.selected].entry->id;
  });

  WindowOutcome out;
  if (chosen) {
    // The list built inside the window is gone by now, so it is built again to look up the menu
    // path.
    const auto all = entries();
    const auto it = std::ranges::find(all, *chosen, &Entry::id);
    out.chosen = Choice{*chosen, it == all.end() ? std::string() : menu_path(it->menu)};
    out.close = true;
  } else if (escape) {
    out.close = true;
  }
  // The next opening then starts from a default state, not from the old query and row.
  if (out.close) state = {};
  return out;
}

}  // namespace dravelin::ui::search
