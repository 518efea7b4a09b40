#include "ui/lib/window_fit.hpp"

#include <algorithm>
#include <cmath>

#include "uitk/context.hpp"

namespace dravelin::ui {

std::optional<uitk::Rect> fitted_window_rect(uitk::Rect inner, uitk::Rect room) {
  if (!inner.is_positive() || !room.is_positive()) return std::nullopt;
  if (room.contains_rect(inner)) return std::nullopt;
  const uitk::Vec2 size{std::floor(std::min(inner.width(), room.width())),
                        std::floor(std::min(inner.height(), room.height()))};
  // The least move: into the room from whichever side it crosses.
  const float x = std::clamp(inner.min.x, room.min.x, room.max.x - size.x);
  const float y = std::clamp(inner.min.y, room.min.y, room.max.y - size.y);
  return uitk::Rect::from_min_size({std::round(x), std::round(y)}, size);
}

std::optional<uitk::Vec2> fitted_window_size(std::optional<uitk::Vec2> inner, std::optional<uitk::Vec2> room) {
  if (!inner || !room || !(inner->x > 0 && inner->y > 0 && room->x > 0 && room->y > 0)) return std::nullopt;
  if (inner->x <= room->x && inner->y <= room->y) return std::nullopt;
  return uitk::Vec2{std::floor(std::min(inner->x, room->x)), std::floor(std::min(inner->y, room->y))};
}

void fit_window_to_monitor(uitk::Context& ctx) {
  // The toolkit counts the frame being drawn: 1 on the window's first.
  if (ctx.frame_nr() != 1) return;
  // A maximized window is the window manager's to fit.
  if (ctx.maximized().value_or(false)) return;
  const std::optional<uitk::Rect> inner = ctx.inner_rect();
  const std::optional<uitk::Rect> room = ctx.room();
  if (inner && room) {
    const std::optional<uitk::Rect> fitted = fitted_window_rect(*inner, *room);
    if (!fitted) return;
    if (fitted->size() != inner->size())
      ctx.send_viewport_cmd({.kind = uitk::ViewportCommand::Kind::InnerSize, .size = fitted->size()});
    if (fitted->min != inner->min)
      ctx.send_viewport_cmd({.kind = uitk::ViewportCommand::Kind::InnerPosition, .size = fitted->min});
    return;
  }
  // Where the window system tells only sizes: the inner rectangle in its
  // points (before the zoom) against the room's size.
  std::optional<uitk::Vec2> size;
  const uitk::Rect screen = ctx.screen_rect();
  if (screen.is_positive()) size = uitk::Vec2{screen.width(), screen.height()} * ctx.zoom_factor();
  if (const std::optional<uitk::Vec2> fitted = fitted_window_size(size, ctx.monitor_size()))
    ctx.send_viewport_cmd({.kind = uitk::ViewportCommand::Kind::InnerSize, .size = *fitted});
}

}  // namespace dravelin::ui
