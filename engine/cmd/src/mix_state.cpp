#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <map>
#include <span>
#include <string>
#include <variant>

#include "clap_host/clap_host.hpp"
#include "cmd/mix.hpp"
#include "cmd/mix_insert.hpp"
#include "command_texts.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/registry.hpp"
#include "model/mixer.hpp"
#include "model/state_text.hpp"
#include "track_util.hpp"
#include "vst3_host/catalogue.hpp"
#include "vst3_host/vst3_host.hpp"

namespace dravelin::cmd {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kInsertState = "mix.insert_state";

constexpr std::string_view kSlotRequired = "`slot` required";
constexpr std::string_view kSlotOutOfRange = "slot out of range";
constexpr std::string_view kSlotType = "`slot` must be a number or a letter";
constexpr std::string_view kStateNotBase64 = "`state` is not valid base64 (or is too large)";
constexpr std::string_view kStateType = "`state` must be a base64 string or null";
constexpr std::string_view kParamsType = "`params` must be an object of finite numbers";
constexpr std::string_view kInstrument = "instrument";
constexpr std::string_view kStateUnread =
    "`{}` loads no stored state: the {} bytes were kept with the slot, but nothing reads them";
constexpr std::string_view kStateRefused =
    "`{}` did not accept the state: the {} bytes were kept with the slot, and its parameters were left as they "
    "were";
constexpr std::string_view kStateAwaitsPlugin =
    "`{}` is not installed: the {} bytes were kept with the slot for when it is";
constexpr std::string_view kStateLogTarget = "dravelin_engine::cmd";

// An insert slot of the strip, or the track's instrument.
struct InstrumentSlot {};
using StateSlot = std::variant<std::size_t, InstrumentSlot>;

CommandError refused(std::string_view message) { return CommandError::bad_params_str(kInsertState, message); }

// `slot`: an integer 0..9; a text (trimmed, ASCII case ignored) that is
// "instrument", one letter a..j, or digits with an optional "+" naming a
// number below 10.
std::expected<StateSlot, CommandError> state_slot(const json& params) {
  const json* v = detail::member(params, "slot");
  if (v == nullptr) return std::unexpected(refused(kSlotRequired));
  if (v->is_number_unsigned() || (v->is_number_integer() && v->get<std::int64_t>() >= 0)) {
    const auto n = v->get<std::uint64_t>();
    if (n < model::Mixer::kSlotCount) return StateSlot(std::size_t(n));
    return std::unexpected(refused(kSlotOutOfRange));
  }
  if (!v->is_string()) return std::unexpected(refused(kSlotType));
  const std::string text = ascii_lowercase(dravelin::trim(v->get_ref<const std::string&>()));
  if (text == kInstrument) return StateSlot(InstrumentSlot{});
  if (text.size() == 1 && text[0] >= 'a' && text[0] <= 'j') return StateSlot(std::size_t(text[0] - 'a'));
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::unexpected(refused(kSlotOutOfRange));
  std::size_t n = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::unexpected(refused(kSlotOutOfRange));
    // Once past the slots the number only grows: stop before it can overflow.
    if (n < model::Mixer::kSlotCount) n = n * 10 + std::size_t(c - '0');
  }
  if (n >= model::Mixer::kSlotCount) return std::unexpected(refused(kSlotOutOfRange));
  return StateSlot(n);
}

// `state`: absent or null clears (none); a text is decoded.
std::expected<std::optional<std::vector<std::uint8_t>>, CommandError> state_bytes(const json& params) {
  const json* v = detail::member(params, "state");
  if (v == nullptr || v->is_null()) return std::optional<std::vector<std::uint8_t>>();
  if (!v->is_string()) return std::unexpected(refused(kStateType));
  auto bytes = model::base64_decode(v->get_ref<const std::string&>());
  if (!bytes) return std::unexpected(refused(kStateNotBase64));
  return std::optional<std::vector<std::uint8_t>>(std::move(*bytes));
}

// `params`: absent or null when the caller has no values to go with the
// state; otherwise the values the instance that saved it reports, by
// parameter identifier.
std::expected<std::optional<std::map<std::string, float>>, CommandError> reported_params(const json& params) {
  const json* v = detail::member(params, "params");
  if (v == nullptr || v->is_null()) return std::optional<std::map<std::string, float>>();
  if (!v->is_object()) return std::unexpected(refused(kParamsType));
  std::map<std::string, float> values;
  for (const auto& [id, value] : v->items()) {
    if (!value.is_number()) return std::unexpected(refused(kParamsType));
    const auto f = static_cast<float>(value.get<double>());
    if (!std::isfinite(f)) return std::unexpected(refused(kParamsType));
    values[id] = f;
  }
  return std::optional<std::map<std::string, float>>(std::move(values));
}

// Only the JSON value true asks for a new scan of the plug-in folders.
bool rescan_asked(const json& params) {
  if (!params.is_object()) return false;
  const auto it = params.find("rescan");
  return it != params.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

namespace mixer {

CommandResult insert_state(Engine& engine, const json& params) {
  auto track = engine::params::track_id(engine, kInsertState, params, "track");
  if (!track) return std::unexpected(track.error());
  if (!*track) return std::unexpected(refused(kTrackRequired));
  auto slot = state_slot(params);
  if (!slot) return std::unexpected(slot.error());
  auto bytes = state_bytes(params);
  if (!bytes) return std::unexpected(bytes.error());
  auto reported = reported_params(params);
  if (!reported) return std::unexpected(reported.error());

  model::Track& t = *engine.session_mut().track_by_id_mut(**track);
  std::optional<model::Insert>* record = nullptr;
  if (const auto* index = std::get_if<std::size_t>(&*slot))
    record = *index < t.mixer.inserts.size() ? &t.mixer.inserts[*index] : nullptr;
  else
    record = &t.instrument;
  if (record == nullptr || !record->has_value()) return std::unexpected(refused(kEmptySlot));

  std::size_t size = 0;
  if (!*bytes) {
    (*record)->state.reset();
  } else {
    size = (*bytes)->size();
    // The same state again (as the desktop stores it before every save and
    // autosave) was adopted when it was first stored.
    const std::optional<model::SharedText> before = (*record)->state;
    if (auto stored = (*record)->set_state(**bytes); !stored) return std::unexpected(refused(stored.error()));
    const bool same = before && (*record)->state && (*record)->state->view() == before->view();
    // Values that come with the state (the desktop reads them from the live
    // instance that saved it) are stored as they are: no instance is made,
    // so a plug-in slow to start cannot hold up the save that stores it.
    if (!same && size > 0) {
      if (*reported) {
        for (const auto& [id, value] : **reported) (*record)->params[id] = value;
      } else {
        // Else the values its state holds are read from an instance loaded
        // with it, which under the listing lookup is made on a thread of its
        // own: while the plug-in is still starting nothing is stored. A state
        // the plug-in refuses, or a plug-in that cannot be made, leaves them
        // as they were (the render warns of the refusal).
        auto values = loaded_state_values((*record)->plugin, **bytes);
        if (values) {
          for (const auto& [id, value] : *values) (*record)->params[id] = value;
        } else if (values.error() == DescriptorGap::Starting) {
          return std::unexpected(
              CommandError::bad_params(kInsertState, fmt::format(fmt::runtime(kPluginStarting), (*record)->plugin)));
        } else {
          const std::string_view plugin = (*record)->plugin;
          const bool hosted = plugin.starts_with("clap:") || plugin.starts_with("vst3:");
          const std::string_view form = values.error() == DescriptorGap::Failed ? kStateRefused
                                        : hosted                                ? kStateAwaitsPlugin
                                                                                : kStateUnread;
          log::log(log::Level::Warn, kStateLogTarget, fmt::runtime(form), (*record)->plugin, size);
        }
      }
    }
  }
  return json{{"bytes", size}};
}

}  // namespace mixer

std::vector<engine::CommandSpec> insert_state_rows() {
  std::vector<engine::CommandSpec> rows;
  rows.push_back(engine::inline_rows::mix_insert_state(&mixer::insert_state));
  return rows;
}

std::vector<engine::CommandSpec> plugin_catalogue_rows() {
  static const std::array<model::json::RecordKeys, 1> kClapOrder = {clap_host::kEntryKeys};
  static const std::array<model::json::RecordKeys, 1> kVst3Order = {vst3_host::kEntryKeys};
  std::vector<engine::CommandSpec> rows;
  rows.push_back(engine::inline_rows::engine_clap_plugins([](Engine&, const json& params) -> CommandResult {
    return json(clap_host::catalogue_json(rescan_asked(params) ? clap_host::rescan() : clap_host::plugins()));
  }));
  rows.back().result_keys = kClapOrder;
  rows.push_back(engine::inline_rows::engine_vst3_plugins([](Engine&, const json& params) -> CommandResult {
    return json(vst3_host::catalogue_json(rescan_asked(params) ? vst3_host::rescan() : vst3_host::plugins()));
  }));
  rows.back().result_keys = kVst3Order;
  return rows;
}

}  // namespace dravelin::cmd
