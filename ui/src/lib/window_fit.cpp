#include "ui/lib/window_fit.hpp"

#include <algorithm>
#include <cmath>

#include "uitk/context.hpp"

namespace dravelin::ui {

std::optional<uitk::Vec2> fitted_window_size(bool first_frame, std::optional<uitk::Vec2> inner,
                                             std::optional<uitk::Vec2> room) {
  if (!first_frame || !inner || !room) return std::nullopt;
  if (inner->x <= room->x && inner->y <= room->y) return std::nullopt;
  return uitk::Vec2{std::floor(std::min(inner->x, room->x)), std::floor(std::min(inner->y, room->y))};
}

void fit_window_to_monitor(uitk::Context& ctx) {
  // The toolkit counts the frame being drawn: 1 on the window's first.
  const bool first_frame = ctx.frame_nr() == 1;
  std::optional<uitk::Vec2> inner;
  // The inner rectangle in the window system's points (before the zoom).
  const uitk::Rect screen = ctx.screen_rect();
  if (screen.is_positive()) inner = uitk::Vec2{screen.width(), screen.height()} * ctx.zoom_factor();
  if (const std::optional<uitk::Vec2> size = fitted_window_size(first_frame, inner, ctx.monitor_size()))
    ctx.send_viewport_cmd({.kind = uitk::ViewportCommand::Kind::InnerSize, .size = *size});
}

}  // namespace dravelin::ui
