#pragma once
// Finding CLAP modules, reading their factories, and building descriptors.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "clap_host/catalogue.hpp"
#include "clap_host/module.hpp"
#include "dsp/descriptor.hpp"
#include "plugin/instance.hpp"

namespace dravelin::clap_host {

inline constexpr std::size_t kMaxModuleFiles = 4096;
inline constexpr std::size_t kEntryBudget = 100000;
inline constexpr int kMaxDepth = 8;
inline constexpr std::uint32_t kMaxDescriptors = 1024;
inline constexpr std::uint32_t kMaxParams = 4096;

// ~/.clap, /usr/lib/clap, /usr/local/lib/clap, then the non-empty pieces of
// CLAP_PATH; the two system folders are left out while
// DRAVELIN_NO_SYSTEM_PLUGINS is set (the tests' own environment).
std::vector<std::filesystem::path> search_paths();

// True when the part after the last "." (not a leading one) is "clap" in
// any ASCII case.
bool has_clap_extension(std::string_view name) noexcept;

// The module files and bundles under the roots, sorted, without repeats.
std::vector<std::filesystem::path> find_module_files(const std::vector<std::filesystem::path>& roots);

// The descriptors of a module's factory (at most 1,024; null and empty ids
// skipped).
std::vector<ClapDescriptor> read_descriptors(const ClapModule& module);

// The catalogue of the roots: first module in path order wins an id; sorted
// by lower-cased name.
std::vector<ClapPluginEntry> scan(const std::vector<std::filesystem::path>& roots);

// Orders entries by their names lower-cased (full Unicode lower-casing),
// compared byte by byte; equal names keep their order.
void sort_catalogue(std::vector<ClapPluginEntry>& entries);

// Full Unicode lower-casing of UTF-8 text (invalid bytes kept as they are).
std::string unicode_lower(std::string_view text);

// The parameters a created instance reports.
std::vector<dsp::ParamInfo> read_params(const ClapInstance& instance);

// The descriptor of a catalogue entry with those parameters.
dsp::PluginInfo make_descriptor(const ClapPluginEntry& entry, std::vector<dsp::ParamInfo> params);

}  // namespace dravelin::clap_host
