// The drawing pass: the order in which the parts of a frame are laid out,
// and how soon the next frame is needed.

#include <algorithm>

#include "ui/lib/draw.hpp"

#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "uitk/context.hpp"
#include "uitk/containers.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui {

namespace {

constexpr float kMenuBarHeight = 24;
constexpr float kToolbarHeight = 36;

// Stand-ins until the menu bar and the Edit window draw themselves: the
// bar, a toolbar strip and an empty canvas.
void stand_in_menu_bar(uitk::Ui& root) {
  const uitk::Rect r = root.max_rect();
  const bool light = theme::is_light();
  root.painter().rect_filled({r.min, {r.max.x, r.min.y + kMenuBarHeight}}, 0,
                             light ? uitk::Color32::from_rgb(204, 206, 210) : uitk::Color32::from_rgb(22, 22, 23));
}

void stand_in_main_window(uitk::Ui& root) {
  const uitk::Rect r = root.max_rect();
  const float top = r.min.y + kMenuBarHeight;
  const bool light = theme::is_light();
  root.painter().rect_filled({{r.min.x, top}, {r.max.x, top + kToolbarHeight}}, 0,
                             light ? uitk::Color32::from_rgb(214, 216, 220) : uitk::Color32::from_rgb(30, 30, 31));
  root.painter().rect_filled({{r.min.x, top + kToolbarHeight}, r.max}, 0, root.style().visuals.extreme_bg_color);
}

bool input_active(const App& app) {
  return app.recorder && std::ranges::any_of(app.engine.session().tracks, [](const auto& t) {
           return t->mixer.record_arm || t->mixer.input_monitor;
         });
}

}  // namespace

void App::draw(uitk::Ui& root) {
  uitk::Context& ctx = root.ctx();
  if (!fonts_ready) {
    ctx.request_repaint();
    return;
  }
  // No floating windows yet: nothing remembers an area to forget.
  reset_window_areas = false;
  if (handle_keys) handle_keys(*this, ctx);
  sampler_drop_zones.clear();
  if (draw_menu_bar) {
    draw_menu_bar(*this, root);
  } else {
    stand_in_menu_bar(root);
  }
  if (draw_main_window) {
    draw_main_window(*this, root);
  } else {
    stand_in_main_window(root);
  }

  const double moving = ui.window == MainWindow::Mix ? 0.016 : 0.033;
  if (engine.playing || input_active(*this)) {
    ctx.request_repaint_after(moving);
  } else if (std::ranges::any_of(track_meters, [](const auto& m) { return m.second.left > 0.0001f; })) {
    ctx.request_repaint_after(0.08);
  } else if (!pending_screenshots.empty() || !synthetic_input.empty()) {
    ctx.request_repaint();
  }
}

void draw(App& app, uitk::Context& ctx) {
  uitk::central_panel(ctx, [&](uitk::Ui& root) { app.draw(root); });
}

}  // namespace dravelin::ui
