#include "ui/lib/draw.hpp"

#include <nlohmann/json.hpp>

#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/shortcuts/keys.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui {

namespace {

// The strips' fills until the menu bar and the toolbar draw themselves.
uitk::Color32 menu_bar_fill(bool light) {
  return light ? uitk::Color32::from_rgb(236, 236, 238) : uitk::Color32::from_rgb(22, 22, 23);
}
uitk::Color32 toolbar_fill(bool light) {
  return light ? uitk::Color32::from_rgb(226, 226, 229) : uitk::Color32::from_rgb(30, 30, 31);
}

bool needs_input_meters(const App& app) {
  if (!app.recorder) return false;
  for (const auto& track : app.engine.session().tracks)
    if (track->mixer.record_arm || track->mixer.input_monitor) return true;
  return false;
}

}  // namespace

std::optional<double> repaint_after(const App& app) {
  if (app.engine.playing || needs_input_meters(app)) return app.ui.window == MainWindow::Mix ? 0.016 : 0.033;
  for (const auto& [id, meter] : app.track_meters)
    if (meter.left > 0.0001f) return 0.080;
  if (!app.pending_screenshots.empty() || !app.synthetic_input.empty()) return 0.0;
  return std::nullopt;
}

void draw(App& app, uitk::Context& ctx) {
  // The first frames, before the fonts are in, draw nothing.
  if (!app.fonts_ready) {
    ctx.request_repaint();
    return;
  }
  app.reset_window_areas = false;

  shortcuts::KeyState keys;
  keys.session = &app.engine.session();
  keys.mix_in_front = app.ui.window == MainWindow::Mix;
  shortcuts::KeyActions actions;
  actions.run = [&](const std::string& id, const nlohmann::json& params) {
    if (auto ran = app.run_command(id, params); !ran) app.set_status(ran.error());
  };
  actions.intercept = [](const std::string&) { return false; };
  actions.zoom_toggle = [] {};
  shortcuts::handle_keys(ctx, keys, ctx.focused().has_value(), false, actions);

  const bool light = theme::is_light();
  uitk::top_panel(ctx, "menu_bar", kMenuBarHeight, [&](uitk::Ui& ui) {
    ui.painter().rect_filled(ui.max_rect().expand(16), {}, menu_bar_fill(light));
  });
  uitk::top_panel(ctx, "edit_toolbar", kToolbarHeight, [&](uitk::Ui& ui) {
    ui.painter().rect_filled(ui.max_rect().expand(16), {}, toolbar_fill(light));
  });
  uitk::bottom_panel(ctx, "status_line", 22.0f, [&](uitk::Ui& ui) { uitk::label(ui, app.ui.status); });
  uitk::central_panel(ctx, [](uitk::Ui&) {});

  if (const std::optional<double> after = repaint_after(app)) {
    if (*after <= 0)
      ctx.request_repaint();
    else
      ctx.request_repaint_after(*after);
  }
}

}  // namespace dravelin::ui
