/*
 * Builds the dock's colours and separator stroke from a theme; the default constructor delegates
 * to the other with a default toolkit style's visuals.
 */
#include "docking/style.hpp"

namespace docking {

DockStyle::DockStyle() : DockStyle(uitk::Style{}.visuals) {}

DockStyle::DockStyle(const uitk::Visuals& theme)
    : separator(theme.widgets.noninteractive.bg_stroke),
      body_fill(theme.panel_fill),
      tab_bar_fill(theme.extreme_bg_color),
      active_tab_fill(theme.widgets.active.bg_fill),
      text_color(theme.text_color()),
      weak_text_color(theme.weak_color()),
      accent_color(theme.selection.stroke.color) {}

}  // namespace docking
