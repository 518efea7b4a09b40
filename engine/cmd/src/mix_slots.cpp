#include <fmt/format.h>

#include <nlohmann/json.hpp>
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

std::optional<dsp::PluginInfo> plugin_descriptor(std::string_view id) {
  if (const dsp::PluginInfo* info = dsp::find_plugin(id)) return *info;
  if (auto info = clap_host::find_plugin(id); info && *info) return **info;
  if (auto info = vst3_host::find_plugin(id)) return *info;
  return std::nullopt;
}

}  // namespace dravelin::cmd
