#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <atomic>
#include <memory>
#include <string>

#include "clap_host/clap_host.hpp"
#include "cmd/mix.hpp"
#include "common/text.hpp"
#include "dsp/catalog.hpp"
#include "engine/params.hpp"
#include "track_util.hpp"
#include "vst3_host/vst3_host.hpp"

namespace dravelin::cmd {

namespace {
constexpr std::string_view kSlotRange = "`slot` must be 0..{} or a..{}";
}  // namespace

namespace mixer {

std::optional<std::size_t> slot_param(const nlohmann::json& params, std::string_view key) {
  const nlohmann::json* v = detail::member(params, key);
  if (v == nullptr) return std::nullopt;
  if (v->is_number_integer()) {
    const auto n = engine::params::as_id(*v);
    if (n && *n < model::Mixer::kSlotCount) return std::size_t(*n);
    return std::nullopt;
  }
  if (!v->is_string()) return std::nullopt;
  const std::string text = ascii_lowercase(dravelin::trim(v->get_ref<const std::string&>()));
  if (text.size() == 1 && text[0] >= 'a' && text[0] <= 'j') return std::size_t(text[0] - 'a');
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + std::size_t(c - '0');
    if (n >= model::Mixer::kSlotCount) return std::nullopt;
  }
  return n;
}

std::expected<TrackSlot, engine::CommandError> track_and_slot(const engine::Engine& engine,
                                                             std::string_view command,
                                                             const nlohmann::json& params) {
  auto tracks = engine::params::tracks_or_selection(engine, command, params);
  if (!tracks) return std::unexpected(tracks.error());
  const auto slot = slot_param(params, "slot");
  if (!slot)
    return std::unexpected(engine::CommandError::bad_params(
        command, fmt::format(fmt::runtime(kSlotRange), model::Mixer::kSlotCount - 1,
                             char('a' + model::Mixer::kSlotCount - 1))));
  return TrackSlot{tracks->front(), *slot};
}

}  // namespace mixer

namespace {

std::atomic<HostedLookup> g_hosted_lookup{HostedLookup::Instance};

// A hosted plug-in's descriptor in full, from an instance made for it when
// none has given it yet.
std::shared_ptr<const dsp::PluginInfo> hosted_descriptor(std::string_view id) {
  if (auto info = clap_host::find_plugin(id); info && *info) return *info;
  return vst3_host::find_plugin(id);
}

}  // namespace

std::optional<dsp::PluginInfo> plugin_descriptor(std::string_view id) {
  if (const dsp::PluginInfo* info = dsp::find_plugin(id)) return *info;
  if (auto info = hosted_descriptor(id)) return *info;
  return std::nullopt;
}

void set_hosted_lookup(HostedLookup lookup) noexcept { g_hosted_lookup.store(lookup, std::memory_order_relaxed); }
HostedLookup hosted_lookup() noexcept { return g_hosted_lookup.load(std::memory_order_relaxed); }

std::optional<dsp::PluginListing> plugin_listing(std::string_view id) {
  if (const dsp::PluginInfo* info = dsp::find_plugin(id))
    return dsp::PluginListing{std::shared_ptr<const dsp::PluginInfo>(info, [](const dsp::PluginInfo*) {}), true, false};
  if (hosted_lookup() == HostedLookup::Instance)
    if (auto info = hosted_descriptor(id)) return dsp::PluginListing{std::move(info), true, false};
  if (auto listed = clap_host::listed_plugin(id)) return listed;
  return vst3_host::listed_plugin(id);
}

std::expected<dsp::PluginListing, std::string> placed_plugin(std::string_view id, bool values_given) {
  std::optional<dsp::PluginListing> found = plugin_listing(id);
  if (!found) return std::unexpected(fmt::format("unknown plugin `{}`", id));
  if (found->described || (!values_given && hosted_lookup() == HostedLookup::Listing)) return std::move(*found);
  if (auto info = hosted_descriptor(id)) return dsp::PluginListing{std::move(info), true, false};
  return std::unexpected(fmt::format("plugin `{}` could not be started", id));
}

}  // namespace dravelin::cmd
