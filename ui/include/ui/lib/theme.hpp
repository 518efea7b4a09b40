#pragma once
// The theme in effect: the toolkit's style (its own dark or light visuals
// with the application's colours laid over them) and the process-wide light
// flag that the widgets read when they pick colours.

#include "uitk/color.hpp"
#include "uitk/style.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::theme {

// The application's colours of one look, laid over the toolkit's visuals.
struct Palette {
  uitk::Color32 panel_fill;
  uitk::Color32 window_fill;
  uitk::Color32 faint_bg;    // striped rows and similar
  uitk::Color32 extreme_bg;  // text fields and similar sunken areas
  uitk::Color32 selection_bg;
  uitk::Color32 inactive_fill;  // fill and weak fill of inactive widgets
  uitk::Color32 hovered_weak_fill;
  uitk::Color32 text;  // text and lines of non-interactive and inactive widgets
  float window_radius;
  float menu_radius;
  bool operator==(const Palette&) const = default;
};

const Palette& palette(bool light) noexcept;

// The inks the automation modes' names are written in (the track headers'
// mode buttons, the Mix window's automation selectors): each at least 4.5:1
// against the button faces of its theme; `idle` for off and trim.
struct AutomationInks {
  uitk::Color32 read, touch, latch, write, idle;
};
const AutomationInks& automation_inks(bool light) noexcept;
// The toolkit's built-in visuals of the look with the palette laid over.
uitk::Visuals visuals(bool light);

// Sets the light flag and installs `visuals(light)` as the toolkit's style.
void apply(uitk::Context& ctx, bool light);
// Whether the light theme is in effect (any thread may read it).
bool is_light() noexcept;

}  // namespace dravelin::ui::theme
