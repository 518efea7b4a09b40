/*
 * Edits the tempo map and the key signatures of the session. Positions arrive in samples; tempo
 * and meter events are stored by tick, key changes by the position itself. Commands that set or
 * scale tempo or meter change a copy of the map, which commit_tempo installs, so an error on the
 * way leaves the session untouched. The session is taken for writing only when there is a
 * difference to store.
 */
#include "cmd/event_tempo.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>

#include "cmd/event_common.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::event {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;
using engine::params::member;

// These names are passed along with the errors, so each failure is reported under the command it
// belongs to.
constexpr std::string_view kTempo = "event.tempo";
constexpr std::string_view kTempoRemove = "event.tempo_remove";
constexpr std::string_view kMeter = "event.meter";
constexpr std::string_view kTempoScale = "event.tempo_scale";
constexpr std::string_view kTempoConstant = "event.tempo_constant";
constexpr std::string_view kAddKeyChange = "event.add_key_change";

// The position under the key, 0 when absent.
std::expected<std::int64_t, CommandError> position_or_zero(const Engine& engine, std::string_view command,
                                                           const json& params, std::string_view key) {
  auto at = engine::params::position(engine, command, params, key);
  if (!at) return std::unexpected(at.error());
  return at->value_or(0);
}

std::int64_t tick_of(const model::Session& s, std::int64_t position) {
  return s.tempo.sample_to_tick(position, s.sample_rate);
}

// Installs the edited map, taking the session for writing only when it
// differs from the current one.
void commit_tempo(Engine& engine, model::TempoMap map) {
  if (map == engine.session().tempo) return;
  engine.session_mut().tempo = std::move(map);
}

// The bpm in force at the tick: the last event at or before it, the first
// event's when the tick lies before every event, 120 without events.
double bpm_at(const model::TempoMap& map, std::int64_t tick) {
  if (map.tempos.empty()) return model::TempoEvent{}.bpm;
  // upper_bound finds the first event after the tick, so the one before it is in force. With
  // events at 0 and 960, tick 960 already has the second tempo. The list must be sorted by tick.
  const auto after = std::ranges::upper_bound(map.tempos, tick, {}, &model::TempoEvent::tick);
  return after == map.tempos.begin() ? map.tempos.front().bpm : std::prev(after)->bpm;
}

}  // namespace

// NaN stands for a missing or non-numeric `bpm`; the callers pass it on to set_tempo like any
// other value and report the error that comes back.
double bpm_param(const json& params) {
  const json* v = member(params, "bpm");
  if (v == nullptr || !v->is_number()) return std::numeric_limits<double>::quiet_NaN();
  return v->get<double>();
}

CommandResult tempo(Engine& engine, const json& params) {
  auto at = engine::params::position(engine, kTempo, params, "at");
  if (!at) return std::unexpected(at.error());
  auto start = engine::params::position(engine, kTempo, params, "start");
  if (!start) return std::unexpected(start.error());
  // `at` takes precedence over `start`, and the beginning of the song is used without either. Both
  // are parsed first, so a malformed `start` fails even when `at` is given.
  const std::int64_t position = at->has_value() ? **at : start->value_or(0);
  const double bpm = bpm_param(params);
  const std::int64_t tick = tick_of(engine.session(), position);
  model::TempoMap map = engine.session().tempo;
  if (auto set = map.set_tempo(tick, bpm); !set) return std::unexpected(time_error_to_bad_params(kTempo, set.error()));
  commit_tempo(engine, std::move(map));
  return json{{"bpm", bpm}, {"tick", tick}};
}

CommandResult tempo_remove(Engine& engine, const json& params) {
  auto at = position_or_zero(engine, kTempoRemove, params, "at");
  if (!at) return std::unexpected(at.error());
  const std::int64_t tick = tick_of(engine.session(), *at);
  const auto at_tick = [tick](const model::TempoEvent& e) { return e.tick == tick; };
  // The tempo at tick 0 is the opening one and is not removed. The search runs on the read-only
  // session, so a miss answers `removed` false without a write.
  const bool found = tick != 0 && std::ranges::any_of(engine.session().tempo.tempos, at_tick);
  if (found) std::erase_if(engine.session_mut().tempo.tempos, at_tick);
  return json{{"removed", found}};
}

CommandResult meter(Engine& engine, const json& params) {
  const auto read = [&](std::string_view key) {
    const std::int64_t n = whole_number(params, key, 4, BigUnsigned::Default);
    // Clamping comes before the cast because a negative number would wrap to a huge unsigned one;
    // 0 becomes 1. Numerator and denominator share the same bounds.
    return std::uint32_t(std::clamp<std::int64_t>(n, 1, model::kMaxMeterNumerator));
  };
  const std::uint32_t numerator = read("numerator");
  const std::uint32_t denominator = read("denominator");
  auto at = position_or_zero(engine, kMeter, params, "at");
  if (!at) return std::unexpected(at.error());
  model::TempoMap map = engine.session().tempo;
  if (auto set = map.set_meter(tick_of(engine.session(), *at), numerator, denominator); !set)
    return std::unexpected(time_error_to_bad_params(kMeter, set.error()));
  commit_tempo(engine, std::move(map));
  return json{{"meter", fmt::format("{}/{}", numerator, denominator)}};
}

CommandResult tempo_scale(Engine& engine, const json& params) {
  const json* v = member(params, "factor");
  // A missing or non-numeric factor counts as 1.0.
  const double factor = v != nullptr && v->is_number() ? v->get<double>() : 1.0;
  model::TempoMap map = engine.session().tempo;
  if (auto scaled = map.scale_tempos(factor); !scaled)
    return std::unexpected(time_error_to_bad_params(kTempoScale, scaled.error()));
  commit_tempo(engine, std::move(map));
  return json::object();
}

CommandResult tempo_constant(Engine& engine, const json& params) {
  auto range = engine::params::range(engine, kTempoConstant, params);
  if (!range) return std::unexpected(range.error());
  const model::Session& s = engine.session();
  const std::int64_t h = tick_of(s, range->start);
  const std::int64_t g = tick_of(s, range->end);
  // A range can be empty, or so short that both ends fall on one tick. There is then nothing to
  // hold constant, and the call becomes a plain tempo change.
  if (g <= h) return tempo(engine, params);

  const double bpm = bpm_param(params);
  model::TempoMap map = s.tempo;
  // Read before the map changes, since afterwards the new tempo would be in force here. With 120
  // at tick 0 and 90 at 1920, setting 100 over 960..3840 must bring back 90 at 3840.
  const double previous = bpm_at(map, g);
  // An event already at the end carries the following tempo itself and must not be overwritten.
  const bool event_at_end = std::ranges::any_of(map.tempos, [g](const model::TempoEvent& e) { return e.tick == g; });
  if (auto set = map.set_tempo(h, bpm); !set)
    return std::unexpected(time_error_to_bad_params(kTempoConstant, set.error()));
  // Only events strictly inside the range go: the one at `h` was just set, and the one at `g`
  // belongs to what follows. An event at tick 0 stays even if the range begins before it.
  std::erase_if(map.tempos, [&](const model::TempoEvent& e) { return e.tick != 0 && h < e.tick && e.tick < g; });
  if (!event_at_end) {
    // `previous` came from an event of the map, so it is a valid tempo.
    if (auto set = map.set_tempo(g, previous); !set)
      return std::unexpected(time_error_to_bad_params(kTempoConstant, set.error()));
  }
  commit_tempo(engine, std::move(map));
  return json{{"bpm", bpm}, {"end_tick", g}, {"tick", h}};
}

CommandResult add_key_change(Engine& engine, const json& params) {
  const json* v = member(params, "key");
  std::string key = v != nullptr && v->is_string() ? v->get<std::string>() : std::string(kDefaultKey);
  auto at = position_or_zero(engine, kAddKeyChange, params, "at");
  if (!at) return std::unexpected(at.error());
  // Works on a copy of the list, which is compared with the session's before anything is stored.
  auto keys = engine.session().key_signatures;
  // One key per position: an earlier change at the same place is replaced. Without `at` that place
  // is 0.
  std::erase_if(keys, [&](const auto& k) { return k.first == *at; });
  keys.emplace_back(*at, std::move(key));
  // The new entry was appended at the end, so the list has to be brought back into position order.
  std::ranges::stable_sort(keys, {}, &std::pair<std::int64_t, std::string>::first);
  if (keys != engine.session().key_signatures) engine.session_mut().key_signatures = std::move(keys);
  return json::object();
}

// Changes nothing; the answer is a fixed note.
CommandResult renumber_bars(Engine&, const json&) { return json{{"note", kRenumberNote}}; }

}  // namespace dravelin::event
