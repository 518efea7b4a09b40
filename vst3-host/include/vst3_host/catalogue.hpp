#pragma once
// The VST3 catalogue's records: what is read of one class of a factory, the
// catalogue entry built from it, and the entry's JSON value as the engine's
// listing command returns it.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/descriptor.hpp"

namespace dravelin::vst3_host {

// Prefix of the system's identifier of a VST3 plug-in class.
inline constexpr std::string_view kIdPrefix = "vst3:";
// The name listed for a class whose name is empty.
inline constexpr std::string_view kUnnamedClass = "VST3 plugin";

using ClassId = std::array<std::uint8_t, 16>;

// One class of a factory, its texts already made valid UTF-8 by the reader.
struct ClassInfo {
  ClassId class_id{};
  std::string category;
  std::string name;
  std::string vendor;
  std::string version;
  std::string sdk_version;
  // The raw sub-category text, pieces separated by "|".
  std::string sub_categories;

  bool operator==(const ClassInfo&) const = default;
};

// One plug-in class of the catalogue.
struct Vst3PluginEntry {
  std::string id;        // kIdPrefix followed by class_id
  std::string class_id;  // 32 upper-case hexadecimal digits
  std::string name;
  std::string vendor;
  std::string version;
  std::string sdk_version;
  std::vector<std::string> sub_categories;
  dsp::Category category = dsp::Category::Other;
  bool is_instrument = false;
  // The bundle (or single module file) the class was found in.
  std::filesystem::path path;

  bool operator==(const Vst3PluginEntry&) const = default;
};

// The 16 bytes in their stored order, two upper-case hexadecimal digits each.
std::string class_id_text(const ClassId& id);

// The sub-category text split at every "|", each piece trimmed of Unicode
// white space at both ends, empty pieces left out.
std::vector<std::string> split_sub_categories(std::string_view text);

// The category of a class with these sub-categories, all comparisons of
// whole sub-categories in any ASCII case: Other when there are none;
// Instrument when the first is "instrument"; otherwise the first of these
// that any sub-category matches: filter or eq (Eq), dynamics, reverb, delay,
// modulation, distortion (Harmonic), "pitch shift" (PitchShift); else Other.
dsp::Category category_of(std::span<const std::string> sub_categories) noexcept;

// True when the first sub-category is "instrument" in any ASCII case.
bool is_instrument_of(std::span<const std::string> sub_categories) noexcept;

// The catalogue entry of a class found in the bundle at `path`. The class's
// own category is not looked at: choosing which classes to list is the
// scan's business.
Vst3PluginEntry make_entry(ClassInfo info, std::filesystem::path path);

// The keys of an entry's JSON object, in field order. The listing keeps
// this order wherever its result is written.
inline constexpr std::array<std::string_view, 10> kEntryKeys = {
    "id",          "class_id",       "name",     "vendor",        "version",
    "sdk_version", "sub_categories", "category", "is_instrument", "path"};

// The JSON object of an entry, its keys in field order (kEntryKeys). The category is its name; a path that is not valid
// UTF-8 is written with each ill-formed sequence replaced by U+FFFD, so one odd bundle name never keeps the catalogue
// from being listed.
nlohmann::ordered_json entry_json(const Vst3PluginEntry& entry);

// A JSON array of the entries' objects in catalogue order.
nlohmann::ordered_json catalogue_json(std::span<const Vst3PluginEntry> entries);

}  // namespace dravelin::vst3_host
