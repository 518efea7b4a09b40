#pragma once
// The reference of the session benchmarks: a deep copy of every track, and
// the seconds since a time point of the steady clock, and a benchmark of the
// copy alone.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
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

inline double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// One deep copy of every track per iteration, timed by hand; the items are
// the session's clips on active playlists.
inline void time_deep_copies(benchmark::State& state, const dravelin::model::Session& s, std::int64_t items) {
  for (auto _ : state) {
    const auto t0 = Clock::now();
    std::vector<dravelin::model::Track> copies = deep_copy(s);
    benchmark::DoNotOptimize(copies.data());
    state.SetIterationTime(seconds_since(t0));
  }
  state.SetItemsProcessed(state.iterations() * items);
}

}  // namespace bench_support
