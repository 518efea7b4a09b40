#pragma once
// The tempo and meter map on the tick axis (960 ticks per quarter note) with
// its conversions between samples, ticks and bars|beats|ticks, and the grid
// values of the edit grid and the nudge amount.
//
// Conversions never fail: an empty tempo list reads as 120 bpm from tick 0,
// an empty meter list as 4/4 from tick 0, floats round half away from zero
// and every integer result saturates at the 64-bit limits.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/frame_rate.hpp"

namespace dravelin::model {

inline constexpr std::int64_t kTicksPerQuarter = 960;
inline constexpr std::int64_t kTicksPerWhole = 3840;

inline constexpr double kMinTempo = 5.0;
inline constexpr double kMaxTempo = 1000.0;
inline constexpr std::uint32_t kMaxMeterNumerator = 64;
inline constexpr std::uint32_t kMaxMeterDenominator = 64;

// Finite and within 5 to 1000 bpm.
bool is_valid_tempo(double bpm) noexcept;
// Numerator 1 to 64, denominator a power of two from 1 to 64.
bool is_valid_meter(std::uint32_t numerator, std::uint32_t denominator) noexcept;

struct TempoEvent {
  std::int64_t tick = 0;
  double bpm = 120.0;  // quarter notes per minute
  bool operator==(const TempoEvent&) const = default;
};

struct MeterEvent {
  std::int64_t tick = 0;
  std::uint32_t numerator = 4;
  std::uint32_t denominator = 4;
  bool operator==(const MeterEvent&) const = default;

  // Ticks of one beat: max(3840 / max(denominator, 1), 1).
  std::int64_t beat_ticks() const noexcept;
  // Ticks of one bar: beat_ticks() * max(numerator, 1).
  std::int64_t bar_ticks() const noexcept;
};

// Bar and beat count from 1, the tick within the beat from 0.
struct BarBeatTick {
  std::int64_t bar = 1;
  std::int64_t beat = 1;
  std::int64_t tick = 0;
  bool operator==(const BarBeatTick&) const = default;
};

struct TempoMap {
  std::vector<TempoEvent> tempos{TempoEvent{}};
  std::vector<MeterEvent> meters{MeterEvent{}};

  bool operator==(const TempoMap&) const = default;

  // A map with one tempo and one meter at tick 0. Fails with InvalidTempo or
  // InvalidMeter (checked in that order).
  [[nodiscard]] static std::expected<TempoMap, TimeError> create(double bpm, std::uint32_t numerator,
                                                                 std::uint32_t denominator);

  // Puts a tempo change at the tick (negative ticks go to 0); an event already
  // there takes the new tempo. Nothing changes on error.
  [[nodiscard]] std::expected<void, TimeError> set_tempo(std::int64_t tick, double bpm);
  // Puts a meter change at the start of the bar holding the tick; later meter
  // changes keep their bar numbers. Nothing changes on error.
  [[nodiscard]] std::expected<void, TimeError> set_meter(std::int64_t tick, std::uint32_t numerator,
                                                         std::uint32_t denominator);
  // Multiplies every tempo, all or nothing; the error carries the first
  // product that is not a valid tempo.
  [[nodiscard]] std::expected<void, TimeError> scale_tempos(double factor);
  // Repair after loading: drops invalid events, sorts, keeps the first event
  // of each tick and makes both lists start at tick 0.
  void sanitize();

  // Tick at a sample position, unrounded.
  double sample_to_tick_f64(std::int64_t position, std::uint32_t sample_rate) const noexcept;
  // Tick at a sample position, rounded and saturated.
  std::int64_t sample_to_tick(std::int64_t position, std::uint32_t sample_rate) const noexcept;
  // Sample position of a tick, unrounded.
  double tick_to_sample_f64(std::int64_t tick, std::uint32_t sample_rate) const noexcept;
  // Sample position of a tick, rounded and saturated.
  std::int64_t tick_to_sample(std::int64_t tick, std::uint32_t sample_rate) const noexcept;

  BarBeatTick tick_to_bbt(std::int64_t tick) const noexcept;
  // The tick at which a bar starts (bar 1 at tick 0; bars before it numbered 0, -1, ...).
  std::int64_t bar_to_tick(std::int64_t bar) const noexcept;
  std::int64_t bbt_to_sample(const BarBeatTick& bbt, std::uint32_t sample_rate) const noexcept;

  // The meter in force at a tick: the last event at or before it, else the
  // first; 4/4 at tick 0 when there is none.
  MeterEvent meter_at(std::int64_t tick) const noexcept;
};

enum class NoteValue : std::uint8_t { Bar, Half, Quarter, Eighth, Sixteenth, ThirtySecond, SixtyFourth };

// "1 bar", "1/2 note", ... "1/64 note".
std::string_view label(NoteValue v) noexcept;
// Length in ticks; `Bar` takes the given bar length.
std::int64_t note_ticks(NoteValue v, std::int64_t bar_ticks) noexcept;

enum class GridDirection : std::uint8_t { Finer, Coarser };

// The kinds of grid value, declared outside `GridValue` so that the variant
// sees them complete; use them as `GridValue::Note` and so on.
namespace grid {
struct Note {
  NoteValue value = NoteValue::Sixteenth;
  bool dotted = false;
  bool triplet = false;
  bool operator==(const Note&) const = default;
  // Length in ticks for a bar of the given length: dotted adds half, triplet
  // then takes two thirds (both floored), at least 1.
  std::int64_t ticks(std::int64_t bar_ticks) const noexcept;
};
struct Seconds {
  double value = 1.0;
  bool operator==(const Seconds&) const = default;
};
struct Frames {
  std::int64_t value = 1;
  bool operator==(const Frames&) const = default;
};
struct Samples {
  std::int64_t value = 1;
  bool operator==(const Samples&) const = default;
};
}  // namespace grid

// The edit grid or nudge amount.
struct GridValue {
  using Note = grid::Note;
  using Seconds = grid::Seconds;
  using Frames = grid::Frames;
  using Samples = grid::Samples;
  using Kind = std::variant<Note, Seconds, Frames, Samples>;

  Kind kind;

  bool operator==(const GridValue&) const = default;

  // Length of one grid step at the position, in samples, at least 1.
  std::int64_t step_at(std::int64_t position, std::uint32_t sample_rate, const TempoMap& map,
                       FrameRate rate) const noexcept;
  // The grid line at or before the position. Time grids count their lines from
  // sample 0; note grids restart at every bar line.
  std::int64_t floor(std::int64_t position, std::uint32_t sample_rate, const TempoMap& map,
                     FrameRate rate) const noexcept;
  // The nearest grid line; a tie goes to the earlier line.
  std::int64_t snap(std::int64_t position, std::uint32_t sample_rate, const TempoMap& map,
                    FrameRate rate) const noexcept;
  // The first grid line after the position.
  std::int64_t next(std::int64_t position, std::uint32_t sample_rate, const TempoMap& map,
                    FrameRate rate) const noexcept;
  // The grid lines in [start, end), ascending, at most `max_count` of them.
  std::vector<std::int64_t> lines(std::int64_t start, std::int64_t end, std::uint32_t sample_rate, const TempoMap& map,
                                  FrameRate rate, std::size_t max_count) const;
  // The neighbouring value of the same kind, or the value itself at the end of its scale.
  GridValue step(GridDirection direction) const noexcept;
  // Display text: "1/8 note dotted triplet", "0.500 sec", "2 frames", "1 samples".
  std::string label() const;
};

}  // namespace dravelin::model
