#pragma once
// The time rulers' tick lists and labels, and the tempo editor's bounds, curve
// mapping and click rules: pure functions of the session and the zoom.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/session.hpp"

namespace dravelin::ui::edit_window {

struct RulerTick {
  std::int64_t position = 0;
  bool major = false;
  bool operator==(const RulerTick&) const = default;
};

inline constexpr std::size_t kMaxTicks = 400;     // positions of the sample and time rulers
inline constexpr std::size_t kMaxBarTicks = 401;  // bars of the bars|beats ruler

// The step of the "Samples" ruler at `spp`: 1, 2, 10, 20, 100, ... the first
// at least 90 points wide (growth stops at 10,000,000,001 samples or more).
std::int64_t sample_ruler_step(double spp) noexcept;
// The step in samples of the time rulers: the first of the fixed lengths in
// seconds at least 70 points wide, else an hour; at least 1 sample.
std::int64_t time_ruler_step(std::uint32_t sample_rate, double spp) noexcept;

// The ticks of a time ruler over the visible span [start, end] (never before
// position 0) at the session's zoom, in drawing order.
std::vector<RulerTick> ruler_ticks(const model::Session& session, model::TimeFormat format, std::int64_t start,
                                   std::int64_t end);
// The frame rate of a ruler's labels: the session's own, or for the second
// timecode ruler 30 fps when the session runs at 25 and 25 otherwise.
model::FrameRate ruler_frame_rate(const model::Session& session, bool second_timecode) noexcept;
// The label of a major tick.
std::string tick_label(const model::Session& session, model::TimeFormat format, model::FrameRate rate,
                       std::int64_t position);

// ---------------------------------------------------------------------------
// Tempo editor

struct TempoBounds {
  double lo = 0;
  double hi = 0;
  bool operator==(const TempoBounds&) const = default;
};
// lo = max(slowest - 20, 20), hi = min(fastest + 20, 400); when that leaves
// less than 1 bpm between them (every tempo above 419 bpm) hi = lo + 40, so
// the curve stays in its row and a higher click still means a faster tempo.
TempoBounds tempo_bounds(const model::TempoMap& map) noexcept;
// The y of a tempo in the row from `top` to `bottom` (4 points of margin).
float tempo_y(double bpm, const TempoBounds& bounds, float top, float bottom) noexcept;
// The tempo a click at `y` sets, rounded to one decimal (halves away from
// zero); NaN when it is not a number.
double tempo_at_y(float y, const TempoBounds& bounds, float top, float bottom) noexcept;
// A bound's label: no decimals, halves to the even number.
std::string tempo_bound_label(double bpm);
// The tempo change an Alt-click at `px` removes: of the events after tick 0,
// the one nearest in whole tenths of a point (the earlier on a tie), given the
// x of every event in list order. Nothing without such an event.
std::optional<std::size_t> tempo_to_remove(const model::TempoMap& map, const std::vector<float>& xs, float px);

}  // namespace dravelin::ui::edit_window
