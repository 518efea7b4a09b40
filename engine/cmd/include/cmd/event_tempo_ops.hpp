#pragma once
// Tempo operations of the Event menu over a range of the timeline: tempo
// curves (linear, parabolic, S-curve), tempo stretch and Identify Beat, with
// the rules for reading the tempo in force at a tick.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "engine/command.hpp"
#include "model/tempo.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::event {

// The most steps a tempo curve may take (so at most 10001 events).
inline constexpr std::int64_t kMaxCurveSteps = 10000;

// The tempo in force at a tick: 120 bpm without events, the first event's
// before the first event, else the last event at or before the tick.
double tempo_at(const model::TempoMap& map, std::int64_t tick) noexcept;

// A JSON number of any kind under the key, as a float, when finite.
std::optional<double> finite_number(const nlohmann::json& params, std::string_view key);

enum class TempoCurveShape : std::uint8_t { Linear, Parabolic, SCurve };

struct TempoCurve {
  TempoCurveShape shape = TempoCurveShape::Linear;
  std::int64_t start_tick = 0;
  std::int64_t end_tick = 0;  // above start_tick
  std::int64_t step = 480;    // at least 1
  double start_bpm = 120.0;
  double end_bpm = 120.0;
  double curvature = 0.5;  // parabolic only; clamped to -1..1, exponent 2^(2c)
};

// Writes the curve into the map: the events strictly inside the range go,
// one event per step from the start tick on takes the curve's tempo, and the
// tempo that was in force at the end tick is put there unless an event sat
// there already. Result: the number of steps written. All or nothing: the
// first tempo outside 5..1000 bpm fails and the map is left as it was.
[[nodiscard]] std::expected<std::uint64_t, model::TimeError> write_tempo_curve(model::TempoMap& map,
                                                                               const TempoCurve& curve);

// The handlers of `event.tempo_linear`, `event.tempo_parabolic` and
// `event.tempo_s_curve` (one body; `command` names the row).
[[nodiscard]] engine::CommandResult tempo_curve(engine::Engine& engine, const nlohmann::json& params,
                                                std::string_view command, TempoCurveShape shape);
// `event.tempo_stretch`: the tempos inside the range divided by the factor.
[[nodiscard]] engine::CommandResult tempo_stretch(engine::Engine& engine, const nlohmann::json& params);
// `event.identify_beat`: the tempo at which the range lasts `bars` bars and
// `beats` beats of the meter at its start.
[[nodiscard]] engine::CommandResult identify_beat(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::event
