#pragma once
// The brand mark as vector elements in a unit square (designed on a 512-unit grid), their outlines, and
// the painting of an element list under per-element progress.
#include "uitk/image.hpp"
#include "uitk/painter.hpp"

#include <cstdint>
#include <variant>
#include <vector>

namespace nv_art {

using Point = uitk::Vec2;

struct Rectangle {
  float radius = 0;
  float rotation = 0;  // radians, clockwise on screen, about the centre
  Point min, max;
};
struct Circle {
  float radius = 0;
  Point centre;
};
struct Polygon {
  std::vector<Point> points;  // closed: the last point joins the first
};
struct Polyline {
  std::vector<Point> points;
};
using ArtShape = std::variant<Rectangle, Circle, Polygon, Polyline>;

struct ArtElement {
  ArtShape shape;
  uitk::Color32 colour;    // premultiplied
  float stroke_width = 0;  // fraction of the target's shorter side
  float opacity = 1;
  bool filled = false;
};

using BrandArt = std::vector<ArtElement>;

inline constexpr uitk::Color32 kTeal{13, 148, 136, 255};
inline constexpr uitk::Color32 kWhite{255, 255, 255, 255};
inline constexpr uitk::Color32 kAmber{255, 227, 110, 255};

BrandArt build_brand_art();
// Appends B(k/16), k = 1..16, of the cubic from the list's last point through p1, p2 to p3 (grid units).
void flatten_cubic(std::vector<Point>& points, Point p1, Point p2, Point p3);
std::vector<Point> shape_outline(const ArtElement& element);
std::vector<Point> close_ring(const std::vector<Point>& points);
// Triangles of a mapped outline (indices into it); empty when no ear is found.
std::vector<uint32_t> ear_clip_outline(const std::vector<Point>& points);
// Fades a colour by k: each byte becomes trunc(clamp(c * k + 0.5, 0, 255)).
uitk::Color32 scale_colour(uitk::Color32 c, float k);
void paint_elements(const BrandArt& art, uitk::Painter& painter, uitk::Rect target,
                    const std::vector<float>& stroke_progress, const std::vector<float>& fill_progress, float opacity);
// The whole mark drawn in software into a square image of `size` pixels (premultiplied, transparent
// around the rounded square), 4 by 4 samples a pixel: the window icon.
uitk::ColorImage render_mark(const BrandArt& art, int size);

}  // namespace nv_art
