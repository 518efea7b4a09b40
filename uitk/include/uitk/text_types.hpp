#pragma once
// Layout requests and laid-out text. Shaping and the font atlas live in fonts.hpp; these types hold no
// font library handle, so shapes and painters can include them cheaply.
#include "uitk/color.hpp"
#include "uitk/geometry.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace uitk {

// A font: a family name (as FontDefinitions names it, e.g. "proportional", "monospace") and a size in points.
struct FontId {
  float size = 14;
  std::string family = "proportional";
  bool operator==(const FontId&) const = default;
  static FontId proportional(float size) { return {size, "proportional"}; }
  static FontId monospace(float size) { return {size, "monospace"}; }
};

enum class Align : uint8_t { Min = 0, Center = 1, Max = 2 };

struct Stroke {
  float width = 0;
  Color32 color;
  bool operator==(const Stroke&) const = default;
  bool is_empty() const { return width <= 0 || color == Color32{}; }
};

struct TextFormat {
  FontId font;
  float extra_letter_spacing = 0;
  // Row height in points; 0 takes the font's own.
  float line_height = 0;
  Color32 color = Color32::placeholder();
  Color32 background;
  bool italics = false;
  Stroke underline;
  Stroke strikethrough;
  Align valign = Align::Max;
  bool operator==(const TextFormat&) const = default;
  static TextFormat simple(FontId f, Color32 c) {
    TextFormat t;
    t.font = std::move(f);
    t.color = c;
    return t;
  }
};

struct LayoutSection {
  // Space before the section's first character, in points.
  float leading_space = 0;
  uint32_t byte_begin = 0, byte_end = 0;
  TextFormat format;
  bool operator==(const LayoutSection&) const = default;
};

struct TextWrapping {
  // Infinity: no wrapping.
  float max_width = std::numeric_limits<float>::infinity();
  // 0: no limit.
  uint32_t max_rows = 0;
  // Break inside words when a row has no space to break at (otherwise an over-long word stays whole).
  bool break_anywhere = false;
  // Appended to the last row when rows were cut by `max_rows`.
  std::string overflow_character = "\u2026";
  bool operator==(const TextWrapping&) const = default;
};

struct LayoutJob {
  std::string text;
  std::vector<LayoutSection> sections;
  TextWrapping wrap;
  // Horizontal alignment of the rows within the galley.
  Align halign = Align::Min;
  float first_row_min_height = 0;
  bool operator==(const LayoutJob&) const = default;

  static LayoutJob simple(std::string text, FontId font, Color32 color,
                          float wrap_width = std::numeric_limits<float>::infinity());
  static LayoutJob single_section(std::string text, TextFormat format);
  void append(std::string_view text, float leading_space, TextFormat format);
};

// One glyph placed in a row. `pos` is the pen position of the glyph's origin relative to the row's
// left-top corner (y is the baseline); `uv` is the glyph's bitmap in atlas pixels and `offset` its
// top-left corner relative to the pen position.
struct Glyph {
  Vec2 pos;
  float advance = 0;
  Vec2 offset;
  Vec2 size;
  Rect uv;
  uint32_t glyph_id = 0;
  uint32_t cluster = 0;  // byte offset of the character in the job's text
  uint16_t section = 0;
  uint16_t face = 0;
  bool missing = false;  // no font of the chain holds the character: the replacement box is drawn
  bool rtl = false;      // shaped right to left (Arabic script)
};

struct Row {
  Rect rect;  // relative to the galley's position
  std::vector<Glyph> glyphs;
  uint32_t byte_begin = 0, byte_end = 0;
  bool ends_with_newline = false;
  uint16_t runs = 0, rtl_runs = 0;
  float ascent = 0;
  Vec2 pos() const { return rect.min; }
  float height() const { return rect.height(); }
};

struct Galley {
  LayoutJob job;
  std::vector<Row> rows;
  Rect rect;  // union of the rows, relative to the galley's position
  bool elided = false;
  uint64_t atlas_generation = 0;
  Vec2 size() const { return rect.size(); }
  bool is_empty() const { return job.text.empty(); }
  // The row and glyph under a byte offset of the text (for cursors).
  Vec2 pos_of_byte(uint32_t byte) const;
  uint32_t byte_at(Vec2 p) const;
};
using GalleyRef = std::shared_ptr<const Galley>;

}  // namespace uitk
