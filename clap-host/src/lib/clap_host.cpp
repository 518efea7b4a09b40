/*
 * Answers lookups of CLAP plug-ins by id and creates processors for them. The catalogue,
 * descriptors, listings and failed ids sit in one registry behind its lock, and a missing
 * catalogue is filled by a scan on first need. find_plugin and create can open the real plug-in,
 * while listed_plugin makes do with what the registry and the scan know.
 */
#include "clap_host/clap_host.hpp"

#include <algorithm>

#include "common/log.hpp"
#include "plugin/clap_plugin.hpp"
#include "registry/discovery.hpp"
#include "registry/registry.hpp"

namespace dravelin::clap_host {

namespace {
constexpr std::string_view kHostTarget = "dravelin_clap_host";
}

// At least one character must follow the prefix, so the bare prefix is refused. A NUL is refused
// because CLAP takes ids as C strings.
bool is_clap_id(std::string_view id) noexcept {
  return id.size() > kIdPrefix.size() && id.starts_with(kIdPrefix) &&
         id.find('\0', kIdPrefix.size()) == std::string_view::npos;
}

std::vector<ClapPluginEntry> plugins() {
  ClapRegistry& r = registry();
  std::lock_guard hold(r.lock);
  if (!r.catalogue) r.catalogue = scan(search_paths());
  return *r.catalogue;
}

std::optional<std::vector<ClapPluginEntry>> last_scan() {
  ClapRegistry& r = registry();
  std::lock_guard hold(r.lock);
  return r.catalogue;
}

std::vector<ClapPluginEntry> rescan() {
  ClapRegistry& r = registry();
  std::lock_guard hold(r.lock);
  // Emptied before the scan, so listings made from the old catalogue are not served again and
  // failed ids get another try. Descriptors are kept.
  r.catalogue.reset();
  r.failed.clear();
  r.listings.clear();
  r.catalogue = scan(search_paths());
  return *r.catalogue;
}

std::optional<std::shared_ptr<const dsp::PluginInfo>> find_plugin(std::string_view id) {
  if (!is_clap_id(id)) return std::nullopt;
  {
    ClapRegistry& r = registry();
    std::lock_guard hold(r.lock);
    if (auto it = r.descriptors.find(id); it != r.descriptors.end()) return it->second;
    // A recorded failure is not retried here; rescan clears the record.
    if (r.failed.contains(id)) return std::nullopt;
  }
  auto opened = open(id);
  if (!opened) return std::nullopt;
  return opened->descriptor;  // the instance is torn down here
}

std::optional<dsp::PluginListing> listed_plugin(std::string_view id) {
  if (!is_clap_id(id)) return std::nullopt;
  ClapRegistry& r = registry();
  std::lock_guard hold(r.lock);
  // A descriptor in the registry wins over a listing, which is built from the scan's entry without
  // loading the plug-in.
  if (auto it = r.descriptors.find(id); it != r.descriptors.end()) return dsp::PluginListing{it->second, true, false};
  const bool failed = r.failed.contains(id);
  if (auto it = r.listings.find(id); it != r.listings.end()) return dsp::PluginListing{it->second, false, failed};
  if (!r.catalogue) r.catalogue = scan(search_paths());
  const auto entry = std::ranges::find(*r.catalogue, id, &ClapPluginEntry::id);
  if (entry == r.catalogue->end()) return std::nullopt;
  auto listing = std::make_shared<const dsp::PluginInfo>(make_descriptor(*entry, {}));
  r.listings.emplace(std::string(id), listing);
  return dsp::PluginListing{std::move(listing), false, failed};
}

dsp::ProcessorPtr create(std::string_view id) {
  if (!is_clap_id(id)) return nullptr;
  auto opened = open(id);
  if (!opened) {
    log::log(log::Level::Warn, kHostTarget, "{}", opened.error().text());
    return nullptr;
  }
  auto plugin = std::make_unique<ClapPlugin>(std::move(opened->instance), std::move(opened->descriptor));
  // Prepared with stock settings so that the processor can be used before the host calls prepare
  // with its own.
  plugin->prepare(1024, 2, 48000.0f);
  return plugin;
}

}  // namespace dravelin::clap_host
