/*
 * Turns a tree of menu nodes into drawn menus and reports clicks. A node with children becomes a
 * submenu whose body calls show_menu again for each child; a node without them is resolved by
 * entry_view into label, state, hover and shortcut text, and entry_button then draws that result.
 * A click goes out through the caller's invoke with the command and the path, and no command is
 * run here. Nothing is kept between calls, so the state shown is worked out afresh each time.
 */
#include "ui/menus/menu_view.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "common/text.hpp"
#include "ui/i18n/i18n.hpp"
#include "ui/shortcuts/keys.hpp"
#include "uitk/containers.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::menus {

namespace {

constexpr float kShortcutGap = 24.0f;

// An entry button: a column for the check mark, the label, and the shortcut
// text at the right; the whole row lights up under the pointer.
uitk::Response entry_button(uitk::Ui& ui, const EntryView& view) {
  const uitk::Style& st = ui.style();
  const uitk::FontId font = st.font(uitk::TextStyle::Body);
  auto& fonts = ui.ctx().fonts();
  // A checked entry's mark stands in the column; the labels line up after it.
  std::string_view shown = view.label;
  // Formatting the pattern with an empty label leaves the mark alone: a pattern "* {}" would give
  // "* ", and the label "* Loop" would split into the mark and Loop. If the pattern had text after
  // the placeholder, the prefix test would fail and the label would be drawn whole.
  const std::string mark = fmt::format(fmt::runtime(kCheckedLabel), "");
  const bool checked = view.state.checked && shown.starts_with(mark);
  if (checked) shown.remove_prefix(mark.size());
  const uitk::GalleyRef label = fonts.layout_no_wrap(std::string(shown), font, uitk::Color32::placeholder());
  const uitk::GalleyRef keys = fonts.layout_no_wrap(view.shortcut, font, uitk::Color32::placeholder());
  const uitk::Vec2 pad = st.spacing.button_padding;
  const float column = uitk::menu_check_column(st);
  const float text_w = column + label->size().x + (view.shortcut.empty() ? 0.0f : kShortcutGap + keys->size().x);
  const uitk::Vec2 size{std::max(ui.available_width(), text_w + 2 * pad.x),
                        std::max(label->size().y + 2 * pad.y, st.spacing.interact_size.y)};
  const bool enabled = view.state.enabled;
  // A disabled row takes no clicks but still senses the pointer, which lets show_menu attach a
  // hover text that tells what the entry needs.
  auto [rect, r] = ui.allocate_exact_size(size, enabled ? uitk::Sense::click_only() : uitk::Sense::hover());
  if (ui.is_visible()) {
    const uitk::WidgetVisuals& v = st.interact(enabled && r.hovered, enabled && r.is_pointer_button_down_on, false);
    if (enabled && r.hovered) ui.painter().rect_filled(rect, v.corner_radius, v.weak_bg_fill);
    const uitk::Color32 text = enabled ? v.text_color() : st.visuals.weak_color();
    const float y = rect.center().y;
    if (checked) {
      const uitk::GalleyRef tick =
          fonts.layout_no_wrap(std::string(dravelin::trim(mark)), font, uitk::Color32::placeholder());
      ui.painter().galley({rect.min.x + pad.x, y - tick->size().y / 2}, tick, text);
    }
    ui.painter().galley({rect.min.x + pad.x + column, y - label->size().y / 2}, label, text);
    if (!view.shortcut.empty())
      ui.painter().galley({rect.max.x - pad.x - keys->size().x, y - keys->size().y / 2}, keys, st.visuals.weak_color());
  }
  return r;
}

}  // namespace

EntryView entry_view(const ItemContext& ctx, const MenuNode& node, std::span<const EntryPair> entries, bool apple) {
  EntryView view;
  // cmd below is a view into this member, so view.command must not change while cmd is in use.
  view.command = command_for_path(node.path, entries);
  const std::optional<std::string_view> cmd =
      view.command ? std::optional<std::string_view>(*view.command) : std::nullopt;
  view.state = item_state(ctx, node.path, cmd);
  std::string label = node.label;
  if (ctx.engine)
    if (auto undo = undo_redo_label(*ctx.engine, cmd)) label = std::move(*undo);
  // Translated after the undo text has been swapped in and before the check mark goes on, so the
  // lookup gets the final wording without the mark.
  label = i18n::tr(label);
  view.label = view.state.checked ? fmt::format(fmt::runtime(kCheckedLabel), label) : std::move(label);
  if (cmd)
    if (auto needs = needs_values_text(ctx.engine, *cmd)) view.hover = std::move(*needs);
  if (cmd)
    if (const auto keys = shortcut_for(*cmd)) view.shortcut = shortcuts::shown_shortcut(*keys, *cmd, apple);
  return view;
}

void show_menu(uitk::Ui& ui, const MenuNode& node, std::span<const EntryPair> entries, const ItemContext& ctx,
               bool apple, const InvokeFn& invoke) {
  if (!node.children.empty()) {
    uitk::menu_button(ui, i18n::tr(node.label), [&](uitk::Ui& inner) {
      for (const auto& child : node.children) show_menu(inner, child, entries, ctx, apple, invoke);
    });
    return;
  }
  const EntryView view = entry_view(ctx, node, entries, apple);
  const uitk::Response r = entry_button(ui, view);
  if (!view.hover.empty()) uitk::hover_text(ui, r, view.hover);
  // An entry with no command is drawn, but a click on it does nothing and leaves the menu open.
  if (view.state.enabled && view.command && r.clicked()) {
    invoke(*view.command, node.path);
    uitk::close_menu(ui);
  }
}

}  // namespace dravelin::ui::menus
