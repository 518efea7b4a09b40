/*
 * Checks how a plug-in's feature words become a category and an instrument flag, how a descriptor
 * and a file path become a catalogue entry, and how entries are written as JSON. The category
 * tests call the rules directly, and the later ones build their entries with make_entry, so they
 * run through the same rules. Everything works on literal data: no module is loaded and no folder
 * is scanned.
 */
#include "clap_host/catalogue.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>

#include "common/text.hpp"

#include <string>
#include <utility>
#include <vector>

namespace dravelin::clap_host {
namespace {

using dsp::Category;
using Features = std::vector<std::string>;

// Brackets keep the empty cases apart in a failure trace: no features give an empty string, while
// one empty feature gives "[]".
std::string join(const Features& f) {
  std::string s;
  for (const auto& x : f) s += "[" + x + "]";
  return s;
}

// Each word is tried in lower, upper and alternating case, both alone and between two words that
// belong to no category.
TEST(ClapCategory, EveryFeatureWordInAnyAsciiCase) {
  struct Row {
    std::string word;
    Category category;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"instrument", Category::Instrument},    {"synthesizer", Category::Instrument},
      {"sampler", Category::Instrument},       {"drum", Category::Instrument},
      {"drum-machine", Category::Instrument},  {"equalizer", Category::Eq},
      {"filter", Category::Eq},                {"compressor", Category::Dynamics},
      {"limiter", Category::Dynamics},         {"expander", Category::Dynamics},
      {"gate", Category::Dynamics},            {"de-esser", Category::Dynamics},
      {"transient-shaper", Category::Dynamics}, {"reverb", Category::Reverb},
      {"delay", Category::Delay},              {"chorus", Category::Modulation},
      {"flanger", Category::Modulation},       {"phaser", Category::Modulation},
      {"tremolo", Category::Modulation},       {"distortion", Category::Harmonic},
      {"pitch-shifter", Category::PitchShift}, {"pitch-correction", Category::PitchShift},
  };
  // clang-format on
  for (const auto& row : rows) {
    std::string upper = row.word;
    for (char& c : upper) c = ascii_upper(c);
    std::string mixed = row.word;
    // Raises every second letter from the first, so "drum" becomes "DrUm".
    for (std::size_t i = 0; i < mixed.size(); i += 2) mixed[i] = ascii_upper(mixed[i]);
    for (const std::string& spelling : {row.word, upper, mixed}) {
      SCOPED_TRACE(spelling);
      // Among words that match no rule, wherever it stands.
      EXPECT_EQ(category_of(Features{spelling}), row.category);
      EXPECT_EQ(category_of(Features{"audio-effect", spelling, "stereo"}), row.category);
    }
  }
}

// When several features match, the rule that stands first wins, wherever its word is in the list.
// The rows pin Instrument before Eq, Eq before Reverb, Dynamics before Delay, Delay and Modulation
// before the later Harmonic and PitchShift, and Harmonic before PitchShift.
TEST(ClapCategory, RuleOrderDecidesNotFeatureOrder) {
  struct Row {
    Features features;
    Category category;
    bool is_instrument;
  };
  // The flag needs the word "instrument" itself, in any ASCII case. So "synthesizer" gives the
  // Instrument category with a false flag, and "reverb" with "filter" gives Eq although "reverb"
  // comes first.
  const std::vector<Row> rows = {
      {{}, Category::Other, false},
      {{"audio-effect", "stereo", "mono"}, Category::Other, false},
      {{"instrument"}, Category::Instrument, true},
      {{"Instrument"}, Category::Instrument, true},
      {{"audio-effect", "INSTRUMENT"}, Category::Instrument, true},
      // The category and the flag are decided apart.
      {{"synthesizer"}, Category::Instrument, false},
      {{"drum-machine", "sampler"}, Category::Instrument, false},
      {{"reverb", "filter"}, Category::Eq, false},
      {{"reverb", "synthesizer"}, Category::Instrument, false},
      {{"pitch-shifter", "distortion", "delay", "compressor"}, Category::Dynamics, false},
      {{"distortion", "delay"}, Category::Delay, false},
      {{"pitch-correction", "tremolo"}, Category::Modulation, false},
      {{"pitch-shifter", "distortion"}, Category::Harmonic, false},
      {{"equalizer", "reverb", "instrument"}, Category::Instrument, true},
      // Whole features only, and only ASCII letters fold.
      {{"instruments"}, Category::Other, false},
      {{" instrument"}, Category::Other, false},
      {{"drum machine"}, Category::Other, false},
      {{"pitch shifter"}, Category::Other, false},
      {{"de esser"}, Category::Other, false},
      {{"eq"}, Category::Other, false},
      {{"\xC4\xB1nstrument"}, Category::Other, false},  // dotless i
      {{""}, Category::Other, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(join(row.features));
    EXPECT_EQ(category_of(row.features), row.category);
    EXPECT_EQ(is_instrument_of(row.features), row.is_instrument);
  }
}

// The id is the descriptor's own id behind the "clap:" prefix, while plugin_id keeps it bare. The
// other descriptor fields must come through unchanged, empty ones included.
TEST(ClapEntry, BuiltFromDescriptorAndPath) {
  const std::filesystem::path file = "/usr/lib/clap/suite.clap";
  const std::vector<ClapDescriptor> descriptors = {
      {"org.example.synth", "Synth", "Example", "1.2.0", "A synth", {"instrument", "synthesizer", "stereo"}},
      {"org.example.verb", "Verb", "Example", "0.9", "", {"audio-effect", "reverb"}},
      {"org.example.bare", "org.example.bare", "", "", "", {}},
  };
  struct Expect {
    std::string id;
    Category category;
    bool is_instrument;
  };
  // Paired with the descriptors by index, so both lists must keep the same order and length.
  const std::vector<Expect> expected = {
      {"clap:org.example.synth", Category::Instrument, true},
      {"clap:org.example.verb", Category::Reverb, false},
      {"clap:org.example.bare", Category::Other, false},
  };
  for (std::size_t i = 0; i < descriptors.size(); ++i) {
    const ClapDescriptor& d = descriptors[i];
    SCOPED_TRACE(d.id);
    const ClapPluginEntry e = make_entry(d, file);
    EXPECT_EQ(e.id, expected[i].id);
    EXPECT_EQ(e.plugin_id, d.id);
    EXPECT_EQ(e.name, d.name);
    EXPECT_EQ(e.vendor, d.vendor);
    EXPECT_EQ(e.version, d.version);
    EXPECT_EQ(e.description, d.description);
    EXPECT_EQ(e.features, d.features);
    EXPECT_EQ(e.category, expected[i].category);
    EXPECT_EQ(e.is_instrument, expected[i].is_instrument);
    EXPECT_EQ(e.path, file);
  }
}

// Pins the exact text, so a renamed, added or reordered key fails here. Features keep their
// spelling: "Stereo" stays capitalised even though matching ignores case.
TEST(ClapEntryJson, ExactKeysAndValuesInFieldOrder) {
  const ClapPluginEntry e = make_entry(
      {"org.example.synth", "Synth \xC3\xA9", "Example", "1.2.0", "A \"quoted\" synth", {"instrument", "Stereo"}},
      "/home/zo\xC3\xAB/.clap/suite.clap");
  // The accented letters stand in ordinary literals between the raw ones, because a raw string
  // would keep the \x escapes as plain characters.
  EXPECT_EQ(entry_json(e).dump(),
            R"({"id":"clap:org.example.synth","plugin_id":"org.example.synth","name":"Synth )"
            "\xC3\xA9"
            R"(","vendor":"Example","version":"1.2.0","description":"A \"quoted\" synth",)"
            R"("features":["instrument","Stereo"],"category":"Instrument","is_instrument":true,"path":"/home/zo)"
            "\xC3\xAB"
            R"(/.clap/suite.clap"})");
  // The listing writes its result with these keys in this order.
  const nlohmann::ordered_json written = entry_json(e);
  // Compares the keys in written order with kEntryKeys, which ties that list to what entry_json
  // really writes. ordered_json keeps insertion order, where plain json would sort the keys.
  std::vector<std::string> keys;
  for (auto it = written.begin(); it != written.end(); ++it) keys.push_back(it.key());
  EXPECT_TRUE(std::ranges::equal(keys, kEntryKeys));
}

// Empty fields are still written, so a reader can count on all ten keys being there.
TEST(ClapEntryJson, NoFeaturesGiveAnEmptyArrayAndOther) {
  const nlohmann::ordered_json j = entry_json(make_entry({"x", "x", "", "", "", {}}, "/x.clap"));
  // Checked apart from emptiness, because a null value also counts as empty.
  ASSERT_TRUE(j.at("features").is_array());
  EXPECT_TRUE(j.at("features").empty());
  EXPECT_EQ(j.at("category"), "Other");
  EXPECT_EQ(j.at("is_instrument"), false);
  EXPECT_EQ(j.at("vendor"), "");
  EXPECT_EQ(j.size(), 10u);
}

// The category goes out as its enumerator's name, not as a number. "analyzer" matches no rule and
// so shows the fallback, "Other".
TEST(ClapEntryJson, CategoryIsWrittenByName) {
  const std::vector<std::pair<Features, std::string>> rows = {
      {{"filter"}, "Eq"},           {{"gate"}, "Dynamics"},      {{"pitch-shifter"}, "PitchShift"},
      {{"reverb"}, "Reverb"},       {{"delay"}, "Delay"},        {{"phaser"}, "Modulation"},
      {{"distortion"}, "Harmonic"}, {{"sampler"}, "Instrument"}, {{"analyzer"}, "Other"},
  };
  for (const auto& [features, name] : rows) {
    SCOPED_TRACE(name);
    EXPECT_EQ(entry_json(make_entry({"p", "p", "", "", "", features}, "/p.clap")).at("category"), name);
  }
}

// A path on Linux may hold any bytes, but JSON text must be UTF-8. Here 0xFF can never occur in
// UTF-8 and 0xC3 lacks its continuation byte, so each becomes one U+FFFD, written as EF BF BD.
TEST(ClapEntryJson, PathThatIsNotUtf8IsWrittenLossily) {
  const ClapPluginEntry e = make_entry({"p", "p", "", "", "", {}}, std::string("/plug/bad\xFF\xC3.clap"));
  nlohmann::ordered_json j;
  ASSERT_NO_THROW(j = entry_json(e));
  EXPECT_EQ(j.at("path"), "/plug/bad\xEF\xBF\xBD\xEF\xBF\xBD.clap");
  // The value can be printed, which is what the command's carrier does.
  EXPECT_NO_THROW((void)j.dump());
  // By default dump throws on a string that is not UTF-8, so this also shows that the whole list
  // holds the repaired path.
  EXPECT_NO_THROW((void)catalogue_json(std::vector<ClapPluginEntry>{e}).dump());
}

// "Beta" is listed before "Alpha" on purpose: the output must follow the input and not sort by id
// or name.
TEST(ClapCatalogueJson, ArrayInCatalogueOrder) {
  // An empty catalogue must be an empty array; a default-made JSON value would be null.
  EXPECT_EQ(catalogue_json({}), nlohmann::ordered_json::array());
  const std::vector<ClapPluginEntry> list = {
      make_entry({"b", "Beta", "", "", "", {}}, "/s.clap"),
      make_entry({"a", "Alpha", "", "", "", {}}, "/s.clap"),
  };
  const nlohmann::ordered_json j = catalogue_json(list);
  ASSERT_TRUE(j.is_array());
  // Stops the test on a wrong size, before the elements are read by index.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0], entry_json(list[0]));
  EXPECT_EQ(j[1], entry_json(list[1]));
}

}  // namespace
}  // namespace dravelin::clap_host
