#pragma once
// A region being laid out: places widgets one after another in its direction, hands out their rectangles
// with a sense, and paints into its layer inside its clip rectangle.
#include "uitk/context.hpp"
#include "uitk/painter.hpp"

#include <functional>
#include <string_view>

namespace uitk {

enum class Direction : uint8_t { TopDown, BottomUp, LeftToRight, RightToLeft };

struct Layout {
  Direction main = Direction::TopDown;
  Align cross_align = Align::Min;
  bool cross_justify = false;
  static Layout top_down(Align a = Align::Min) { return {Direction::TopDown, a, false}; }
  static Layout left_to_right(Align a = Align::Center) { return {Direction::LeftToRight, a, false}; }
  static Layout right_to_left(Align a = Align::Center) { return {Direction::RightToLeft, a, false}; }
  bool horizontal() const { return main == Direction::LeftToRight || main == Direction::RightToLeft; }
};

class Ui {
 public:
  Ui(Context& ctx, LayerId layer, Id id, Rect max_rect, Layout layout = {});

  Context& ctx() const { return *ctx_; }
  Painter& painter() { return painter_; }
  const Style& style() const { return ctx_->style(); }
  Id id() const { return id_; }
  // Ids of widgets without an id of their own: the ui's id and a counter, stable while the order is.
  Id next_auto_id() { return id_.with(static_cast<uint64_t>(next_auto_++)); }
  Id make_id(std::string_view salt) const { return id_.with(salt); }
  LayerId layer() const { return painter_.layer(); }

  Rect max_rect() const { return max_rect_; }
  // The part used so far.
  Rect min_rect() const { return min_rect_; }
  Rect clip_rect() const { return painter_.clip_rect(); }
  void set_clip_rect(Rect r) { painter_.set_clip_rect(r); }
  Vec2 cursor() const { return cursor_; }
  // The space left before the layout would wrap, from the cursor.
  Vec2 available_size() const;
  float available_width() const { return available_size().x; }

  bool is_visible() const { return visible_; }
  void set_visible(bool v);
  bool is_enabled() const { return enabled_; }
  void set_enabled(bool e);
  // Whether the current pass will be drawn (false when a pass was asked to be discarded).
  bool is_sizing_pass() const { return ctx_->will_discard(); }

  // Places a rectangle of exactly this size in the layout and interacts with it.
  std::pair<Rect, Response> allocate_exact_size(Vec2 size, Sense sense);
  Response allocate_response(Vec2 size, Sense sense) { return allocate_exact_size(size, sense).second; }
  Rect allocate_space(Vec2 size);
  Response interact(Rect r, Id id, Sense sense);
  void add_space(float amount);
  // Advances the cursor as though the rectangle had been allocated.
  void advance_cursor_after_rect(Rect r);

  // Nested regions that continue this one's layout.
  Response horizontal(const std::function<void(Ui&)>& add);
  Response vertical(const std::function<void(Ui&)>& add);
  Response with_layout(Layout layout, const std::function<void(Ui&)>& add);
  Response indent(std::string_view id_salt, const std::function<void(Ui&)>& add);
  // A region over a given rectangle, not advancing this one.
  Ui child(Rect max_rect, Layout layout);

  // Reports a widget to the accessibility tree and the output events.
  void widget_info(const Response& r, WidgetInfo info);

 private:
  Context* ctx_;
  Painter painter_;
  Id id_;
  Layout layout_;
  Rect max_rect_, min_rect_;
  Vec2 cursor_;
  bool visible_ = true, enabled_ = true;
  int next_auto_ = 0;
};

}  // namespace uitk
