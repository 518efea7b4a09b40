#include "ui/i18n/i18n.hpp"

#include <gtest/gtest.h>

#include "nv_dialogs/rtl_wrap.hpp"
#include "uitk/testing.hpp"

namespace dravelin::ui::i18n {
namespace i18n_catalog_test {

// Switches the process to Arabic for one test and back to English after it.
class I18nArabic : public ::testing::Test {
 protected:
  void SetUp() override { set_language(harness.ctx(), Language::Arabic); }
  void TearDown() override { set_language(harness.ctx(), Language::English); }
  uitk::testing::Harness harness;
};

TEST(I18nCatalog, ParsingSkipsCommentsBlankRowsAndShortLines) {
  const auto rows = parse_catalog(
      "# comment\n"
      "\n"
      "\tOpen\t  فتح  \r\n"  // CRLF, translation trimmed
      "\tKeep \tاحفظ\n"      // the key is not trimmed
      "\tBlank\t   \n"       // empty translation: no row
      "\t\tلا مفتاح\n"       // empty key: no row
      "only\tone tab\n"      // fewer than two tabs
      "#\tHidden\tمخفي\n"    // comment
      "\tTwice\tأولى\n"
      "\tTwice\tثانية\tمع\ttabs");  // later row wins; the rest of the line is the translation
  EXPECT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows.at("Open"), "فتح");
  EXPECT_EQ(rows.count("Keep"), 0u);
  EXPECT_EQ(rows.at("Keep "), "احفظ");
  EXPECT_EQ(rows.at("Twice"), "ثانية\tمع\ttabs");
  EXPECT_EQ(parse_catalog("\tOpen\tفتح\n"), parse_catalog("\tOpen\tفتح\r\n"));
}

TEST(I18nCatalog, EmbeddedCatalogueHasOneRowPerText) {
  EXPECT_TRUE(embedded_catalog().starts_with("#"));
  const auto& rows = catalog();
  EXPECT_EQ(rows.size(), 70u);
  for (auto key : {"Vavaruz Audio", "Open Recent", "Can't Undo", "New Tracks…", "New MIDI Clip", "DarodEduzi"})
    EXPECT_TRUE(rows.contains(key)) << key;
  // Names of the product stay in Latin letters.
  EXPECT_NE(rows.at("About Vavaruz Audio").find("Vavaruz Audio"), std::string::npos);
}

TEST(I18nCatalog, LanguageCodes) {
  struct Case {
    std::string_view text;
    std::optional<Language> lang;
  };
  const Case cases[] = {{"en", Language::English}, {"AR", Language::Arabic}, {"aR", Language::Arabic},
                        {"eng", std::nullopt},     {" ar", std::nullopt},    {"", std::nullopt}};
  for (const auto& c : cases) EXPECT_EQ(parse_language(c.text), c.lang) << c.text;
  EXPECT_EQ(language_code(Language::Arabic), "ar");
  EXPECT_EQ(language_code(Language::English), "en");
}

TEST(I18nCatalog, EnglishInterfaceLeavesEveryTextAlone) {
  ASSERT_EQ(language(), Language::English);
  for (auto text : {"Open Recent", "Can't Undo", "not a key", ""}) {
    EXPECT_EQ(tr(text), text);
    EXPECT_EQ(tr_logical(text), text);
  }
}

TEST(I18nCatalog, VisualOrderReordersRunsPerLine) {
  // Left-to-right words in a right-to-left paragraph: the runs of one
  // direction between spaces are shown right to left.
  EXPECT_EQ(visual_order("مرحبا عالم"), "عالم مرحبا");
  EXPECT_EQ(visual_order("فتح\nحفظ ملف"), "فتح\nملف حفظ");
  EXPECT_EQ(visual_order("a\n"), "a\n");  // a final line feed stays
  EXPECT_EQ(visual_order(""), "");
  // A Latin name inside Arabic text keeps its own letter order.
  EXPECT_EQ(visual_order("حول Vavaruz"), "Vavaruz حول");
}

TEST_F(I18nArabic, TranslationsAreShownInDisplayOrder) {
  EXPECT_EQ(language(), Language::Arabic);
  const auto* plugin = harness.ctx().plugin<nv_dialogs::RtlWrapPlugin>();
  ASSERT_NE(plugin, nullptr);
  EXPECT_TRUE(plugin->enabled());

  const std::string& logical = catalog().at("Open Recent");
  EXPECT_EQ(tr_logical("Open Recent"), logical);
  EXPECT_EQ(tr("Open Recent"), visual_order(logical));
  EXPECT_NE(tr("Open Recent"), logical);  // two words: the order changes
  // The display form is known to the re-wrapping as already ordered.
  EXPECT_TRUE(nv_dialogs::is_registered_rtl_text(tr("Open Recent")));
  // Texts that are not keys, also keys with different case or spacing.
  EXPECT_EQ(tr("plain english words"), "plain english words");
  EXPECT_EQ(tr("open recent"), "open recent");
  // An untranslated menu entry reads as the English it is, its dots last.
  for (const char* english : {"New...", "Bounce Mix...", "Save (Copy) 2: \"a\"", "Open Recent..."})
    EXPECT_EQ(tr(english), english);
  EXPECT_EQ(tr_logical("Open Recent "), "Open Recent ");
}

TEST_F(I18nArabic, SwitchingBackTurnsTheRewrappingOff) {
  set_language(harness.ctx(), Language::English);
  EXPECT_FALSE(harness.ctx().plugin<nv_dialogs::RtlWrapPlugin>()->enabled());
  EXPECT_EQ(tr("Open Recent"), "Open Recent");
  set_language(harness.ctx(), Language::Arabic);
  EXPECT_TRUE(harness.ctx().plugin<nv_dialogs::RtlWrapPlugin>()->enabled());
}

}  // namespace i18n_catalog_test
}  // namespace dravelin::ui::i18n
