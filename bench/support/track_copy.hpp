#pragma once
// The reference of the session benchmarks: a deep copy of every track, and
// the seconds since a time point of the steady clock.

#include <chrono>
#include <vector>

#include "model/session.hpp"

namespace bench_support {

using Clock = std::chrono::steady_clock;

inline std::vector<dravelin::model::Track> deep_copy(const dravelin::model::Session& s) {
  std::vector<dravelin::model::Track> copies;
  copies.reserve(s.tracks.size());
  for (const auto& t : s.tracks) copies.push_back(*t);
  return copies;
}

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace bench_support
