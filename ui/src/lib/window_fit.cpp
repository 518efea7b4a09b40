#include "ui/lib/window_fit.hpp"

#include <algorithm>

#include "uitk/context.hpp"

namespace dravelin::ui {

bool window_needs_fit(bool first_frame, std::optional<uitk::Vec2> inner, std::optional<uitk::Vec2> monitor) {
  if (!first_frame || !inner || !monitor) return false;
  return std::max(inner->x - monitor->x, inner->y - monitor->y) > 0;
}

void fit_window_to_monitor(uitk::Context& ctx) {
  // The toolkit counts the frame being drawn: 1 on the window's first.
  const bool first_frame = ctx.frame_nr() == 1;
  std::optional<uitk::Vec2> inner;
  // The inner rectangle in the window system's points (before the zoom).
  const uitk::Rect screen = ctx.screen_rect();
  if (screen.is_positive()) inner = uitk::Vec2{screen.width(), screen.height()} * ctx.zoom_factor();
  if (window_needs_fit(first_frame, inner, ctx.monitor_size()))
    ctx.send_viewport_cmd({.kind = uitk::ViewportCommand::Kind::Maximized, .flag = true});
}

}  // namespace dravelin::ui
