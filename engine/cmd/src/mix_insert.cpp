/*
 * Places, removes, bypasses and moves the plug-ins in a track's insert slots and sets their
 * parameters, one track per call. Each command reads its JSON parameters, finds the track and
 * slot, and then edits the insert record held in the session. Plug-in descriptors decide which
 * parameters exist, what they default to and which range a value is held to. Errors are returned
 * before the first change to a slot, so a refused command leaves the slots as they were.
 */
#include "cmd/mix_insert.hpp"
#include "command_texts.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "cmd/mix.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"
#include "track_util.hpp"

namespace dravelin::cmd {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kInsert = "mix.insert";
constexpr std::string_view kInsertRemove = "mix.insert_remove";
constexpr std::string_view kInsertBypass = "mix.insert_bypass";
constexpr std::string_view kInsertParam = "mix.insert_param";
constexpr std::string_view kInsertParams = "mix.insert_params";
constexpr std::string_view kInsertMove = "mix.insert_move";

constexpr std::string_view kPluginRequired = "`plugin` required";
constexpr std::string_view kUnknownPlugin = "unknown plugin";
constexpr std::string_view kInsertSlotsInUse = "all insert slots are in use";
constexpr std::string_view kNoParameter = "`{}` has no parameter `{}`";
constexpr std::string_view kNoParameters = "`{}` has no parameter(s): {}";
constexpr std::string_view kNeedNumbers = "parameter(s) need a numeric value: {}";
constexpr std::string_view kParamRequired = "`param` required";
constexpr std::string_view kValueNumber = "`value` must be a number";
constexpr std::string_view kParamsObject = "`params` must be an object";
constexpr std::string_view kFromSlot = "`from` slot";
constexpr std::string_view kToSlot = "`to` slot";

// A JSON number that is finite as a 64-bit float.
std::optional<double> finite_number(const json* v) {
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// The value narrowed to 32 bits and limited to the parameter's range (a
// hosted descriptor with its bounds the wrong way round is read as the range
// between them).
float limit(const dsp::ParamInfo& p, double value) {
  // std::clamp needs its low bound not above its high one, so the bounds are sorted first. With
  // min 1, max 0 and value 3 this gives 0 to 1, and 3 is stored as 1.
  const float lo = std::min(p.min, p.max);
  const float hi = std::max(p.min, p.max);
  return std::clamp(float(value), lo, hi);
}

// Dereferences without a check, so the id must come from a lookup that has already found the
// track.
model::Track& target(model::Session& s, std::uint64_t id) { return *s.track_by_id_mut(id); }

// The descriptor of the plug-in in a slot, for a command that sets its
// parameters: refused with "unknown plugin", or told to wait while the
// plug-in is still starting.
std::expected<std::shared_ptr<const dsp::PluginInfo>, CommandError> slot_descriptor(std::string_view command,
                                                                                    const model::Insert& insert) {
  // The descriptor is handed on as a shared pointer, and the caller must hold it for as long as it
  // uses any ParamInfo found through it.
  auto info = described_plugin(insert.plugin);
  if (info) return std::move(*info);
  // Only this gap is worth a retry by the caller. Every other reason for a missing descriptor is
  // reported as an unknown plug-in.
  if (info.error() == DescriptorGap::Starting)
    return std::unexpected(
        CommandError::bad_params(command, fmt::format(fmt::runtime(kPluginStarting), insert.plugin)));
  return std::unexpected(CommandError::bad_params_str(command, kUnknownPlugin));
}

}  // namespace

namespace mixer {

// Builds the new record completely before storing it, so a bad parameter name leaves the slot's
// present plug-in in place.
CommandResult insert(Engine& engine, const json& params) {
  const auto plugin = engine::params::string(params, "plugin");
  if (!plugin) return std::unexpected(CommandError::bad_params_str(kInsert, kPluginRequired));
  const json* given = detail::member(params, "params");
  // An empty object, or something that is not an object, counts as no values and is not refused.
  const bool values = given != nullptr && given->is_object() && !given->empty();
  // Without values to check, a hosted plug-in no instance has described yet
  // is placed from its listing: its instance is made elsewhere, and its
  // parameters keep their own defaults until they are set.
  const auto placed = placed_plugin(*plugin, values);
  if (!placed) return std::unexpected(CommandError::bad_params(kInsert, placed.error()));
  const dsp::PluginInfo* info = placed->info.get();
  auto tracks = engine::params::tracks_or_selection(engine, kInsert, params);
  if (!tracks) return std::unexpected(tracks.error());
  const auto requested = slot_param(params, "slot");

  // Only the first track is used, even when several are named or selected.
  model::Track& t = target(engine.session_mut(), tracks->front());
  auto& inserts = t.mixer.inserts;
  std::size_t slot = 0;
  if (requested) {
    // A requested slot is taken whether or not it is in use, and its plug-in is replaced.
    slot = *requested;
  } else {
    // Without a request the lowest empty slot is used: with 0 and 1 taken, the plug-in goes to 2.
    const auto empty = std::ranges::find_if(inserts, [](const auto& i) { return !i.has_value(); });
    if (empty == inserts.end()) return std::unexpected(CommandError::bad_params_str(kInsert, kInsertSlotsInUse));
    slot = std::size_t(empty - inserts.begin());
  }

  model::Insert record = engine::new_insert(info->id);
  // Defaults go in first, so parameters the caller leaves out still have a stored value.
  for (const dsp::ParamInfo& p : info->params) record.params[p.id] = p.default_value;
  if (values) {
    for (const auto& [key, value] : given->items()) {  // ascending key order
      const dsp::ParamInfo* p = info->param(key);
      if (p == nullptr)
        return std::unexpected(
            CommandError::bad_params(kInsert, fmt::format(fmt::runtime(kNoParameter), *plugin, key)));
      // More lenient than insert_param: a value that is not a number falls back to the default
      // instead of refusing the command. An infinite one passes and ends at the nearer bound.
      const bool number = value.is_number() && !std::isnan(value.get<double>());
      record.params[p->id] = number ? limit(*p, value.get<double>()) : p->default_value;
    }
  }
  inserts[slot] = std::move(record);
  return json{{"track", tracks->front()}, {"slot", slot}, {"plugin", info->id}};
}

// Emptying a slot that is already empty also succeeds. Automation lanes that point at the slot are
// left alone.
CommandResult insert_remove(Engine& engine, const json& params) {
  auto at = track_and_slot(engine, kInsertRemove, params);
  if (!at) return std::unexpected(at.error());
  target(engine.session_mut(), at->track).mixer.inserts[at->slot].reset();
  return json::object();
}

CommandResult insert_bypass(Engine& engine, const json& params) {
  auto at = track_and_slot(engine, kInsertBypass, params);
  if (!at) return std::unexpected(at.error());
  const json* value = detail::member(params, "value");
  // A reference, so that the change below reaches the session and not a copy.
  auto& slot = target(engine.session_mut(), at->track).mixer.inserts[at->slot];
  if (!slot) return std::unexpected(CommandError::bad_params_str(kInsertBypass, kEmptySlot));
  // A boolean `value` sets the state, and anything else, or no `value`, toggles it.
  slot->bypass = value != nullptr && value->is_boolean() ? value->get<bool>() : !slot->bypass;
  return json{{"bypass", slot->bypass}};
}

// Sets one parameter and replies with the value really stored, which can differ from the one sent.
// For a range of 0 to 10, a value of 12 is stored and returned as 10.
CommandResult insert_param(Engine& engine, const json& params) {
  auto at = track_and_slot(engine, kInsertParam, params);
  if (!at) return std::unexpected(at.error());
  const auto param = engine::params::string(params, "param");
  if (!param) return std::unexpected(CommandError::bad_params_str(kInsertParam, kParamRequired));
  // Checked before limiting, because std::clamp would let a NaN through to the record.
  const auto value = finite_number(detail::member(params, "value"));
  if (!value) return std::unexpected(CommandError::bad_params_str(kInsertParam, kValueNumber));

  auto& slot = target(engine.session_mut(), at->track).mixer.inserts[at->slot];
  if (!slot) return std::unexpected(CommandError::bad_params_str(kInsertParam, kEmptySlot));
  const auto info = slot_descriptor(kInsertParam, *slot);
  if (!info) return std::unexpected(info.error());
  const dsp::ParamInfo* p = (*info)->param(*param);
  if (p == nullptr)
    return std::unexpected(
        CommandError::bad_params(kInsertParam, fmt::format(fmt::runtime(kNoParameter), (*info)->id, *param)));
  const float stored = limit(*p, *value);
  slot->params.insert_or_assign(std::string(*param), stored);
  return json{{"value", double(stored)}};
}

// Sets several parameters as one step: a single bad entry refuses the whole set. Parameters not
// named keep their values.
CommandResult insert_params(Engine& engine, const json& params) {
  auto at = track_and_slot(engine, kInsertParams, params);
  if (!at) return std::unexpected(at.error());
  const json* entries = detail::member(params, "params");
  if (entries == nullptr || !entries->is_object())
    return std::unexpected(CommandError::bad_params_str(kInsertParams, kParamsObject));
  const auto preset = engine::params::string(params, "preset");

  auto& slot = target(engine.session_mut(), at->track).mixer.inserts[at->slot];
  if (!slot) return std::unexpected(CommandError::bad_params_str(kInsertParams, kEmptySlot));
  const auto described = slot_descriptor(kInsertParams, *slot);
  if (!described) return std::unexpected(described.error());
  // `described` owns the descriptor until the function returns, which keeps this pointer and the
  // ParamInfo pointers collected in `writes` valid.
  const dsp::PluginInfo* info = described->get();

  // Everything is checked before anything is written; keys come in
  // ascending order, so both lists are sorted.
  std::vector<std::string> unknown;
  std::vector<std::string> not_numbers;
  std::vector<std::pair<const dsp::ParamInfo*, double>> writes;
  for (const auto& [key, value] : entries->items()) {
    const dsp::ParamInfo* p = info->param(key);
    const auto number = finite_number(&value);
    // A key lands in just one list, and an unknown one counts as unknown whatever its value is.
    if (p == nullptr)
      unknown.push_back(key);
    else if (!number)
      not_numbers.push_back(key);
    else
      writes.emplace_back(p, *number);
  }
  // Unknown names are reported first and alone. If one key is unknown and another has a text
  // value, the reply names only the unknown key.
  if (!unknown.empty())
    return std::unexpected(CommandError::bad_params(
        kInsertParams, fmt::format(fmt::runtime(kNoParameters), info->id, fmt::join(unknown, ", "))));
  if (!not_numbers.empty())
    return std::unexpected(
        CommandError::bad_params(kInsertParams, fmt::format(fmt::runtime(kNeedNumbers), fmt::join(not_numbers, ", "))));

  // From here on nothing can be refused, so values and preset name change together.
  for (const auto& [p, number] : writes) slot->params.insert_or_assign(p->id, limit(*p, number));
  // The name is only recorded, and without `preset` the earlier one stays. An empty `params`
  // object gets this far too, and replies with 0 set.
  if (preset) slot->preset = std::string(*preset);
  return json{{"set", writes.size()}};
}

// Exchanges two slots of the first target track. A plug-in already in `to` moves to `from`, and if
// `to` was empty, `from` becomes empty.
CommandResult insert_move(Engine& engine, const json& params) {
  auto tracks = engine::params::tracks_or_selection(engine, kInsertMove, params);
  if (!tracks) return std::unexpected(tracks.error());
  const auto from = slot_param(params, "from");
  if (!from) return std::unexpected(CommandError::bad_params_str(kInsertMove, kFromSlot));
  const auto to = slot_param(params, "to");
  if (!to) return std::unexpected(CommandError::bad_params_str(kInsertMove, kToSlot));

  model::Track& t = target(engine.session_mut(), tracks->front());
  std::swap(t.mixer.inserts[*from], t.mixer.inserts[*to]);
  // The automation of each plug-in goes with it, so that it keeps driving
  // the plug-in it was written for and not whatever now sits in its slot.
  const auto a = std::uint8_t(*from);
  const auto b = std::uint8_t(*to);
  for (model::AutomationLane& lane : t.automation) {
    // Null for volume, pan, mute and send lanes, which do not depend on insert slots.
    auto* plugin = std::get_if<model::auto_param::Plugin>(&lane.param.value);
    if (plugin == nullptr) continue;
    // Both directions are handled in one pass. For a move from 0 to 2, lanes on 0 go to 2, lanes
    // on 2 go to 0 and lanes on 1 stay. The `else` matters: without it, a lane just changed to 2
    // would be turned back to 0.
    if (plugin->slot == a)
      plugin->slot = b;
    else if (plugin->slot == b)
      plugin->slot = a;
  }
  return json::object();
}

}  // namespace mixer

}  // namespace dravelin::cmd
