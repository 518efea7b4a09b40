// Where a dragged panel would land: over a tab bar between two tabs, on a
// side of a docked group, or in the middle of a group that shares tabs.

#include <algorithm>
#include <cmath>

#include "docking/geometry.hpp"
#include "ui/docking/dock_render.hpp"

namespace docking {

namespace {

// Edges included, unlike the toolkit's half-open test.
bool drop_area_contains(const uitk::Rect& r, float x, float y) {
  return x >= r.min.x && x <= r.max.x && y >= r.min.y && y <= r.max.y;
}

}  // namespace

std::optional<DropTarget> drop_target(Panel dragged, std::span<const GroupArea> areas, float x, float y) {
  if (!std::isfinite(x) || !std::isfinite(y) || areas.empty() || areas.size() > 4096) return std::nullopt;
  const GroupArea* area = nullptr;
  // Searches backwards so that, where areas overlap, the one added last wins. Areas must therefore
  // be passed in the order they were drawn.
  for (auto it = areas.rbegin(); it != areas.rend(); ++it)
    if (valid_rect(it->rect) && drop_area_contains(it->rect, x, y)) {
      area = &*it;
      break;
    }
  if (!area) return std::nullopt;

  Panel anchor = area->panel;
  // A panel cannot be its own anchor, so another tab of the same group stands in. A panel alone in
  // its group has no such tab and cannot be dropped on itself.
  if (anchor == dragged) {
    auto other = std::ranges::find_if(area->tabs, [&](const auto& t) { return t.first != dragged; });
    if (other == area->tabs.end()) return std::nullopt;
    anchor = other->first;
  }

  if (area->header && valid_rect(*area->header) && drop_area_contains(*area->header, x, y)) {
    if (!area->can_share_tabs) return std::nullopt;
    const uitk::Rect& h = *area->header;
    std::optional<Panel> before;
    float marker_x = h.min.x;
    bool found = false;
    for (const auto& [panel, r] : area->tabs) {
      if (!valid_rect(r)) continue;
      // The drop goes before the first tab whose centre lies right of the pointer. With tabs at 0
      // to 80 and 80 to 160, x = 100 inserts before the second with the marker at 80, while x =
      // 130 finds no tab, leaves before empty and puts the marker at 160.
      if (r.center().x > x) {
        before = panel;
        marker_x = r.min.x;
        found = true;
        break;
      }
    }
    if (!found) {
      for (const auto& [panel, r] : area->tabs)
        if (valid_rect(r)) marker_x = std::max(marker_x, r.max.x);
      marker_x = std::min(marker_x, h.max.x);
    }
    DropTarget t;
    t.marker = uitk::Rect{{std::max(marker_x - 1, h.min.x), h.min.y}, {std::min(marker_x + 1, h.max.x), h.max.y}};
    t.highlight = area->rect;
    t.placement = TabPlacement{before};
    t.anchor = anchor;
    return t;
  }

  // Only docked groups can be split at their sides; a floating group goes straight to the tab
  // sharing test below.
  if (area->docked) {
    const std::optional<Zone> zone = drop_zone_at(area->rect, 0, x, y);
    if (!zone) return std::nullopt;
    if (*zone != Zone::Center) {
      const std::optional<uitk::Rect> highlight = drop_zone_rect(area->rect, *zone);
      if (!highlight) return std::nullopt;
      return DropTarget{std::nullopt, *highlight, SplitPlacement{*zone}, anchor};
    }
  }
  if (!area->can_share_tabs) return std::nullopt;
  // Dropping a panel into the middle of the group it already belongs to would change nothing, so
  // no target is offered.
  if (std::ranges::any_of(area->tabs, [&](const auto& t) { return t.first == dragged; })) return std::nullopt;
  return DropTarget{std::nullopt, area->rect, SplitPlacement{Zone::Center}, anchor};
}

}  // namespace docking
