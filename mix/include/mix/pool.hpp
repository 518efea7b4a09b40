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

// Jobs that run on the pool while the caller goes on with other work. Not
// for the audio thread: starting allocates.
class BackgroundJobs {
 public:
  BackgroundJobs();
  BackgroundJobs(const BackgroundJobs&) = delete;
  BackgroundJobs& operator=(const BackgroundJobs&) = delete;
  ~BackgroundJobs();  // waits for them

  // Starts `job(i)` for every i below `count`, each with the caller's
  // real-time mark, and returns. A pool of one worker has no thread besides
  // the caller's: there the jobs run before `start` returns. `job` must
  // live until `wait` returns.
  void start(std::size_t count, const std::function<void(std::size_t)>& job);
  // Waits for the jobs started last, helping with them.
  void wait();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace dravelin::mix
