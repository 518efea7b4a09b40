// The bars around the Edit window's dock area (toolbar, status line, lower
// dock tabs and the session overview), and the pass that lays them out with
// the dock area in the space left.

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <variant>

#include "ui/edit_window/frame.hpp"

#include "ui/docking/dock_area.hpp"
#include "ui/edit_window/input_pass.hpp"
#include "ui/edit_window/lane_pointer.hpp"
#include "ui/edit_window/overlays.hpp"
#include "ui/edit_window/status.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/toolbar/toolbar.hpp"
#include "uitk/context.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::edit_window {

namespace {

using uitk::Color32;

Color32 edit_bars_bar_text_color(bool light) noexcept {
  return themed(light, Color32::from_rgb(68, 70, 76), Color32::from_rgb(150, 150, 152));
}

// Any command other than the two named here falls through to the undo history's flag. A tab added
// to kLowerDockTabs therefore needs its own line, or it lights up together with the undo history.
bool edit_bars_tab_active(const UiState& ui, std::string_view command) {
  if (command == "window.midi_editor") return ui.show_midi_editor;
  if (command == "window.memory_locations") return ui.show_memory_locations;
  return ui.show_undo_history;
}

// One bar: its area, filled, and a child area for its body.
uitk::Ui edit_bars_bar_area(uitk::Ui& parent, uitk::Rect r, Color32 fill) {
  // The child is clipped to the part of r the parent itself may show, so a body that is too wide
  // for its bar cannot paint over its neighbours. The fill goes down before the child is returned,
  // which puts it under whatever the caller paints.
  uitk::Ui child = parent.child(r, uitk::Layout::top_down());
  child.set_clip_rect(r.intersect(parent.clip_rect()));
  child.painter().rect_filled(r, 0, fill);
  return child;
}

}  // namespace

void toolbar_bar(App& app, uitk::Ui& ui) { toolbar::show_strip(app, ui); }

void status_line(App& app, uitk::Ui& ui) {
  const uitk::Rect r = ui.max_rect();
  const bool light = theme::is_light();
  const float mid = (r.min.y + r.max.y) / 2;
  const auto& undo = app.engine.undo_stack();
  // The label is a view of the newest undo entry's text, so it has to be used before anything
  // changes the undo stack. With an empty stack there is no label, because back() must not be
  // called then.
  const std::optional<std::string_view> label =
      undo.empty() ? std::nullopt : std::optional<std::string_view>(undo.back().label);
  const uitk::FontId font = uitk::FontId::proportional(11);
  ui.painter().text({r.min.x + 10, mid}, uitk::Align::Min, uitk::Align::Center,
                    status_left_text(app.engine.session(), app.ui.status), font, edit_bars_bar_text_color(light));
  ui.painter().text({r.max.x - 10, mid}, uitk::Align::Max, uitk::Align::Center, status_right_text(label, app.frame_ms),
                    font, edit_bars_bar_text_color(light));
}

void lower_dock_tabs(App& app, uitk::Ui& ui) {
  const uitk::Rect r = ui.max_rect();
  const bool light = theme::is_light();
  const uitk::FontId font{10.5f, "bold"};
  float x = r.min.x + 10;
  const float top = r.min.y + 2, bottom = r.max.y - 2;
  const float mid = (top + bottom) / 2;
  for (const DockTab& tab : kLowerDockTabs) {
    // The state is read before this tab's click is handled, so a click that changes it shows in
    // the highlight on the next pass.
    const bool active = edit_bars_tab_active(app.ui, tab.command);
    const Color32 text = active ? Color32::from_rgb(255, 255, 255) : edit_bars_bar_text_color(light);
    // The text is laid out before anything is painted: its width sets the tab's rectangle, and the
    // highlight has to go under the text.
    const uitk::GalleyRef g = ui.painter().layout_no_wrap(std::string(tab.label), font, text);
    const uitk::Vec2 size = g->size();
    // The 16 extra points are 8 on each side of the text. With text 40 wide and x at 10, the tab
    // runs from 10 to 66 and the next one starts at 72.
    const uitk::Rect rect = uitk::Rect::from_min_max({x, top}, {x + size.x + 16, bottom});
    if (active) {
      ui.painter().rect_filled(rect, 3, themed(light, Color32::from_rgb(43, 88, 145), Color32::from_rgb(40, 92, 146)));
    }
    ui.painter().galley({x + 8, mid - size.y / 2}, g, text);
    // The tab's label is part of its id, so two tabs with the same label would share one click
    // state. The clip rectangle keeps a part that is cut off from taking clicks.
    const uitk::Response resp =
        ui.interact(rect.intersect(ui.clip_rect()), ui.make_id("dock").with(tab.label), uitk::Sense::click_only());
    if (resp.clicked()) (void)app.run_command(tab.command, nlohmann::json::object());
    x = rect.max.x + 6;
  }
}

void universe(App& app, uitk::Ui& ui) {
  // The pointer is held to the end of the function because session is a reference into what it
  // points to.
  const engine::SessionPtr keep = app.engine.session_ptr();
  const model::Session& session = *keep;
  const bool light = theme::is_light();
  // This is the timeline's width, not this bar's. The painted overview and the scroll target must
  // use the same value, or a click would scroll to a place other than the one shown.
  const float width = app.edit_layout.timeline.width();
  const std::optional<std::int64_t> playhead =
      app.engine.playing ? std::optional<std::int64_t>(app.playhead()) : std::nullopt;
  const Overview o = overview(session, rect_box(ui.max_rect()), width, playhead);
  paint_overview(ui.painter(), o, light);
  const uitk::Response r =
      ui.interact(box_rect(o.area).intersect(ui.clip_rect()), ui.make_id("universe"), uitk::Sense::click_and_drag());
  // A drag counts like a click, so the view keeps scrolling while the pointer moves. Only the x of
  // the pointer matters.
  if ((r.clicked() || r.dragged) && r.interact_pointer_pos) {
    (void)app.engine.execute(
        "view.scroll", nlohmann::json{{"to", overview_scroll_target(o, session, width, r.interact_pointer_pos->x)}});
  }
}

float toolbar_bar_height(uitk::Context& ctx) {
  // The bar holds one 64-point row of the toolbar and its space with 6 to spare.
  constexpr float kOneRow = 2 * toolbar::kStripSpace + 64;
  // The bar grows by as much as the strip exceeds one row. A strip of exactly kOneRow gives
  // kToolbarBarHeight, one 40 points taller gives kToolbarBarHeight + 40, and a lower one never
  // shrinks the bar.
  return std::max(kToolbarBarHeight, toolbar::strip_height(ctx) + (kToolbarBarHeight - kOneRow));
}

void handle_input(App& app, uitk::Ui& ui) {
  // The gesture in progress, wherever the pointer went.
  continue_gesture(app, ui.ctx());

  const bool light = theme::is_light();
  uitk::Rect rest = ui.max_rect();
  // Cuts h off the top of the remaining space and returns it. With 0 to 100 left, a height of 30
  // returns 0 to 30 and leaves 30 to 100. If less than h is left, the caller gets what there is
  // and rest ends up empty, not inverted.
  const auto take_top = [&](float h) {
    const uitk::Rect r = uitk::Rect::from_min_max(rest.min, {rest.max.x, std::min(rest.min.y + h, rest.max.y)});
    rest.min.y = r.max.y;
    return r;
  };
  // The same cut from the bottom. The order of the calls is the order on screen from the edge
  // inwards, so the status line lies below the dock tabs because it is taken first.
  const auto take_bottom = [&](float h) {
    const uitk::Rect r = uitk::Rect::from_min_max({rest.min.x, std::max(rest.max.y - h, rest.min.y)}, rest.max);
    rest.max.y = r.min.y;
    return r;
  };
  const Color32 bar = themed(light, Color32::from_rgb(194, 196, 200), Color32::from_rgb(30, 30, 31));
  {
    uitk::Ui b = edit_bars_bar_area(ui, take_top(toolbar_bar_height(ui.ctx())), bar);
    toolbar_bar(app, b);
  }
  {
    uitk::Ui b = edit_bars_bar_area(ui, take_bottom(kStatusBarHeight), bar);
    status_line(app, b);
  }
  {
    uitk::Ui b = edit_bars_bar_area(ui, take_bottom(kDockTabsBarHeight),
                                    themed(light, Color32::from_rgb(216, 218, 222), Color32::from_rgb(44, 44, 45)));
    lower_dock_tabs(app, b);
  }
  // The space is taken only while the overview is shown; otherwise its height goes to the dock
  // area.
  if (app.ui.show_universe) {
    uitk::Ui b = edit_bars_bar_area(ui, take_top(kUniverseBarHeight),
                                    themed(light, Color32::from_rgb(198, 200, 204), Color32::from_rgb(18, 18, 19)));
    universe(app, b);
  }
  // The dock area comes last because it gets what the bars have left over.
  uitk::Ui dock = ui.child(rest, uitk::Layout::top_down());
  docking::show_dock_area(app, dock, false);
  // A source dragged from the clip list and let go is no longer dragged,
  // whether a lane took it or not.
  const auto& down = ui.ctx().pointer().down;
  // This must follow show_dock_area, so that a lane can still see the dragged source in the pass
  // in which the button is released. One button still held keeps the source.
  if (std::none_of(std::begin(down), std::end(down), [](bool b) { return b; })) clear_dragged_source(ui.ctx());
}

}  // namespace dravelin::ui::edit_window
