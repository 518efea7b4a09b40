/*
 * Turns text in logical order into positioned pieces the painter can draw. bidi_wrap splits the
 * text at U+000A, cuts each segment into directional runs, measures them once and chooses the line
 * ranges while still in logical order; only then is each line put into visual order. paint_lines
 * turns the stored offsets into shapes, so one layout can be painted into different rectangles,
 * alignments and colours. No state is kept between calls.
 */
#include "nv_dialogs/bidi.hpp"

#include "uitk/utf8.hpp"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>

namespace bidi {

namespace {

std::vector<char32_t> decode(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) out.push_back(uitk::utf8::next(s, i));
  return out;
}

// Only these brackets and guillemets have a partner; other characters pass through unchanged, and
// mirroring twice gives the input back.
char32_t mirrored(char32_t c) {
  switch (c) {
    case U'(': return U')';
    case U')': return U'(';
    case U'<': return U'>';
    case U'>': return U'<';
    case U'[': return U']';
    case U']': return U'[';
    case U'{': return U'}';
    case U'}': return U'{';
    case 0x00AB: return 0x00BB;
    case 0x00BB: return 0x00AB;
    default: return c;
  }
}

bool has_arabic(std::string_view s) {
  for (char32_t c : decode(s))
    if (is_arabic_script(c)) return true;
  return false;
}

// Width of a laid-out piece; a piece that measures nothing sensible counts as 0.
float piece_width(const uitk::GalleyRef& g) {
  float w = g->rect.max.x - g->rect.min.x;
  return std::isfinite(w) ? w : 0.0f;
}
float piece_height(const uitk::GalleyRef& g) {
  float h = g->rect.max.y - g->rect.min.y;
  return std::isfinite(h) ? h : 0.0f;
}

}  // namespace

// Hebrew lies outside these ranges, so char_classes reaches its alphabetic test for it and classes
// it Ltr.
bool is_arabic_script(char32_t c) {
  return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
         (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

std::vector<CharClass> char_classes(const std::vector<char32_t>& chars) {
  std::vector<CharClass> out;
  out.reserve(chars.size());
  for (char32_t c : chars) {
    // Digits are tested before the script because U+0660..U+0669 and U+06F0..U+06F9 lie inside the
    // Arabic block and would otherwise become Rtl, reversing numbers.
    if ((c >= U'0' && c <= U'9') || (c >= 0x0660 && c <= 0x0669) || (c >= 0x06F0 && c <= 0x06F9)) {
      out.push_back(CharClass::Ltr);
    } else if (is_arabic_script(c) && c != 0x066B && c != 0x066C) {
      // U+066B and U+066C, the Arabic number separators, are left out and end up Neutral; between
      // two digits they then take Ltr and stay inside the number's run.
      out.push_back(CharClass::Rtl);
    } else if ((c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') ||
               (c >= 0x00AA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC))) {
      out.push_back(CharClass::Ltr);
    } else {
      out.push_back(CharClass::Neutral);
    }
  }
  return out;
}

// Works in two passes: neutrals first take a direction from their surroundings, then characters
// are gathered into runs. No Neutral is left after the first pass, which is why a run can store
// its direction as a bool.
std::vector<BidiRun> resolve_directions(std::string_view text, bool rtl) {
  std::vector<char32_t> chars = decode(text);
  std::vector<CharClass> cls = char_classes(chars);
  const CharClass para = rtl ? CharClass::Rtl : CharClass::Ltr;
  size_t n = chars.size();
  for (size_t i = 0; i < n;) {
    if (cls[i] != CharClass::Neutral) {
      i++;
      continue;
    }
    size_t j = i;
    while (j < n && cls[j] == CharClass::Neutral) j++;
    CharClass before = i == 0 ? para : cls[i - 1];
    CharClass after = j == n ? para : cls[j];
    // Neutrals between equal classes join them; between different ones they take the paragraph's
    // class, which also stands in for a missing neighbour at either end of the text.
    CharClass take = before == after ? before : para;
    for (size_t k = i; k < j; k++) cls[k] = take;
    i = j;
  }
  std::vector<BidiRun> runs;
  for (size_t i = 0; i < n; i++) {
    bool r = cls[i] == CharClass::Rtl;
    bool sp = chars[i] == U' ';
    // A space stands alone, so "a  b" gives four runs and bidi_wrap can break at each space.
    // Inside Rtl, a change between Arabic and other characters also splits, because shape_run
    // treats the two differently. chars[i - 1] is in range: at i == 0 runs.empty() has already
    // decided the condition.
    bool fresh = runs.empty() || r != runs.back().rtl || sp || runs.back().space ||
                 (r && is_arabic_script(chars[i]) != is_arabic_script(chars[i - 1]));
    if (fresh) runs.push_back({std::string(), r, sp});
    uitk::utf8::append(runs.back().text, chars[i]);
  }
  return runs;
}

// Reverses, from the highest level down, each stretch of runs at or above that level. In an rtl
// paragraph with levels 1 1 2 2 2, level 2 turns 0 1 2 3 4 into 0 1 4 3 2, and level 1 reverses
// the whole into 2 3 4 1 0: the Latin words read left to right again, to the left of the Arabic.
std::vector<size_t> reorder_runs(const std::vector<BidiRun>& runs, bool rtl) {
  size_t n = runs.size();
  std::vector<int> level(n);
  int highest = 0;
  for (size_t i = 0; i < n; i++) {
    level[i] = runs[i].rtl ? 1 : (rtl ? 2 : 0);
    highest = std::max(highest, level[i]);
  }
  std::vector<size_t> order(n);
  for (size_t i = 0; i < n; i++) order[i] = i;
  for (int l = highest; l >= 1; l--) {
    for (size_t i = 0; i < n;) {
      if (level[order[i]] < l) {
        i++;
        continue;
      }
      size_t j = i;
      while (j < n && level[order[j]] >= l) j++;
      std::reverse(order.begin() + static_cast<std::ptrdiff_t>(i), order.begin() + static_cast<std::ptrdiff_t>(j));
      i = j;
    }
  }
  return order;
}

std::string mirror_brackets(std::string_view text) {
  std::string out;
  for (char32_t c : decode(text)) uitk::utf8::append(out, mirrored(c));
  return out;
}

std::string reverse_mirror_brackets(std::string_view text) {
  std::vector<char32_t> chars = decode(text);
  std::string out;
  for (auto it = chars.rbegin(); it != chars.rend(); ++it) uitk::utf8::append(out, mirrored(*it));
  return out;
}

// An Rtl run with Arabic keeps its logical order and only has its brackets swapped. An Rtl run
// without Arabic holds nothing but neutrals and is reversed here as well. Arabic-script characters
// in an Ltr run, such as digits, become one piece each, so their order is set by the x offsets
// bidi_wrap gives them.
std::vector<uitk::GalleyRef> shape_run(uitk::Painter& painter, const BidiRun& run, const uitk::FontId& font,
                                       uitk::Color32 color) {
  std::vector<uitk::GalleyRef> out;
  bool arabic = has_arabic(run.text);
  if (run.rtl) {
    out.push_back(
        painter.layout_no_wrap(arabic ? mirror_brackets(run.text) : reverse_mirror_brackets(run.text), font, color));
  } else if (arabic) {
    for (char32_t c : decode(run.text)) {
      std::string one;
      uitk::utf8::append(one, c);
      out.push_back(painter.layout_no_wrap(std::move(one), font, color));
    }
  } else {
    out.push_back(painter.layout_no_wrap(run.text, font, color));
  }
  return out;
}

// The result has one entry for each run, at the same index, which bidi_wrap relies on. Space runs
// get a width but no pieces.
std::vector<MeasuredRun> measure_runs(const std::vector<BidiRun>& runs, uitk::Painter& painter,
                                      const uitk::FontId& font, float space_width, uitk::Color32 color) {
  std::vector<MeasuredRun> out;
  out.reserve(runs.size());
  // A font without a usable space still gives spaces a width.
  float space = std::isfinite(space_width) ? std::max(space_width, 1.0f) : 1.0f;
  for (const auto& r : runs) {
    MeasuredRun m;
    if (r.space) {
      m.width = static_cast<float>(decode(r.text).size()) * space;
    } else {
      m.pieces = shape_run(painter, r, font, color);
      for (const auto& p : m.pieces) m.width += piece_width(p);
    }
    out.push_back(std::move(m));
  }
  return out;
}

BidiLayout bidi_wrap(uitk::Painter& painter, std::string_view text, bool rtl, const uitk::FontId& font,
                     float width_limit) {
  const uitk::Color32 ph = uitk::Color32::placeholder();
  // The height of a row holding a space is the least a line gets, so a line without pieces still
  // takes up room.
  float base = piece_height(painter.layout_no_wrap(" ", font, ph));
  // The space is measured between letters, as a difference: with 7 points per character, 21 - 14
  // gives 7.
  float space_width =
      piece_width(painter.layout_no_wrap("a a", font, ph)) - piece_width(painter.layout_no_wrap("aa", font, ph));
  if (!std::isfinite(space_width)) space_width = 0;
  if (std::isnan(width_limit)) width_limit = std::numeric_limits<float>::infinity();

  BidiLayout layout;
  size_t start = 0;
  // The body runs at least once, so empty text gives one empty line, and a U+000A at the end opens
  // one more.
  while (true) {
    size_t nl = text.find('\n', start);
    std::string_view seg = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    std::vector<BidiRun> runs = resolve_directions(seg, rtl);
    std::vector<MeasuredRun> measured = measure_runs(runs, painter, font, space_width, ph);
    // Only spaces in the paragraph's direction may break a line. A space inside a Latin phrase in
    // an rtl paragraph is Ltr, so the phrase moves as one unit.
    auto is_break = [&](size_t i) { return runs[i].space && runs[i].rtl == rtl; };

    // Half-open ranges of run indices, one for each line. s is the first run of the open line and
    // f its width so far, spaces included.
    std::vector<std::pair<size_t, size_t>> ranges;
    size_t s = 0;
    float f = 0;
    for (size_t i = 0; i < runs.size();) {
      if (is_break(i)) {
        f += measured[i].width;
        i++;
        continue;
      }
      size_t j = i;
      float w = 0;
      while (j < runs.size() && !is_break(j)) w += measured[j++].width;
      // A line holding only spaces is not closed before a word, so leading spaces ahead of an
      // over-long word make no empty line.
      bool content = false;
      for (size_t k = s; k < i; k++) content |= !runs[k].space;
      // With words of 14, spaces of 7 and a limit of 35, "aa bb" ends at 35 and stays, while "cc"
      // would end at 56 and opens a new line.
      if (f + w > width_limit && i != s && content) {
        ranges.emplace_back(s, i);
        s = i;
        f = 0;
      }
      f += w;
      i = j;
    }
    ranges.emplace_back(s, runs.size());

    for (auto [b, e] : ranges) {
      while (b < e && runs[b].space) b++;
      while (e > b && runs[e - 1].space) e--;
      // The spaces at both ends are trimmed only now, after the break decisions, so they neither
      // widen the line nor shift it when it is aligned.
      std::vector<BidiRun> kept(runs.begin() + static_cast<std::ptrdiff_t>(b),
                                runs.begin() + static_cast<std::ptrdiff_t>(e));
      std::vector<size_t> order = reorder_runs(kept, rtl);
      BidiLine line;
      float x = 0, h = base;
      for (size_t k : order) {
        // The order was computed for the kept runs alone, so b leads back to the measurements of
        // the whole segment.
        const MeasuredRun& m = measured[b + k];
        if (kept[k].space) {
          x += m.width;
          continue;
        }
        for (const auto& p : m.pieces) {
          line.pieces.emplace_back(p, x);
          h = std::max(h, piece_height(p));
          x += piece_width(p);
        }
      }
      line.width = x;
      // The extra 2 points separate the lines. paint_lines takes the same 2 off when it centres a
      // piece, so both places must change together.
      line.height = h + 2.0f;
      layout.width = std::max(layout.width, line.width);
      layout.height += line.height;
      layout.lines.push_back(std::move(line));
    }
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  layout.width = std::max(layout.width, 0.0f);
  return layout;
}

// Each line is aligned on its own width, and a value other than Left or Center aligns right.
void paint_lines(const BidiLayout& layout, uitk::Painter& painter, uitk::Rect rect, LineAlign align,
                 uitk::Color32 color) {
  float y = rect.min.y;
  for (const auto& line : layout.lines) {
    float x0 = align == LineAlign::Left     ? rect.min.x
               : align == LineAlign::Center ? (rect.min.x + rect.max.x) / 2 - line.width / 2
                                            : rect.max.x - line.width;
    for (const auto& [piece, x] : line.pieces) {
      if (piece->job.text.empty()) continue;
      uitk::TextShape t;
      // A piece lower than the tallest one in its line is centred vertically. The colour is
      // supplied here because bidi_wrap shaped the pieces with the placeholder colour.
      t.pos = {x0 + x, y + ((line.height - 2) - piece_height(piece)) / 2};
      t.galley = piece;
      t.fallback_color = color;
      t.opacity_factor = 1.0f;
      t.angle = 0;
      painter.add(std::move(t));
    }
    y += line.height;
  }
}

}  // namespace bidi
