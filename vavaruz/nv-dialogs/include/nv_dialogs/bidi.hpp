#pragma once
// Bidirectional layout of Arabic, Latin and mixed text: character classes, directional runs, their visual
// order, line breaking, and painting of the laid-out lines. The toolkit only shapes and measures pieces
// that each run in one direction.
#include "uitk/painter.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace bidi {

enum class CharClass : uint8_t { Rtl = 0, Ltr = 1, Neutral = 2 };

enum class LineAlign : uint8_t { Left = 0, Center = 1, Right = 2 };

struct BidiRun {
  std::string text;  // logical order, at least one character
  bool rtl = false;
  bool space = false;  // the run is one U+0020
  bool operator==(const BidiRun&) const = default;
};

struct MeasuredRun {
  std::vector<uitk::GalleyRef> pieces;
  float width = 0;
};

struct BidiLine {
  std::vector<std::pair<uitk::GalleyRef, float>> pieces;  // left to right, x from the line's left edge
  float width = 0;
  float height = 0;
};

struct BidiLayout {
  std::vector<BidiLine> lines;
  float width = 0;
  float height = 0;
};

bool is_arabic_script(char32_t c);
std::vector<CharClass> char_classes(const std::vector<char32_t>& chars);
// Runs of a text without U+000A, in logical order.
std::vector<BidiRun> resolve_directions(std::string_view text, bool rtl);
// Run indices in left-to-right visual order.
std::vector<size_t> reorder_runs(const std::vector<BidiRun>& runs, bool rtl);
std::string mirror_brackets(std::string_view text);
std::string reverse_mirror_brackets(std::string_view text);
std::vector<uitk::GalleyRef> shape_run(uitk::Painter& painter, const BidiRun& run, const uitk::FontId& font,
                                       uitk::Color32 color);
std::vector<MeasuredRun> measure_runs(const std::vector<BidiRun>& runs, uitk::Painter& painter,
                                      const uitk::FontId& font, float space_width, uitk::Color32 color);
BidiLayout bidi_wrap(uitk::Painter& painter, std::string_view text, bool rtl, const uitk::FontId& font,
                     float width_limit);
void paint_lines(const BidiLayout& layout, uitk::Painter& painter, uitk::Rect rect, LineAlign align,
                 uitk::Color32 color);

}  // namespace bidi

namespace nv_dialogs {
using bidi::bidi_wrap;
using bidi::LineAlign;
}  // namespace nv_dialogs
