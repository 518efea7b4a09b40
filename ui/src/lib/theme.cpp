// The theme switch: the application's palettes over the toolkit's visuals.

#include "ui/lib/theme.hpp"

#include <atomic>

#include "uitk/context.hpp"

namespace dravelin::ui::theme {

namespace {

std::atomic<bool> g_light{false};

constexpr Palette kLightPalette{
    .panel_fill = uitk::Color32::from_rgb(204, 206, 210),
    .window_fill = uitk::Color32::from_rgb(216, 218, 222),
    .faint_bg = uitk::Color32::from_rgb(216, 218, 222),
    .extreme_bg = uitk::Color32::from_rgb(194, 196, 201),
    .selection_bg = uitk::Color32::from_rgb(62, 116, 180),
    .inactive_fill = uitk::Color32::from_rgb(214, 216, 220),
    .hovered_weak_fill = uitk::Color32::from_rgb(200, 203, 208),
    .text = uitk::Color32::from_rgb(24, 25, 28),
    .window_radius = 6,
    .menu_radius = 4,
};

// Lighter in the dark theme and darker in the light one than the accents
// they come from, so that each reads at 4.5:1 on every row of the faces of
// its buttons (dark 58 to 90 grey, light 200 to 244).
constexpr AutomationInks kDarkInks{uitk::Color32::from_rgb(160, 232, 170), uitk::Color32::from_rgb(246, 212, 130),
                                   uitk::Color32::from_rgb(224, 210, 246), uitk::Color32::from_rgb(250, 205, 202),
                                   uitk::Color32::from_rgb(222, 222, 224)};
constexpr AutomationInks kLightInks{uitk::Color32::from_rgb(35, 95, 46), uitk::Color32::from_rgb(113, 77, 15),
                                    uitk::Color32::from_rgb(100, 68, 144), uitk::Color32::from_rgb(156, 41, 37),
                                    uitk::Color32::from_rgb(68, 70, 76)};

constexpr Palette kDarkPalette{
    .panel_fill = uitk::Color32::from_rgb(37, 37, 38),
    .window_fill = uitk::Color32::from_rgb(44, 44, 45),
    .faint_bg = uitk::Color32::from_rgb(44, 44, 45),
    .extreme_bg = uitk::Color32::from_rgb(28, 28, 29),
    .selection_bg = uitk::Color32::from_rgb(64, 132, 196),
    .inactive_fill = uitk::Color32::from_rgb(58, 58, 60),
    .hovered_weak_fill = uitk::Color32::from_rgb(78, 78, 80),
    .text = uitk::Color32::from_rgb(214, 214, 214),
    .window_radius = 6,
    .menu_radius = 4,
};

}  // namespace

const AutomationInks& automation_inks(bool light) noexcept { return light ? kLightInks : kDarkInks; }

const Palette& palette(bool light) noexcept { return light ? kLightPalette : kDarkPalette; }

uitk::Visuals visuals(bool light) {
  const Palette& p = palette(light);
  uitk::Visuals v = light ? uitk::Visuals::light() : uitk::Visuals::dark();
  v.panel_fill = p.panel_fill;
  v.window_fill = p.window_fill;
  v.faint_bg_color = p.faint_bg;
  v.extreme_bg_color = p.extreme_bg;
  v.selection.bg_fill = p.selection_bg;
  // The light selection is a strong blue: what stands on it is white.
  if (light) v.selection.stroke.color = uitk::Color32::white();
  v.widgets.inactive.bg_fill = p.inactive_fill;
  v.widgets.inactive.weak_bg_fill = p.inactive_fill;
  v.widgets.hovered.weak_bg_fill = p.hovered_weak_fill;
  v.widgets.noninteractive.fg_stroke.color = p.text;
  v.widgets.inactive.fg_stroke.color = p.text;
  v.window_corner_radius = uitk::CornerRadius{p.window_radius};
  v.menu_corner_radius = uitk::CornerRadius{p.menu_radius};
  return v;
}

void apply(uitk::Context& ctx, bool light) {
  g_light.store(light, std::memory_order_relaxed);
  ctx.set_visuals(visuals(light));
}

bool is_light() noexcept { return g_light.load(std::memory_order_relaxed); }

}  // namespace dravelin::ui::theme
