// This system's dock panels and looks: titles, size limits, the dock
// area's palette and style, and the pass that carries them.

#include <cmath>

#include "ui/docking/dock_area.hpp"
#include "uitk/style.hpp"

namespace docking {

// Supplies what makes this dock look and behave as it does: titles and size limits per panel, a
// light and a dark palette, and the style built from one of them. make_dock_pass bundles a
// finished style with the title, policy and limit lookups and a pointer to the layout, and the
// drawing code reads them from that pass. Nothing here keeps state between calls.
std::string_view panel_title(Panel p) noexcept {
  switch (p) {
    case Panel::canvas: return "Session";
    case Panel::tracks: return "Tracks and Groups";
    case Panel::clips: return "Clips";
    case Panel::midi: return "MIDI Editor";
    case Panel::memory: return "Memory Locations";
    case Panel::history: return "Undo History";
  }
  return "";
}

// A maximum of kMaxExtent leaves that side open up to the cap which node_limits applies anyway. A
// value outside the listed panels falls through to default limits.
PanelLimits panel_size_limits(Panel p) noexcept {
  switch (p) {
    case Panel::canvas: return {300, 240, kMaxExtent, kMaxExtent};
    case Panel::tracks: return {140, 120, 520, kMaxExtent};
    case Panel::clips: return {180, 120, 720, kMaxExtent};
    case Panel::midi: return {420, 260, kMaxExtent, kMaxExtent};
    case Panel::memory: return {260, 160, kMaxExtent, kMaxExtent};
    case Panel::history: return {200, 160, 720, kMaxExtent};
  }
  return {};
}

DockPalette dock_palette(bool light) noexcept {
  using C = uitk::Color32;
  if (light)
    return {C::from_rgb(100, 103, 109), C::from_rgb(204, 206, 210), C::from_rgb(216, 218, 222),
            C::from_rgb(174, 196, 226), C::from_rgb(24, 25, 28),    C::from_rgb(68, 70, 76),
            C::from_rgb(62, 116, 180),  C::from_rgb(184, 186, 190)};
  return {C::from_rgb(14, 14, 14),    C::from_rgb(37, 37, 38),    C::from_rgb(44, 44, 45),   C::from_rgb(52, 70, 96),
          C::from_rgb(214, 214, 214), C::from_rgb(150, 150, 152), C::from_rgb(64, 132, 196), C::from_rgb(30, 30, 30)};
}

DockStyle dock_area_style(const uitk::Visuals& theme, bool light) {
  // Starts from the theme's own style, so fields not assigned below, such as split_gap and the
  // menu labels, keep what the DockStyle constructor gave them.
  DockStyle s(theme);
  const DockPalette pal = dock_palette(light);
  s.tab_font = uitk::FontId::proportional(11.5f);
  s.stack_entry_height = 96.0f;
  s.tab_bar_height = 26.0f;
  s.separator = {1.0f, pal.separator};
  s.body_fill = pal.body_fill;
  s.tab_bar_fill = pal.tab_bar_fill;
  s.active_tab_fill = pal.active_tab_fill;
  s.text_color = pal.text;
  s.weak_text_color = pal.weak_text;
  s.accent_color = pal.accent;
  return s;
}

DockPass make_dock_pass(uitk::Id dock_id, DockStyle style, const Layout& layout) {
  DockPass pass;
  pass.dock_id = dock_id;
  pass.style = std::move(style);
  pass.title = [](Panel p) { return std::string(panel_title(p)); };
  pass.policy = [](Panel p) { return panel_policy(p); };
  pass.limits = [](Panel p) { return panel_size_limits(p); };
  // The pass keeps only the address, so the layout has to outlive the pass and stay in place while
  // it is used.
  pass.layout = &layout;
  return pass;
}

uitk::Color32 drop_preview_fill(uitk::Color32 accent) noexcept { return accent.faded(0.15f); }

uitk::Rect snap_to_32nd(uitk::Rect r) noexcept {
  // Rounds in double to the nearest 1/32: 10.02 becomes 320.64, then 321, then 10.03125. Each
  // corner is snapped by itself, so width and height can change slightly.
  auto snap = [](float v) { return static_cast<float>(std::round(static_cast<double>(v) * 32.0) / 32.0); };
  return {{snap(r.min.x), snap(r.min.y)}, {snap(r.max.x), snap(r.max.y)}};
}

}  // namespace docking
