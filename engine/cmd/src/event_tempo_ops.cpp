/*
 * Writes computed tempos over a range: a curve between two tempos, a stretch of the existing ones,
 * or one tempo derived from the length of the range in bars and beats. The curve and the stretch
 * work on a copy of the map, which replaces the session's once every step has succeeded, and they
 * put back the earlier tempo at the range end so that the music after it keeps its speed.
 * Identifying a beat sets a single event at the range start and restores nothing.
 */
#include "cmd/event_tempo_ops.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <utility>
#include <vector>

#include "cmd/event_common.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::event {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using model::TempoEvent;
using model::TempoMap;
using model::TimeError;
using nlohmann::json;

namespace {

constexpr std::string_view kStretch = "event.tempo_stretch";
constexpr std::string_view kIdentify = "event.identify_beat";

// Puts the tempo at the tick (a negative tick goes to 0), replacing the event
// already there; the list stays sorted with one event per tick. The tick
// where it was stored.
std::int64_t put_tempo(std::vector<TempoEvent>& list, std::int64_t tick, double bpm) {
  // The bpm is stored without a check, so callers test it with is_valid_tempo first.
  tick = std::max<std::int64_t>(tick, 0);
  // lower_bound gives either the event at this tick or the place where a new one keeps the list
  // sorted.
  const auto at =
      std::lower_bound(list.begin(), list.end(), tick, [](const TempoEvent& e, std::int64_t t) { return e.tick < t; });
  if (at != list.end() && at->tick == tick)
    at->bpm = bpm;
  else
    list.insert(at, TempoEvent{tick, bpm});
  return tick;
}

bool has_event_at(const std::vector<TempoEvent>& list, std::int64_t tick) {
  return std::any_of(list.begin(), list.end(), [&](const TempoEvent& e) { return e.tick == tick; });
}

// The tempo to restore at the range end: the one in force there, unless an
// event already sits at that tick.
std::optional<double> end_tempo(const TempoMap& map, std::int64_t end_tick) {
  if (has_event_at(map.tempos, end_tick)) return std::nullopt;
  return tempo_at(map, end_tick);
}

// The tempo at a tick between start and end, which must differ, as their distance is the divisor.
// From 100 to 140 bpm the midpoint has x = 0.5: Linear and SCurve give 120, Parabolic with
// exponent 2 gives 0.25 * 40 + 100 = 110. The differences are taken in 128 bits so that distant
// ticks cannot overflow.
double curve_value(const TempoCurve& c, double exponent, std::int64_t tick) {
  const double x = double(i128(tick) - c.start_tick) / double(i128(c.end_tick) - c.start_tick);
  const double change = c.end_bpm - c.start_bpm;
  switch (c.shape) {
    case TempoCurveShape::Linear: return x * change + c.start_bpm;
    case TempoCurveShape::Parabolic: return std::pow(x, exponent) * change + c.start_bpm;
    case TempoCurveShape::SCurve: return (0.5 - 0.5 * std::cos(std::numbers::pi * x)) * change + c.start_bpm;
  }
  return c.start_bpm;
}

CommandError tempo_error(std::string_view command, double bpm) {
  return time_error_to_bad_params(command, TimeError::invalid_tempo(bpm));
}

}  // namespace

// The tempo in force at the tick: the last event at or before it, the first event's when the tick
// precedes them all, 120 for an empty list. Stopping at the first later event relies on the list
// being sorted.
double tempo_at(const TempoMap& map, std::int64_t tick) noexcept {
  if (map.tempos.empty()) return 120.0;
  double bpm = map.tempos.front().bpm;
  for (const TempoEvent& e : map.tempos) {
    if (e.tick > tick) break;
    bpm = e.bpm;
  }
  return bpm;
}

// Missing, non-numeric and non-finite values all come back empty, so a caller can supply a default
// or refuse in one place.
std::optional<double> finite_number(const json& params, std::string_view key) {
  if (!params.is_object()) return std::nullopt;
  const auto it = params.find(key);
  if (it == params.end() || !it->is_number()) return std::nullopt;
  const double v = it->get<double>();
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::expected<std::uint64_t, TimeError> write_tempo_curve(TempoMap& map, const TempoCurve& curve) {
  const std::int64_t t0 = curve.start_tick;
  const std::int64_t t1 = curve.end_tick;
  const std::int64_t step = std::max<std::int64_t>(curve.step, 1);
  // Maps the curvature to an exponent from 1/4 to 4: -1 gives 0.25, 0 gives 1 (a straight line),
  // 0.5 gives 2 and 1 gives 4.
  const double exponent = std::exp2(2.0 * clamp_finite(curve.curvature, -1.0, 1.0, 0.0));

  // Every tempo is checked before the map changes.
  std::vector<std::pair<std::int64_t, double>> steps;
  // The number of steps, rounded up: 0..960 with step 480 gives 959 / 480 + 1 = 2, for ticks 0 and
  // 480. The end tick is not a step.
  if (t1 > t0) steps.reserve(std::size_t((i128(t1) - t0 - 1) / step + 1));
  // Saturating addition ends the loop near the largest tick, where a plain sum would overflow.
  for (std::int64_t t = t0; t < t1; t = sat_add(t, step)) {
    const double bpm = curve_value(curve, exponent, t);
    if (!model::is_valid_tempo(bpm)) return std::unexpected(TimeError::invalid_tempo(bpm));
    steps.emplace_back(t, bpm);
  }
  // Looked up before events are erased, because the tempo in force at the end may come from one of
  // them.
  const std::optional<double> restore = end_tempo(map, t1);
  if (restore && !model::is_valid_tempo(*restore)) return std::unexpected(TimeError::invalid_tempo(*restore));

  // Old events inside the range would otherwise remain between the steps. The event at the start
  // is left for put_tempo to overwrite.
  std::erase_if(map.tempos, [&](const TempoEvent& e) { return e.tick > t0 && e.tick < t1 && e.tick != 0; });
  for (const auto& [tick, bpm] : steps) put_tempo(map.tempos, tick, bpm);
  // The curve therefore stops short of its end tempo: 100 to 140 over 0..960 in steps of 480
  // writes 100 and 120, and at 960 the earlier tempo returns.
  if (restore) put_tempo(map.tempos, t1, *restore);
  return steps.size();
}

CommandResult tempo_curve(Engine& engine, const json& params, std::string_view command, TempoCurveShape shape) {
  const auto range = tick_range(engine, command, params);
  if (!range) return std::unexpected(range.error());
  const std::int64_t step = note_length_ticks(params, "resolution", 480);
  // Checked before the steps are computed, so a long range with a fine resolution cannot build a
  // huge list. The difference is taken in 128 bits.
  if ((i128(range->end_tick) - range->start_tick) / step > kMaxCurveSteps)
    return std::unexpected(CommandError::bad_params_str(command, "too many tempo events: use a coarser resolution"));
  const TempoMap& current = engine.session().tempo;
  const std::optional<double> end_bpm = finite_number(params, "end_bpm");
  if (!end_bpm) return std::unexpected(CommandError::bad_params_str(command, "`end_bpm` required"));
  // Without `start_bpm` the curve begins at the tempo in force at the range start. Only the
  // parabolic shape reads `curvature`; the exponent derived from it plays no part in the others.
  TempoCurve curve{
      .shape = shape,
      .start_tick = range->start_tick,
      .end_tick = range->end_tick,
      .step = step,
      .start_bpm = finite_number(params, "start_bpm").value_or(tempo_at(current, range->start_tick)),
      .end_bpm = *end_bpm,
      .curvature = shape == TempoCurveShape::Parabolic ? finite_number(params, "curvature").value_or(0.5) : 0.5};
  TempoMap map = current;
  const auto written = write_tempo_curve(map, curve);
  if (!written) return std::unexpected(time_error_to_bad_params(command, written.error()));
  engine.session_mut().tempo = std::move(map);
  return json{{"end_tick", range->end_tick}, {"events", *written}, {"start_tick", range->start_tick}};
}

CommandResult tempo_stretch(Engine& engine, const json& params) {
  const auto range = tick_range(engine, kStretch, params);
  if (!range) return std::unexpected(range.error());
  const auto length = engine::params::position(engine, kStretch, params, "length");
  if (!length) return std::unexpected(length.error());
  std::optional<double> factor;
  if (*length && **length > 0) {
    // With `start` and `length` alone the length is the range itself, which
    // would make the factor 1: the new length needs a range of its own.
    const auto start = engine::params::position(engine, kStretch, params, "start");
    const auto end = engine::params::position(engine, kStretch, params, "end");
    if (start && *start && end && !*end)
      return std::unexpected(
          CommandError::bad_params_str(kStretch, "give `end` (or select the range) together with a new `length`"));
    // New length over old length, in samples: 96000 for a range of 48000 gives 2. An empty range
    // gives infinity, which the check below refuses.
    factor = double(**length) / double(sat_sub(range->end, range->start));
  } else {
    factor = finite_number(params, "factor");
  }
  if (!factor || !std::isfinite(*factor) || *factor < 0.05 || *factor > 20.0)
    return std::unexpected(CommandError::bad_params_str(kStretch, "give `factor` (0.05..20) or a new `length`"));

  TempoMap map = engine.session().tempo;
  const std::int64_t t0 = range->start_tick;
  const std::int64_t t1 = range->end_tick;
  // Taken before the range is rescaled, or the stretched tempo would carry on past the end.
  const std::optional<double> restore = end_tempo(map, t1);
  // The events are collected first because put_tempo may insert into the list, which must not
  // happen while looping over it.
  std::vector<TempoEvent> rescale;
  for (const TempoEvent& e : map.tempos)
    if (e.tick > t0 && e.tick < t1) rescale.push_back(e);
  // The tempo in force at the start is added as an event, so the stretch takes effect there even
  // if none existed. With 120 at 0 and 90 at 960, a factor of 2 over 480..1920 gives 60 at 480, 45
  // at 960 and again 90 at 1920.
  rescale.push_back(TempoEvent{t0, tempo_at(map, t0)});
  for (const TempoEvent& e : rescale) {
    // A longer passage needs a slower tempo, hence the division.
    const double bpm = e.bpm / *factor;
    if (!model::is_valid_tempo(bpm)) return std::unexpected(tempo_error(kStretch, bpm));
    put_tempo(map.tempos, e.tick, bpm);
  }
  if (restore) {
    if (auto r = map.set_tempo(t1, *restore); !r) return std::unexpected(time_error_to_bad_params(kStretch, r.error()));
  }
  engine.session_mut().tempo = std::move(map);
  // `events` counts the rescaled tempos, not the one restored at the end.
  return json{{"events", rescale.size()}, {"factor", *factor}};
}

CommandResult identify_beat(Engine& engine, const json& params) {
  const auto range = tick_range(engine, kIdentify, params);
  if (!range) return std::unexpected(range.error());
  const model::Session& s = engine.session();
  const model::MeterEvent meter = s.tempo.meter_at(range->start_tick);
  // `bars` defaults to 1 even when `beats` is given, so counting beats alone takes `bars` 0.
  // Negative values count as 0.
  const double bars = std::max(finite_number(params, "bars").value_or(1.0), 0.0);
  const double extra = std::max(finite_number(params, "beats").value_or(0.0), 0.0);
  const double beats = double(std::max<std::uint32_t>(meter.numerator, 1)) * bars + extra;
  if (!(beats > 0))
    return std::unexpected(CommandError::bad_params_str(kIdentify, "`bars`/`beats` must describe a positive length"));
  const double seconds = double(sat_sub(range->end, range->start)) / double(s.sample_rate);
  // Meter beats are converted to quarters, the unit of the bpm: one bar of 6/8 is 6 * 4 / 8 = 3
  // quarters, and over 1.5 seconds that makes 120 bpm.
  const double bpm = 60.0 * (beats * 4.0 / double(std::max<std::uint32_t>(meter.denominator, 1))) / seconds;
  if (!model::is_valid_tempo(bpm)) return std::unexpected(tempo_error(kIdentify, bpm));
  // The returned tick is where the event was stored, which is 0 for a range starting earlier.
  const std::int64_t stored = put_tempo(engine.session_mut().tempo.tempos, range->start_tick, bpm);
  return json{{"bpm", bpm}, {"tick", stored}};
}

}  // namespace dravelin::event
