/*
 * Checks how right-to-left text stored in visual order is broken into lines, and how a context
 * plugin replaces the toolkit's own wrapping with those breaks. The first test calls the line
 * breaker directly; later ones draw a text shape and inspect what the plugin leaves in the frame
 * output. Only texts entered in the registry are rewrapped, so the tests register a paragraph
 * before drawing it. The registry takes no context, so its entries are shared by all harnesses
 * here.
 */
#include "nv_dialogs/rtl_wrap.hpp"
#include "uitk/testing.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace rtl_wrap_test {

using namespace uitk;
using namespace nv_dialogs;

// Fixed advance at 14 points: 7 per character, a space 7.
const TextFormat kFormat = TextFormat::simple(FontId::proportional(14), Color32::placeholder());
// Arabic words of three letters: 21 wide.
const char* const kU[] = {"\u0627\u0628\u062a", "\u062b\u062c\u062d", "\u062e\u062f\u0630", "\u0631\u0632\u0633",
                          "\u0634\u0635\u0636"};

std::string words(std::initializer_list<std::string_view> w) {
  std::string s;
  for (auto x : w) {
    if (!s.empty()) s += ' ';
    s += x;
  }
  return s;
}

TEST(RtlWrap, WrapsVisualParagraphsFromTheRightEnd) {
  uitk::testing::Harness h;
  Fonts& f = h.ctx().fonts();
  // The fonts are used here outside a harness frame, so their frame is begun by hand before
  // anything is measured.
  f.begin_frame(1);
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    std::string paragraph;
    float width;
    std::vector<std::string> lines;
  };
  const std::string five = words({kU[0], kU[1], kU[2], kU[3], kU[4]});
  // Lines fill from the right end of the paragraph, so the last words come first. Two words need
  // 21 + 7 + 21 = 49 and a third would make 77, which leaves the first word alone on the last
  // line. At 48.5 the half point of slack still admits 49. "Vavaruz 0.7" and an Arabic word are 15
  // characters, exactly 105. At 63, "Vavaruz Audio" needs 91 and is split, while "Audio" and the
  // Arabic word make 9 characters and just fit.
  const std::vector<Case> cases = {
      {"five equal units, two per line", five, 49, {words({kU[3], kU[4]}), words({kU[1], kU[2]}), kU[0]}},
      {"the limit has half a point of slack", five, 48.5f, {words({kU[3], kU[4]}), words({kU[1], kU[2]}), kU[0]}},
      {"a unit wider than the width stands alone on each line",
       words({kU[0], kU[1], kU[2]}),
       10,
       {kU[2], kU[1], kU[0]}},
      {"a Latin run that fits stays on one line",
       words({kU[0], "Vavaruz", "0.7", kU[1]}),
       105,
       {"Vavaruz 0.7 " + std::string(kU[1]), kU[0]}},
      {"a Latin run too wide breaks only between its words",
       words({kU[0], "Vavaruz", "Audio", kU[1]}),
       7 * 9,
       {"Audio " + std::string(kU[1]), "Vavaruz", kU[0]}},
      {"width 0 lays the paragraph out on one line", five, 0, {five}},
      {"a negative width lays the paragraph out on one line", five, -20, {five}},
      {"a width that is not a number lays the paragraph out on one line", five, std::nanf(""), {five}},
      {"an infinite width lays the paragraph out on one line", five, inf, {five}},
  };
  for (const auto& c : cases) EXPECT_EQ(wrap_visual_paragraph(f, c.paragraph, kFormat, c.width), c.lines) << c.name;
}

// A frame that draws `text` as one text shape laid out by the toolkit at the given wrap width.
struct Drawn {
  std::string text;
  // Two words need 49, so the default breaks the five-word paragraph into three lines.
  float wrap = 50;
  float angle = 0;
  // 0 sets no limit; a case that wants one passes another number.
  uint32_t max_rows = 0;
  Align halign = Align::Min;
  bool two_formats = false;
  bool nested = false;
};

// Lays the text out with the toolkit first and adds the finished galley to the background layer,
// so any rewrapping seen in the returned output was done afterwards by the plugin.
FullOutput draw(uitk::testing::Harness& h, const Drawn& d) {
  return h.frame([&](Context& ctx) {
    LayoutJob job = LayoutJob::single_section(d.text, kFormat);
    job.wrap.max_width = d.wrap;
    job.wrap.max_rows = d.max_rows;
    job.halign = d.halign;
    // Splits the text into two sections that differ only in colour. Together they still cover all
    // of it.
    if (d.two_formats) {
      job.sections[0].byte_end = 3;
      TextFormat other = kFormat;
      other.color = Color32::from_rgb(1, 2, 3);
      job.sections.push_back({0, 3, static_cast<uint32_t>(d.text.size()), other});
    }
    TextShape t;
    // The 100 and 40 in the position checks of the later tests come from here.
    t.pos = {100, 40};
    t.galley = ctx.fonts().layout_job(job);
    t.fallback_color = Color32::white();
    t.angle = d.angle;
    Painter p = ctx.layer_painter(LayerId::background());
    // Puts the text two lists deep beside another shape, so it is found only if nested lists are
    // searched too.
    if (d.nested)
      p.add(ShapeList{Shape(RectShape{}), Shape(ShapeList{Shape(t)})});
    else
      p.add(t);
  });
}

// The returned pointers refer to shapes held by `out`, which must outlive them.
std::vector<const TextShape*> text_shapes(const FullOutput& out) {
  std::vector<const TextShape*> v;
  for (const auto& [clip, s] : uitk::testing::flatten(out.shapes))
    if (const auto* t = std::get_if<TextShape>(&s->v)) v.push_back(t);
  return v;
}

TEST(RtlWrap, PluginRewrapsOnlyRegisteredWrappedTexts) {
  const std::string para = words({kU[0], kU[1], kU[2], kU[3], kU[4]});  // 5 x 21 + 4 x 7 = 133 wide
  register_rtl_text(para);
  register_rtl_text("\u0645\u0646\nx");
  // The same words in reverse order make a different string. A lookup by whole text must miss it,
  // even though it wraps just like the registered one.
  const std::string unregistered = words({kU[4], kU[3], kU[2], kU[1], kU[0]});
  struct Case {
    const char* name;
    Drawn d;
    bool changed;
  };
  // Each unchanged case lifts one condition for rewrapping. At 1000 the paragraph of 133 fits on a
  // single row, and the text with a line feed has two rows only because it has two paragraphs, so
  // neither was wrapped.
  const std::vector<Case> cases = {
      {"a registered wrapped paragraph", {para}, true},
      {"on a single row", {para, 1000}, false},
      {"two paragraphs on exactly two rows", {"\u0645\u0646\nx", 1000}, false},
      {"rotated", {para, 50, 0.5f}, false},
      {"with a row limit", {para, 50, 0, 9}, false},
      {"without a wrap width", {para, std::numeric_limits<float>::infinity()}, false},
      {"with two formats", {para, 50, 0, 0, Align::Min, true}, false},
      {"the same words typed by the user", {unregistered}, false},
      {"inside a nested shape list", {para, 50, 0, 0, Align::Min, false, true}, true},
  };
  // With the plugin disabled no case may change, which shows that the changes come from the
  // plugin.
  for (bool enabled : {false, true}) {
    uitk::testing::Harness h;
    install_rtl_wrap(h.ctx(), enabled);
    for (const auto& c : cases) {
      FullOutput out = draw(h, c.d);
      auto texts = text_shapes(out);
      // Rewrapping shows either as more than one text shape or as a single shape with other text.
      bool changed = texts.size() != 1 || texts[0]->galley->job.text != c.d.text;
      EXPECT_EQ(changed, enabled && c.changed) << c.name << (enabled ? " (enabled)" : " (disabled)");
    }
  }
}

TEST(RtlWrap, FirstDrawnLineHoldsTheRightEndAndLinesAlignToTheOldRightEdge) {
  const std::string para = words({kU[0], kU[1], kU[2], kU[3], kU[4]});
  register_rtl_text(para);
  uitk::testing::Harness h;
  install_rtl_wrap(h.ctx(), true);
  for (Align a : {Align::Min, Align::Center}) {
    Drawn d{para, 50};
    d.halign = a;
    // The toolkit's own rows of the same request, for the placement.
    GalleyRef old;
    h.frame([&](Context& ctx) {
      LayoutJob job = LayoutJob::single_section(para, kFormat);
      job.wrap.max_width = 50;
      job.halign = a;
      old = ctx.fonts().layout_job(job);
    });
    // The loop below looks up an old row for each of the three new lines.
    ASSERT_GE(old->rows.size(), 3u);
    FullOutput out = draw(h, d);
    auto texts = text_shapes(out);
    std::vector<std::string> lines;
    for (const auto* t : texts) lines.push_back(t->galley->job.text);
    EXPECT_EQ(lines, (std::vector<std::string>{words({kU[3], kU[4]}), words({kU[1], kU[2]}), kU[0]}));
    for (size_t j = 0; j < texts.size(); j++) {
      float w = texts[j]->galley->rect.width();
      // Lines keep the right edge of the old galley, or its centre when the text was centred. In
      // the first case the widths 49, 49 and 21 make the last line start 28 further right than the
      // others.
      float want_x = a == Align::Center ? 100 + old->rect.center().x - w / 2 : 100 + old->rect.max.x - w;
      EXPECT_FLOAT_EQ(texts[j]->pos.x, want_x) << j;
      // Each new line takes the top of the old row with the same index, so the block keeps its
      // vertical place.
      EXPECT_FLOAT_EQ(texts[j]->pos.y, 40 + old->rows[j].rect.min.y) << j;
      EXPECT_EQ(texts[j]->fallback_color, Color32::white());
    }
  }
}

TEST(RtlWrap, ExtraLinesContinueBelowTheLastRow) {
  // The toolkit breaks inside over-long words; re-wrapped units stay whole, which can give more lines.
  const std::string para = words({kU[0], kU[1], kU[2]});
  register_rtl_text(para);
  uitk::testing::Harness h;
  install_rtl_wrap(h.ctx(), true);
  GalleyRef old;
  h.frame([&](Context& ctx) {
    LayoutJob job = LayoutJob::single_section(para, kFormat);
    job.wrap.max_width = 30;
    old = ctx.fonts().layout_job(job);
  });
  // Two words need 49 and the width is 30, so each of the three words gets its own line.
  FullOutput out = draw(h, {para, 30});
  auto texts = text_shapes(out);
  ASSERT_EQ(texts.size(), 3u);
  for (size_t j = old->rows.size(); j < texts.size(); j++)
    EXPECT_FLOAT_EQ(texts[j]->pos.y, 40 + old->rows.back().rect.min.y +
                                         static_cast<float>(j - old->rows.size() + 1) * old->rows.back().rect.height());
}

TEST(RtlWrap, HandleAndInstallKeepOnePluginAndItsFlag) {
  uitk::testing::Harness h;
  // Without an installed plugin the handle reports false and does not install one.
  EXPECT_FALSE(rtl_wrap_handle(h.ctx(), true));
  EXPECT_EQ(h.ctx().plugin<RtlWrapPlugin>(), nullptr);
  install_rtl_wrap(h.ctx(), true);
  // A second install neither adds a plugin nor changes the flag, so the plugin stays enabled.
  install_rtl_wrap(h.ctx(), false);
  ASSERT_NE(h.ctx().plugin<RtlWrapPlugin>(), nullptr);
  EXPECT_TRUE(h.ctx().plugin<RtlWrapPlugin>()->enabled());
  EXPECT_EQ(h.ctx().plugin_count(), 1u);
  // The handle reports true once the plugin exists, and does change its flag.
  EXPECT_TRUE(rtl_wrap_handle(h.ctx(), false));
  EXPECT_FALSE(h.ctx().plugin<RtlWrapPlugin>()->enabled());
  // Unlike a plain install, this call also updates the flag of a plugin that is already there.
  set_or_install_rtl_wrap(h.ctx(), true);
  EXPECT_TRUE(h.ctx().plugin<RtlWrapPlugin>()->enabled());
  EXPECT_STREQ(h.ctx().plugin<RtlWrapPlugin>()->debug_name(), "nv_dialogs::RtlWrapPlugin");
}

TEST(RtlWrap, RegistryHoldsOnlyRightToLeftTextsWhole) {
  // Text without right-to-left characters is ignored by the registry.
  register_rtl_text("plain English");
  EXPECT_FALSE(is_registered_rtl_text("plain English"));
  register_rtl_text("\u05d0 Hebrew counts here");
  // Registering the same text twice is allowed.
  register_rtl_text("\u05d0 Hebrew counts here");
  EXPECT_TRUE(is_registered_rtl_text("\u05d0 Hebrew counts here"));
  // Only the whole text matches; its beginning alone does not.
  EXPECT_FALSE(is_registered_rtl_text("\u05d0 Hebrew"));
  // U+0665 is the Arabic-Indic digit five and counts as right-to-left, unlike the ASCII digit.
  EXPECT_TRUE(is_rtl_char(0x0665));
  EXPECT_FALSE(is_rtl_char(U'5'));
}

}  // namespace rtl_wrap_test
