#pragma once
// The data-parallel worker pool the mix renderer spreads track renders
// over, and the per-thread real-time mark its jobs carry.

#include <cstddef>
#include <functional>

namespace dravelin::mix {

// Number of workers that render a block's tracks (0: one per core).
void set_worker_count(std::size_t workers);
std::size_t worker_count() noexcept;

// Runs `job(i)` for every i below `count` on the pool and waits for all of
// them; each job runs with the caller's real-time mark.
void parallel_jobs(std::size_t count, const std::function<void(std::size_t)>& job);

}  // namespace dravelin::mix
