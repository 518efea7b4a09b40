/*
 * Shows content larger than its box by laying it out in a child Ui that is shifted by a stored
 * scroll offset and clipped to the box. The vertical entry points end in scroll_impl, which takes
 * the offset from a ScrollState, applies the wheel, runs the caller's callback and then handles
 * the bar. Content of unknown height is measured after the callback, so a changed size needs
 * another pass or frame, while rows compute their height up front. The horizontal area follows the
 * same steps along x with a size given by the caller.
 */
#include "uitk/scroll_area.hpp"

#include <cmath>

namespace uitk {

namespace {

// A negative known_content means the height is not known yet, so the one stored by the last run
// stands in for it. The callback must return the full content height, not just the visible part.
Response scroll_impl(Ui& ui, std::string_view salt, const ScrollAreaOptions& options, float known_content,
                     const std::function<float(Ui&, float offset, float visible)>& add) {
  const float max_height = options.max_height;
  // The id comes from the salt alone, so two areas with the same salt share one offset.
  Id id = Id::root(salt);
  Context& ctx = ui.ctx();
  ScrollState& st = ctx.data().get_temp_mut_or_default<ScrollState>(id);
  const Style& style = ui.style();
  float bar = style.spacing.scroll_bar_width;
  float width = std::max(ui.available_width(), 0.0f);
  float content = known_content >= 0 ? known_content : st.content_height;
  float height = 0;
  if (options.auto_shrink) {
    // With a limit of 300, content of 120 gives a box of 120 and content of 900 gives 300.
    height = std::min(std::isfinite(max_height) ? max_height : content, content);
  } else {
    const float room = ui.available_size().y;
    height = std::isfinite(max_height) && max_height < 1e29f ? max_height : room;
  }
  if (!std::isfinite(height)) height = 0;
  height = std::max(0.0f, height);
  Rect outer = ui.allocate_space({width, height});
  Response resp = ui.interact(outer, id, Sense::hover());
  if (resp.contains_pointer) st.offset -= ctx.scroll_delta().y;
  float max_offset = std::max(0.0f, content - height);
  // The content may have shrunk or the box grown since the offset was stored, so it is brought
  // back into range before use. A NaN offset restarts at the top.
  st.offset = std::clamp(std::isfinite(st.offset) ? st.offset : 0.0f, 0.0f, max_offset);
  bool has_bar = options.show_bar && content > height + 0.5f;
  Rect inner{outer.min, {outer.max.x - (has_bar ? bar : 0), outer.max.y}};
  // Moving the child up by the offset brings the scrolled part into view. The huge height keeps
  // the box from limiting the layout; the clip rect cuts off what lies outside.
  Ui child = ui.child({{inner.min.x, inner.min.y - st.offset}, {inner.max.x, inner.min.y - st.offset + 1e7f}},
                      Layout::top_down());
  child.set_clip_rect(ui.clip_rect().intersect(inner));
  float used = add(child, st.offset, height);
  st.content_height = used;
  if (has_bar) {
    Rect track{{outer.max.x - bar, outer.min.y}, outer.max};
    // The handle takes the same share of the track as the box does of the content: a height of 100
    // over content of 400 gives 25. The minimum of 12 keeps it easy to grab in long content.
    float handle_h = std::max(height * height / std::max(content, 1.0f), 12.0f);
    float y = track.min.y + (max_offset > 0 ? st.offset / max_offset : 0) * (height - handle_h);
    Rect handle{{track.min.x + 1, y}, {track.max.x - 1, y + handle_h}};
    Response h = ui.interact(handle, id.with("bar"), Sense::drag_only());
    // Scales pointer travel to content travel: with height 100, content 400 and a handle of 25,
    // one pixel moves the content by 300 / 75 = 4. The content is already laid out here, so it
    // follows in the next run.
    if (h.dragged && height > handle_h) st.offset += h.drag_delta().y * max_offset / (height - handle_h);
    st.offset = std::clamp(st.offset, 0.0f, max_offset);
    if (ui.is_visible()) {
      const WidgetVisuals& v = style.interact(h.hovered, h.dragged, false);
      ui.painter().rect_filled(track, bar / 2, style.visuals.extreme_bg_color);
      ui.painter().rect_filled(handle, bar / 2, v.bg_fill);
    }
  }
  // Content that changed size is laid out again: in this frame when it may still be discarded, else in the next.
  if (known_content < 0 && std::abs(used - content) > 0.5f) {
    if (ctx.pass_index() == 0) {
      ctx.request_discard("scroll content size");
    } else {
      ctx.request_repaint();
    }
  }
  return resp;
}

}  // namespace

Response scroll_area(Ui& ui, std::string_view id_salt, const ScrollAreaOptions& options,
                     const std::function<void(Ui&)>& add) {
  // Passing -1 has the height measured from what the callback placed in the child.
  return scroll_impl(ui, id_salt, options, -1, [&](Ui& child, float, float) {
    add(child);
    return child.min_rect().height();
  });
}

Response scroll_area_vertical(Ui& ui, std::string_view id_salt, float max_height, const std::function<void(Ui&)>& add) {
  return scroll_impl(ui, id_salt, ScrollAreaOptions{.max_height = max_height}, -1, [&](Ui& child, float, float) {
    add(child);
    return child.min_rect().height();
  });
}

Response scroll_area_rows(Ui& ui, std::string_view id_salt, float max_height, float row_height, size_t total_rows,
                          const std::function<void(Ui&, size_t, size_t)>& add) {
  return scroll_area_rows(ui, id_salt, ScrollAreaOptions{.max_height = max_height}, row_height, total_rows, add);
}

Response scroll_area_rows(Ui& ui, std::string_view id_salt, const ScrollAreaOptions& options, float row_height,
                          size_t total_rows, const std::function<void(Ui&, size_t, size_t)>& add) {
  // The negated test also catches NaN, which a plain comparison with zero would let through.
  if (!(row_height > 0)) row_height = 1;
  float spacing = ui.style().spacing.item_spacing.y;
  float pitch = row_height + spacing;
  float content = static_cast<float>(total_rows) * pitch;
  return scroll_impl(ui, id_salt, options, content, [&](Ui& child, float offset, float visible) {
    // With a pitch of 20, an offset of 50 and 100 visible, first is 2 and end is ceil(7.5) + 1 =
    // 9, so rows 2 to 8 are built. The end is exclusive and capped at total_rows; with no rows the
    // callback is not called.
    auto first = static_cast<size_t>(std::max(0.0f, std::floor(offset / pitch)));
    auto end = std::min(total_rows, static_cast<size_t>(std::ceil((offset + visible) / pitch)) + 1);
    if (first < end) {
      // Stands in for the skipped rows above, so that the first built row lands at its true
      // position.
      child.add_space(static_cast<float>(first) * pitch);
      add(child, first, end);
    }
    return content;
  });
}

Response scroll_area_horizontal(Ui& ui, std::string_view id_salt, Vec2 content_size,
                                const std::function<void(Ui&)>& add) {
  // The extra part keeps this offset apart from that of a vertical area with the same salt.
  const Id id = Id::root(id_salt).with("horizontal");
  Context& ctx = ui.ctx();
  ScrollState& st = ctx.data().get_temp_mut_or_default<ScrollState>(id);
  const Style& style = ui.style();
  const float bar = style.spacing.scroll_bar_width;
  const float width = std::max(ui.available_width(), 0.0f);
  const float content_w = std::isfinite(content_size.x) ? std::max(content_size.x, 0.0f) : 0.0f;
  const float content_h = std::isfinite(content_size.y) ? std::max(content_size.y, 0.0f) : 0.0f;
  const bool has_bar = content_w > width + 0.5f;
  // The bar gets its own strip below the content instead of covering it.
  const Rect outer = ui.allocate_space({width, content_h + (has_bar ? bar : 0)});
  const Response resp = ui.interact(outer, id, Sense::hover());
  if (resp.contains_pointer) {
    const Vec2 d = ctx.scroll_delta();
    // A wheel without horizontal movement scrolls sideways with its vertical delta.
    st.offset -= d.x != 0 ? d.x : d.y;
  }
  const float max_offset = std::max(0.0f, content_w - width);
  st.offset = std::clamp(std::isfinite(st.offset) ? st.offset : 0.0f, 0.0f, max_offset);
  const Rect inner{outer.min, {outer.max.x, outer.min.y + content_h}};
  const float left = inner.min.x - st.offset;
  // At least as wide as the box, so narrow content can still use the full width.
  Ui child = ui.child({{left, inner.min.y}, {left + std::max(content_w, width), inner.max.y}}, Layout::top_down());
  child.set_clip_rect(ui.clip_rect().intersect(inner));
  add(child);
  st.content_height = content_h;
  if (has_bar) {
    const Rect track{{outer.min.x, outer.max.y - bar}, outer.max};
    const float handle_w = std::max(width * width / std::max(content_w, 1.0f), 12.0f);
    const float x = track.min.x + (max_offset > 0 ? st.offset / max_offset : 0) * (width - handle_w);
    const Rect handle{{x, track.min.y + 1}, {x + handle_w, track.max.y - 1}};
    const Response h = ui.interact(handle, id.with("bar"), Sense::drag_only());
    // The same scaling as for the vertical bar; the guard avoids dividing by zero when the handle
    // fills the track.
    if (h.dragged && width > handle_w) st.offset += h.drag_delta().x * max_offset / (width - handle_w);
    st.offset = std::clamp(st.offset, 0.0f, max_offset);
    if (ui.is_visible()) {
      const WidgetVisuals& v = style.interact(h.hovered, h.dragged, false);
      ui.painter().rect_filled(track, bar / 2, style.visuals.extreme_bg_color);
      ui.painter().rect_filled(handle, bar / 2, v.bg_fill);
    }
  }
  return resp;
}

}  // namespace uitk
