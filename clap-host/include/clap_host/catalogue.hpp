#pragma once
// The CLAP catalogue's records: what is read from one plug-in descriptor, the
// catalogue entry built from it, and the entry's JSON value as the engine's
// listing command returns it.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/descriptor.hpp"

namespace dravelin::clap_host {

// Prefix of the system's identifier of a CLAP plug-in.
inline constexpr std::string_view kIdPrefix = "clap:";

// The texts of one plug-in descriptor of a CLAP factory, already made valid
// UTF-8 by the reader.
struct ClapDescriptor {
  std::string id;
  std::string name;
  std::string vendor;
  std::string version;
  std::string description;
  std::vector<std::string> features;

  bool operator==(const ClapDescriptor&) const = default;
};

// One plug-in of the catalogue.
struct ClapPluginEntry {
  std::string id;  // kIdPrefix followed by plugin_id
  std::string plugin_id;
  std::string name;
  std::string vendor;
  std::string version;
  std::string description;
  std::vector<std::string> features;
  dsp::Category category = dsp::Category::Other;
  bool is_instrument = false;
  // The module file (or bundle) the plug-in was found in.
  std::filesystem::path path;

  bool operator==(const ClapPluginEntry&) const = default;
};

// The category of a plug-in with these features: the first rule of the
// fixed order (instrument words, equalizer/filter, dynamics words, reverb,
// delay, modulation words, distortion, pitch words) that any feature equals
// in ASCII case-insensitive comparison; Other when none does.
dsp::Category category_of(std::span<const std::string> features) noexcept;

// True when a feature is "instrument" in any ASCII case. Independent of the
// category: a "synthesizer" alone gives the category Instrument but false.
bool is_instrument_of(std::span<const std::string> features) noexcept;

// The catalogue entry of a descriptor found in the module at `path`.
ClapPluginEntry make_entry(ClapDescriptor descriptor, std::filesystem::path path);

// The keys of an entry's JSON object, in field order. The listing keeps
// this order wherever its result is written.
inline constexpr std::array<std::string_view, 10> kEntryKeys = {
    "id", "plugin_id", "name", "vendor", "version", "description", "features", "category", "is_instrument", "path"};

// The JSON object of an entry, its keys in field order (kEntryKeys). The category is its name; a path that is not valid
// UTF-8 is written with each ill-formed sequence replaced by U+FFFD, so one odd file name never keeps the catalogue
// from being listed.
nlohmann::ordered_json entry_json(const ClapPluginEntry& entry);

// A JSON array of the entries' objects in catalogue order.
nlohmann::ordered_json catalogue_json(std::span<const ClapPluginEntry> entries);

}  // namespace dravelin::clap_host
