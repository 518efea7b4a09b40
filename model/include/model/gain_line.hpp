#pragma once
// Levels in decibels as gains for the renderer: one level, and a level that
// moves in a straight line (in dB) over a run of frames, as clip gain
// envelopes and level automation do between their points.

#include <cstdint>
#include <limits>
#include <span>

namespace dravelin::model {

// 10^(db/20), worked out in double precision and rounded once to float: 0
// for NaN and for levels at or below -144 dB; a level above `ceiling` is held
// there.
float db_to_gain(double db, double ceiling) noexcept;

// A level that is `db` at frame `at` and moves by `slope` dB a frame, for the
// frames before `end`.
struct GainLine {
  std::int64_t at = std::numeric_limits<std::int64_t>::min();
  std::int64_t end = std::numeric_limits<std::int64_t>::max();
  double db = 0.0;
  double slope = 0.0;

  double db_at(std::int64_t frame) const noexcept;
};

// The gains of frames from, from + 1, ... (all at or after line.at and
// before line.end) into out, each as db_to_gain of the line's level there
// gives it to well under a part in 10^7. A frame's gain depends only on the
// line and the frame, not on the run it is worked out in: runs of any
// length and start give the same samples.
void line_gains(const GainLine& line, std::int64_t from, std::span<float> out, double ceiling) noexcept;

}  // namespace dravelin::model
