/*
 * Checks text from shaping up to painted vertices. The first two tests shape with the system's
 * fonts and skip when these are not available; one of them compares glyphs and advances with the
 * hb-shape tool. The others use the harness's fonts, whose fixed advances let row breaks,
 * alignment and glyph positions be worked out by hand. They lay out jobs into galleys, and one
 * paints and tessellates a galley to see the final colours. The last fills the glyph atlas and
 * checks that layout still works after a rebuild.
 */
#include "uitk/fonts.hpp"
#include "uitk/tessellate.hpp"
#include "uitk/testing.hpp"
#include "uitk/utf8.hpp"
#include "tool_run.hpp"

#include <gtest/gtest.h>

#include <regex>

namespace text_test {

using namespace uitk;

// Turns a failed creation into a null pointer, which the macro below uses to skip the test.
std::unique_ptr<FontBackend> system_fonts() {
  auto b = make_system_font_backend(FontDefinitions::defaults());
  return b ? std::move(*b) : nullptr;
}

// Expands to a declaration and a skip that returns from the enclosing function, so it belongs
// directly in a test's body, before the first use of the variable.
#define REQUIRE_SYSTEM_FONTS(var) \
  auto var = system_fonts();      \
  if (!var) GTEST_SKIP() << "no system fonts (fonts-dejavu-core, fonts-noto-core missing)"

TEST(Text, StringsToRunsWithRightToLeftRunsAndNoMissingGlyphs) {
  REQUIRE_SYSTEM_FONTS(backend);
  struct Case {
    const char* text;
    int runs, rtl_runs, missing;
  };
  // The run count includes the right-to-left runs: "Save", the dash and an Arabic word make 2
  // runs, 1 of them right-to-left. Two Arabic words with a space between them stay a single run.
  const Case cases[] = {
      {"Hello, World", 1, 0, 0},
      {"\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645", 1, 1, 0},
      {"Save \u2014 \u062d\u0641\u0638", 2, 1, 0},
      {"Clef \U0001D11E", 2, 0, 0},  // beyond U+FFFF, from a fallback font
      {"\u2713 \u266B", 1, 0, 0},
      {"x\U0001F3B5", 2, 0, 1},  // no font has it: the replacement box
      {"", 0, 0, 0},
  };
  // One line is reused for all cases, so shape() has to replace the old contents: the empty text
  // comes last and must bring the run count back to 0.
  ShapedLine line;
  for (const auto& c : cases) {
    backend->shape(c.text, "proportional", 16, line);
    int missing = 0;
    for (const auto& g : line.glyphs) missing += g.missing;
    EXPECT_EQ(line.runs, c.runs) << c.text;
    EXPECT_EQ(line.rtl_runs, c.rtl_runs) << c.text;
    EXPECT_EQ(missing, c.missing) << c.text;
  }
}

TEST(Text, AdvancesEqualHbShapeForTheSameFontAndSize) {
  REQUIRE_SYSTEM_FONTS(backend);
  auto hb_shape = dravelin::tool_run::find_tool("hb-shape");
  if (!hb_shape) GTEST_SKIP() << "hb-shape (libharfbuzz-bin) is not installed";
  const char* texts[] = {"Hello, World", "Vavaruz 0.7 \u2014 AV",
                         "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645"};
  auto files = backend->face_files();
  for (int px : {11, 16, 27}) {
    for (const char* text : texts) {
      ShapedLine line;
      backend->shape(text, "proportional", px, line);
      // The tool is given a single font file, taken from the first glyph's face, so the comparison
      // holds only if the whole text is one run.
      ASSERT_EQ(line.runs, 1) << text;
      // hb-shape at a scale of 64 units per pixel prints advances in the units the back end shapes in.
      auto out = dravelin::tool_run::run_tool(
          *hb_shape, {"--font-size=" + std::to_string(px * 64), "--no-glyph-names", "--utf8-clusters",
                      "--output-format=json", files.at(line.glyphs.at(0).face), text});
      ASSERT_TRUE(out) << text;
      // Groups 1, 2 and 5 are the glyph id, the cluster and the advance. The two offsets are
      // matched only to get past them.
      std::regex re(R"re(\{"g":(\d+),"cl":(\d+),"dx":(-?\d+),"dy":(-?\d+),"ax":(-?\d+))re");
      std::vector<std::pair<uint32_t, uint32_t>> want, got;
      std::vector<int> want_adv;
      for (auto it = std::sregex_iterator(out->begin(), out->end(), re); it != std::sregex_iterator(); ++it) {
        want.emplace_back(std::stoul((*it)[1]), std::stoul((*it)[2]));
        want_adv.push_back(std::stoi((*it)[5]));
      }
      // Clusters are byte offsets on both sides, as the tool is run with --utf8-clusters. The
      // pairs are compared in output order, which also checks the glyph order of the Arabic text.
      for (const auto& g : line.glyphs) got.emplace_back(g.glyph_id, g.cluster);
      EXPECT_EQ(got, want) << text << " at " << px;
      // hb-shape scales in finer units and rounds once more: the advances agree to 1/64 pixel.
      ASSERT_EQ(line.glyphs.size(), want_adv.size());
      for (size_t k = 0; k < want_adv.size(); k++)
        EXPECT_NEAR(line.glyphs[k].x_advance * 64, want_adv[k], 1.0) << text << " glyph " << k << " at " << px;
    }
  }
}

TEST(Text, LayoutWrapsAtSpacesAndLimitsRows) {
  uitk::testing::Harness h;  // fixed advance: 7 points per character at size 14
  Fonts& f = h.ctx().fonts();
  f.begin_frame(1);
  FontId font = FontId::proportional(14);
  struct Case {
    const char* text;
    float wrap;
    uint32_t max_rows;
    std::vector<std::string> rows;
  };
  // A width of 56 holds 8 characters, so "one two " fits exactly. At 21, only 3 fit, yet "one "
  // stays whole: the space at the end of a row may pass the edge. "three" has no space to break at
  // and splits into "thr" and "ee". A max_rows of 0 sets no limit.
  const Case cases[] = {
      {"one two three", 1e9f, 0, {"one two three"}},
      {"one two three", 7 * 8, 0, {"one two ", "three"}},
      {"one two three", 7 * 3, 0, {"one ", "two ", "thr", "ee"}},  // an over-long word breaks inside
      {"abcdefghij", 7 * 4, 0, {"abcd", "efgh", "ij"}},
      {"a\n\nb", 1e9f, 0, {"a", "", "b"}},
      {"one two three", 7 * 3, 2, {"one ", "two "}},
  };
  for (const auto& c : cases) {
    LayoutJob job = LayoutJob::simple(c.text, font, Color32::white(), c.wrap);
    job.wrap.max_rows = c.max_rows;
    GalleyRef g = f.layout_job(job);
    std::vector<std::string> rows;
    // Rows hold byte ranges into the job's text. A newline belongs to no row, so "a\n\nb" has an
    // empty range in the middle.
    for (const auto& r : g->rows) rows.push_back(std::string(c.text).substr(r.byte_begin, r.byte_end - r.byte_begin));
    EXPECT_EQ(rows, c.rows) << c.text << " / " << c.wrap;
    // This equality relies on the table: the one case with a row limit needs 4 rows and may have
    // 2. A limited case whose text fits would need its own expected value.
    EXPECT_EQ(g->elided, c.max_rows > 0) << c.text;
    for (size_t k = 1; k < g->rows.size(); k++) EXPECT_EQ(g->rows[k].rect.min.y, g->rows[k - 1].rect.max.y);
  }
  // Alignment places rows inside the wrap width.
  LayoutJob centred = LayoutJob::simple("ab", font, Color32::white(), 100);
  centred.halign = Align::Center;
  // "ab" is 14 wide, which leaves (100 - 14) / 2 = 43 on the left.
  EXPECT_FLOAT_EQ(f.layout_job(centred)->rows[0].rect.min.x, 43);
  centred.halign = Align::Max;
  EXPECT_FLOAT_EQ(f.layout_job(centred)->rows[0].rect.max.x, 100);
}

TEST(Text, SectionsKeepTheirFormatsAndThePlaceholderTakesThePaintColour) {
  uitk::testing::Harness h;
  LayoutJob job;
  TextFormat red = TextFormat::simple(FontId::proportional(10), Color32::from_rgb(255, 0, 0));
  TextFormat ph = TextFormat::simple(FontId::proportional(20), Color32::placeholder());
  job.append("ab", 0, red);
  job.append("cd", 5, ph);
  FullOutput out = h.frame([&](Context& ctx) {
    ctx.layer_painter(LayerId::background()).galley({0, 0}, ctx.fonts().layout_job(job), Color32::from_rgb(0, 0, 255));
  });
  GalleyRef g = uitk::testing::find_texts(out.shapes, "abcd").at(0)->galley;
  ASSERT_EQ(g->rows.size(), 1u);
  const Row& r = g->rows[0];
  // The taller section, at size 20, sets the height of the shared row.
  EXPECT_FLOAT_EQ(r.rect.height(), 20);
  EXPECT_FLOAT_EQ(r.glyphs[2].pos.x, 5 + 5 + 5);  // two glyphs of 5, then the leading space
  TessellationOptions opt;
  opt.atlas_size = h.ctx().fonts().atlas_size();
  auto prims = tessellate_shapes(out.shapes, opt);
  ASSERT_EQ(prims.size(), 1u);
  std::vector<Color32> colours;
  // Each glyph is a quad of 4 vertices, so a step of 4 reads one colour per glyph: "ab" keeps its
  // red, and "cd" takes the blue given to the painter.
  for (size_t k = 0; k < prims[0].mesh.vertices.size(); k += 4) colours.push_back(prims[0].mesh.vertices[k].color);
  EXPECT_EQ(colours, (std::vector<Color32>{Color32::from_rgb(255, 0, 0), Color32::from_rgb(255, 0, 0),
                                           Color32::from_rgb(0, 0, 255), Color32::from_rgb(0, 0, 255)}));
}

TEST(Text, AtlasIsRebuiltWhenFullAndGlyphsComeBack) {
  uitk::testing::Harness h;
  Fonts& f = h.ctx().fonts();
  f.begin_frame(1, 512);
  uint64_t gen = f.atlas_generation();
  // Many large glyphs at many sizes overflow a 2048 x 512 atlas.
  for (int size = 60; size <= 120; size += 2) {
    std::string s;
    // Sizes go up by 2, so the ranges start 80 characters apart and are 40 long. No character
    // repeats between sizes, and the 31 sizes ask for 1240 different glyphs.
    const auto first = static_cast<char32_t>(0x4E00 + size * 40);
    for (char32_t c = first; c < first + 40; c++) uitk::utf8::append(s, c);
    f.layout_no_wrap(s, FontId::proportional(static_cast<float>(size)), Color32::white());
  }
  // The generation is compared after a new frame has begun, so a rebuild that waits for the
  // frame's start counts too.
  f.begin_frame(1, 512);
  EXPECT_GT(f.atlas_generation(), gen);
  // A glyph with a width shows that layout can fill the atlas again after the rebuild.
  GalleyRef g = f.layout_no_wrap("ab", FontId::proportional(30), Color32::white());
  for (const auto& gl : g->rows[0].glyphs) EXPECT_GT(gl.size.x, 0);
}

}  // namespace text_test
