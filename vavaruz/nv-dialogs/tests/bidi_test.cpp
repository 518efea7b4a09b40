/*
 * Checks the bidirectional layout in two ways: splitting, ordering, classes and mirroring are
 * compared with literal results, while shaping, wrapping and painting run inside a harness frame,
 * which supplies the context for the painter. Most expected widths follow from the fixed advance
 * of 7 points per character, so limits and positions can be worked out by hand. ZeroFont takes
 * that font's place where the metrics have to be zero.
 */
#include "nv_dialogs/bidi.hpp"
#include "uitk/testing.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace bidi_test {

using namespace uitk;
using bidi::BidiRun;

// Fixed-advance font at 14 points: every character 7 wide, rows 14 high.
const FontId kFont = FontId::proportional(14);
constexpr float kInf = std::numeric_limits<float>::infinity();

const char* const kSalam = "\u0633\u0644\u0627\u0645";  // 4 Arabic letters
const char* const kKitab = "\u0643\u062a\u0627\u0628";  // 4 Arabic letters

// kSalam and kKitab are pointers, so they cannot be joined like adjacent literals; the parts are
// given in logical order.
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string s;
  for (auto p : parts) s += p;
  return s;
}

TEST(Bidi, RunsLevelsAndVisualOrder) {
  struct Case {
    const char* name;
    std::string text;
    bool rtl;
    std::vector<BidiRun> runs;
    std::vector<size_t> order;
  };
  // Runs are written as {text, rtl, space} in logical order, and order lists their indices from
  // left to right. In the first case the levels are 0 0 1 1 1, so only the last three indices are
  // reversed. In the third, the colon is a run of its own because it is Rtl but not Arabic script,
  // and the space because spaces stand alone.
  const std::vector<Case> cases = {
      {"left-to-right paragraph: Latin, Arabic, Arabic",
       cat({"Hello ", kSalam, " ", kKitab}),
       false,
       {{"Hello", false, false}, {" ", false, true}, {kSalam, true, false}, {" ", true, true}, {kKitab, true, false}},
       {0, 1, 4, 3, 2}},
      {"right-to-left paragraph: Arabic, Latin, Latin",
       cat({kSalam, " Hello World"}),
       true,
       {{kSalam, true, false}, {" ", true, true}, {"Hello", false, false}, {" ", false, true}, {"World", false, false}},
       {2, 3, 4, 1, 0}},
      {"a neutral between Arabic and Latin takes the paragraph direction",
       cat({kSalam, ": Hello"}),
       true,
       {{kSalam, true, false}, {":", true, false}, {" ", true, true}, {"Hello", false, false}},
       {3, 2, 1, 0}},
      {"neutrals at the ends compare with the paragraph class",
       "(Hello)",
       true,
       {{"(", true, false}, {"Hello", false, false}, {")", true, false}},
       {2, 1, 0}},
      {"Arabic-Indic digits are a left-to-right run",
       cat({kSalam, " \u0661\u0662\u0663"}),
       true,
       {{kSalam, true, false}, {" ", true, true}, {"\u0661\u0662\u0663", false, false}},
       {2, 1, 0}},
      {"Hebrew letters are left to right",
       "\u05e9\u05dc\u05d5\u05dd",
       false,
       {{"\u05e9\u05dc\u05d5\u05dd", false, false}},
       {0}},
      {"empty text", "", true, {}, {}},
  };
  for (const auto& c : cases) {
    auto runs = bidi::resolve_directions(c.text, c.rtl);
    EXPECT_EQ(runs, c.runs) << c.name;
    // The computed runs are passed on, not the expected ones, so a wrong split can show up in both
    // checks.
    EXPECT_EQ(bidi::reorder_runs(runs, c.rtl), c.order) << c.name;
  }
}

TEST(Bidi, CharacterClasses) {
  using bidi::CharClass;
  // Picks characters that depend on the order of the tests: U+0665 and U+06F5 are digits inside
  // the Arabic block and must be Ltr, the separator U+066B must be Neutral, and the comma U+060C
  // stays Rtl. Hebrew U+05D0 and Han U+4E00 become Ltr through the alphabetic property.
  const std::vector<char32_t> chars = {U'7', 0x0665, 0x06F5, 0x0628, 0x060C, 0x066B, U'x', 0x05D0, 0x4E00, U' ', U'!'};
  const std::vector<CharClass> want = {CharClass::Ltr, CharClass::Ltr,     CharClass::Ltr,    CharClass::Rtl,
                                       CharClass::Rtl, CharClass::Neutral, CharClass::Ltr,    CharClass::Ltr,
                                       CharClass::Ltr, CharClass::Neutral, CharClass::Neutral};
  EXPECT_EQ(bidi::char_classes(chars), want);
}

TEST(Bidi, BracketsMirrorOnlyInRightToLeftRuns) {
  EXPECT_EQ(bidi::mirror_brackets("(a[b]<c>{d}\u00abe\u00bb)"), ")a]b[>c<}d{\u00bbe\u00ab(");
  // Reversing "(!]" gives "]!(", and mirroring each character then gives "[!)".
  EXPECT_EQ(bidi::reverse_mirror_brackets("(!]"), "[!)");
  uitk::testing::Harness h;
  h.frame([&](Context& ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    auto rtl = bidi::shape_run(p, {cat({"(", kSalam, ")"}), true, false}, kFont, Color32::placeholder());
    ASSERT_EQ(rtl.size(), 1u);
    // The run contains Arabic, so its characters keep their logical order and only the brackets
    // are swapped.
    EXPECT_EQ(rtl[0]->job.text, cat({")", kSalam, "("}));
    auto neutral = bidi::shape_run(p, {"(!", true, false}, kFont, Color32::placeholder());
    // Without Arabic the run is reversed as well: "(!" becomes "!(" and, mirrored, "!)".
    EXPECT_EQ(neutral.at(0)->job.text, "!)");
    auto ltr = bidi::shape_run(p, {"(x)", false, false}, kFont, Color32::placeholder());
    EXPECT_EQ(ltr.at(0)->job.text, "(x)");
    auto digits = bidi::shape_run(p, {"\u0661\u0662", false, false}, kFont, Color32::placeholder());
    // Arabic-Indic digits in a left-to-right run come out one piece each, while the ASCII digits
    // below stay together because they are not Arabic script.
    ASSERT_EQ(digits.size(), 2u);
    EXPECT_EQ(digits[0]->job.text, "\u0661");
    EXPECT_EQ(bidi::shape_run(p, {"12", false, false}, kFont, Color32::placeholder()).size(), 1u);
  });
}

// Spaces move x but make no pieces, so they do not appear in lines. {{}} stands for one line
// without pieces and {{}, {}} for two.
struct WrapCase {
  const char* name;
  std::string text;
  bool rtl;
  float limit;
  std::vector<std::vector<std::string>> lines;  // piece texts per line, left to right
};

TEST(Bidi, WrapBreaksBetweenWordsAndPlacesRunsInVisualOrder) {
  // In the last case the limit is 28 + 7 + 77 = 112, which the first Arabic word, a space and
  // "Hello World" fill exactly. The second Arabic word would end at 112 + 7 + 28 = 147 and moves
  // to the next line. At 34.9 even "aa bb", 35 wide, no longer fits, so each word stands alone.
  const std::vector<WrapCase> cases = {
      {"empty text: one empty line", "", true, kInf, {{}}},
      {"a single U+000A: two empty lines", "\n", true, kInf, {{}, {}}},
      {"spaces only: one line without pieces", "   ", false, kInf, {{}}},
      {"infinite width: one line per segment", "aa bb cc\ndd", false, kInf, {{"aa", "bb", "cc"}, {"dd"}}},
      // Words of 14 and spaces of 7: "aa bb" fills 35 exactly and stays.
      {"a fill exactly at the limit stays", "aa bb cc", false, 35, {{"aa", "bb"}, {"cc"}}},
      {"one more and the line breaks", "aa bb cc", false, 34.9f, {{"aa"}, {"bb"}, {"cc"}}},
      {"an over-long word stands alone", "aa bbbbbbbbbb cc", false, 40, {{"aa"}, {"bbbbbbbbbb"}, {"cc"}}},
      {"Arabic word, Latin phrase, Arabic word: the first Arabic word is rightmost",
       cat({kSalam, " Hello World ", kKitab}),
       true,
       kInf,
       {{kKitab, "Hello", "World", kSalam}}},
      {"the Latin phrase's inner space is no break opportunity",
       cat({kSalam, " Hello World ", kKitab}),
       true,
       7 * 4 + 7 + 7 * 11,
       {{"Hello", "World", kSalam}, {kKitab}}},
  };
  uitk::testing::Harness h;
  for (const auto& c : cases) {
    h.frame([&](Context& ctx) {
      Painter p = ctx.layer_painter(LayerId::background());
      bidi::BidiLayout l = bidi::bidi_wrap(p, c.text, c.rtl, kFont, c.limit);
      std::vector<std::vector<std::string>> got;
      float height = 0, width = 0;
      for (const auto& line : l.lines) {
        std::vector<std::string> texts;
        // Starts below the first possible offset of 0. Offsets must strictly grow, which shows
        // that the pieces are stored from left to right.
        float last_x = -1;
        for (const auto& [piece, x] : line.pieces) {
          texts.push_back(piece->job.text);
          EXPECT_GT(x, last_x) << c.name;
          last_x = x;
        }
        got.push_back(texts);
        // A row of 14 plus the 2 points bidi_wrap adds; lines without pieces must have the same
        // height.
        EXPECT_FLOAT_EQ(line.height, 14 + 2) << c.name;
        height += line.height;
        width = std::max(width, line.width);
      }
      EXPECT_EQ(got, c.lines) << c.name;
      // Heights add up over the lines, while the width is that of the widest line.
      EXPECT_FLOAT_EQ(l.height, height) << c.name;
      EXPECT_FLOAT_EQ(l.width, width) << c.name;
    });
  }
}

// A font that measures nothing: no advance, no height (a font without a space glyph, at worst).
class ZeroFont final : public FontBackend {
 public:
  bool has_family(std::string_view) const override { return true; }
  void shape(std::string_view text, std::string_view, int, ShapedLine& out) override {
    out = {};
    // One glyph for each byte is enough, as the texts laid out with this font are ASCII.
    for (uint32_t i = 0; i < text.size(); i++)
      out.glyphs.push_back({static_cast<uint32_t>(text[i]), i, 0, 0, 0, 0, false, false});
  }
  LineMetrics metrics(std::string_view, int) override { return {0, 0, 0}; }
  bool rasterize(uint16_t, uint32_t, int, GlyphBitmap& out) override {
    out = {};
    return true;
  }
};

TEST(Bidi, FontMetricsOfZeroKeepLinesPositiveAndSpacesOnePointWide) {
  uitk::testing::Harness h({800, 600}, std::make_unique<ZeroFont>());
  h.frame([&](Context& ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    // No line comes near the limit of 10, so the two lines result from U+000A alone.
    bidi::BidiLayout l = bidi::bidi_wrap(p, "a b\nc", false, kFont, 10);
    ASSERT_EQ(l.lines.size(), 2u);
    for (const auto& line : l.lines) {
      EXPECT_TRUE(std::isfinite(line.height));
      // The 2 points added to each line keep it above zero even where the row itself measures 0.
      EXPECT_GT(line.height, 0);
      EXPECT_TRUE(std::isfinite(line.width));
    }
    EXPECT_FLOAT_EQ(l.lines[0].width, 1.0f);  // the space run alone
    auto runs = bidi::resolve_directions("a  b", false);
    auto m = bidi::measure_runs(runs, p, kFont, 0, Color32::placeholder());
    // Index 1 is the first of the two spaces, each a run of its own. The width of 0 passed in is
    // raised to 1.
    EXPECT_FLOAT_EQ(m[1].width, 1.0f);
    // A NaN width must also end up as 1, through the finiteness check in measure_runs rather than
    // the maximum.
    auto nan = bidi::measure_runs(runs, p, kFont, std::nanf(""), Color32::placeholder());
    EXPECT_FLOAT_EQ(nan[1].width, 1.0f);
  });
}

TEST(Bidi, PaintLinesAlignsEachLineAndTakesThePaintColour) {
  uitk::testing::Harness h;
  const Color32 red = Color32::from_rgb(255, 0, 0);
  // The rectangle is 100 wide from x = 10 and "aa" is 14 wide: left gives 10, centre 10 + 43 = 53
  // and right 96. The value 9 is no enumerator and must act like Right.
  for (auto [align, x] : {std::pair{bidi::LineAlign::Left, 10.0f},
                          {bidi::LineAlign::Center, 10.0f + (100 - 14) / 2.0f},
                          {bidi::LineAlign::Right, 110.0f - 14},
                          {static_cast<bidi::LineAlign>(9), 110.0f - 14}}) {
    FullOutput out = h.frame([&](Context& ctx) {
      Painter p = ctx.layer_painter(LayerId::background());
      bidi::BidiLayout l = bidi::bidi_wrap(p, "aa", false, kFont, kInf);
      bidi::paint_lines(l, p, {{10, 20}, {110, 60}}, align, red);
    });
    auto texts = uitk::testing::find_texts(out.shapes, "aa");
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_FLOAT_EQ(texts[0]->pos.x, x);
    // The only piece is as high as its line without the 2 extra points, so centring adds nothing
    // and y stays at the top of the rectangle.
    EXPECT_FLOAT_EQ(texts[0]->pos.y, 20);
    EXPECT_EQ(texts[0]->fallback_color, red);
    // The colour must arrive as the fallback, with the override left unset.
    EXPECT_FALSE(texts[0]->override_color);
  }
}

}  // namespace bidi_test
