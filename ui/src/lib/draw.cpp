// The drawing pass: the order in which the parts of a frame are laid out,
// and how soon the next frame is needed.

#include <algorithm>
#include <optional>

#include "ui/lib/draw.hpp"

#include "ui/dialogs/dialogs.hpp"
#include "ui/docking/dock_area.hpp"
#include "ui/edit_window/frame.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/menus/bar.hpp"
#include "ui/menus/tree.hpp"
#include "ui/mix_window/sends.hpp"
#include "ui/mix_window/strip.hpp"
#include "ui/panels/panel_windows.hpp"
#include "ui/panels/tool_windows.hpp"
#include "ui/recovery/recovery.hpp"
#include "ui/score_editor/score_editor.hpp"
#include "ui/search/search_window.hpp"
#include "ui/tool_windows/appearance.hpp"
#include "ui/tool_windows/operations.hpp"
#include "ui/tool_windows/renderer.hpp"
#include "ui/video_track/video_window.hpp"
#include "ui/shortcuts/keys.hpp"
#include "uitk/context.hpp"
#include "uitk/containers.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui {

namespace {

constexpr float kMenuBarHeight = 24;

// The main window below the menu bar: the Mix window's dock area when it is
// in front, else the Edit window's bars around its dock area.
void main_window(App& app, uitk::Ui& root) {
  const uitk::Rect r = root.max_rect();
  const float top = std::min(r.min.y + kMenuBarHeight, r.max.y);
  const bool mix_in_front = app.ui.window == MainWindow::Mix && !app.ui.mix_separate;
  uitk::Ui area = root.child({{r.min.x, top}, r.max}, uitk::Layout::top_down());
  if (mix_in_front) {
    docking::show_dock_area(app, area, true);
  } else {
    edit_window::handle_input(app, area);
  }
}

void keys(App& app, uitk::Context& ctx) {
  shortcuts::KeyState state;
  state.session = &app.engine.session();
  state.mix_in_front = app.ui.window == MainWindow::Mix;
  shortcuts::KeyActions actions;
  actions.run = [&app](const std::string& id, const nlohmann::json& params) { (void)app.run_command(id, params); };
  actions.intercept = [&app](const std::string& id) {
    // A command whose menu entry is drawn disabled for want of values runs
    // no more from its key: the entry's hover text goes to the status line.
    if (std::optional<std::string> needs = menus::needs_values_text(&app.engine, id)) {
      app.set_status(*needs);
      return true;
    }
    if (menus::needs_dialog(id) && dialogs::open_for_command(app, id)) return true;
    return app.confirm_unsaved(id, nlohmann::json::object());
  };
  actions.zoom_toggle = [&app] { edit_window::zoom_toggle(app); };
  // The search window takes the keys from the frame it opens in, before its
  // field shows as focused (the focus is read from the frame before).
  shortcuts::handle_keys(ctx, state, text_field_focused(ctx),
                         app.dialog.has_value() || app.bounce_running() || app.ui.show_search, actions);
}

bool input_active(const App& app) {
  return app.recorder && std::ranges::any_of(app.engine.session().tracks, [](const auto& t) {
           return t->mixer.record_arm || t->mixer.input_monitor;
         });
}

// A meter still moves at rest while a level, a held peak or a reduction
// shows: it falls, or its peak drops once the hold ends.
bool meter_falling(const MeterState& m) {
  constexpr float kShown = 0.0001f;
  return m.left > kShown || m.right > kShown || m.peak_left > kShown || m.peak_right > kShown || m.reduction > kShown;
}

}  // namespace

bool text_field_focused(const uitk::Context& ctx) {
  const std::optional<uitk::Id> focus = ctx.focused();
  if (!focus) return false;
  return std::ranges::any_of(ctx.last_accessibility(), [&](const uitk::AccessNode& node) {
    return node.id == *focus && node.info.type == uitk::WidgetType::TextEdit;
  });
}

void App::draw(uitk::Ui& root) {
  uitk::Context& ctx = root.ctx();
  if (!fonts_ready) {
    ctx.request_repaint();
    return;
  }
  if (reset_window_areas) {
    reset_window_areas = false;
    uitk::forget_window_areas(ctx);
  }
  keys(*this, ctx);
  sampler_drop_zones.clear();
  mix_layout.clear();
  if (draw_menu_bar) {
    draw_menu_bar(*this, root);
  } else {
    menus::menu_bar(*this, root);
  }
  if (draw_main_window) {
    draw_main_window(*this, root);
  } else {
    main_window(*this, root);
  }
  // The Mix window's dock area in a native window of its own.
  if (ui.mix_separate) mix_window::show_viewport(*this, ctx);
  // The panel windows (the send windows among them), then the tool windows.
  panels::show_windows(*this, ctx);
  windows::show(*this, ctx);
  // The Video and Video Universe windows.
  video_track::show_window(*this, ctx);
  ops_windows::show(*this, ctx);
  windows::ui_customization(*this, ctx);
  windows::renderer_window(*this, ctx);

  // The windows above the main window, in drawing order.
  recovery::show_window(*this, ctx);
  score_editor::show_window(*this, ctx);
  if (ui.show_search) {
    search::WindowState state{.query = search_query, .selected = search_selected};
    const search::WindowOutcome outcome = search::show_window(ctx, state, ctx.screen_rect(), theme::is_light(), false);
    search_query = std::move(state.query);
    search_selected = state.selected;
    if (outcome.close) ui.show_search = false;
    if (outcome.chosen) {
      // A refusal goes to the status line (the engine's own refusals are there already).
      auto ran = menus::invoke_entry(*this, outcome.chosen->id, outcome.chosen->menu_path);
      if (!ran) set_status(std::move(ran.error()));
    }
  }
  // Last, above everything: the processing window, the bounce progress and
  // the modal dialog.
  dialogs::show(*this, ctx);

  const double moving = ui.window == MainWindow::Mix ? 0.016 : 0.033;
  if (engine.playing || input_active(*this)) {
    ctx.request_repaint_after(moving);
  } else if (meter_falling(output_meter) ||
             std::ranges::any_of(track_meters, [](const auto& m) { return meter_falling(m.second); })) {
    ctx.request_repaint_after(0.08);
  } else if (!pending_screenshots.empty() || !synthetic_input.empty()) {
    ctx.request_repaint();
  }
}

void draw(App& app, uitk::Context& ctx) {
  uitk::central_panel(ctx, [&](uitk::Ui& root) { app.draw(root); });
}

}  // namespace dravelin::ui
