#pragma once
// The data-parallel worker pool the mix renderer spreads track renders
// over, and the per-thread real-time mark its jobs carry.

#include <cstddef>
#include <functional>
#include <memory>

namespace dravelin::mix {

// Number of workers that render a block's tracks (0: one per core).
void set_worker_count(std::size_t workers);
std::size_t worker_count() noexcept;

// Runs `job(i)` for every i below `count` on the pool and waits for all of
// them; each job runs with the caller's real-time mark.
void parallel_jobs(std::size_t count, const std::function<void(std::size_t)>& job);

// Single jobs handed to the pool one at a time, each run once by a worker
// in the order posted, while the caller goes on. Not for the audio thread:
// posting allocates.
class PostedJobs {
 public:
  PostedJobs();
  PostedJobs(const PostedJobs&) = delete;
  PostedJobs& operator=(const PostedJobs&) = delete;
  ~PostedJobs();  // waits for them

  // Whether the pool has a thread besides the caller's; without one, a
  // posted job would only run once the caller waits.
  bool has_workers() const noexcept;
  // Starts `job` on a worker with the caller's real-time mark.
  void post(std::function<void()> job);
  // Waits until every job posted has returned.
  void wait() noexcept;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravelin::mix
