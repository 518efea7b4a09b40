/*
 * Carries out the mixer's send commands against the session model: pointing a send at a bus,
 * emptying it, adjusting it, and making a bus. Each handler reads its JSON parameters first and
 * returns an error as soon as a required one is missing, so the session is only opened for writing
 * after those checks. Sends live in the numbered slots of a track's mixer, and where several
 * tracks resolve, only the first is touched. Optional values of the wrong JSON type count as
 * absent and raise no error.
 */
#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "cmd/mix.hpp"
#include "cmd/mix_insert.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "model/json_forms.hpp"
#include "track_util.hpp"

namespace dravelin::cmd {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kSend = "mix.send";
constexpr std::string_view kSendRemove = "mix.send_remove";
constexpr std::string_view kSendLevel = "mix.send_level";
constexpr std::string_view kNewBus = "mix.new_bus";

constexpr std::string_view kBusRequired = "`bus` required";
constexpr std::string_view kSendSlotsInUse = "all send slots are in use";
constexpr std::string_view kEmptySendSlot = "empty send slot";
constexpr std::string_view kNameRequired = "`name` required";

// A JSON number under the key that is finite as a 64-bit float.
std::optional<double> finite_number(const json& params, std::string_view key) {
  const json* v = detail::member(params, key);
  if (v == nullptr || !v->is_number()) return std::nullopt;
  const double d = v->get<double>();
  // std::clamp returns a NaN unchanged because every comparison with it is false, so it has to be
  // stopped here, before the limits below.
  if (!std::isfinite(d)) return std::nullopt;
  return d;
}

// A JSON boolean under the key.
std::optional<bool> boolean(const json& params, std::string_view key) {
  const json* v = detail::member(params, key);
  if (v == nullptr || !v->is_boolean()) return std::nullopt;
  return v->get<bool>();
}

float limit_level(double db) { return std::clamp(float(db), model::kMinLevelDb, model::kMaxLevelDb); }
// A pan of 1.5 is stored as 1.0, and -3 as -1.0.
float limit_pan(double pan) { return std::clamp(float(pan), -1.0f, 1.0f); }

// The starting values of a send that did not exist: silent, centred,
// post-fader, following the strip's pan.
model::SendSlot new_send() {
  model::SendSlot s;
  s.level_db = model::kMinLevelDb;
  s.pan = 0.0f;
  s.mute = false;
  s.pre_fader = false;
  s.follow_main_pan = true;
  return s;
}

}  // namespace

namespace mixer {

CommandResult send(Engine& engine, const json& params) {
  const auto bus_name = engine::params::string(params, "bus");
  if (!bus_name) return std::unexpected(CommandError::bad_params_str(kSend, kBusRequired));
  auto tracks = engine::params::tracks_or_selection(engine, kSend, params);
  if (!tracks) return std::unexpected(tracks.error());
  // A slot that slot_param cannot read is treated like a missing one and leads to the search for
  // an empty slot, whereas the other send commands refuse it.
  const auto requested = slot_param(params, "slot");

  model::Session& s = engine.session_mut();
  auto bus = s.ensure_bus(*bus_name, model::ChannelFormat::Stereo);
  if (!bus) return std::unexpected(CommandError::failed(bus.error()));
  // This reference is taken only after ensure_bus has returned, so nothing that call does to the
  // session can leave it stale.
  auto& sends = s.track_by_id_mut(tracks->front())->mixer.sends;
  std::size_t slot = 0;
  if (requested) {
    slot = *requested;
  } else {
    // With slots 0 and 1 filled and 2 empty, this gives slot 2; an occupied slot is replaced only
    // when the request names it.
    const auto empty = std::ranges::find_if(sends, [](const auto& v) { return !v.has_value(); });
    if (empty == sends.end()) return std::unexpected(CommandError::bad_params_str(kSend, kSendSlotsInUse));
    slot = std::size_t(empty - sends.begin());
  }

  // Re-targeting keeps the send's settings; only the target changes.
  model::SendSlot record = sends[slot] ? *sends[slot] : new_send();
  if (const auto level = finite_number(params, "level_db")) record.level_db = float(*level);
  if (const auto pre = boolean(params, "pre_fader")) record.pre_fader = *pre;
  // Clamping after the merge covers a level kept from the old send as well as one just given.
  record.level_db = std::clamp(record.level_db, model::kMinLevelDb, model::kMaxLevelDb);
  record.target = model::route::Bus{*bus};
  sends[slot] = std::move(record);
  return json{{"slot", slot}, {"bus", *bus}};
}

CommandResult send_remove(Engine& engine, const json& params) {
  auto at = track_and_slot(engine, kSendRemove, params);
  if (!at) return std::unexpected(at.error());
  // Resetting a slot that is already empty changes nothing, so repeating the command still
  // succeeds.
  engine.session_mut().track_by_id_mut(at->track)->mixer.sends[at->slot].reset();
  return json::object();
}

CommandResult send_level(Engine& engine, const json& params) {
  auto at = track_and_slot(engine, kSendLevel, params);
  if (!at) return std::unexpected(at.error());
  // Bound by reference, so the edits below land in the session and the reply shows the values
  // after limiting.
  auto& slot = engine.session_mut().track_by_id_mut(at->track)->mixer.sends[at->slot];
  if (!slot) return std::unexpected(CommandError::bad_params_str(kSendLevel, kEmptySendSlot));
  if (const auto db = finite_number(params, "db")) slot->level_db = limit_level(*db);
  if (const auto pan = finite_number(params, "pan")) slot->pan = limit_pan(*pan);
  if (const auto mute = boolean(params, "mute")) slot->mute = *mute;
  if (const auto pre = boolean(params, "pre_fader")) slot->pre_fader = *pre;
  return json{{"send", model::json::to_value(*slot)}};
}

CommandResult new_bus(Engine& engine, const json& params) {
  const auto name = engine::params::string(params, "name");
  // Trimming serves only this test: a name of nothing but spaces is refused, while an accepted one
  // is passed on with its spaces.
  if (!name || dravelin::trim(*name).empty())
    return std::unexpected(CommandError::bad_params_str(kNewBus, kNameRequired));
  // Stereo stands both when no format is given and when the text does not parse.
  model::ChannelFormat format = model::ChannelFormat::Stereo;
  if (const auto text = engine::params::string(params, "format"))
    format = model::ChannelFormat::parse(*text).value_or(model::ChannelFormat::Stereo);
  auto bus = engine.session_mut().ensure_bus(*name, format);
  if (!bus) return std::unexpected(CommandError::failed(bus.error()));
  return json{{"bus", *bus}};
}

}  // namespace mixer

}  // namespace dravelin::cmd
