#pragma once
// Discovery and the catalogue: the scan of the bundles below the search
// roots, identifiers, the descriptor of a class and its instantiation.

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dsp/descriptor.hpp"
#include "ffi/component.hpp"
#include "registry/bundles.hpp"
#include "vst3_host/catalogue.hpp"
#include "vst3_host/error.hpp"

namespace dravelin::vst3_host::registry {

// The class id of a "vst3:" identifier (32 hexadecimal digits in either
// case), nothing for any other text.
std::optional<ClassId> parse_id(std::string_view text) noexcept;

// The catalogue's key of an identifier: "vst3:" and the digits in upper
// case, so that an identifier written in lower case names the same class.
std::optional<std::string> canonical_id(std::string_view text);

// The entries of the classes of "Audio Module Class" in the bundles below
// the roots, each class id once (the first bundle in path order wins),
// sorted by lower-cased name.
std::vector<Vst3PluginEntry> scan(const std::vector<std::filesystem::path>& roots);

// Sorts by lower-cased name, compared byte by byte; equal names keep their
// order.
void sort_by_name(std::vector<Vst3PluginEntry>& entries);

// Full Unicode lower-casing, as used for the catalogue order.
std::string lower_name(std::string_view text);

// One ParamInfo of a controller's parameter.
dsp::ParamInfo param_info(const ffi::ParamRecord& record, ffi::Vst3Component& component);

// The descriptor of a catalogue entry without its parameters.
dsp::PluginInfo listing_of(const Vst3PluginEntry& entry);
// The descriptor of a class from its entry and a created component.
dsp::PluginInfo descriptor_of(const Vst3PluginEntry& entry, ffi::Vst3Component& component);

struct Instance {
  std::unique_ptr<ffi::Vst3Component> component;
  std::shared_ptr<const dsp::PluginInfo> descriptor;
};

[[nodiscard]] std::expected<Instance, Vst3Error> instantiate(std::string_view id);

}  // namespace dravelin::vst3_host::registry
