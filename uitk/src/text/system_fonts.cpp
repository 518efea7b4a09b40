// The system's fonts: fontconfig finds the files, HarfBuzz shapes (its own OpenType functions, so advances
// are the font's unhinted ones) and FreeType renders the glyphs.
#include "uitk/fonts.hpp"

#include "uitk/utf8.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ot.h>
#include <hb.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <strings.h>
#include <unordered_map>

namespace uitk {

namespace {

// Covers the Arabic blocks only; characters in these ranges are the ones shaped right to left.
bool is_arabic_script(char32_t c) {
  return (c >= 0x0600 && c <= 0x06FF) || (c >= 0x0750 && c <= 0x077F) || (c >= 0x08A0 && c <= 0x08FF) ||
         (c >= 0xFB50 && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFF);
}

// Characters that do not choose a font or a direction of their own: they stay in the run around them
// when its font has them.
bool is_neutral(char32_t c) {
  hb_unicode_general_category_t cat = hb_unicode_general_category(hb_unicode_funcs_get_default(), c);
  switch (cat) {
    case HB_UNICODE_GENERAL_CATEGORY_SPACE_SEPARATOR:
    case HB_UNICODE_GENERAL_CATEGORY_OTHER_PUNCTUATION:
    case HB_UNICODE_GENERAL_CATEGORY_DASH_PUNCTUATION:
    case HB_UNICODE_GENERAL_CATEGORY_OPEN_PUNCTUATION:
    case HB_UNICODE_GENERAL_CATEGORY_CLOSE_PUNCTUATION:
    case HB_UNICODE_GENERAL_CATEGORY_FORMAT:
    case HB_UNICODE_GENERAL_CATEGORY_NON_SPACING_MARK:
    case HB_UNICODE_GENERAL_CATEGORY_CONTROL: return true;
    default: return false;
  }
}

std::string find_font_file(FcConfig* cfg, const std::string& name) {
  // A name that starts with a slash is used as a path and skips fontconfig. The error_code
  // overload makes a failed check yield an empty result instead of an exception.
  if (!name.empty() && name.front() == '/') {
    std::error_code ec;
    return std::filesystem::is_regular_file(name, ec) ? name : std::string();
  }
  FcPattern* pat = FcPatternCreate();
  FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(name.c_str()));
  FcPatternAddInteger(pat, FC_WEIGHT, FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pat, FC_SLANT, FC_SLANT_ROMAN);
  FcConfigSubstitute(cfg, pat, FcMatchPattern);
  FcDefaultSubstitute(pat);
  FcResult res;
  FcPattern* match = FcFontMatch(cfg, pat, &res);
  std::string file;
  if (match) {
    FcChar8* fam = nullptr;
    FcChar8* path = nullptr;
    // fontconfig always answers with some font; only the family asked for counts, so that a missing font
    // falls back along the chain instead of to whatever fontconfig prefers.
    bool same = false;
    // A font can list several family names, for instance in different languages, so all of them
    // are compared, ignoring case.
    for (int k = 0; FcPatternGetString(match, FC_FAMILY, k, &fam) == FcResultMatch; k++)
      if (strcasecmp(reinterpret_cast<const char*>(fam), name.c_str()) == 0) same = true;
    if (same && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
      file = reinterpret_cast<const char*>(path);
    // The path belongs to the match, so it had to be copied into file before this.
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pat);
  return file;
}

// A face is known everywhere by its index in faces_, which chains, runs, cache keys and glyphs all
// store. Faces are therefore only ever added. Shaping reuses one buffer and one run list, so two
// threads must not call it at the same time.
class SystemFonts final : public FontBackend {
 public:
  ~SystemFonts() override {
    for (auto& [k, s] : sized_) hb_font_destroy(s);
    for (auto& f : faces_) {
      hb_font_destroy(f.hb);
      hb_face_destroy(f.hb_face);
      hb_blob_destroy(f.blob);
      // Faces have to be closed before the library, since FT_Done_FreeType releases the faces it
      // still holds. The null checks below cover an init that stopped early.
      FT_Done_Face(f.ft);
    }
    if (buf_) hb_buffer_destroy(buf_);
    if (ft_) FT_Done_FreeType(ft_);
  }

  std::string init(const FontDefinitions& defs) {
    if (FT_Init_FreeType(&ft_)) return "FreeType could not be started";
    buf_ = hb_buffer_create();
    FcConfig* cfg = FcInitLoadConfigAndFonts();
    if (!cfg) return "fontconfig could not be started";
    // Maps a file to its face index, so a font named in several families, as DejaVu Sans is in the
    // defaults, is opened once.
    std::unordered_map<std::string, uint16_t> by_file;
    for (const auto& [family, names] : defs.families) {
      std::vector<uint16_t> chain;
      for (const auto& n : names) {
        std::string file = find_font_file(cfg, n);
        // Fonts that aren't found or can't be opened are skipped, and the rest keep their order of
        // preference.
        if (file.empty()) continue;
        auto it = by_file.find(file);
        if (it == by_file.end()) {
          if (!open_face(file)) continue;
          it = by_file.emplace(file, static_cast<uint16_t>(faces_.size() - 1)).first;
        }
        chain.push_back(it->second);
      }
      // Only chains with at least one face are stored, which is why front() can be used on a chain
      // without a check.
      if (!chain.empty()) chains_[family] = std::move(chain);
    }
    if (chains_.empty()) {
      // No family was found: the system's default sans-serif font serves them all.
      FcPattern* pat = FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif"));
      FcConfigSubstitute(cfg, pat, FcMatchPattern);
      FcDefaultSubstitute(pat);
      FcResult res;
      // An empty chains_ means that no face was opened, since each opened face goes straight into
      // a chain. The face opened here therefore has index 0, which is the chain given to each
      // family.
      if (FcPattern* m = FcFontMatch(cfg, pat, &res)) {
        FcChar8* path = nullptr;
        if (FcPatternGetString(m, FC_FILE, 0, &path) == FcResultMatch && open_face(reinterpret_cast<const char*>(path)))
          for (const auto& [family, names] : defs.families) chains_[family] = {0};
        FcPatternDestroy(m);
      }
      FcPatternDestroy(pat);
    }
    FcConfigDestroy(cfg);
    if (chains_.empty()) return "no font of the font families was found";
    return {};
  }

  // True only for families with fonts of their own, although chain() also finds a substitute for
  // other names.
  bool has_family(std::string_view family) const override { return chains_.contains(std::string(family)); }

  std::vector<std::string> face_files() const override {
    std::vector<std::string> out;
    for (const auto& f : faces_) out.push_back(f.file);
    return out;
  }

  LineMetrics metrics(std::string_view family, int px) override {
    // Only the first face of the chain counts, so a row doesn't change height when a character
    // comes from a fallback font.
    const Face& f = faces_[chain(family).front()];
    float scale = static_cast<float>(px) / static_cast<float>(f.upem);
    LineMetrics m;
    m.ascent = f.ascender * scale;
    // The descender is negative in font units and the metric is positive: with 1000 units per em,
    // a descender of -200 at 20 px gives 4.
    m.descent = -f.descender * scale;
    m.line_height = std::max(1.0f, (f.ascender - f.descender + f.line_gap) * scale);
    return m;
  }

  // Works in two passes: the text is first cut into runs of one face and one direction, then
  // HarfBuzz shapes each run. Runs are output in text order, while the glyphs inside a
  // right-to-left run come out in visual order.
  void shape(std::string_view text, std::string_view family, int px, ShapedLine& out) override {
    out.glyphs.clear();
    out.runs = out.rtl_runs = 0;
    const std::vector<uint16_t>& ch = chain(family);
    runs_.clear();
    for (size_t i = 0; i < text.size();) {
      size_t b = i;
      char32_t c = utf8::next(text, i);
      bool rtl = is_arabic_script(c);
      bool neutral = !rtl && is_neutral(c);
      // The space after an Arabic word joins the Arabic run if that face has a space. Otherwise,
      // or at the start of the text, the character goes through the chain like any other.
      if (!runs_.empty() && neutral && has_char(runs_.back().face, c)) {
        runs_.back().end = static_cast<uint32_t>(i);
        continue;
      }
      // If no face has the character, the first one is used with missing set, and its glyph 0
      // stands for it.
      uint16_t face = ch.front();
      bool missing = true;
      for (uint16_t f : ch)
        if (has_char(f, c)) {
          face = f;
          missing = false;
          break;
        }
      // The missing flag also separates runs, because it is passed on to each glyph of a run.
      if (!runs_.empty() && runs_.back().face == face && runs_.back().rtl == rtl && runs_.back().missing == missing) {
        runs_.back().end = static_cast<uint32_t>(i);
        continue;
      }
      runs_.push_back({face, rtl, static_cast<uint32_t>(b), static_cast<uint32_t>(i), missing});
    }
    float to_px = 1.0f / 64.0f;
    for (const RunRec& r : runs_) {
      hb_font_t* font = sized(r.face, px);
      hb_buffer_clear_contents(buf_);
      // HarfBuzz gets the whole text with the run as a range in it. Letters at the run's edges can
      // then take their neighbours into account, and clusters come back as byte offsets into text
      // and not into the run.
      hb_buffer_add_utf8(buf_, text.data(), static_cast<int>(text.size()), r.begin, static_cast<int>(r.end - r.begin));
      hb_buffer_guess_segment_properties(buf_);
      // Set after the guess, which fills in the direction as well, so that the order of the glyphs
      // agrees with the run's rtl flag.
      hb_buffer_set_direction(buf_, r.rtl ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
      if (r.rtl) hb_buffer_set_script(buf_, HB_SCRIPT_ARABIC);
      hb_shape(font, buf_, nullptr, 0);
      unsigned n = 0;
      hb_glyph_info_t* info = hb_buffer_get_glyph_infos(buf_, &n);
      hb_glyph_position_t* pos = hb_buffer_get_glyph_positions(buf_, &n);
      for (unsigned k = 0; k < n; k++) {
        ShapedGlyph g;
        g.glyph_id = info[k].codepoint;
        g.cluster = info[k].cluster;
        // Positions are in 64ths of a pixel, the scale that sized() sets: 640 becomes 10 px.
        g.x_advance = pos[k].x_advance * to_px;
        g.x_offset = pos[k].x_offset * to_px;
        g.y_offset = pos[k].y_offset * to_px;
        g.face = r.face;
        g.missing = r.missing || g.glyph_id == 0;
        g.rtl = r.rtl;
        out.glyphs.push_back(g);
      }
      out.runs++;
      if (r.rtl) out.rtl_runs++;
    }
  }

  bool rasterize(uint16_t face, uint32_t glyph_id, int px, GlyphBitmap& out) override {
    if (face >= faces_.size()) return false;
    FT_Face ft = faces_[face].ft;
    // The size is a state of the FreeType face, so it is set only when it differs from the last
    // one. After a failure px keeps its old value.
    if (faces_[face].px != px) {
      if (FT_Set_Pixel_Sizes(ft, 0, static_cast<FT_UInt>(px))) return false;
      faces_[face].px = px;
    }
    out = {};
    // A glyph that can't be loaded, or whose bitmap isn't 8-bit gray, leaves out empty, yet the
    // call still returns true.
    if (FT_Load_Glyph(ft, glyph_id, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) == 0) {
      const FT_Bitmap& bm = ft->glyph->bitmap;
      if (bm.pixel_mode == FT_PIXEL_MODE_GRAY && bm.width > 0 && bm.rows > 0) {
        out.width = static_cast<int>(bm.width);
        out.height = static_cast<int>(bm.rows);
        out.left = ft->glyph->bitmap_left;
        out.top = ft->glyph->bitmap_top;
        out.coverage.resize(static_cast<size_t>(out.width) * out.height);
        // Copied row by row because FreeType's rows may be padded to a pitch larger than the
        // width, while coverage is packed tightly. The bitmap belongs to the glyph slot and is
        // overwritten by the next load.
        for (int y = 0; y < out.height; y++)
          std::copy_n(bm.buffer + static_cast<ptrdiff_t>(y) * bm.pitch, out.width,
                      out.coverage.begin() + static_cast<ptrdiff_t>(y) * out.width);
      }
    }
    if (glyph_id == 0 && out.width == 0) {
      // A font without a drawn replacement glyph: a hollow box of the ascender's height.
      int w = std::max(3, px / 2), h = std::max(4, px * 7 / 10);
      out.width = w;
      out.height = h;
      out.left = 1;
      out.top = h;
      out.coverage.assign(static_cast<size_t>(w) * h, 0);
      for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++)
          if (x == 0 || y == 0 || x == w - 1 || y == h - 1) out.coverage[static_cast<size_t>(y) * w + x] = 255;
    }
    return true;
  }

 private:
  // Copied freely as plain handles; the destructor of SystemFonts releases them. The metrics are
  // in font units, and upem converts them to a pixel size.
  struct Face {
    std::string file;
    FT_Face ft = nullptr;
    hb_blob_t* blob = nullptr;
    hb_face_t* hb_face = nullptr;
    hb_font_t* hb = nullptr;
    int upem = 1000;
    float ascender = 0, descender = 0, line_gap = 0;
    // The size last set on ft, or 0 before the first.
    int px = 0;
  };

  bool open_face(const std::string& file) {
    Face f;
    f.file = file;
    if (FT_New_Face(ft_, file.c_str(), 0, &f.ft)) return false;
    // HarfBuzz and FreeType both open face 0 of the same file, so the glyph ids from shaping are
    // valid for rasterizing.
    f.blob = hb_blob_create_from_file(file.c_str());
    f.hb_face = hb_face_create(f.blob, 0);
    f.hb = hb_font_create(f.hb_face);
    f.upem = static_cast<int>(hb_face_get_upem(f.hb_face));
    hb_font_extents_t ext{};
    // A new HarfBuzz font is scaled to its units per em, so these extents are in font units.
    hb_font_get_h_extents(f.hb, &ext);
    f.ascender = static_cast<float>(ext.ascender);
    f.descender = static_cast<float>(ext.descender);
    f.line_gap = static_cast<float>(ext.line_gap);
    faces_.push_back(f);
    return true;
  }

  const std::vector<uint16_t>& chain(std::string_view family) const {
    auto it = chains_.find(std::string(family));
    // An unknown family falls back to "proportional", or else to the first chain by name. This
    // needs chains_ to be non-empty, which a successful init ensures.
    if (it == chains_.end()) {
      auto p = chains_.find("proportional");
      return p != chains_.end() ? p->second : chains_.begin()->second;
    }
    return it->second;
  }

  bool has_char(uint16_t face, char32_t c) {
    uint64_t key = static_cast<uint64_t>(face) << 32 | c;
    auto it = coverage_.find(key);
    if (it != coverage_.end()) return it->second;
    hb_codepoint_t g = 0;
    // Glyph 0 is the replacement glyph, so a character mapped to it counts as absent. The answer
    // is cached because shape asks for nearly every character.
    bool has = hb_font_get_nominal_glyph(faces_[face].hb, c, &g) && g != 0;
    coverage_.emplace(key, has);
    return has;
  }

  hb_font_t* sized(uint16_t face, int px) {
    uint64_t key = static_cast<uint64_t>(face) << 32 | static_cast<uint32_t>(px);
    auto it = sized_.find(key);
    if (it != sized_.end()) return it->second;
    // The sub-font leaves the face's own font at its font-unit scale. It stays cached for each
    // face and size until the destructor.
    hb_font_t* f = hb_font_create_sub_font(faces_[face].hb);
    // Positions in 26.6 fixed point of the pixel size.
    hb_font_set_scale(f, px * 64, px * 64);
    sized_.emplace(key, f);
    return f;
  }

  struct RunRec {
    uint16_t face;
    bool rtl;
    uint32_t begin, end;
    bool missing;
  };

  FT_Library ft_ = nullptr;
  hb_buffer_t* buf_ = nullptr;
  std::vector<Face> faces_;
  std::map<std::string, std::vector<uint16_t>> chains_;
  std::unordered_map<uint64_t, bool> coverage_;
  std::unordered_map<uint64_t, hb_font_t*> sized_;
  std::vector<RunRec> runs_;
};

}  // namespace

std::expected<std::unique_ptr<FontBackend>, std::string> make_system_font_backend(const FontDefinitions& defs) {
  auto fonts = std::make_unique<SystemFonts>();
  std::string err = fonts->init(defs);
  // Returning here destroys the partly started backend, which releases whatever init had opened.
  if (!err.empty()) return std::unexpected(err);
  return fonts;
}

}  // namespace uitk
