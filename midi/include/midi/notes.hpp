#pragma once
// Operations on the notes of one MIDI clip, in ticks (960 per quarter note):
// the canonical sort, grid snap with swing, quantize, duration and velocity
// changes, duplicate removal and a split by pitch range. They work in place,
// know nothing of sessions or sample positions, and never fail. Tick sums
// and products saturate at the signed 64-bit range.

#include <cstddef>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "model/sequence.hpp"

namespace dravelin::midi {

using model::CtrlEvent;
using model::Note;
using model::Sequence;

// The seed that stands for a seed of 0, and the seed the engine's commands pass.
inline constexpr std::uint64_t kDefaultSeed = 0x9E3779B97F4A7C15ULL;
inline constexpr std::uint64_t kCommandSeed = 0x5EED50DC4AF70001ULL;

struct QuantizeOptions {
  std::int64_t grid = 0;        // ticks between grid lines; 0 or less: no-op
  float strength = 1.0f;        // fraction of the distance to the grid line moved
  float swing = 0.0f;           // delay of odd grid lines, in thirds of the grid
  float catch_range = 1.0f;     // below 1: only notes within catch_range x grid/2 move
  float exclude_within = 0.0f;  // notes closer than this x grid/2 stay
  float randomize = 0.0f;       // random displacement, fraction of half a grid
  bool quantize_ends = false;   // snap note ends too
  bool keep_length = true;      // when ends are not snapped: keep length (true) or end (false)
};
// Every float is taken clamped to 0..1, an infinite or NaN value counting as 0.

namespace duration {
struct Set {
  std::int64_t ticks = 1;
};
struct Add {
  std::int64_t ticks = 0;
};
struct Scale {
  float factor = 1.0f;
};
// Each note reaches to the next later start (of any note) less the gap.
struct Legato {
  std::int64_t gap = 0;
};
// A note that overlaps the next one of its channel and pitch ends where it starts.
struct TrimOverlaps {};
}  // namespace duration
using DurationChange =
    std::variant<duration::Set, duration::Add, duration::Scale, duration::Legato, duration::TrimOverlaps>;

namespace velocity {
struct Set {
  std::uint8_t velocity = 100;
};
struct Add {
  std::int32_t delta = 0;
};
struct Scale {
  float factor = 1.0f;
};
struct Clamp {
  std::uint8_t a = 1;
  std::uint8_t b = 127;
};
// Linear from `from` at the earliest start to `to` at the latest.
struct Ramp {
  std::uint8_t from = 64;
  std::uint8_t to = 64;
};
struct Randomize {
  std::uint8_t amount = 0;
};
}  // namespace velocity
using VelocityChange =
    std::variant<velocity::Set, velocity::Add, velocity::Scale, velocity::Clamp, velocity::Ramp, velocity::Randomize>;

// Notes by start, pitch, channel, length, velocity; controller events by
// tick. Both stable.
void sort_sequence(Sequence& sequence);

// The grid line nearest to `position` (grid > 0), odd lines delayed by
// round(grid x swing / 3). Ties go to the earlier line.
std::int64_t snap_to_grid(std::int64_t position, std::int64_t grid, double swing);

void quantize(std::vector<Note>& notes, const QuantizeOptions& options, std::uint64_t seed);
void change_duration(std::vector<Note>& notes, const DurationChange& change);
// Results always lie within 1..127.
void change_velocity(std::vector<Note>& notes, const VelocityChange& change, std::uint64_t seed);

// Drops notes that repeat another's start, pitch and channel (the longest
// stays) and controller events that repeat another's tick, channel and kind
// (the last value stays, at the first one's place); leaves the sequence
// sorted. Returns the number of notes and events removed.
std::size_t remove_duplicate_notes(Sequence& sequence);

// (notes with low <= pitch <= high, the others), both in input order.
std::pair<std::vector<Note>, std::vector<Note>> split_by_pitch(const std::vector<Note>& notes, std::uint8_t low,
                                                               std::uint8_t high);

}  // namespace dravelin::midi
