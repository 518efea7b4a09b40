/*
 * Checks the text side of the VST3 catalogue: a class id becomes hex, a sub-category text becomes
 * pieces, the pieces decide a category and an instrument flag, and class data plus a path become
 * an entry and then ordered JSON. The entry and JSON tests build their input with one shared
 * helper, so they pass through the same splitting and category rules that the earlier tables check
 * alone. The paths are plain literals that are carried through as text. In the table tests
 * SCOPED_TRACE names the row that failed.
 */
#include "vst3_host/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include <string>
#include <utility>
#include <vector>

namespace dravelin::vst3_host {
namespace {

using dsp::Category;
using Pieces = std::vector<std::string>;

TEST(Vst3ClassId, UpperCaseHexInStoredOrder) {
  // Each byte gives two digits, so 16 bytes make 32 characters. The counting row would show up any
  // reordering of bytes, and 0x0F written as 0F shows that leading zeros are kept.
  const std::vector<std::pair<ClassId, std::string>> rows = {
      {ClassId{}, "00000000000000000000000000000000"},
      {ClassId{0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F},
       "000102030405060708090A0B0C0D0E0F"},
      {ClassId{0xFF, 0xab, 0xCD, 0xef, 0x10, 0x9A, 0xF0, 0x0F, 0x80, 0x7F, 0x55, 0xAA, 0xDE, 0xAD, 0xBE, 0xEF},
       "FFABCDEF109AF00F807F55AADEADBEEF"},
  };
  for (const auto& [id, text] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(class_id_text(id), text);
  }
}

TEST(Vst3SubCategories, SplitTrimmedWithoutEmptyPieces) {
  // A piece that is blank after trimming is dropped, so " | \t|" gives no pieces at all, not three
  // empty ones. Only the ends are trimmed: the space inside "Pitch Shift" stays.
  const std::vector<std::pair<std::string, Pieces>> rows = {
      {"", {}},
      {"|", {}},
      {" | \t|", {}},
      {"Fx", {"Fx"}},
      {"Fx|Dynamics|", {"Fx", "Dynamics"}},
      {"|Fx||EQ|", {"Fx", "EQ"}},
      {"  Fx |  Pitch Shift  ", {"Fx", "Pitch Shift"}},
      // Unicode white space (no-break space, ideographic space) is trimmed too.
      {"Fx|\xC2\xA0Reverb\xE3\x80\x80", {"Fx", "Reverb"}},
      {"Instrument|Synth", {"Instrument", "Synth"}},
  };
  for (const auto& [text, pieces] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(split_sub_categories(text), pieces);
  }
}

TEST(Vst3Category, RulesInOrderAnyAsciiCase) {
  struct Row {
    std::string text;
    Category category;
    bool is_instrument;
  };
  // The rows with two effect words put the losing word first, so a search that took the first
  // known piece would fail them. In "Fx|Reverb|EQ", Reverb is met first but Eq is expected,
  // because the rules are tried in order over the whole list.
  const std::vector<Row> rows = {
      {"", Category::Other, false},
      {"Fx", Category::Other, false},
      {"Fx|Analyzer", Category::Other, false},
      // Instrument counts only as the first sub-category.
      {"Instrument", Category::Instrument, true},
      {"Instrument|Synth", Category::Instrument, true},
      {"INSTRUMENT|Reverb", Category::Instrument, true},
      {"iNsTrUmEnT|EQ", Category::Instrument, true},
      {" Instrument |Drum", Category::Instrument, true},
      {"Fx|Instrument", Category::Other, false},
      {"Fx|Instrument|Reverb", Category::Reverb, false},
      {"Synth|Instrument", Category::Other, false},
      // Each rule, in any case.
      {"Fx|Filter", Category::Eq, false},
      {"Fx|filter", Category::Eq, false},
      {"Fx|EQ", Category::Eq, false},
      {"fx|eq", Category::Eq, false},
      {"Fx|Dynamics", Category::Dynamics, false},
      {"Fx|DYNAMICS", Category::Dynamics, false},
      {"Fx|Reverb", Category::Reverb, false},
      {"Fx|reverb", Category::Reverb, false},
      {"Fx|Delay", Category::Delay, false},
      {"Fx|DeLaY", Category::Delay, false},
      {"Fx|Modulation", Category::Modulation, false},
      {"Fx|MODULATION", Category::Modulation, false},
      {"Fx|Distortion", Category::Harmonic, false},
      {"Fx|distortion", Category::Harmonic, false},
      {"Fx|Pitch Shift", Category::PitchShift, false},
      {"Fx|PITCH SHIFT", Category::PitchShift, false},
      // The earlier rule wins whatever the order of the sub-categories.
      {"Fx|Reverb|EQ", Category::Eq, false},
      {"Fx|Delay|Dynamics", Category::Dynamics, false},
      {"Fx|Delay|Reverb", Category::Reverb, false},
      {"Fx|Modulation|Delay", Category::Delay, false},
      {"Fx|Distortion|Modulation", Category::Modulation, false},
      {"Fx|Pitch Shift|Distortion", Category::Harmonic, false},
      // Whole sub-categories only; no other words count.
      {"Fx|PitchShift", Category::Other, false},
      {"Fx|Pitch  Shift", Category::Other, false},
      {"Fx|Equalizer", Category::Other, false},
      {"Fx|Dither", Category::Other, false},
      {"Fx|Reverbs", Category::Other, false},
      {"Fx|Instruments", Category::Other, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    // The real splitter feeds both functions, so trimming is part of what is checked: " Instrument
    // |Drum" is an instrument only because the padding is gone before the comparison.
    const Pieces pieces = split_sub_categories(row.text);
    EXPECT_EQ(category_of(pieces), row.category);
    // In this table the flag is true exactly where the category is Instrument, so a change to one
    // function that leaves the other behind fails here.
    EXPECT_EQ(is_instrument_of(pieces), row.is_instrument);
  }
}

// Only the name and the sub-categories vary between callers. The class id, vendor and versions are
// fixed, so the expected ids and JSON below depend on the values set here.
ClassInfo class_info(std::string name, std::string sub_categories) {
  ClassInfo c;
  c.class_id = ClassId{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0, 0x0F, 0xED, 0xCB, 0xA9, 0x87, 0x65, 0x43, 0x21};
  // This is the class's own category text and stays the same for each entry. The entry's category
  // is worked out from sub_categories instead.
  c.category = "Audio Module Class";
  c.name = std::move(name);
  c.vendor = "Example";
  c.version = "1.0.3";
  c.sdk_version = "VST 3.7.9";
  c.sub_categories = std::move(sub_categories);
  return c;
}

TEST(Vst3Entry, BuiltFromClassAndPath) {
  const std::filesystem::path bundle = "/usr/lib/vst3/Suite.vst3";
  // The trailing bar must leave no third piece in the entry.
  const Vst3PluginEntry e = make_entry(class_info("Verb", "Fx|Reverb|"), bundle);
  EXPECT_EQ(e.class_id, "123456789ABCDEF00FEDCBA987654321");
  // The id is the class id text behind a "vst3:" prefix.
  EXPECT_EQ(e.id, "vst3:123456789ABCDEF00FEDCBA987654321");
  EXPECT_EQ(e.name, "Verb");
  EXPECT_EQ(e.vendor, "Example");
  EXPECT_EQ(e.version, "1.0.3");
  EXPECT_EQ(e.sdk_version, "VST 3.7.9");
  EXPECT_EQ(e.sub_categories, (Pieces{"Fx", "Reverb"}));
  EXPECT_EQ(e.category, Category::Reverb);
  EXPECT_FALSE(e.is_instrument);
  EXPECT_EQ(e.path, bundle);
}

TEST(Vst3Entry, EmptyNameIsListedAsVst3Plugin) {
  EXPECT_EQ(make_entry(class_info("", "Instrument"), "/a.vst3").name, "VST3 plugin");
  // Only an empty name is replaced; the reader has already trimmed padding.
  EXPECT_EQ(make_entry(class_info(" ", "Instrument"), "/a.vst3").name, " ");
}

TEST(Vst3EntryJson, ExactKeysAndValuesInFieldOrder) {
  const Vst3PluginEntry e =
      make_entry(class_info("Synth \xC3\xA9", "Instrument|Synth"), "/home/zo\xC3\xAB/.vst3/S.vst3");
  EXPECT_EQ(entry_json(e).dump(),
            R"({"id":"vst3:123456789ABCDEF00FEDCBA987654321","class_id":"123456789ABCDEF00FEDCBA987654321",)"
            R"("name":"Synth )"
            "\xC3\xA9"
            R"(","vendor":"Example","version":"1.0.3","sdk_version":"VST 3.7.9",)"
            R"("sub_categories":["Instrument","Synth"],"category":"Instrument","is_instrument":true,"path":"/home/zo)"
            "\xC3\xAB"
            R"(/.vst3/S.vst3"})");
  // The listing writes its result with these keys in this order.
  const nlohmann::ordered_json written = entry_json(e);
  // An ordered_json object keeps insertion order, so walking it gives the order in which
  // entry_json added the keys. Both a missing key and a moved one fail the comparison with
  // kEntryKeys.
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::ranges::equal(keys, kEntryKeys));
}

TEST(Vst3EntryJson, EmptyTextsAndListsArePresent) {
  ClassInfo c = class_info("", "");
  c.vendor.clear();
  c.version.clear();
  c.sdk_version.clear();
  const nlohmann::ordered_json j = entry_json(make_entry(c, "/a.vst3"));
  // All ten keys are written even when their values are empty, so a reader can rely on each key
  // being there.
  EXPECT_EQ(j.size(), 10u);
  ASSERT_TRUE(j.at("sub_categories").is_array());
  EXPECT_TRUE(j.at("sub_categories").empty());
  EXPECT_EQ(j.at("category"), "Other");
  EXPECT_EQ(j.at("is_instrument"), false);
  EXPECT_EQ(j.at("name"), "VST3 plugin");
  EXPECT_EQ(j.at("version"), "");
  EXPECT_EQ(j.at("sdk_version"), "");
}

TEST(Vst3EntryJson, CategoryIsWrittenByName) {
  // clang-format off
  const std::vector<std::pair<std::string, std::string>> rows = {
      {"Fx|EQ", "Eq"},           {"Fx|Dynamics", "Dynamics"},     {"Fx|Pitch Shift", "PitchShift"},
      {"Fx|Reverb", "Reverb"},   {"Fx|Delay", "Delay"},           {"Fx|Modulation", "Modulation"},
      {"Fx|Distortion", "Harmonic"}, {"Instrument", "Instrument"}, {"Fx", "Other"},
  };
  // clang-format on
  for (const auto& [text, name] : rows) {
    SCOPED_TRACE(text);
    EXPECT_EQ(entry_json(make_entry(class_info("n", text), "/a.vst3")).at("category"), name);
  }
}

TEST(Vst3EntryJson, PathThatIsNotUtf8IsWrittenLossily) {
  // 0xFF can never occur in UTF-8, and 0xC3 opens a two-byte sequence that the "." after it does
  // not complete. Each of the two bytes is replaced by U+FFFD, which is EF BF BD.
  const Vst3PluginEntry e = make_entry(class_info("n", "Fx"), std::string("/vst/bad\xFF\xC3.vst3"));
  nlohmann::ordered_json j;
  ASSERT_NO_THROW(j = entry_json(e));
  EXPECT_EQ(j.at("path"), "/vst/bad\xEF\xBF\xBD\xEF\xBF\xBD.vst3");
  // dump() throws on invalid UTF-8 by default, so the replacement has to happen before the text
  // enters the JSON value.
  EXPECT_NO_THROW((void)j.dump());
  EXPECT_NO_THROW((void)catalogue_json(std::vector<Vst3PluginEntry>{e}).dump());
}

TEST(Vst3CatalogueJson, ArrayInCatalogueOrder) {
  // An empty catalogue is written as [], not as null, which is what an untouched JSON value would
  // be.
  EXPECT_EQ(catalogue_json({}), nlohmann::ordered_json::array());
  // Beta stands before Alpha and both share one class id, so this also shows that catalogue_json
  // neither sorts nor merges entries.
  const std::vector<Vst3PluginEntry> list = {
      make_entry(class_info("Beta", "Fx"), "/b.vst3"),
      make_entry(class_info("Alpha", "Fx"), "/a.vst3"),
  };
  const nlohmann::ordered_json j = catalogue_json(list);
  ASSERT_TRUE(j.is_array());
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0], entry_json(list[0]));
  EXPECT_EQ(j[1], entry_json(list[1]));
}

}  // namespace
}  // namespace dravelin::vst3_host
