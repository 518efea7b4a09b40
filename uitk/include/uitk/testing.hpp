#pragma once
// A window-less harness: a context with a fixed-advance font (or the system's fonts) and a fake clock;
// frame(events...) -> output, and finders for texts and rectangles in the output.
#include "uitk/context.hpp"
#include "uitk/painter.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace uitk::testing {

// Every character advances `advance_em` of the size (spaces too); ascent 0.8 and row height 1.0 of the
// size; Arabic-script characters form right-to-left runs whose glyphs are placed in reverse order. The
// glyph id is the code point; U+FFFF is missing from the font.
std::unique_ptr<FontBackend> fixed_advance_font(float advance_em = 0.5f);

class FakeClock {
 public:
  double now() const { return t_; }
  void advance(double seconds) { t_ += seconds; }
  void set(double t) { t_ = t; }

 private:
  double t_ = 0;
};

class Harness {
 public:
  using Ui = std::function<void(Context&)>;
  explicit Harness(Vec2 screen = {800, 600}, std::unique_ptr<FontBackend> fonts = nullptr);

  Context& ctx() { return ctx_; }
  FakeClock& clock() { return clock_; }
  // One frame with these events at the clock's time; the clock then advances by `frame_dt`.
  FullOutput frame(std::vector<Event> events, const Ui& ui);
  FullOutput frame(const Ui& ui) { return frame({}, ui); }
  // Events for a secondary viewport, delivered with its next frame.
  void queue(ViewportId id, std::vector<Event> events, Vec2 size = {400, 300});
  // Answers the output's screenshot requests as a platform would: an event carrying the request's id and a
  // blank image of the viewport's size, in that viewport's next frame.
  void answer_screenshots(const FullOutput& out);
  double frame_dt = 1.0 / 60.0;
  Vec2 screen;
  float pixels_per_point = 1;
  // What the fake window system says of the root window (none: not said).
  std::optional<Vec2> monitor_size;
  std::optional<bool> maximized;
  std::optional<Rect> inner_rect, room;

 private:
  Context ctx_;
  FakeClock clock_;
};

// Shapes of the output with nested lists flattened, each with its clip rectangle.
std::vector<std::pair<Rect, const Shape*>> flatten(const std::vector<ClippedShape>& shapes);
// The text shapes whose galley's text equals `text`.
std::vector<const TextShape*> find_texts(const std::vector<ClippedShape>& shapes, std::string_view text);
// A text shape found in a frame's output that is gone by the time it is
// read (`find_texts(h.frame(...).shapes, ...)`): a copy, read like the
// pointers above.
struct FoundText {
  TextShape shape;
  const TextShape* operator->() const noexcept { return &shape; }
  const TextShape& operator*() const noexcept { return shape; }
};
std::vector<FoundText> find_texts(std::vector<ClippedShape>&& shapes, std::string_view text);
std::vector<const RectShape*> find_rects(const std::vector<ClippedShape>& shapes);

// Area of the triangles of a mesh weighted by the mean alpha of their vertices: the covered area.
double covered_area(const Mesh& m);
// Area of the triangles whose three vertices are opaque.
double solid_area(const Mesh& m);

}  // namespace uitk::testing
