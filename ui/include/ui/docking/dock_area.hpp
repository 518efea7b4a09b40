#pragma once
// The dock area of a main window, drawn every frame: the docked tree, the
// floating panel windows, the preview of a dragged panel and the drops.
// Every change of the frame is an action replayed through the dock command
// after drawing.

#include <functional>
#include <string_view>

#include "docking/style.hpp"
#include "ui/docking/dock.hpp"
#include "ui/docking/dock_render.hpp"
#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/id.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace docking {

// This system's panels: title (also the tab label) and size limits.
std::string_view panel_title(Panel p) noexcept;
PanelLimits panel_size_limits(Panel p) noexcept;

// The dock area's colours, dark and light.
struct DockPalette {
  uitk::Color32 separator, body_fill, tab_bar_fill, active_tab_fill, text, weak_text, accent, canvas;
};
DockPalette dock_palette(bool light) noexcept;

// The docking library's style for the toolkit's theme with this system's
// sizes and palette.
DockStyle dock_area_style(const uitk::Visuals& theme, bool light);

// A pass over a layout with this system's titles, policies and limits;
// the viewer is the caller's.
DockPass make_dock_pass(uitk::Id dock_id, DockStyle style, const Layout& layout);

// The accent colour at 15 %: each premultiplied channel times 0.15.
uitk::Color32 drop_preview_fill(uitk::Color32 accent) noexcept;

// Snaps each coordinate to 1/32 point (halves away from zero).
uitk::Rect snap_to_32nd(uitk::Rect r) noexcept;

// Draws the dock area of the Mix window (is_mix) or of the Edit window
// into the space left in `ui`.
void show_dock_area(dravelin::ui::App& app, uitk::Ui& ui, bool is_mix);
// The same with the panel bodies drawn by `body` instead of `panel_body`.
using PanelBodyFn = std::function<void(Panel, uitk::Ui&)>;
void show_dock_area(dravelin::ui::App& app, uitk::Ui& ui, bool is_mix, const PanelBodyFn& body);
// The body of a panel drawn into its area.
void panel_body(dravelin::ui::App& app, Panel panel, uitk::Ui& ui, bool is_mix);

}  // namespace docking
