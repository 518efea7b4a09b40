/*
 * Turns text with formatted sections into galleys, which are rows of positioned glyphs, and packs
 * the glyph bitmaps into one atlas. A layout call first looks for an equal job in the cache; on a
 * miss, build shapes the text through the backend, breaks it into rows and fetches each glyph's
 * place in the atlas, rasterizing it on first use. Shaping and the atlas work in physical pixels,
 * and the results are divided by the pixels per point. begin_frame belongs before a frame's
 * layouts, since it sets the scale, rebuilds a full atlas and drops galleys that have gone unused.
 */
#include "uitk/fonts.hpp"

#include "uitk/utf8.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

namespace uitk {

namespace {

constexpr int kAtlasWidth = 2048;
constexpr int kAtlasStartHeight = 512;

uint64_t fnv(uint64_t h, const void* data, size_t n) {
  const auto* p = static_cast<const unsigned char*>(data);
  for (size_t i = 0; i < n; i++) {
    h ^= p[i];
    h *= 0x100000001b3ull;
  }
  return h;
}
template <class T>
uint64_t fnv_value(uint64_t h, const T& v) {
  // Hashes the raw bytes of the value, so T must have no padding; otherwise equal values could
  // hash differently and miss the cache.
  return fnv(h, &v, sizeof v);
}

uint64_t hash_job_parts(std::string_view text, std::span<const LayoutSection> sections, const TextWrapping& wrap,
                        Align halign) {
  // Both layout paths hash through here, so a galley built by one can be found by the other. The
  // hash leaves out some fields, such as the letter spacing and the minimum height of the first
  // row. That costs only an extra comparison, because callers compare the candidates before using
  // one.
  uint64_t h = fnv(0xcbf29ce484222325ull, text.data(), text.size());
  for (const auto& s : sections) {
    h = fnv_value(h, s.byte_begin);
    h = fnv_value(h, s.byte_end);
    h = fnv_value(h, s.leading_space);
    h = fnv_value(h, s.format.font.size);
    h = fnv(h, s.format.font.family.data(), s.format.font.family.size());
    h = fnv_value(h, s.format.color);
    h = fnv_value(h, s.format.line_height);
  }
  h = fnv_value(h, wrap.max_width);
  h = fnv_value(h, wrap.max_rows);
  h = fnv_value(h, halign);
  return h;
}

uint64_t hash_job(const LayoutJob& job) { return hash_job_parts(job.text, job.sections, job.wrap, job.halign); }

// One glyph of a shaped range, before it is placed in a row.
struct Item {
  ShapedGlyph g;
  uint32_t cluster;  // absolute byte offset in the job's text
  uint16_t section;
  float lead;  // leading space before the glyph, pixels
};

}  // namespace

LayoutJob LayoutJob::simple(std::string text, FontId font, Color32 color, float wrap_width) {
  LayoutJob j;
  // The length has to be read before the text is moved away on the next line.
  j.sections.push_back({0, 0, static_cast<uint32_t>(text.size()), TextFormat::simple(std::move(font), color)});
  j.text = std::move(text);
  j.wrap.max_width = wrap_width;
  return j;
}

LayoutJob LayoutJob::single_section(std::string text, TextFormat format) {
  LayoutJob j;
  j.sections.push_back({0, 0, static_cast<uint32_t>(text.size()), std::move(format)});
  j.text = std::move(text);
  return j;
}

void LayoutJob::append(std::string_view t, float leading_space, TextFormat format) {
  // The new section starts where the old text ended, so sections added this way neither overlap
  // nor leave gaps.
  auto b = static_cast<uint32_t>(text.size());
  text += t;
  sections.push_back({leading_space, b, static_cast<uint32_t>(text.size()), std::move(format)});
}

Vec2 Galley::pos_of_byte(uint32_t byte) const {
  for (const Row& r : rows) {
    if (byte > r.byte_end || (byte == r.byte_end && r.ends_with_newline)) continue;
    // Starting from the right edge means that a byte with no glyph at or after it lands at the end
    // of the row.
    float x = r.rect.max.x;
    for (const Glyph& g : r.glyphs)
      if (g.cluster >= byte) {
        x = std::min(x, r.rect.min.x + g.pos.x);
        if (!g.rtl) break;
      }
    return {x, r.rect.min.y};
  }
  if (rows.empty()) return {0, 0};
  return {rows.back().rect.max.x, rows.back().rect.min.y};
}

uint32_t Galley::byte_at(Vec2 p) const {
  if (rows.empty()) return 0;
  // A point below all rows counts as being in the last one; a point above them matches the first
  // row in the loop.
  const Row* row = &rows.back();
  for (const Row& r : rows)
    if (p.y < r.rect.max.y) {
      row = &r;
      break;
    }
  uint32_t best = row->byte_end;
  if (row->ends_with_newline && best > row->byte_begin) best = row->byte_end;
  for (const Glyph& g : row->glyphs) {
    // The middle of a glyph decides: with a left edge at 20 and an advance of 10, x = 24 gives
    // this glyph's byte and x = 26 goes on to the next glyph.
    float mid = row->rect.min.x + g.pos.x + g.advance / 2;
    if (p.x < mid) return g.cluster;
  }
  return best;
}

FontDefinitions FontDefinitions::defaults() {
  FontDefinitions d;
  d.families["proportional"] = {"DejaVu Sans",        "Noto Sans Arabic",  "Noto Sans",
                                "Noto Sans Symbols2", "Noto Sans Symbols", "Noto Music"};
  d.families["monospace"] = {"DejaVu Sans Mono", "DejaVu Sans", "Noto Sans Arabic", "Noto Sans Symbols2", "Noto Music"};
  return d;
}

Fonts::Fonts(std::unique_ptr<FontBackend> backend) : backend_(std::move(backend)) { reset_atlas(); }
Fonts::~Fonts() = default;

void Fonts::reset_atlas() {
  atlas_.width = kAtlasWidth;
  atlas_.height = kAtlasStartHeight;
  atlas_.pixels.assign(static_cast<size_t>(atlas_.width) * atlas_.height, 0);
  // The white block that untextured triangles sample.
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 2; x++) atlas_.pixels[static_cast<size_t>(y) * atlas_.width + x] = 255;
  // Starts one pixel past the white block, so glyphs don't touch it. The first shelf shares its
  // rows with the block.
  shelf_x_ = 3;
  shelf_y_ = 0;
  shelf_h_ = 2;
  glyphs_.clear();
  // Cached galleys hold positions in the old atlas, so they have to go together with the glyphs.
  // The generation number, which build copies into each galley, lets a galley kept elsewhere be
  // recognised as outdated.
  cache_.clear();
  atlas_full_ = false;
  atlas_changed_ = true;
  generation_++;
}

void Fonts::begin_frame(float pixels_per_point, int max_texture_side) {
  // Written as a negated comparison so that NaN is replaced too, along with zero and negative
  // values.
  if (!(pixels_per_point > 0) || !std::isfinite(pixels_per_point)) pixels_per_point = 1;
  max_side_ = std::clamp(max_texture_side, kAtlasStartHeight, 16384);
  if (pixels_per_point != ppp_) {
    ppp_ = pixels_per_point;
    // Galleys were laid out for the old scale. The atlas can stay, because its glyphs are keyed by
    // pixel size and not by scale.
    cache_.clear();
  }
  // Rebuilding here, before any layout of the frame, means that the galleys of one frame don't
  // lose their glyphs halfway through it.
  if (atlas_full_) reset_atlas();
  frame_++;
  for (auto it = cache_.begin(); it != cache_.end();) {
    // A galley used in frame 5 survives the start of frame 6 and is dropped at the start of frame
    // 7, unless frame 6 used it again.
    if (it->second.last_used + 1 < frame_)
      it = cache_.erase(it);
    else
      ++it;
  }
}

// Changes the scale without starting a frame: no galley ages and a full atlas is not rebuilt.
void Fonts::set_pixels_per_point(float pixels_per_point) {
  if (!(pixels_per_point > 0) || !std::isfinite(pixels_per_point)) pixels_per_point = 1;
  if (pixels_per_point != ppp_) {
    ppp_ = pixels_per_point;
    cache_.clear();
  }
}

bool Fonts::take_atlas_changed() {
  // Reading clears the flag, so each change is reported once; a second reader would miss it.
  bool c = atlas_changed_;
  atlas_changed_ = false;
  return c;
}

int Fonts::pixel_size(const FontId& f) const {
  // The size is limited in points before scaling, and a size that isn't finite becomes 14. For
  // example, 14 points at scale 1.5 give 21 px.
  float pt = std::isfinite(f.size) ? std::clamp(f.size, kMinFontSize, kMaxFontSize) : 14.0f;
  return std::max(1, static_cast<int>(std::lround(pt * ppp_)));
}

const Fonts::AtlasGlyph& Fonts::glyph(uint16_t face, uint32_t id, int px) {
  // The face takes the top 16 bits, the pixel size the next 16 and the glyph id the low 32, so the
  // three can't overlap.
  uint64_t key = static_cast<uint64_t>(face) << 48 | static_cast<uint64_t>(px & 0xFFFF) << 32 | id;
  auto it = glyphs_.find(key);
  if (it != glyphs_.end()) return it->second;
  AtlasGlyph g;
  GlyphBitmap bm;
  // If rasterizing fails or gives an empty bitmap, as for a space, the glyph is still stored below
  // with placed left unset, so it isn't rasterized again until the atlas is reset.
  if (backend_->rasterize(face, id, px, bm) && bm.width > 0 && bm.height > 0) {
    int w = bm.width, h = bm.height;
    // Glyphs fill shelves from left to right, with one free pixel after each glyph and below each
    // shelf. When the row is used up, a new shelf opens below the tallest glyph of the current
    // one.
    if (shelf_x_ + w + 1 > atlas_.width) {
      shelf_x_ = 0;
      shelf_y_ += shelf_h_ + 1;
      shelf_h_ = 0;
    }
    // Only the height grows. With the width fixed, existing pixels keep their offsets, and uv
    // values remain right because they are stored in pixels and not as fractions. With a limit of
    // 3000 the height goes 512, 1024, 2048 and stops.
    while (shelf_y_ + h + 1 > atlas_.height && atlas_.height * 2 <= max_side_) {
      atlas_.height *= 2;
      atlas_.pixels.resize(static_cast<size_t>(atlas_.width) * atlas_.height, 0);
    }
    if (w + 1 > atlas_.width || shelf_y_ + h + 1 > atlas_.height) {
      // Full: the glyph is left out of this frame and the atlas is rebuilt at the start of the next.
      atlas_full_ = true;
      static const AtlasGlyph none;
      // Not entered in glyphs_, so the glyph is tried again when it is next needed.
      return none;
    }
    for (int y = 0; y < h; y++)
      std::memcpy(&atlas_.pixels[static_cast<size_t>(shelf_y_ + y) * atlas_.width + shelf_x_],
                  bm.coverage.data() + static_cast<size_t>(y) * w, static_cast<size_t>(w));
    g.uv = {{static_cast<float>(shelf_x_), static_cast<float>(shelf_y_)},
            {static_cast<float>(shelf_x_ + w), static_cast<float>(shelf_y_ + h)}};
    // The bitmap's top counts upwards from the baseline while y grows downwards here, hence the
    // sign.
    g.offset = {static_cast<float>(bm.left), static_cast<float>(-bm.top)};
    g.size = {static_cast<float>(w), static_cast<float>(h)};
    g.placed = true;
    shelf_x_ += w + 1;
    shelf_h_ = std::max(shelf_h_, h);
    atlas_changed_ = true;
  }
  return glyphs_.emplace(key, g).first->second;
}

GalleyRef Fonts::layout_no_wrap(std::string text, const FontId& font, Color32 color) {
  return layout_simple(std::move(text), font, color, std::numeric_limits<float>::infinity());
}

GalleyRef Fonts::layout(std::string text, const FontId& font, Color32 color, float wrap_width) {
  return layout_simple(std::move(text), font, color, wrap_width);
}

// `layout_job` of `LayoutJob::simple`, found in the cache without building
// the job: most texts of a frame were laid out in the frame before.
GalleyRef Fonts::layout_simple(std::string text, const FontId& font, Color32 color, float wrap_width) {
  LayoutSection section{0, 0, static_cast<uint32_t>(text.size()), TextFormat::simple(font, color)};
  TextWrapping wrap;
  wrap.max_width = wrap_width;
  // Looking up by parts works only while they match what LayoutJob::simple would build: one
  // section over the whole text, default wrapping apart from the width, and Align::Min.
  const uint64_t h = hash_job_parts(text, {&section, 1}, wrap, Align::Min);
  auto [b, e] = cache_.equal_range(h);
  for (auto it = b; it != e; ++it) {
    const LayoutJob& j = it->second.galley->job;
    // The minimum height of the first row isn't part of the hash, so it is checked here; otherwise
    // a job with a taller first row could be returned.
    if (j.text == text && j.sections.size() == 1 && j.sections.front() == section && j.wrap == wrap &&
        j.halign == Align::Min && j.first_row_min_height == 0) {
      it->second.last_used = frame_;
      return it->second.galley;
    }
  }
  LayoutJob job;
  job.sections.push_back(std::move(section));
  job.text = std::move(text);
  job.wrap = std::move(wrap);
  GalleyRef g = build(std::move(job));
  cache_.emplace(h, CacheEntry{g, frame_});
  return g;
}

float Fonts::row_height(const FontId& font) {
  return backend_->metrics(font.family, pixel_size(font)).line_height / ppp_;
}

float Fonts::text_width(std::string_view text, const FontId& font) {
  // The colour is part of the cache key, so a galley made for measuring is found again by later
  // measurements but not by a layout in another colour.
  return layout_no_wrap(std::string(text), font, Color32::placeholder())->rect.width();
}

GalleyRef Fonts::layout_job(LayoutJob job) {
  // Hashed before build takes the job. Several jobs can share a hash, so every entry under it is
  // compared in full.
  uint64_t h = hash_job(job);
  auto [b, e] = cache_.equal_range(h);
  for (auto it = b; it != e; ++it)
    if (it->second.galley->job == job) {
      it->second.last_used = frame_;
      return it->second.galley;
    }
  GalleyRef g = build(std::move(job));
  cache_.emplace(h, CacheEntry{g, frame_});
  return g;
}

GalleyRef Fonts::build(LayoutJob job) {
  auto galley = std::make_shared<Galley>();
  galley->atlas_generation = generation_;
  const std::string& text = job.text;
  TextFormat default_format;
  // Sections are clamped in a copy. The job itself stays as the caller gave it, because the cache
  // compares it with later requests.
  std::vector<LayoutSection> sections = job.sections;
  if (sections.empty()) sections.push_back({0, 0, static_cast<uint32_t>(text.size()), default_format});
  for (auto& s : sections) {
    s.byte_end = std::min<uint32_t>(s.byte_end, static_cast<uint32_t>(text.size()));
    s.byte_begin = std::min(s.byte_begin, s.byte_end);
  }
  auto section_at = [&](uint32_t byte) -> uint16_t {
    for (size_t i = 0; i < sections.size(); i++)
      if (byte >= sections[i].byte_begin && byte < sections[i].byte_end) return static_cast<uint16_t>(i);
    // No section contains the byte, for example at the end of the text. The last section that
    // starts at or before it supplies the format.
    for (size_t i = sections.size(); i-- > 0;)
      if (sections[i].byte_begin <= byte) return static_cast<uint16_t>(i);
    return 0;
  };

  // Shapes the bytes [b, e) section by section.
  std::vector<Item> items;
  auto shape_range = [&](uint32_t b, uint32_t e, std::vector<Item>& out, uint16_t& runs, uint16_t& rtl_runs) {
    out.clear();
    runs = rtl_runs = 0;
    for (size_t si = 0; si < sections.size(); si++) {
      const auto& s = sections[si];
      uint32_t pb = std::max(b, s.byte_begin), pe = std::min(e, s.byte_end);
      if (pb >= pe) continue;
      int px = pixel_size(s.format.font);
      // Each section is shaped on its own, so ligatures and kerning don't cross a change of
      // format. The backend writes into a shared scratch line, which has to be read before the
      // next shape call.
      backend_->shape(std::string_view(text).substr(pb, pe - pb), s.format.font.family, px, scratch_);
      runs += scratch_.runs;
      rtl_runs += scratch_.rtl_runs;
      // The leading space applies only where the section begins, and only to its first glyph. A
      // section continued on a later row gets none there.
      float lead = pb == s.byte_begin ? s.leading_space * ppp_ : 0.0f;
      for (const auto& g : scratch_.glyphs) {
        out.push_back({g, pb + g.cluster, static_cast<uint16_t>(si), lead});
        lead = 0;
      }
    }
  };

  auto make_row = [&](uint32_t b, uint32_t e, bool newline, std::vector<Item>& its, uint16_t runs, uint16_t rtl_runs) {
    Row row;
    row.byte_begin = b;
    row.byte_end = e;
    row.ends_with_newline = newline;
    row.runs = runs;
    row.rtl_runs = rtl_runs;
    float ascent = 0, height = 0;
    auto account = [&](uint16_t si) {
      const auto& f = sections[si].format;
      LineMetrics m = backend_->metrics(f.font.family, pixel_size(f.font));
      ascent = std::max(ascent, m.ascent / ppp_);
      height = std::max(height, f.line_height > 0 ? f.line_height : m.line_height / ppp_);
    };
    // An empty row has no glyph to give it a height, so it takes that of the section at its
    // position.
    if (its.empty()) account(section_at(b));
    uint16_t last_section = 0xFFFF;
    for (const auto& it : its)
      if (it.section != last_section) {
        account(it.section);
        last_section = it.section;
      }
    if (galley->rows.empty()) height = std::max(height, job.first_row_min_height);
    row.ascent = ascent;
    float pen = 0;
    for (const auto& it : its) {
      pen += it.lead;
      int px = pixel_size(sections[it.section].format.font);
      const AtlasGlyph& ag = glyph(it.g.face, it.g.glyph_id, px);
      Glyph g;
      // The pen runs in pixels and positions are stored in points. All glyphs of the row share the
      // baseline at the largest ascent, so sections of different sizes line up.
      g.pos = {(pen + it.g.x_offset) / ppp_, ascent - it.g.y_offset / ppp_};
      g.advance = it.g.x_advance / ppp_;
      g.offset = ag.offset / ppp_;
      // A glyph without a place in the atlas keeps its advance but has no size, so the text around
      // it doesn't shift.
      g.size = ag.placed ? ag.size / ppp_ : Vec2{};
      g.uv = ag.uv;
      g.glyph_id = it.g.glyph_id;
      g.cluster = it.cluster;
      g.section = it.section;
      g.face = it.g.face;
      g.missing = it.g.missing;
      g.rtl = it.g.rtl;
      pen += it.g.x_advance + sections[it.section].format.extra_letter_spacing * ppp_;
      row.glyphs.push_back(g);
    }
    // Rows are built at the origin and moved at the end. Glyph positions are relative to the row,
    // so they don't change then.
    row.rect = Rect::from_min_size({0, 0}, {pen / ppp_, height});
    galley->rows.push_back(std::move(row));
  };

  float max_width = job.wrap.max_width;
  // An infinite or NaN width turns wrapping off; a negative one is treated as zero.
  bool wrap = std::isfinite(max_width);
  if (wrap) max_width = std::max(max_width, 0.0f) * ppp_;
  size_t pb = 0;
  std::vector<Item> row_items;
  // One pass per line. The newline byte lies outside every row's range, and a text ending in a
  // newline gets a further empty row: "a\n" gives the byte ranges 0 to 1 and 2 to 2. An empty text
  // gives one empty row.
  while (true) {
    size_t nl = text.find('\n', pb);
    size_t pe = nl == std::string::npos ? text.size() : nl;
    uint16_t runs, rtl_runs;
    shape_range(static_cast<uint32_t>(pb), static_cast<uint32_t>(pe), items, runs, rtl_runs);
    float total = 0;
    for (const auto& it : items) total += it.lead + it.g.x_advance;
    if (!wrap || total <= max_width) {
      make_row(static_cast<uint32_t>(pb), static_cast<uint32_t>(pe), nl != std::string::npos, items, runs, rtl_runs);
    } else {
      // Widths per character (a glyph's advance counts for the character its cluster starts at), then
      // greedy breaking: after the last space that fits, or inside a word longer than the row.
      std::vector<std::pair<uint32_t, float>> chars;
      std::string_view sv(text);
      for (size_t i = pb; i < pe;) {
        chars.emplace_back(static_cast<uint32_t>(i), 0.0f);
        utf8::next(sv, i);
      }
      for (const auto& it : items) {
        // Finds the last character that starts at or before the cluster. Because widths are
        // collected by cluster, right-to-left glyphs, which arrive in visual order, still count in
        // text order.
        auto c = std::upper_bound(chars.begin(), chars.end(), it.cluster,
                                  [](uint32_t v, const auto& p) { return v < p.first; });
        if (c != chars.begin()) std::prev(c)->second += it.lead + it.g.x_advance;
      }
      std::vector<uint32_t> breaks;  // byte offsets where rows start
      size_t row_first = 0;          // index into chars of the row's first character
      float x = 0;
      size_t last_space_end = SIZE_MAX;
      for (size_t k = 0; k < chars.size(); k++) {
        bool space = text[chars[k].first] == ' ';
        // A space doesn't trigger a break, so spaces may hang over the edge. Requiring k to be
        // past row_first keeps at least one character in each row, even at zero width.
        if (!space && k > row_first && x + chars[k].second > max_width) {
          // With characters 10 px wide and a limit of 45, "aa bbb" overflows at its second b, with
          // x at 40. The cut goes back to index 3, after the space, which gives "aa " and "bbb".
          size_t cut = (last_space_end != SIZE_MAX && last_space_end > row_first && !job.wrap.break_anywhere)
                           ? last_space_end
                           : k;
          breaks.push_back(chars[cut].first);
          row_first = cut;
          x = 0;
          // The characters between the cut and k move to the new row, so their width is counted
          // again.
          for (size_t j = cut; j < k; j++) x += chars[j].second;
          last_space_end = SIZE_MAX;
        }
        x += chars[k].second;
        if (space) last_space_end = k + 1;
      }
      uint32_t rb = static_cast<uint32_t>(pb);
      breaks.push_back(static_cast<uint32_t>(pe));
      for (size_t k = 0; k < breaks.size(); k++) {
        uint32_t re = breaks[k];
        // Each row is shaped afresh from its own bytes, because joins, ligatures and right-to-left
        // order must not reach across a break.
        shape_range(rb, re, row_items, runs, rtl_runs);
        make_row(rb, re, k + 1 == breaks.size() && nl != std::string::npos, row_items, runs, rtl_runs);
        rb = re;
      }
    }
    if (nl == std::string::npos) break;
    pb = nl + 1;
  }

  // Zero means no limit on rows.
  if (job.wrap.max_rows > 0 && galley->rows.size() > job.wrap.max_rows) {
    galley->rows.resize(job.wrap.max_rows);
    galley->elided = true;
    Row& last = galley->rows.back();
    if (!job.wrap.overflow_character.empty()) {
      // The overflow character takes the format of the row's last glyph, or that of the section at
      // the row's start when the row is empty.
      uint16_t si = last.glyphs.empty() ? section_at(last.byte_begin) : last.glyphs.back().section;
      const auto& f = sections[si].format;
      int px = pixel_size(f.font);
      backend_->shape(job.wrap.overflow_character, f.font.family, px, scratch_);
      float pen = last.rect.width() * ppp_;
      for (const auto& sg : scratch_.glyphs) {
        const AtlasGlyph& ag = glyph(sg.face, sg.glyph_id, px);
        Glyph g;
        g.pos = {(pen + sg.x_offset) / ppp_, last.ascent - sg.y_offset / ppp_};
        g.advance = sg.x_advance / ppp_;
        g.offset = ag.offset / ppp_;
        g.size = ag.placed ? ag.size / ppp_ : Vec2{};
        g.uv = ag.uv;
        g.glyph_id = sg.glyph_id;
        // Points at the end of the visible text, so a hit on the overflow character maps to that
        // byte and not to a hidden one.
        g.cluster = last.byte_end;
        g.section = si;
        g.face = sg.face;
        pen += sg.x_advance;
        last.glyphs.push_back(g);
      }
      last.rect.max.x = pen / ppp_;
    }
  }

  float widest = 0;
  for (const Row& r : galley->rows) widest = std::max(widest, r.rect.width());
  float box = wrap ? std::max(job.wrap.max_width, 0.0f) : widest;
  // A single unbreakable character can be wider than the wrap width. Widening the box keeps x from
  // going negative: centred in a box of 100, a row of 40 starts at 30.
  if (job.halign != Align::Min && box < widest) box = widest;
  float y = 0;
  Rect all = Rect::nothing();
  for (Row& r : galley->rows) {
    float w = r.rect.width(), hgt = r.rect.height();
    float x = job.halign == Align::Center ? (box - w) / 2 : job.halign == Align::Max ? box - w : 0.0f;
    r.rect = Rect::from_min_size({x, y}, {w, hgt});
    y += hgt;
    all = all.union_with(r.rect);
  }
  galley->rect = galley->rows.empty() ? Rect{} : all;
  // Moved last, because text refers into the job and the wrapping and alignment are read from it
  // until here.
  galley->job = std::move(job);
  return galley;
}

}  // namespace uitk
