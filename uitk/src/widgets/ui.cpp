/*
 * Places widgets one after another inside a rectangle and ties each placed rect to input handling.
 * A cursor starts at the edge the layout grows from; allocate_space cuts a rect there, and
 * advance_cursor_after_rect moves the cursor past it and grows min_rect_, the area used so far.
 * Nested layouts run in a child Ui with its own cursor, after which the parent steps past the
 * child's min_rect. Child ids are numbered in call order, so they stay the same between frames
 * only while that order does.
 */
#include "uitk/ui.hpp"

namespace uitk {

Ui::Ui(Context& ctx, LayerId layer, Id id, Rect max_rect, Layout layout)
    : ctx_(&ctx),
      painter_(ctx, layer, max_rect.intersect(ctx.screen_rect())),
      id_(id),
      layout_(layout),
      max_rect_(max_rect) {
  switch (layout.main) {
    case Direction::TopDown:
    case Direction::LeftToRight: cursor_ = max_rect.min; break;
    case Direction::RightToLeft: cursor_ = {max_rect.max.x, max_rect.min.y}; break;
    case Direction::BottomUp: cursor_ = {max_rect.min.x, max_rect.max.y}; break;
  }
  // Starts as a point at the cursor, so the first union grows from the start corner and a Ui
  // without content reports a zero size.
  min_rect_ = Rect::from_min_size(cursor_, {0, 0});
}

Vec2 Ui::available_size() const {
  switch (layout_.main) {
    case Direction::TopDown: return {max_rect_.max.x - cursor_.x, max_rect_.max.y - cursor_.y};
    case Direction::BottomUp: return {max_rect_.max.x - cursor_.x, cursor_.y - max_rect_.min.y};
    case Direction::LeftToRight: return {max_rect_.max.x - cursor_.x, max_rect_.max.y - cursor_.y};
    case Direction::RightToLeft: return {cursor_.x - max_rect_.min.x, max_rect_.max.y - cursor_.y};
  }
  return {};
}

void Ui::set_visible(bool v) {
  visible_ = v;
  if (!v) painter_.set_invisible();
}

void Ui::set_enabled(bool e) {
  enabled_ = e;
  if (!e) painter_.set_fade_to_color(style().visuals.widgets.noninteractive.weak_bg_fill);
}

// Negative sizes count as zero. The main axis is not checked against max_rect_, so a rect may run
// past its end when space is short.
Rect Ui::allocate_space(Vec2 size) {
  size = {std::max(size.x, 0.0f), std::max(size.y, 0.0f)};
  Rect r;
  float cross_w = layout_.horizontal() ? max_rect_.height() : max_rect_.width();
  // Offset across the layout: in a 200-wide column a 50-wide item has a slack of 150, so Center
  // shifts it by 75 and Max by 150. An item wider than the column has its slack held at 0 and
  // starts at the near edge.
  auto cross = [&](float extent, float start) {
    float slack = cross_w - extent;
    if (layout_.cross_align == Align::Center) return start + std::max(0.0f, slack) / 2;
    if (layout_.cross_align == Align::Max) return start + std::max(0.0f, slack);
    return start;
  };
  switch (layout_.main) {
    case Direction::TopDown: {
      float w = layout_.cross_justify ? max_rect_.width() : size.x;
      r = Rect::from_min_size({cross(w, max_rect_.min.x), cursor_.y}, {w, size.y});
      break;
    }
    case Direction::BottomUp: {
      float w = layout_.cross_justify ? max_rect_.width() : size.x;
      r = Rect::from_min_size({cross(w, max_rect_.min.x), cursor_.y - size.y}, {w, size.y});
      break;
    }
    case Direction::LeftToRight: {
      float h = layout_.cross_justify ? max_rect_.height() : size.y;
      r = Rect::from_min_size({cursor_.x, cross(h, max_rect_.min.y)}, {size.x, h});
      break;
    }
    case Direction::RightToLeft: {
      float h = layout_.cross_justify ? max_rect_.height() : size.y;
      r = Rect::from_min_size({cursor_.x - size.x, cross(h, max_rect_.min.y)}, {size.x, h});
      break;
    }
  }
  advance_cursor_after_rect(r);
  return r;
}

// Takes the new position from the rect's far edge, not from the old cursor, so rects placed by a
// child work too. The spacing after the rect is left out of min_rect_.
void Ui::advance_cursor_after_rect(Rect r) {
  Vec2 sp = style().spacing.item_spacing;
  switch (layout_.main) {
    case Direction::TopDown: cursor_.y = r.max.y + sp.y; break;
    case Direction::BottomUp: cursor_.y = r.min.y - sp.y; break;
    case Direction::LeftToRight: cursor_.x = r.max.x + sp.x; break;
    case Direction::RightToLeft: cursor_.x = r.min.x - sp.x; break;
  }
  min_rect_ = min_rect_.union_with(r);
}

std::pair<Rect, Response> Ui::allocate_exact_size(Vec2 size, Sense sense) {
  Rect r = allocate_space(size);
  return {r, interact(r, next_auto_id(), sense)};
}

Response Ui::interact(Rect r, Id id, Sense sense) {
  if (!enabled_) sense = Sense::hover();
  // A rect wholly outside the clip is passed as an empty one, so it offers no area to hit. The
  // real rect is put back into the response below, since callers lay out and paint by it.
  Response resp = ctx_->interact(r.intersect(clip_rect()).is_positive() ? r : Rect{r.min, r.min}, id, sense, layer());
  resp.rect = r;
  resp.enabled = enabled_;
  return resp;
}

// Moves the cursor alone: no item spacing is added and min_rect_ does not grow.
void Ui::add_space(float amount) {
  switch (layout_.main) {
    case Direction::TopDown: cursor_.y += amount; break;
    case Direction::BottomUp: cursor_.y -= amount; break;
    case Direction::LeftToRight: cursor_.x += amount; break;
    case Direction::RightToLeft: cursor_.x -= amount; break;
  }
}

Ui Ui::child(Rect max_rect, Layout layout) {
  Ui c(*ctx_, layer(), id_.with(static_cast<uint64_t>(next_auto_++)), max_rect, layout);
  // The clip is widened by a million points so that content outgrowing max_rect is not cut at the
  // child's own bounds.
  c.painter_ = painter_.with_clip_rect(max_rect.expand(1e6f));
  c.visible_ = visible_;
  c.enabled_ = enabled_;
  return c;
}

Response Ui::with_layout(Layout layout, const std::function<void(Ui&)>& add) {
  Rect avail = Rect::from_min_size(cursor_, available_size());
  // The cursor is the right edge here, so the free area lies to its left.
  if (layout_.main == Direction::RightToLeft) avail = {{max_rect_.min.x, cursor_.y}, {cursor_.x, max_rect_.max.y}};
  // A row inside a column is one interactive height high (taller items make it grow), so that its items
  // centre on the row rather than on the whole remaining column.
  if (layout.horizontal() && !layout_.horizontal())
    avail.max.y = std::min(avail.max.y, avail.min.y + style().spacing.interact_size.y);
  Ui c = child(avail, layout);
  add(c);
  Rect used = c.min_rect();
  advance_cursor_after_rect(used);
  return interact(used, c.id(), Sense::hover());
}

Response Ui::horizontal(const std::function<void(Ui&)>& add) { return with_layout(Layout::left_to_right(), add); }
Response Ui::vertical(const std::function<void(Ui&)>& add) { return with_layout(Layout::top_down(), add); }

Response Ui::indent(std::string_view, const std::function<void(Ui&)>& add) {
  float ind = style().spacing.indent;
  Rect avail{{cursor_.x + ind, cursor_.y}, max_rect_.max};
  Ui c = child(avail, Layout::top_down());
  add(c);
  Rect used = c.min_rect();
  // The indent belongs to the used area, so the response covers it as well.
  used.min.x -= ind;
  advance_cursor_after_rect(used);
  return interact(used, c.id(), Sense::hover());
}

void Ui::widget_info(const Response& r, WidgetInfo info) {
  info.enabled = info.enabled && r.enabled;
  if (r.clicked()) {
    OutputEvent e;
    e.kind = OutputEvent::Kind::Clicked;
    // A copy, because info is still needed for the move into add_widget_info below.
    e.info = info;
    ctx_->output_event(std::move(e));
  }
  ctx_->add_widget_info(r.id, r.rect, std::move(info), id_);
}

}  // namespace uitk
