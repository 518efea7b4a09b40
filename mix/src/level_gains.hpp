#pragma once
// Gains of levels in dB that automation moves: a fader (its volume, trim and
// VCA lanes summed), a send level, the master fader. Each lane is a line in
// dB between its points, so the sum is one between any two points of any of
// them; its gains come from model::line_gains, the same for a frame whatever
// block it falls in.

#include <cstdint>
#include <span>

#include "model/automation.hpp"
#include "model/gain_line.hpp"

namespace dravelin::mix {

// One term of a level: a lane's value (automation_value's, `value` where the
// lane has no points), or `value` alone without a lane.
struct LevelTerm {
  const model::AutomationLane* lane = nullptr;
  float value = 0.0f;
};

// The straight piece of a term's value that holds at `position`.
model::GainLine term_line(const LevelTerm& term, std::int64_t position) noexcept;

// The gains of the sum of the terms (in their order) at the frames from
// `from` on into `out`, the level held at `ceiling` dB.
void level_gains(std::span<const LevelTerm> terms, std::int64_t from, std::span<float> out, double ceiling) noexcept;

// The same for one frame.
inline float level_gain(std::span<const LevelTerm> terms, std::int64_t at, double ceiling) noexcept {
  float g = 0.0f;
  level_gains(terms, at, std::span<float>(&g, 1), ceiling);
  return g;
}

}  // namespace dravelin::mix
