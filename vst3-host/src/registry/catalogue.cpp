/*
 * Converts the class information of a module into catalogue entries, and entries into JSON.
 * make_entry does the central step: it writes the class id as text, splits the sub-category text
 * once and derives both the category and the instrument flag from that list. No state is kept
 * between calls, and catalogue_json leaves the order of the entries to its caller.
 */
#include "vst3_host/catalogue.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <initializer_list>
#include <utility>

#include "common/text.hpp"

namespace dravelin::vst3_host {

namespace {

// A word must equal a whole sub-category, not a part of it; a sub-category "EQ Tool" would not
// match "eq".
struct CategoryRule {
  std::initializer_list<std::string_view> words;
  dsp::Category category;
};

// Tested in this order after the instrument rule; the first rule that any
// sub-category matches decides.
const std::array<CategoryRule, 7> kCategoryRules = {{
    {{"filter", "eq"}, dsp::Category::Eq},
    {{"dynamics"}, dsp::Category::Dynamics},
    {{"reverb"}, dsp::Category::Reverb},
    {{"delay"}, dsp::Category::Delay},
    {{"modulation"}, dsp::Category::Modulation},
    {{"distortion"}, dsp::Category::Harmonic},
    {{"pitch shift"}, dsp::Category::PitchShift},
}};

constexpr std::string_view kInstrumentSubCategory = "instrument";
constexpr char kSubCategorySeparator = '|';

}  // namespace

std::string class_id_text(const ClassId& id) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(id.size() * 2);
  for (std::uint8_t b : id) {
    // The high half comes first, so 0xAF becomes "AF". The registry compares ids as exact text, so
    // the digits must stay in upper case.
    out += kDigits[b >> 4];
    out += kDigits[b & 0x0F];
  }
  return out;
}

std::vector<std::string> split_sub_categories(std::string_view text) {
  std::vector<std::string> out;
  while (true) {
    const auto bar = text.find(kSubCategorySeparator);
    // Without a further separator bar is npos and substr takes all that remains. "Fx|EQ||" gives
    // "Fx" and "EQ", in that order.
    const std::string_view piece = trim(text.substr(0, bar));
    if (!piece.empty()) out.emplace_back(piece);
    if (bar == std::string_view::npos) break;
    text.remove_prefix(bar + 1);
  }
  return out;
}

bool is_instrument_of(std::span<const std::string> sub_categories) noexcept {
  // Only the first sub-category decides: "Instrument|Synth" is an instrument, "Fx|Instrument" is
  // not.
  return !sub_categories.empty() && iequals_ascii(sub_categories.front(), kInstrumentSubCategory);
}

dsp::Category category_of(std::span<const std::string> sub_categories) noexcept {
  if (sub_categories.empty()) return dsp::Category::Other;
  if (is_instrument_of(sub_categories)) return dsp::Category::Instrument;
  // The order of the rules outweighs the order of the sub-categories: "Fx|Delay|Reverb" gives
  // Reverb, because that rule is tested before the delay rule.
  for (const auto& rule : kCategoryRules) {
    for (std::string_view word : rule.words) {
      if (std::ranges::any_of(sub_categories, [&](const std::string& s) { return iequals_ascii(s, word); }))
        return rule.category;
    }
  }
  return dsp::Category::Other;
}

Vst3PluginEntry make_entry(ClassInfo info, std::filesystem::path path) {
  Vst3PluginEntry e;
  e.class_id = class_id_text(info.class_id);
  e.id = std::string(kIdPrefix) + e.class_id;
  e.name = info.name.empty() ? std::string(kUnnamedClass) : std::move(info.name);
  e.vendor = std::move(info.vendor);
  e.version = std::move(info.version);
  e.sdk_version = std::move(info.sdk_version);
  // Must be filled before the next two fields, which are computed from the split list and not from
  // the raw text.
  e.sub_categories = split_sub_categories(info.sub_categories);
  e.category = category_of(e.sub_categories);
  e.is_instrument = is_instrument_of(e.sub_categories);
  e.path = std::move(path);
  return e;
}

nlohmann::ordered_json entry_json(const Vst3PluginEntry& entry) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = entry.id;
  j["class_id"] = entry.class_id;
  j["name"] = entry.name;
  j["vendor"] = entry.vendor;
  j["version"] = entry.version;
  j["sdk_version"] = entry.sdk_version;
  j["sub_categories"] = nlohmann::ordered_json(entry.sub_categories);
  j["category"] = std::string(dsp::category_name(entry.category));
  j["is_instrument"] = entry.is_instrument;
  // A Linux path may hold bytes that are not UTF-8, on which the JSON library throws when it
  // writes text. For such a path the JSON value differs from the real path.
  j["path"] = to_valid_utf8(entry.path.native());
  return j;
}

nlohmann::ordered_json catalogue_json(std::span<const Vst3PluginEntry> entries) {
  // Starting from array() makes an empty catalogue come out as [] and not as null.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& e : entries) list.push_back(entry_json(e));
  return list;
}

}  // namespace dravelin::vst3_host
