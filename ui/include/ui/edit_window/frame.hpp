#pragma once
// The Edit window's document view, drawn once per frame into the dock's
// canvas panel: the rulers band, the header column with its view columns,
// the track rows with their lanes and clips, the overlays above the rows,
// both scroll bars, and the pointer input that scrolls and zooms the view.
// Also the bars around the Edit window's dock area and the pass that lays
// them out. Everything is drawn from the engine's session and the App's
// `EditLayout`; every change of the session is a command.

#include <cstdint>
#include <string>
#include <vector>

#include "ui/edit_window/timeline.hpp"
#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/id.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::edit_window {

inline uitk::Rect box_rect(const Box& b) noexcept {
  return uitk::Rect::from_min_max({b.left, b.top}, {b.right, b.bottom});
}
inline Box rect_box(const uitk::Rect& r) noexcept { return Box{r.min.x, r.min.y, r.max.x, r.max.y}; }
// The theme's choice of two colours.
inline uitk::Color32 themed(bool light, uitk::Color32 light_color, uitk::Color32 dark_color) noexcept {
  return light ? light_color : dark_color;
}

// The canvas panel's body: the view inside a scroll area of at least the
// panel's least size.
void show_panel(App& app, uitk::Ui& ui);
// The view in the area of `ui`.
void show(App& app, uitk::Ui& ui);

// The rulers band over `band`, with the timeline canvas `timeline`.
void show_rulers(App& app, uitk::Ui& ui, const Box& band, const Box& timeline, const std::vector<std::string>& rulers);

// One track row: column cells, header area, main lane with its clips and
// lanes, and the playlist lanes.
void show_track_row(App& app, uitk::Ui& ui, std::uint64_t track, const Box& row, const Box& canvas,
                    const std::vector<ViewColumn>& columns);

// The child area a view-column cell is drawn in.
uitk::Ui column_cell(uitk::Ui& parent, std::string_view column, const Box& cell);

// The zoom toggle for the canvas last drawn (`view.zoom_toggle` through the
// user-action path).
void zoom_toggle(App& app);

// Scrolls the view sideways by `px` pixels (positive to later times).
void scroll_by_px(App& app, double px);

// The four bars' bodies.
void toolbar_bar(App& app, uitk::Ui& ui);
void status_line(App& app, uitk::Ui& ui);
void lower_dock_tabs(App& app, uitk::Ui& ui);
void universe(App& app, uitk::Ui& ui);

// The bars' heights and fills, in the order they are laid out.
inline constexpr float kToolbarBarHeight = 78;
inline constexpr float kStatusBarHeight = 22;
inline constexpr float kDockTabsBarHeight = 22;
inline constexpr float kUniverseBarHeight = 64;
// The toolbar bar's height: kToolbarBarHeight, taller by the rows the
// toolbar wrapped into when the window is too narrow for one.
float toolbar_bar_height(uitk::Context& ctx);

// Once per frame while the main window shows the Edit window: the gesture in
// progress, then the four bars and the Edit window's dock area in `ui`.
void handle_input(App& app, uitk::Ui& ui);

}  // namespace dravelin::ui::edit_window
