/*
 * Runs a UI context without a window and inspects what it draws. Each frame builds its input from
 * the harness's fields, runs the context and then moves the clock on, so a test sets fields before
 * calling it. Without a backend from the caller, text uses a font in which all glyphs advance
 * equally. The output shapes can be flattened and searched, and meshes measured by area. Results
 * that are pointers refer into the shapes passed in, so those must outlive them.
 */
#include "uitk/testing.hpp"

#include "uitk/utf8.hpp"

#include <cmath>

namespace uitk::testing {

namespace {

bool arabic(char32_t c) {
  return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
         (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

// Each code point becomes one glyph whose id is the code point itself, so widths can be worked out
// by hand: at 0.5 em and 16 px, three characters are 24 px wide.
class FixedFont final : public FontBackend {
 public:
  explicit FixedFont(float em) : em_(em) {}
  bool has_family(std::string_view) const override { return true; }
  void shape(std::string_view text, std::string_view, int px, ShapedLine& out) override {
    out.glyphs.clear();
    out.runs = out.rtl_runs = 0;
    float adv = em_ * static_cast<float>(px);
    size_t run_start = 0;
    bool run_rtl = false;
    for (size_t i = 0; i < text.size();) {
      auto b = static_cast<uint32_t>(i);
      char32_t c = utf8::next(text, i);
      bool rtl = arabic(c);
      if (out.glyphs.empty() || rtl != run_rtl) {
        // For the first character this closes an empty left-to-right run, which does nothing.
        close_run(out, run_start, run_rtl);
        run_start = out.glyphs.size();
        run_rtl = rtl;
        out.runs++;
        if (rtl) out.rtl_runs++;
      }
      ShapedGlyph g;
      g.glyph_id = c;
      g.cluster = b;
      g.x_advance = adv;
      g.missing = c == 0xFFFF;
      g.rtl = rtl;
      out.glyphs.push_back(g);
    }
    close_run(out, run_start, run_rtl);
  }
  LineMetrics metrics(std::string_view, int px) override {
    auto p = static_cast<float>(px);
    return {0.8f * p, 0.2f * p, p};
  }
  bool rasterize(uint16_t, uint32_t id, int px, GlyphBitmap& out) override {
    out = {};
    // A space succeeds with an empty bitmap, so it advances the pen but takes no room in the
    // atlas.
    if (id == ' ') return true;
    // One pixel narrower than the advance, which leaves a gap between neighbouring boxes: 0.5 em
    // at 16 px advances 8 and draws 7.
    out.width = std::max(1, static_cast<int>(em_ * static_cast<float>(px)) - 1);
    out.height = std::max(1, static_cast<int>(0.7f * static_cast<float>(px)));
    out.left = 0;
    out.top = out.height;
    out.coverage.assign(static_cast<size_t>(out.width) * out.height, 255);
    return true;
  }

 private:
  static void close_run(ShapedLine& out, size_t start, bool rtl) {
    // Glyphs were added in text order; reversing a right-to-left run puts it in visual order. The
    // runs themselves stay in text order, and each glyph keeps its cluster.
    if (rtl) std::reverse(out.glyphs.begin() + static_cast<std::ptrdiff_t>(start), out.glyphs.end());
  }
  float em_;
};

void flatten_into(const Shape& s, Rect clip, std::vector<std::pair<Rect, const Shape*>>& out) {
  if (const auto* l = std::get_if<ShapeList>(&s.v)) {
    // Nested lists carry no clip of their own here, so each leaf gets the clip of the outermost
    // shape.
    for (const auto& m : *l) flatten_into(m, clip, out);
  } else {
    out.emplace_back(clip, &s);
  }
}

}  // namespace

std::unique_ptr<FontBackend> fixed_advance_font(float advance_em) { return std::make_unique<FixedFont>(advance_em); }

Harness::Harness(Vec2 screen_size, std::unique_ptr<FontBackend> fonts)
    : screen(screen_size), ctx_(fonts ? std::move(fonts) : fixed_advance_font()) {}

FullOutput Harness::frame(std::vector<Event> events, const Ui& ui) {
  RawInput in;
  in.screen_rect = {{0, 0}, screen};
  in.time = clock_.now();
  in.pixels_per_point = pixels_per_point;
  in.events = std::move(events);
  in.monitor_size = monitor_size;
  in.inner_rect = inner_rect;
  in.room = room;
  in.maximized = maximized;
  FullOutput out = ctx_.run(std::move(in), ui);
  // Moved only after the run, so input queued between two frames carries the time the next frame
  // will see.
  clock_.advance(frame_dt);
  return out;
}

void Harness::queue(ViewportId id, std::vector<Event> events, Vec2 size) {
  RawInput in;
  in.viewport = id;
  in.screen_rect = {{0, 0}, size};
  in.time = clock_.now();
  in.pixels_per_point = pixels_per_point;
  in.events = std::move(events);
  ctx_.set_viewport_input(id, std::move(in));
}

void Harness::answer_screenshots(const FullOutput& out) {
  for (const auto& [id, vo] : out.viewport_output) {
    if (vo.screenshot_requests.empty()) continue;
    // A viewport whose builder has no inner size is taken as 400 by 300 points; at 2 pixels per
    // point its image is 800 by 600.
    Vec2 size = id == ViewportId::root() ? screen : vo.builder.inner_size.value_or(Vec2{400, 300});
    std::vector<Event> evs;
    for (uint64_t req : vo.screenshot_requests) {
      auto img = std::make_shared<ColorImage>(static_cast<int>(size.x * pixels_per_point),
                                              static_cast<int>(size.y * pixels_per_point));
      evs.push_back(Event::screenshot(id, req, std::move(img)));
    }
    queue(id, std::move(evs), size);
  }
}

std::vector<std::pair<Rect, const Shape*>> flatten(const std::vector<ClippedShape>& shapes) {
  std::vector<std::pair<Rect, const Shape*>> out;
  for (const auto& c : shapes) flatten_into(c.shape, c.clip, out);
  return out;
}

std::vector<const TextShape*> find_texts(const std::vector<ClippedShape>& shapes, std::string_view text) {
  std::vector<const TextShape*> out;
  for (const auto& [clip, s] : flatten(shapes))
    if (const auto* t = std::get_if<TextShape>(&s->v); t && t->galley && t->galley->job.text == text) out.push_back(t);
  return out;
}

std::vector<FoundText> find_texts(std::vector<ClippedShape>&& shapes, std::string_view text) {
  std::vector<FoundText> out;
  // The named parameter is an lvalue, so this calls the overload above and doesn't recurse.
  for (const TextShape* t : find_texts(shapes, text)) out.push_back(FoundText{*t});
  return out;
}

std::vector<const RectShape*> find_rects(const std::vector<ClippedShape>& shapes) {
  std::vector<const RectShape*> out;
  for (const auto& [clip, s] : flatten(shapes))
    if (const auto* r = std::get_if<RectShape>(&s->v)) out.push_back(r);
  return out;
}

namespace {
double tri_area(Vec2 a, Vec2 b, Vec2 c) { return std::abs(static_cast<double>(cross(b - a, c - a))) / 2; }
}  // namespace

double covered_area(const Mesh& m) {
  double a = 0;
  for (size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const auto& p = m.vertices[m.indices[i]];
    const auto& q = m.vertices[m.indices[i + 1]];
    const auto& r = m.vertices[m.indices[i + 2]];
    // Weighted by the mean alpha of the corners: area 9 with alphas 255, 255 and 0 counts as 6.
    // Overlapping triangles are each counted in full.
    a += tri_area(p.pos, q.pos, r.pos) * (p.color.a + q.color.a + r.color.a) / (3.0 * 255.0);
  }
  return a;
}

double solid_area(const Mesh& m) {
  double a = 0;
  for (size_t i = 0; i + 2 < m.indices.size(); i += 3) {
    const auto& p = m.vertices[m.indices[i]];
    const auto& q = m.vertices[m.indices[i + 1]];
    const auto& r = m.vertices[m.indices[i + 2]];
    // One corner below full alpha excludes the whole triangle, so soft edges add nothing.
    if (p.color.a == 255 && q.color.a == 255 && r.color.a == 255) a += tri_area(p.pos, q.pos, r.pos);
  }
  return a;
}

}  // namespace uitk::testing
