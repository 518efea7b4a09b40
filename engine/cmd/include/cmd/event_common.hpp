#pragma once
// Routines the timeline and MIDI commands share: the bad-parameters form of
// a tempo-map error, note-length names, a command's range in samples and
// ticks, and the MIDI or instrument track a command writes to.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <string_view>

#include "engine/command.hpp"
#include "model/clip.hpp"
#include "model/frame_rate.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::event {

// What a whole-number reader makes of an unsigned integer beyond the signed
// 64-bit range.
enum class BigUnsigned : std::uint8_t { Saturate, Default };

// A whole number under the key: a JSON integer as it is, a finite float
// rounded half away from zero (saturating); a non-finite float, another type,
// a missing member or parameters that are not an object give the fallback.
// Range clamps are the caller's.
std::int64_t whole_number(const nlohmann::json& params, std::string_view key, std::int64_t fallback,
                          BigUnsigned big = BigUnsigned::Saturate);

// The value clamped to [lo, hi], as a MIDI byte (pitch, velocity, channel).
std::uint8_t byte_in(std::int64_t v, std::int64_t lo, std::int64_t hi);

// The note list of a MIDI clip; null for no clip or another content.
const model::Sequence* midi_sequence(const model::Clip* clip);

// A tempo-map error as bad parameters of the command, with its display text.
engine::CommandError time_error_to_bad_params(std::string_view command, const model::TimeError& error);

// The longest numeric note length: sixteen whole notes.
inline constexpr std::int64_t kMaxNoteLengthTicks = 61440;

// The ticks of a note-length name ("1/4", "1/8t", "bar", ...; trimmed, exact
// case), or of a tick count (an integer, clamped to 1..61440). Floats,
// unknown names, other types and a missing value give the default.
std::int64_t note_length_ticks(const nlohmann::json* value, std::int64_t fallback);
// The same for the member `key` of the parameters (missing when they are not
// an object).
std::int64_t note_length_ticks(const nlohmann::json& params, std::string_view key, std::int64_t fallback);

// A command's range on the timeline, in samples and in ticks.
struct TickRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::int64_t start_tick = 0;
  std::int64_t end_tick = 0;
  bool operator==(const TickRange&) const = default;
};

// `start` with `end` or `length`, else the edit selection; refused when it
// is empty ("select a range on the timeline") or shorter than one tick
// ("the selection is too short").
[[nodiscard]] std::expected<TickRange, engine::CommandError> tick_range(const engine::Engine& engine,
                                                                        std::string_view command,
                                                                        const nlohmann::json& params);

// The track under `track`, which must be a MIDI or instrument track; without
// it, the first selected track that is one.
[[nodiscard]] std::expected<std::uint64_t, engine::CommandError> midi_target_track(const engine::Engine& engine,
                                                                                   const nlohmann::json& params,
                                                                                   std::string_view command);

}  // namespace dravelin::event
