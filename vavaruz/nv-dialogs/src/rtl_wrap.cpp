/*
 * Replaces wrapped text shapes in a finished frame with lines filled from the string's right end.
 * The hook walks the frame's shapes, rewrap_shape decides which ones qualify, and those are broken
 * into lines, laid out again and placed over the old rows. A text qualifies only if it was
 * registered beforehand through register_rtl_text. The registry is shared by the whole process,
 * while the on/off flag belongs to each plug-in; each has its own mutex.
 */
#include "nv_dialogs/rtl_wrap.hpp"

#include "uitk/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <unordered_set>

namespace nv_dialogs {

namespace {

std::mutex g_registry_mutex;
// Has no set until the first right-to-left text is registered; after that, entries are only added.
// Use it only with g_registry_mutex held.
std::optional<std::unordered_set<std::string>> g_registry;

bool has_rtl(std::string_view s) {
  for (size_t i = 0; i < s.size();)
    if (is_rtl_char(uitk::utf8::next(s, i))) return true;
  return false;
}

// Empty parts are kept, so "a  b" gives three parts, joining them with spaces restores the text,
// and an empty string gives one empty part. The views point into s and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> out;
  size_t start = 0;
  while (true) {
    size_t p = s.find(sep, start);
    out.push_back(s.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

std::string join(const std::vector<std::string>& words) {
  std::string out;
  for (size_t i = 0; i < words.size(); i++) {
    if (i) out += ' ';
    out += words[i];
  }
  return out;
}

// One section covers the whole text. No wrap width is set, since the text is already broken into
// lines or is only being measured.
uitk::LayoutJob line_job(std::string_view text, const uitk::TextFormat& format) {
  uitk::LayoutJob job;
  job.text = std::string(text);
  job.sections.push_back({0, 0, static_cast<uint32_t>(job.text.size()), format});
  return job;
}

}  // namespace

// Wider than bidi::is_arabic_script: Hebrew and the right-to-left blocks above U+FFFF count here
// as well.
bool is_rtl_char(char32_t c) {
  return (c >= 0x0590 && c <= 0x08FF) || (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF) ||
         (c >= 0x10800 && c <= 0x10FFF) || (c >= 0x1E800 && c <= 0x1EFFF);
}

bool RtlWrapPlugin::enabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}
void RtlWrapPlugin::set_enabled(bool e) {
  std::lock_guard lock(mutex_);
  enabled_ = e;
}

void RtlWrapPlugin::output_hook(uitk::Context& ctx, uitk::FullOutput& out) {
  // Read once, so the whole frame is treated alike, and the lock is not held while shapes are laid
  // out again.
  if (!enabled()) return;
  for (auto& cs : out.shapes) rewrap_shape(ctx, cs.shape);
  for (auto& [id, vo] : out.viewport_output)
    for (auto& cs : vo.shapes) rewrap_shape(ctx, cs.shape);
}

void install_rtl_wrap(uitk::Context& ctx, bool enabled) { ctx.add_plugin(std::make_unique<RtlWrapPlugin>(enabled)); }

// False means that no plug-in is installed, not that it is switched off.
bool rtl_wrap_handle(uitk::Context& ctx, bool enabled) {
  RtlWrapPlugin* p = ctx.plugin<RtlWrapPlugin>();
  if (!p) return false;
  p->set_enabled(enabled);
  return true;
}

void set_or_install_rtl_wrap(uitk::Context& ctx, bool enabled) {
  if (!rtl_wrap_handle(ctx, enabled)) install_rtl_wrap(ctx, enabled);
}

// A text without right-to-left characters is not stored, as rewrap_shape would turn it away
// anyway. Registering a text twice keeps one entry.
void register_rtl_text(std::string_view text) {
  if (!has_rtl(text)) return;
  std::lock_guard lock(g_registry_mutex);
  if (!g_registry) g_registry.emplace();
  g_registry->emplace(text);
}

// Compares whole strings, so the text must reach the shape exactly as it was registered; a
// registered text embedded in a longer one does not match.
bool is_registered_rtl_text(std::string_view text) {
  std::lock_guard lock(g_registry_mutex);
  return g_registry && g_registry->contains(std::string(text));
}

float measure_text_width(uitk::Fonts& fonts, const uitk::TextFormat& format, std::string_view text) {
  uitk::GalleyRef g = fonts.layout_job(line_job(text, format));
  float w = g->rect.max.x - g->rect.min.x;
  return std::isfinite(w) ? w : 0.0f;
}

// Keeps neighbouring left-to-right words together as one unit, so that filling lines from the
// right does not tear a phrase apart. Only a group of two or more words that is wider than the
// line is split into its words. The group is left empty, ready for the next words.
std::vector<std::string> flush_ltr_group(uitk::Fonts& fonts, std::vector<std::string>& group,
                                         const uitk::TextFormat& format, float wrap_width) {
  std::vector<std::string> units;
  if (group.empty()) return units;
  std::string joined = join(group);
  if (group.size() >= 2 && measure_text_width(fonts, format, joined) > wrap_width) {
    units = std::move(group);
  } else {
    units.push_back(std::move(joined));
  }
  group.clear();
  return units;
}

std::vector<std::string> wrap_visual_paragraph(uitk::Fonts& fonts, std::string_view paragraph,
                                               const uitk::TextFormat& format, float wrap_width) {
  // Without a usable width there is nothing to wrap against: the paragraph stays one line.
  if (!std::isfinite(wrap_width) || !(wrap_width > 0)) return {std::string(paragraph)};
  // Units stay in string order, left to right; the loop further down walks them backwards.
  std::vector<std::string> units, group;
  for (std::string_view word : split(paragraph, ' ')) {
    if (has_rtl(word)) {
      for (auto& u : flush_ltr_group(fonts, group, format, wrap_width)) units.push_back(std::move(u));
      units.emplace_back(word);
    } else {
      group.emplace_back(word);
    }
  }
  for (auto& u : flush_ltr_group(fonts, group, format, wrap_width)) units.push_back(std::move(u));

  float space = measure_text_width(fonts, format, " ");
  // Half a point of tolerance keeps small rounding differences in the summed widths from breaking
  // a line that just fits.
  float limit = wrap_width + 0.5f;
  std::vector<std::string> lines;
  std::vector<std::string> current;  // units of the line being filled, from the right end
  float running = 0;
  auto finish = [&] {
    // The units were collected from the right end, so they are turned back into string order
    // before joining.
    std::reverse(current.begin(), current.end());
    lines.push_back(join(current));
    current.clear();
    running = 0;
  };
  // With a width of 100, spaces of 5 and units 40, 50 and 30 wide from left to right, the first
  // line takes 30 + 5 + 50 = 85. Adding 5 + 40 would make 130, so the 40 goes on the second line.
  for (size_t k = units.size(); k-- > 0;) {
    float u = measure_text_width(fonts, format, units[k]);
    if (!current.empty()) {
      running += space;
      // A unit that does not fit starts a new line; the unit itself always goes on a line, so a unit wider
      // than the limit stands alone instead of making empty lines.
      if (running + u > limit) finish();
    }
    current.push_back(units[k]);
    running += u;
  }
  // The last unit pushed is still waiting here, and there is always at least one, since even an
  // empty paragraph splits into one part.
  finish();
  return lines;
}

std::vector<uitk::GalleyRef> layout_rewrapped_lines(uitk::Fonts& fonts, std::string_view text,
                                                    const uitk::TextFormat& format, float wrap_width) {
  std::vector<uitk::GalleyRef> out;
  // Paragraphs keep their order from top to bottom; only the lines inside each one are filled from
  // the right end.
  for (std::string_view para : split(text, '\n')) {
    if (para.empty()) {
      // A blank line stays as an empty galley, so the lines after it remain below the gap.
      out.push_back(fonts.layout_job(line_job("", format)));
      continue;
    }
    for (const auto& line : wrap_visual_paragraph(fonts, para, format, wrap_width))
      out.push_back(fonts.layout_job(line_job(line, format)));
  }
  return out;
}

// Puts line j at the height of old row j, so the new text covers the area of the old one.
uitk::ShapeList place_line_shapes(const uitk::TextShape& old, const std::vector<uitk::GalleyRef>& lines) {
  const uitk::Galley& g = *old.galley;
  const uitk::Rect& r = g.rect;
  size_t n = g.rows.size();
  float last_y = n ? g.rows.back().rect.min.y : 0.0f;
  // At least 1, so that extra lines still move down when the last row has no height.
  float h = std::max(n ? g.rows.back().rect.height() : 0.0f, 1.0f);
  uitk::ShapeList list;
  for (size_t j = 0; j < lines.size(); j++) {
    float w = lines[j]->rect.max.x - lines[j]->rect.min.x;
    // Centred text stays centred on the old galley; other alignments end at its right edge, where
    // reading starts.
    float x =
        g.job.halign == uitk::Align::Center ? old.pos.x + (r.min.x + r.max.x) / 2 - w / 2 : old.pos.x + r.max.x - w;
    // Lines beyond the old rows continue below the last one: with three rows, the last at 28 and
    // 14 high, line index 3 goes to 42 and index 4 to 56.
    float y = j < n ? old.pos.y + g.rows[j].rect.min.y : old.pos.y + last_y + static_cast<float>(j - n + 1) * h;
    uitk::TextShape t;
    t.pos = {x, y};
    t.galley = lines[j];
    t.underline = old.underline;
    t.fallback_color = old.fallback_color;
    t.override_color = old.override_color;
    t.opacity_factor = old.opacity_factor;
    t.angle = 0;
    list.emplace_back(std::move(t));
  }
  return list;
}

// Lists are searched recursively and changed in place. A text shape is left alone unless it was
// wrapped at a finite width into two or more rows, is not rotated, has max_rows at 0 and is
// registered.
void rewrap_shape(uitk::Context& ctx, uitk::Shape& shape) {
  if (auto* list = std::get_if<uitk::ShapeList>(&shape.v)) {
    for (auto& m : *list) rewrap_shape(ctx, m);
    return;
  }
  auto* t = std::get_if<uitk::TextShape>(&shape.v);
  if (!t || !t->galley) return;
  const uitk::Galley& g = *t->galley;
  const uitk::LayoutJob& job = g.job;
  if (!std::isfinite(job.wrap.max_width)) return;
  if (g.rows.size() < 2) return;
  if (t->angle != 0) return;
  if (job.wrap.max_rows != 0) return;
  if (job.sections.empty()) return;
  // The rebuilt lines carry a single section each, so a text in mixed formats would lose all but
  // its first format.
  for (const auto& s : job.sections)
    if (!(s.format == job.sections[0].format)) return;
  if (!has_rtl(job.text)) return;
  if (!is_registered_rtl_text(job.text)) return;
  // With as many paragraphs as rows, no row came from wrapping: "a\nb" in two rows stops here.
  if (split(job.text, '\n').size() >= g.rows.size()) return;
  std::vector<uitk::GalleyRef> lines =
      layout_rewrapped_lines(ctx.fonts(), job.text, job.sections[0].format, job.wrap.max_width);
  // The new list is finished before the assignment, because t, g and job all refer to what shape
  // still holds.
  uitk::ShapeList placed = place_line_shapes(*t, lines);
  shape = uitk::Shape(std::move(placed));
}

}  // namespace nv_dialogs
