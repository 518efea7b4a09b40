#pragma once
// The process-wide CLAP registry: the catalogue, the descriptors built so
// far and the identifiers whose instantiation failed.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "clap_host/catalogue.hpp"
#include "clap_host/error.hpp"
#include "plugin/instance.hpp"

namespace dravelin::clap_host {

struct ClapRegistry {
  std::mutex lock;
  std::optional<std::vector<ClapPluginEntry>> catalogue;
  std::map<std::string, std::shared_ptr<const dsp::PluginInfo>, std::less<>> descriptors;
  std::set<std::string, std::less<>> failed;
  // Descriptors made from catalogue entries alone (no parameters).
  std::map<std::string, std::shared_ptr<const dsp::PluginInfo>, std::less<>> listings;
};

// The registry (created on first use, never destroyed).
ClapRegistry& registry();

struct Opened {
  std::unique_ptr<ClapInstance> instance;
  std::shared_ptr<const dsp::PluginInfo> descriptor;
};

// Loads and instantiates the plug-in of a CLAP identifier, with its
// descriptor.
[[nodiscard]] std::expected<Opened, ClapError> open(std::string_view id);

}  // namespace dravelin::clap_host
