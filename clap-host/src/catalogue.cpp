/*
 * Turns the texts read from a plug-in descriptor into a catalogue entry, and entries into JSON.
 * make_entry builds the prefixed identifier and derives the category and the instrument flag from
 * the features, both through the same case-insensitive word match. entry_json renders one entry
 * and catalogue_json collects those objects in the order given. The functions keep no state
 * between calls; the rule table they consult is constant.
 */
#include "clap_host/catalogue.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

#include "common/text.hpp"

namespace dravelin::clap_host {

namespace {

struct CategoryRule {
  std::initializer_list<std::string_view> words;
  dsp::Category category;
};

// Tested in this order; the first rule one feature matches decides.
const std::array<CategoryRule, 8> kCategoryRules = {{
    {{"instrument", "synthesizer", "sampler", "drum", "drum-machine"}, dsp::Category::Instrument},
    {{"equalizer", "filter"}, dsp::Category::Eq},
    {{"compressor", "limiter", "expander", "gate", "de-esser", "transient-shaper"}, dsp::Category::Dynamics},
    {{"reverb"}, dsp::Category::Reverb},
    {{"delay"}, dsp::Category::Delay},
    {{"chorus", "flanger", "phaser", "tremolo"}, dsp::Category::Modulation},
    {{"distortion"}, dsp::Category::Harmonic},
    {{"pitch-shifter", "pitch-correction"}, dsp::Category::PitchShift},
}};

constexpr std::string_view kInstrumentFeature = "instrument";

bool any_feature_is(std::span<const std::string> features, std::string_view word) noexcept {
  return std::ranges::any_of(features, [&](const std::string& f) { return iequals_ascii(f, word); });
}

}  // namespace

dsp::Category category_of(std::span<const std::string> features) noexcept {
  // The rules are the outer loop, so table order decides and the order of the plug-in's features
  // does not: {"reverb", "filter"} gives Eq, because the filter rule stands before the reverb
  // rule.
  for (const auto& rule : kCategoryRules) {
    for (std::string_view word : rule.words) {
      if (any_feature_is(features, word)) return rule.category;
    }
  }
  return dsp::Category::Other;
}

bool is_instrument_of(std::span<const std::string> features) noexcept {
  return any_feature_is(features, kInstrumentFeature);
}

ClapPluginEntry make_entry(ClapDescriptor descriptor, std::filesystem::path path) {
  ClapPluginEntry e;
  // Built before the next line moves descriptor.id away; swapped, the prefix could be left with
  // nothing after it.
  e.id = std::string(kIdPrefix) + descriptor.id;
  e.plugin_id = std::move(descriptor.id);
  e.name = std::move(descriptor.name);
  e.vendor = std::move(descriptor.vendor);
  e.version = std::move(descriptor.version);
  e.description = std::move(descriptor.description);
  e.features = std::move(descriptor.features);
  // Reads the entry's own list, since the descriptor's has been moved from by now.
  e.category = category_of(e.features);
  e.is_instrument = is_instrument_of(e.features);
  e.path = std::move(path);
  return e;
}

nlohmann::ordered_json entry_json(const ClapPluginEntry& entry) {
  // An ordered_json object keeps insertion order, so the assignments below must follow kEntryKeys.
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = entry.id;
  j["plugin_id"] = entry.plugin_id;
  j["name"] = entry.name;
  j["vendor"] = entry.vendor;
  j["version"] = entry.version;
  j["description"] = entry.description;
  j["features"] = nlohmann::ordered_json(entry.features);
  j["category"] = std::string(dsp::category_name(entry.category));
  j["is_instrument"] = entry.is_instrument;
  // The library's dump() throws on ill-formed UTF-8 by default, and file names may hold arbitrary
  // bytes.
  j["path"] = to_valid_utf8(entry.path.native());
  return j;
}

nlohmann::ordered_json catalogue_json(std::span<const ClapPluginEntry> entries) {
  // Starting from an explicit array makes an empty catalogue come out as [] instead of null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : entries) list.push_back(entry_json(e));
  return list;
}

}  // namespace dravelin::clap_host
