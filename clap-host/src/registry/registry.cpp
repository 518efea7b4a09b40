/*
 * Opens plug-ins by identifier against one shared catalogue, scanned on the first request. The
 * lock covers the lookup, is let go while the module loads, and is taken again to record the
 * failure or the descriptor. A recorded failure makes later opens of that identifier return early.
 */
#include "registry/registry.hpp"

#include <algorithm>

#include "registry/discovery.hpp"

namespace dravelin::clap_host {

ClapRegistry& registry() {
  static auto* r = new ClapRegistry();
  return *r;
}

std::expected<Opened, ClapError> open(std::string_view id) {
  ClapRegistry& r = registry();
  // The id must be at least as long as the prefix, or substr throws std::out_of_range.
  const std::string_view plugin_id = id.substr(kIdPrefix.size());
  std::filesystem::path path;
  ClapPluginEntry entry;
  {
    std::lock_guard hold(r.lock);
    if (r.failed.contains(id)) return std::unexpected(ClapError::create(std::string(plugin_id), "failed before"));
    if (!r.catalogue) r.catalogue = scan(search_paths());
    auto it =
        std::find_if(r.catalogue->begin(), r.catalogue->end(), [&](const ClapPluginEntry& e) { return e.id == id; });
    if (it == r.catalogue->end()) return std::unexpected(ClapError::not_found(std::string(id)));
    // A copy, because the catalogue may change once the lock is released.
    entry = *it;
  }

  // Loading and creating run without the registry's lock.
  auto created = [&]() -> std::expected<std::unique_ptr<ClapInstance>, ClapError> {
    auto module = load_module(entry.path);
    if (!module) return std::unexpected(module.error());
    return ClapInstance::create(std::move(*module), plugin_id);
  }();

  std::lock_guard hold(r.lock);
  if (!created) {
    r.failed.emplace(id);
    return std::unexpected(created.error());
  }
  auto& slot = r.descriptors[std::string(id)];
  // The first success builds the descriptor from the live instance's parameters; later ones share
  // it.
  if (!slot) slot = std::make_shared<const dsp::PluginInfo>(make_descriptor(entry, read_params(**created)));
  return Opened{std::move(*created), slot};
}

}  // namespace dravelin::clap_host
