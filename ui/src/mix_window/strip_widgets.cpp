/*
 * Paints the small controls of the mix strips and the shaded faces under them. A control claims
 * its rectangle, picks colours from the current theme's palette, paints a face according to the
 * pointer's state and puts its text or icon on top. The theme is one process-wide flag read at
 * each palette() call, so it should be set before a frame's controls are drawn. Two more things
 * outlast a call: a cache of tessellated shapes, and the value a toggle sweep carries, which lives
 * in the UI context.
 */
#include "ui/mix_window/strip_widgets.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <string>

#include "ui/icons/icons.hpp"
#include "uitk/color.hpp"
#include "uitk/containers.hpp"
#include "uitk/painter.hpp"
#include "uitk/tessellate.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::widgets {

namespace {

using uitk::Color32;
using uitk::Rect;
using uitk::Vec2;

// Relaxed access is enough because no other data is published through this flag.
std::atomic<bool> g_light{false};

// The clamp comes before the cast because converting an out-of-range float to an 8-bit integer is
// undefined.
std::uint8_t channel(float v) noexcept { return std::uint8_t(std::clamp(std::round(v), 0.0f, 255.0f)); }

// Mixed t toward opaque black, alpha included.
Color32 toward_opaque_black(Color32 c, float t) noexcept {
  const float k = 1.0f - t;
  // Alpha moves toward 255 as the colours move toward 0. With t at 0.14, a channel of 100 becomes
  // 86 and an alpha of 0 becomes 36.
  return {channel(c.r * k), channel(c.g * k), channel(c.b * k), channel(c.a * k + 255.0f * t)};
}

// A t of 0 gives a and 1 gives b, with alpha blended like the colours.
Color32 lerp(Color32 a, Color32 b, float t) noexcept {
  const float s = 1.0f - t;
  return {channel(a.r * s + b.r * t), channel(a.g * s + b.g * t), channel(a.b * s + b.b * t),
          channel(a.a * s + b.a * t)};
}

constexpr float kCorner = 3.0f;
constexpr float kMaxSide = 4096.0f;
// One key for all toggles, which is how a sweep passes from one button to the next, across strips
// too.
constexpr std::string_view kSweepSalt = "dravelin.strip_widgets.sweep";

// NaN and infinity are refused along with empty and oversized values, so later size arithmetic
// stays finite.
bool usable(Vec2 size) {
  return std::isfinite(size.x) && std::isfinite(size.y) && size.x > 0 && size.y > 0 && size.x <= kMaxSide &&
         size.y <= kMaxSide;
}

}  // namespace

bool light_theme() noexcept { return g_light.load(std::memory_order_relaxed); }
void set_light_theme(bool light) noexcept { g_light.store(light, std::memory_order_relaxed); }

Color32 mix_toward_white(Color32 c, float t) noexcept {
  return {channel(c.r + (255 - c.r) * t), channel(c.g + (255 - c.g) * t), channel(c.b + (255 - c.b) * t),
          channel(c.a + (255 - c.a) * t)};
}

// Alpha is kept, unlike in toward_opaque_black, so a see-through colour stays as see-through as it
// was.
Color32 mix_toward_black(Color32 c, float t) noexcept {
  const float k = 1.0f - t;
  return {channel(c.r * k), channel(c.g * k), channel(c.b * k), c.a};
}

// Colours are premultiplied, so all four channels must shrink together; lowering alpha alone would
// leave the colour too bright for it. At 0.5 an opaque grey of 200 becomes 100 with alpha 128.
Color32 faded(Color32 c, float k) noexcept {
  return {channel(c.r * k), channel(c.g * k), channel(c.b * k), channel(c.a * k)};
}

Palette palette(bool light) noexcept {
  using C = Color32;
  if (light)
    return {C::from_rgb(214, 216, 220), C::from_rgb(200, 203, 208),
            C::from_rgb(193, 194, 198), C::from_rgb(24, 25, 28),
            C::from_rgb(16, 17, 20),    C::from_rgb(62, 116, 180),
            C::from_rgb(108, 111, 117), mix_toward_black(C::from_rgb(212, 214, 218), 0.3f),
            C::from_rgb(68, 70, 76)};
  return {C::from_rgb(58, 58, 60),   C::from_rgb(78, 78, 80),
          C::from_rgb(52, 52, 54),   C::from_rgb(214, 214, 214),
          C::from_rgb(16, 16, 16),   C::from_rgb(64, 132, 196),
          C::from_rgb(20, 20, 20),   mix_toward_black(C::from_rgb(43, 43, 43), 0.3f),
          C::from_rgb(150, 150, 152)};
}

Palette palette() noexcept { return palette(light_theme()); }

namespace {

// The white rounded rectangle of one size, radius and scale as the
// tessellator makes it, its vertices relative to the rectangle's corner. The
// strips paint hundreds of faces of a few sizes each frame: each size is
// tessellated once (main thread only).
struct GradientShapeKey {
  // The scale belongs to the key because the soft edge is measured in pixels. Fields are compared
  // exactly, so sizes that differ by a rounding error take separate entries.
  float width, height, radius, ppp;
  bool operator==(const GradientShapeKey&) const = default;
};
// The reference holds until the next call, which may grow the vector or overwrite the entry. Copy
// the mesh before changing it.
const uitk::Mesh& gradient_shape(const GradientShapeKey& key) {
  constexpr std::size_t kKept = 32;
  static std::vector<std::pair<GradientShapeKey, uitk::Mesh>> kept;
  static std::size_t next = 0;
  for (const auto& [k, mesh] : kept)
    if (k == key) return mesh;
  uitk::TessellationOptions opt;
  opt.pixels_per_point = key.ppp;
  // The shape is built at the origin and moved later, so being pixel aligned here says nothing
  // about its final place; the soft edge is therefore always made.
  opt.skip_fringe_on_pixel_aligned_rects = false;
  uitk::Tessellator tess(opt);
  uitk::RectShape shape;
  shape.rect = Rect::from_min_size({0, 0}, {key.width, key.height});
  shape.radius = key.radius;
  shape.fill = Color32::from_rgb(255, 255, 255);
  uitk::Mesh mesh;
  tess.tessellate(uitk::Shape(shape), mesh);
  if (kept.size() < kKept) {
    kept.emplace_back(key, std::move(mesh));
    return kept.back().second;
  }
  // Once 32 shapes are kept, the oldest is replaced, however often it is used. The index wraps
  // from 31 to 0.
  std::pair<GradientShapeKey, uitk::Mesh>& slot = kept[next];
  next = (next + 1) % kKept;
  slot = {key, std::move(mesh)};
  return slot.second;
}

}  // namespace

// Takes a copy of the cached white shape, tints each vertex by its height in the rectangle and
// moves the copy into place.
void paint_gradient_rect(uitk::Painter& painter, Rect rect, Color32 top, Color32 bottom, float radius) {
  const GradientShapeKey key{rect.width(), rect.height(), std::clamp(std::round(radius), 0.0f, 255.0f),
                             painter.ctx().pixels_per_point()};
  // Written as a negation so that a NaN size is turned away as well; a NaN in the key would never
  // match and would fill the cache.
  if (!(key.width >= 0 && key.height >= 0)) return;
  uitk::Mesh mesh = gradient_shape(key);
  const float height = rect.height();
  for (auto& v : mesh.vertices) {
    // Soft-edge vertices can lie slightly outside the rectangle, hence the clamp. In a height of
    // 20, a vertex at 5 gets t = 0.25. A height of zero takes the top colour instead of dividing
    // by it.
    const float t = height > 0 ? std::clamp(v.pos.y / height, 0.0f, 1.0f) : 0.0f;
    const Color32 c = lerp(top, bottom, t);
    // The white shape's alpha tells how much of the pixel is covered. Scaling all four channels by
    // it keeps the edge soft and the colour premultiplied.
    const float a = v.color.a / 255.0f;
    v.color = {channel(c.r * a), channel(c.g * a), channel(c.b * a), channel(c.a * a)};
    // Must follow the gradient step, which reads the position relative to the rectangle's own
    // corner.
    v.pos += rect.min;
  }
  painter.mesh(std::move(mesh));
}

void add_gradient_quad(uitk::Mesh& mesh, Rect rect, Color32 tl, Color32 tr, Color32 bl, Color32 br) {
  // Indices start from the vertices already there, so several quads can share a mesh. The two
  // triangles meet along the diagonal from top right to bottom left.
  const auto base = std::uint32_t(mesh.vertices.size());
  mesh.vertices.push_back({rect.min, {0, 0}, tl});
  mesh.vertices.push_back({{rect.max.x, rect.min.y}, {0, 0}, tr});
  mesh.vertices.push_back({{rect.min.x, rect.max.y}, {0, 0}, bl});
  mesh.vertices.push_back({rect.max, {0, 0}, br});
  mesh.add_triangle(base, base + 1, base + 2);
  mesh.add_triangle(base + 1, base + 2, base + 3);
}

void paint_top_highlight(uitk::Painter& painter, Rect rect) {
  painter.line_segment({rect.min.x + 1, rect.min.y + 0.5f}, {rect.max.x - 1, rect.min.y + 0.5f},
                       {1.0f, Color32::from_rgba_premultiplied(30, 30, 30, 30)});
}

void paint_face(uitk::Painter& painter, Rect rect, const uitk::Response& response, Color32 color) {
  const Rect inner = rect.shrink(1);
  // A pressed face is darker at the top and slightly lighter at the bottom, and loses its
  // highlight, so it looks pushed in.
  if (response.is_pointer_button_down_on) {
    uitk::Mesh mesh;
    const Color32 top = toward_opaque_black(color, 0.14f);
    const Color32 bottom = mix_toward_white(color, 0.02f);
    add_gradient_quad(mesh, inner, top, top, bottom, bottom);
    painter.mesh(std::move(mesh));
  } else {
    painter.rect_filled(inner, 0, color);
    paint_top_highlight(painter, inner);
  }
  // Drawn last, so the rounded outline lies over the square-cornered fill.
  painter.rect_stroke(rect, kCorner, {1.0f, palette().outline}, uitk::StrokeKind::Inside);
}

Color32 paint_button_face(uitk::Painter& painter, Rect rect, Color32 top, Color32 bottom, bool hovered) {
  if (hovered) {
    top = mix_toward_white(top, 0.06f);
    bottom = mix_toward_white(bottom, 0.06f);
  }
  // The border colour fills the whole rectangle and the gradient covers all but a 1-point rim. The
  // inner radius of 2 is the outer 3 less that rim.
  painter.rect_filled(rect, kCorner, palette().raised_border);
  paint_gradient_rect(painter, rect.shrink(1), top, bottom, 2);
  painter.line_segment({rect.min.x + 2, rect.min.y + 1.5f}, {rect.max.x - 2, rect.min.y + 1.5f},
                       {1.0f, mix_toward_white(top, 0.17f)});
  // The top colour as painted, with the hover lift included, so a caller can match it.
  return top;
}

// Height 16 gives 9.92; 10 would give 6.2 and is raised to 8; 24 would give 14.88 and is held at
// 13.
float text_button_font_size(float height) noexcept { return std::clamp(height * 0.62f, 8.0f, 13.0f); }

uitk::Response text_button(uitk::Ui& ui, std::string_view text, bool selected, Color32 accent, Vec2 size,
                           std::string_view hover_text) {
  auto [rect, response] = ui.allocate_exact_size(size, uitk::Sense::click_only());
  const Palette pal = palette();
  Color32 text_color = pal.text;
  if (selected) {
    paint_face(ui.painter(), rect, response, accent);
    // Dark on a light accent, white on a dark one: whichever reads better.
    text_color = uitk::contrast_ratio(accent, pal.text_selected) >= uitk::contrast_ratio(accent, Color32::white())
                     ? pal.text_selected
                     : Color32::white();
  } else {
    paint_face(ui.painter(), rect, response, response.hovered ? pal.face_hovered : pal.face);
  }
  ui.painter().text(rect.center(), uitk::Align::Center, uitk::Align::Center, text,
                    uitk::FontId{text_button_font_size(rect.height()), "bold"}, text_color);
  // Screen readers know it by its hover text (else its text) and its on/off state.
  ui.widget_info(response, {uitk::WidgetType::Button,
                            ui.is_enabled(),
                            std::string(hover_text.empty() ? text : hover_text),
                            selected,
                            {},
                            {}});
  if (!hover_text.empty()) uitk::hover_text(ui, response, hover_text);
  return response;
}

uitk::Response dropdown_button(uitk::Ui& ui, std::string_view text, Color32 text_color, std::string_view hover_text,
                               Vec2 size) {
  auto [rect, response] = ui.allocate_exact_size(size, uitk::Sense::click_only());
  const Palette pal = palette();
  const float h = rect.height();
  paint_face(ui.painter(), rect, response, response.hovered ? pal.face_hovered : pal.face);
  // At a height of 20 the arrow's box runs from 13 to 3 points off the right edge. The text area
  // stops 18 points off it, which leaves 5 between them.
  icons::paint_icon(ui.painter(),
                    Rect::from_min_max({rect.max.x - 0.65f * h, rect.min.y + 0.15f * h},
                                       {rect.max.x - 0.15f * h, rect.max.y - 0.15f * h}),
                    "triangle_down", pal.arrow);
  const Rect area = Rect::from_min_max({rect.min.x + 3, rect.min.y + 1}, {rect.max.x - 0.8f * h - 2, rect.max.y - 1});
  const uitk::FontId font{std::clamp(h * 0.62f, 8.0f, 12.0f)};
  // At least 1, so a button narrower than its arrow still has a positive width to lay out text in.
  const float room = std::max(1.0f, area.width());
  uitk::GalleyRef galley = ui.painter().layout_no_wrap(std::string(text), font, text_color);
  // Too wide: one row cut short enough that it still fits with the "…"
  // the layout appends.
  for (float limit = room; galley->size().x > room && limit >= 1.0f;) {
    const float ellipsis = ui.painter().layout_no_wrap("\u2026", font, text_color)->size().x;
    // Each pass takes off an ellipsis, and at least 1 point, so the loop must end. With 60 points
    // of room and an ellipsis of 8 it tries 52, then 44, and gives up at 1.
    limit = std::max(1.0f, limit - std::max(1.0f, ellipsis));
    uitk::LayoutJob job = uitk::LayoutJob::simple(std::string(text), font, text_color, limit);
    job.wrap.max_rows = 1;
    job.wrap.break_anywhere = true;
    galley = ui.painter().layout_job(std::move(job));
    if (limit <= 1.0f) break;
  }
  // Read before the galley is moved away, since the call's arguments may be evaluated in any
  // order.
  const Vec2 gs = galley->size();
  // Cuts off whatever is still too wide after the last attempt.
  uitk::Painter clipped = ui.painter().with_clip_rect(rect.shrink(1));
  clipped.galley({area.center().x - gs.x / 2, area.center().y - gs.y / 2}, std::move(galley), text_color);
  if (!hover_text.empty()) uitk::hover_text(ui, response, hover_text);
  return response;
}

uitk::Response toggle_button(uitk::Ui& ui, std::string_view icon, bool selected, std::string_view hover_text,
                             Vec2 size) {
  // An unusable size takes no room and paints nothing, but the caller still gets a response to
  // read.
  if (!usable(size)) return ui.allocate_exact_size({0, 0}, uitk::Sense::hover()).second;
  auto [rect, response] = ui.allocate_exact_size(size, uitk::Sense::click_only());
  const Palette pal = palette();
  Color32 fill = pal.face;
  Color32 icon_color = pal.text;
  // Selection comes first, so a button that is on looks the same when hovered or pressed.
  if (selected) {
    fill = pal.accent;
    icon_color = Color32::from_rgb(255, 255, 255);
  } else if (response.is_pointer_button_down_on) {
    fill = pal.face_pressed;
  } else if (response.hovered) {
    fill = pal.face_hovered;
  }
  // Limits the outline to half the shorter side, so that in a tiny button opposite edges do not
  // overlap.
  const float half = std::min(rect.width(), rect.height()) / 2;
  ui.painter().rect(rect, kCorner, fill, {std::min(1.0f, half), pal.outline});
  paint_top_highlight(ui.painter(), rect.shrink(1));
  const float side = 0.78f * std::min(rect.width(), rect.height());
  icons::paint_icon(ui.painter(), Rect::from_center_size(rect.center(), {side, side}), icon, icon_color);
  // The ring sits 2 points in on each side, so a side of 4 or less would leave nothing to draw.
  if (response.has_focus && rect.width() > 4 && rect.height() > 4) {
    const Rect ring = rect.shrink(2);
    const float limit = std::min(ring.width(), ring.height()) / 2;
    ui.painter().rect_stroke(ring, kCorner, {std::min(1.0f, limit), pal.accent});
  }
  // Screen readers know it by its hover text and its on/off state.
  ui.widget_info(response, {uitk::WidgetType::Button, ui.is_enabled(), std::string(hover_text), selected, {}, {}});
  if (!hover_text.empty()) uitk::hover_text(ui, response, hover_text);
  return response;
}

// Returns true when it changed the value. Call it each frame for each toggle: a drag begun on one
// sets those it passes over to the same value. With A off, B on and C off, dragging from A turns A
// on, leaves B alone and turns C on.
bool sweep_toggle(uitk::Ui& ui, const uitk::Response& response, bool& value) {
  uitk::Context& ctx = ui.ctx();
  const uitk::Id id = uitk::Id::root(kSweepSalt);
  const bool down = ctx.pointer().primary_down();
  // Letting go ends the sweep. Clearing comes first, so a value left from an earlier drag cannot
  // reach a toggle the pointer merely hovers over.
  if (!down) ctx.data().remove<bool>(id);
  if (response.drag_started && down) {
    value = !value;
    // Stores the value after the flip, which is what the other toggles take on.
    ctx.data().insert_temp<bool>(id, value);
    return true;
  }
  if (response.clicked()) {
    value = !value;
    return true;
  }
  if (const bool* sweep = ctx.data().get_temp<bool>(id)) {
    const auto pos = ctx.pointer().latest_pos;
    // The part scrolled or clipped out of view does not count as passed over.
    const Rect visible = response.rect.intersect(ui.clip_rect());
    // The last test keeps toggles that already agree from reporting a change, including the one
    // the drag started on.
    if (pos && visible.contains(*pos) && value != *sweep) {
      value = *sweep;
      return true;
    }
  }
  return false;
}

}  // namespace dravelin::ui::widgets
