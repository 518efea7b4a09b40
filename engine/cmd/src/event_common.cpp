/*
 * Helpers for the event commands that turn loose JSON parameters into bounded integers, tick
 * lengths, tick ranges and target tracks. The value readers answer a missing or unusable entry
 * with the caller's fallback, while the range and track lookups return a bad-parameter error for
 * the command to pass on. The engine is only read here, so a command can call them before it takes
 * write access.
 */
#include "cmd/event_common.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "common/arith.hpp"
#include "common/text.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::event {

using engine::CommandError;
using nlohmann::json;

std::int64_t whole_number(const json& params, std::string_view key, std::int64_t fallback, BigUnsigned big) {
  if (!params.is_object()) return fallback;
  const auto it = params.find(key);
  if (it == params.end()) return fallback;
  // Unsigned values are tested first because is_number_integer is true for them as well, and one
  // above kI64Max would turn negative in the cast. Such a value becomes kI64Max or the fallback,
  // as `big` says.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u <= std::uint64_t(kI64Max)) return std::int64_t(u);
    return big == BigUnsigned::Saturate ? kI64Max : fallback;
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number_float()) {
    const double d = it->get<double>();
    return std::isfinite(d) ? round_i64(d) : fallback;
  }
  return fallback;
}

// Both bounds must lie in 0..255 with lo <= hi for the narrowing to keep the value; -5 within
// 1..127 gives 1.
std::uint8_t byte_in(std::int64_t v, std::int64_t lo, std::int64_t hi) { return std::uint8_t(std::clamp(v, lo, hi)); }

const model::Sequence* midi_sequence(const model::Clip* clip) {
  if (clip == nullptr) return nullptr;
  const auto* midi = std::get_if<model::content::Midi>(&clip->content);
  return midi == nullptr ? nullptr : &midi->sequence;
}

CommandError time_error_to_bad_params(std::string_view command, const model::TimeError& error) {
  return CommandError::bad_params(command, error.message());
}

std::int64_t note_length_ticks(const json* value, std::int64_t fallback) {
  if (value == nullptr) return fallback;
  if (value->is_string()) {
    // Lengths count 960 ticks to a quarter note, and a `t` name is two thirds of the plain one:
    // 1/8t is 480 * 2 / 3 = 320. The match is exact after trimming.
    static constexpr std::array<std::pair<std::string_view, std::int64_t>, 12> kNames{{
        {"1", 3840},
        {"1/1", 3840},
        {"bar", 3840},
        {"1/2", 1920},
        {"1/4", 960},
        {"1/8", 480},
        {"1/16", 240},
        {"1/32", 120},
        {"1/64", 60},
        {"1/4t", 640},
        {"1/8t", 320},
        {"1/16t", 160},
    }};
    const std::string_view text = trim(value->get_ref<const std::string&>());
    for (const auto& [name, ticks] : kNames)
      if (name == text) return ticks;
    return fallback;
  }
  std::int64_t ticks = 0;
  if (value->is_number_unsigned()) {
    const auto u = value->get<std::uint64_t>();
    if (u > std::uint64_t(kI64Max)) return fallback;
    ticks = std::int64_t(u);
  } else if (value->is_number_integer()) {
    ticks = value->get<std::int64_t>();
  } else {
    return fallback;
  }
  // Zero and negative counts become one tick. The fallback is returned as given, without this
  // clamp.
  return std::clamp<std::int64_t>(ticks, 1, kMaxNoteLengthTicks);
}

std::int64_t note_length_ticks(const json& params, std::string_view key, std::int64_t fallback) {
  if (!params.is_object()) return fallback;
  const auto it = params.find(key);
  return note_length_ticks(it == params.end() ? nullptr : &*it, fallback);
}

std::expected<TickRange, CommandError> tick_range(const engine::Engine& engine, std::string_view command,
                                                  const json& params) {
  const auto range = engine::params::range(engine, command, params);
  if (!range) return std::unexpected(range.error());
  if (range->start >= range->end)
    return std::unexpected(CommandError::bad_params_str(command, "select a range on the timeline"));
  const model::Session& s = engine.session();
  TickRange r{range->start, range->end, s.tempo.sample_to_tick(range->start, s.sample_rate),
              s.tempo.sample_to_tick(range->end, s.sample_rate)};
  // A range can hold samples and still span no tick. At 48000 Hz, 120 BPM and 960 ticks per
  // quarter a tick is 25 samples, so samples 0 and 10 both fall on tick 0.
  if (r.start_tick >= r.end_tick)
    return std::unexpected(CommandError::bad_params_str(command, "the selection is too short"));
  return r;
}

namespace {
bool is_midi_target(const model::Track* t) {
  return t != nullptr && (t->kind == model::TrackKind::Midi || t->kind == model::TrackKind::Instrument);
}
}  // namespace

std::expected<std::uint64_t, CommandError> midi_target_track(const engine::Engine& engine, const json& params,
                                                             std::string_view command) {
  const auto given = engine::params::track_id(engine, command, params, "track");
  if (!given) return std::unexpected(given.error());
  const model::Session& s = engine.session();
  // A track that is named must qualify itself; a wrong kind is an error and does not fall back to
  // the selection. Otherwise the first qualifying track in selection order wins, and ids that
  // resolve to no track are passed over.
  if (*given) {
    if (!is_midi_target(s.track_by_id(**given)))
      return std::unexpected(CommandError::bad_params_str(command, "`track` is not a MIDI or instrument track"));
    return **given;
  }
  for (const std::uint64_t id : s.edit.selected_tracks)
    if (is_midi_target(s.track_by_id(id))) return id;
  return std::unexpected(CommandError::bad_params_str(command, "select a MIDI or instrument track"));
}

}  // namespace dravelin::event
