#pragma once
// A painter adds shapes to one layer of the current viewport, clipped to its clip rectangle; it may fade
// everything towards a colour or by an opacity.
#include "uitk/context.hpp"

#include <optional>
#include <string_view>

namespace uitk {

class Painter {
 public:
  Painter(Context& ctx, LayerId layer, Rect clip) : ctx_(&ctx), layer_(layer), clip_(clip) {}

  Context& ctx() const { return *ctx_; }
  LayerId layer() const { return layer_; }
  Rect clip_rect() const { return clip_; }
  void set_clip_rect(Rect r) { clip_ = r; }
  // A painter whose clip rectangle is this one's intersected with r.
  Painter with_clip_rect(Rect r) const;
  Painter with_layer(LayerId l) const;
  void set_opacity(float o) { opacity_ = std::isfinite(o) ? std::clamp(o, 0.0f, 1.0f) : 0.0f; }
  float opacity() const { return opacity_; }
  // Shapes blend towards this colour (used to grey out disabled parts).
  void set_fade_to_color(std::optional<Color32> c) { fade_to_ = c; }
  void set_invisible() { invisible_ = true; }
  bool is_visible() const { return !invisible_; }
  const Style& style() const { return ctx_->style(); }
  Fonts& fonts() const { return ctx_->fonts(); }

  void add(Shape s);
  void extend(std::vector<Shape> shapes);

  void rect(Rect r, CornerRadius radius, Color32 fill, Stroke stroke, StrokeKind kind = StrokeKind::Inside);
  void rect_filled(Rect r, CornerRadius radius, Color32 fill);
  void rect_stroke(Rect r, CornerRadius radius, Stroke stroke, StrokeKind kind = StrokeKind::Inside);
  void circle(Vec2 center, float radius, Color32 fill, Stroke stroke);
  void circle_filled(Vec2 center, float radius, Color32 fill);
  void circle_stroke(Vec2 center, float radius, Stroke stroke);
  void line_segment(Vec2 a, Vec2 b, Stroke stroke);
  void hline(float x0, float x1, float y, Stroke stroke) { line_segment({x0, y}, {x1, y}, stroke); }
  void vline(float x, float y0, float y1, Stroke stroke) { line_segment({x, y0}, {x, y1}, stroke); }
  void line(std::vector<Vec2> points, Stroke stroke);
  void polygon(std::vector<Vec2> points, Color32 fill, Stroke stroke);
  void cubic_bezier(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, Stroke stroke);
  void mesh(Mesh m);
  void image(TextureId tex, Rect r, Rect uv, Color32 tint);
  void galley(Vec2 pos, GalleyRef g, Color32 fallback_color);
  void galley_with_override(Vec2 pos, GalleyRef g, Color32 color);
  // Lays a one-line text out and draws it anchored at `pos` by the alignment; returns its rectangle.
  Rect text(Vec2 pos, Align halign, Align valign, std::string_view text, const FontId& font, Color32 color);
  GalleyRef layout_no_wrap(std::string text, const FontId& font, Color32 color) const {
    return ctx_->fonts().layout_no_wrap(std::move(text), font, color);
  }
  GalleyRef layout_job(LayoutJob job) const { return ctx_->fonts().layout_job(std::move(job)); }

 private:
  void transform(Shape& s) const;
  Context* ctx_;
  LayerId layer_;
  Rect clip_;
  float opacity_ = 1;
  std::optional<Color32> fade_to_;
  bool invisible_ = false;
};

}  // namespace uitk
