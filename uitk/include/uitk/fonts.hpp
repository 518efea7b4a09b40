#pragma once
// Fonts: families with fallback chains, shaping by a back end (HarfBuzz over FreeType for the real fonts,
// a fixed-advance font in the test harness), the glyph atlas, and layout requests into laid-out rows.
#include "uitk/image.hpp"
#include "uitk/text_types.hpp"

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace uitk {

// Font families by name; each lists its fonts in fallback order, by fontconfig family name or by file path.
// A character is drawn by the first font of the chain that has it; a font that cannot be found is skipped.
struct FontDefinitions {
  std::map<std::string, std::vector<std::string>> families;
  // "proportional" and "monospace" over the DejaVu and Noto fonts of the Debian packages.
  static FontDefinitions defaults();
};

// Sizes glyphs are rendered at, in points; sizes outside are clamped.
inline constexpr float kMinFontSize = 7;
inline constexpr float kMaxFontSize = 120;

struct ShapedGlyph {
  uint32_t glyph_id = 0;
  uint32_t cluster = 0;                             // byte offset into the shaped text
  float x_advance = 0, x_offset = 0, y_offset = 0;  // pixels; y grows upwards as in the font
  uint16_t face = 0;
  bool missing = false;
  bool rtl = false;
};

struct ShapedLine {
  std::vector<ShapedGlyph> glyphs;  // placement order, left to right
  uint16_t runs = 0, rtl_runs = 0;
};

struct LineMetrics {
  float ascent = 0, descent = 0, line_height = 0;  // pixels
};

struct GlyphBitmap {
  int width = 0, height = 0;
  int left = 0, top = 0;  // bitmap's top-left corner relative to the pen, y upwards
  std::vector<uint8_t> coverage;
};

class FontBackend {
 public:
  virtual ~FontBackend() = default;
  virtual bool has_family(std::string_view family) const = 0;
  // Shapes one line (no U+000A) in the family at a size in pixels. Runs split where the serving font or
  // the direction changes (Arabic script is shaped right to left, its glyphs placed right to left within
  // the run); runs follow each other in logical order. An unknown family is served by the first one.
  virtual void shape(std::string_view text, std::string_view family, int px, ShapedLine& out) = 0;
  virtual LineMetrics metrics(std::string_view family, int px) = 0;
  virtual bool rasterize(uint16_t face, uint32_t glyph_id, int px, GlyphBitmap& out) = 0;
  // The file of each face, for diagnostics and tests.
  virtual std::vector<std::string> face_files() const { return {}; }
};

// The system's fonts through fontconfig, HarfBuzz and FreeType. Fails when no font of any family is found.
[[nodiscard]] std::expected<std::unique_ptr<FontBackend>, std::string> make_system_font_backend(
    const FontDefinitions& defs);

class Fonts {
 public:
  explicit Fonts(std::unique_ptr<FontBackend> backend);
  ~Fonts();
  Fonts(const Fonts&) = delete;
  Fonts& operator=(const Fonts&) = delete;

  // Called at the start of every frame: drops laid-out texts not used since the last frame and rebuilds the
  // atlas when it filled up during the last frame.
  void begin_frame(float pixels_per_point, int max_texture_side = 8192);
  float pixels_per_point() const { return ppp_; }
  // Within a frame (secondary viewports of another scale): laid-out texts of the old scale are dropped.
  void set_pixels_per_point(float pixels_per_point);

  GalleyRef layout_job(LayoutJob job);
  GalleyRef layout_no_wrap(std::string text, const FontId& font, Color32 color);
  GalleyRef layout(std::string text, const FontId& font, Color32 color, float wrap_width);
  // Height of a row of the font, in points.
  float row_height(const FontId& font);
  float text_width(std::string_view text, const FontId& font);

  FontBackend& backend() { return *backend_; }
  // The atlas: one channel of coverage; a white block at its top-left corner for untextured fills.
  const AlphaImage& atlas() const { return atlas_; }
  Vec2 atlas_size() const { return {static_cast<float>(atlas_.width), static_cast<float>(atlas_.height)}; }
  Vec2 white_uv() const { return {1.0f / atlas_.width, 1.0f / atlas_.height}; }
  // Whether the atlas changed since the last call (the renderer then uploads it whole).
  bool take_atlas_changed();
  uint64_t atlas_generation() const { return generation_; }
  size_t glyph_count() const { return glyphs_.size(); }

 private:
  struct AtlasGlyph {
    Rect uv;            // atlas pixels
    Vec2 offset, size;  // pixels
    bool placed = false;
  };
  struct CacheEntry {
    GalleyRef galley;
    uint64_t last_used = 0;
  };
  int pixel_size(const FontId& f) const;
  const AtlasGlyph& glyph(uint16_t face, uint32_t id, int px);
  void reset_atlas();
  GalleyRef build(LayoutJob job);
  GalleyRef layout_simple(std::string text, const FontId& font, Color32 color, float wrap_width);

  std::unique_ptr<FontBackend> backend_;
  float ppp_ = 1;
  int max_side_ = 8192;
  AlphaImage atlas_;
  int shelf_x_ = 0, shelf_y_ = 0, shelf_h_ = 0;
  bool atlas_full_ = false, atlas_changed_ = true;
  uint64_t generation_ = 0, frame_ = 0;
  std::unordered_map<uint64_t, AtlasGlyph> glyphs_;
  std::unordered_multimap<uint64_t, CacheEntry> cache_;
  ShapedLine scratch_;
};

}  // namespace uitk
