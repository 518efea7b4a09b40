#include "mix/pool.hpp"

namespace dravelin::mix {

// Placeholder bodies until the pool lands: jobs run in turn.
void set_worker_count(std::size_t) {}
std::size_t worker_count() noexcept { return 1; }
void parallel_jobs(std::size_t count, const std::function<void(std::size_t)>& job) {
  for (std::size_t i = 0; i < count; ++i) job(i);
}

}  // namespace dravelin::mix
