/*
 * Turns drawing calls into shapes and queues them in the context under the painter's layer and
 * clip. The helpers fill in a shape and end in add, which drops it when the painter is invisible
 * and otherwise applies the fade colour and opacity before handing it over. The with_ methods
 * return changed copies, so the painter they are called on stays as it was.
 */
#include "uitk/painter.hpp"

namespace uitk {

namespace {
void fade_towards(Shape& s, Color32 to, float t) {
  std::visit(
      [&](auto& x) {
        using T = std::decay_t<decltype(x)>;
        // `to` is first scaled by c's alpha, so a half-transparent colour moves towards a
        // half-transparent target and does not turn solid. Color32{} stays exactly itself because
        // the tessellator reads it as no fill.
        auto mix = [&](Color32 c) { return c == Color32{} ? c : Color32::lerp(c, to.faded(c.a / 255.0f), t); };
        if constexpr (std::is_same_v<T, ShapeList>) {
          for (auto& m : x) fade_towards(m, to, t);
        } else if constexpr (std::is_same_v<T, RectShape> || std::is_same_v<T, CircleShape> ||
                             std::is_same_v<T, PathShape> || std::is_same_v<T, CubicBezierShape>) {
          x.fill = mix(x.fill);
          x.stroke.color = mix(x.stroke.color);
        } else if constexpr (std::is_same_v<T, Mesh>) {
          for (auto& v : x.vertices) v.color = mix(v.color);
        } else {
          x.fallback_color = mix(x.fallback_color);
          if (x.override_color) x.override_color = mix(*x.override_color);
        }
      },
      s.v);
}
}  // namespace

Painter Painter::with_clip_rect(Rect r) const {
  Painter p = *this;
  // Intersecting means that a derived painter can narrow the clip but not widen it.
  p.clip_ = clip_.intersect(r);
  return p;
}

Painter Painter::with_layer(LayerId l) const {
  Painter p = *this;
  p.layer_ = l;
  return p;
}

void Painter::transform(Shape& s) const {
  if (fade_to_) fade_towards(s, *fade_to_, 0.6f);
  if (opacity_ < 1) s.fade(opacity_);
}

void Painter::add(Shape s) {
  if (invisible_) return;
  transform(s);
  ctx_->add_shape(layer_, {clip_, std::move(s)});
}

void Painter::extend(std::vector<Shape> shapes) {
  for (auto& s : shapes) add(std::move(s));
}

void Painter::rect(Rect r, CornerRadius radius, Color32 fill, Stroke stroke, StrokeKind kind) {
  RectShape s;
  s.rect = r;
  s.radius = radius;
  s.fill = fill;
  s.stroke = stroke;
  s.stroke_kind = kind;
  add(s);
}
void Painter::rect_filled(Rect r, CornerRadius radius, Color32 fill) { rect(r, radius, fill, {}); }
void Painter::rect_stroke(Rect r, CornerRadius radius, Stroke stroke, StrokeKind kind) {
  rect(r, radius, {}, stroke, kind);
}
void Painter::circle(Vec2 c, float r, Color32 fill, Stroke stroke) { add(CircleShape{c, r, fill, stroke}); }
void Painter::circle_filled(Vec2 c, float r, Color32 fill) { circle(c, r, fill, {}); }
void Painter::circle_stroke(Vec2 c, float r, Stroke stroke) { circle(c, r, {}, stroke); }
void Painter::line_segment(Vec2 a, Vec2 b, Stroke stroke) {
  PathShape p;
  p.points = {a, b};
  p.stroke = stroke;
  add(std::move(p));
}
void Painter::line(std::vector<Vec2> points, Stroke stroke) {
  PathShape p;
  p.points = std::move(points);
  p.stroke = stroke;
  add(std::move(p));
}
void Painter::polygon(std::vector<Vec2> points, Color32 fill, Stroke stroke) {
  PathShape p;
  p.points = std::move(points);
  // The tessellator fills closed paths only, so without this the fill would be ignored.
  p.closed = true;
  p.fill = fill;
  p.stroke = stroke;
  add(std::move(p));
}
void Painter::cubic_bezier(Vec2 p0, Vec2 p1, Vec2 p2, Vec2 p3, Stroke stroke) {
  CubicBezierShape c;
  c.points[0] = p0;
  c.points[1] = p1;
  c.points[2] = p2;
  c.points[3] = p3;
  c.stroke = stroke;
  add(c);
}
void Painter::mesh(Mesh m) { add(std::move(m)); }
void Painter::image(TextureId tex, Rect r, Rect uv, Color32 tint) {
  RectShape s;
  s.rect = r;
  // With a texture set, a tint of Color32{} is drawn as white, which leaves the image untinted.
  s.fill = tint;
  s.texture = tex;
  s.uv = uv;
  add(s);
}
void Painter::galley(Vec2 pos, GalleyRef g, Color32 fallback_color) {
  TextShape t;
  t.pos = pos;
  t.galley = std::move(g);
  // Used for glyphs whose section has the placeholder colour; other sections keep their own,
  // unlike in galley_with_override.
  t.fallback_color = fallback_color;
  add(std::move(t));
}
void Painter::galley_with_override(Vec2 pos, GalleyRef g, Color32 color) {
  TextShape t;
  t.pos = pos;
  t.galley = std::move(g);
  t.fallback_color = color;
  t.override_color = color;
  add(std::move(t));
}

Rect Painter::text(Vec2 pos, Align halign, Align valign, std::string_view text, const FontId& font, Color32 color) {
  GalleyRef g = layout_no_wrap(std::string(text), font, color);
  Vec2 size = g->size();
  // pos is the anchor: for a text 40 wide at x = 100, Min starts at 100, Center at 80 and the
  // remaining case at 60. The size comes from the layout, so an invisible painter returns the same
  // rectangle.
  float x = halign == Align::Min ? pos.x : halign == Align::Center ? pos.x - size.x / 2 : pos.x - size.x;
  float y = valign == Align::Min ? pos.y : valign == Align::Center ? pos.y - size.y / 2 : pos.y - size.y;
  Vec2 tl{x, y};
  galley(tl, std::move(g), color);
  return Rect::from_min_size(tl, size);
}

}  // namespace uitk
