#include "mix/pool.hpp"

#include <tbb/blocked_range.h>
#include <tbb/info.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>

#include "common/realtime.hpp"

namespace dravelin::mix {
namespace {

// The arena the track jobs run in. Replaced only by `set_worker_count`; a
// render that is running keeps the arena it started with.
struct Pool {
  std::mutex mutex;  // serialises the replacement of the arena
  std::atomic<std::shared_ptr<tbb::task_arena>> arena;
  std::atomic<std::size_t> requested{0};
};

Pool& pool() {
  static Pool p;
  return p;
}

std::shared_ptr<tbb::task_arena> make_arena(std::size_t workers) {
  const int n = workers == 0 ? tbb::task_arena::automatic : int(std::min<std::size_t>(workers, 4096));
  auto arena = std::make_shared<tbb::task_arena>(n);
  arena->initialize();
  return arena;
}

std::shared_ptr<tbb::task_arena> current_arena() {
  auto& p = pool();
  auto arena = p.arena.load(std::memory_order_acquire);
  if (arena) return arena;
  std::lock_guard lock(p.mutex);
  arena = p.arena.load(std::memory_order_acquire);
  if (!arena) {
    arena = make_arena(p.requested.load());
    p.arena.store(arena, std::memory_order_release);
  }
  return arena;
}

}  // namespace

void set_worker_count(std::size_t workers) {
  auto& p = pool();
  std::lock_guard lock(p.mutex);
  p.requested.store(workers);
  p.arena.store(make_arena(workers), std::memory_order_release);
}

std::size_t worker_count() noexcept {
  const std::size_t n = pool().requested.load();
  if (n != 0) return n;
  const int d = tbb::info::default_concurrency();
  return d > 0 ? std::size_t(d) : 1;
}

namespace {

void run_all(std::size_t count, const std::function<void(std::size_t)>& job, bool mark) {
  tbb::parallel_for(
      tbb::blocked_range<std::size_t>(0, count, 1),
      [&job, mark](const tbb::blocked_range<std::size_t>& r) {
        // The worker renders under the caller's mark and gets its own back.
        realtime::Scope scope(mark);
        for (std::size_t i = r.begin(); i != r.end(); ++i) job(i);
      },
      tbb::simple_partitioner());
}

}  // namespace

void parallel_jobs(std::size_t count, const std::function<void(std::size_t)>& job) {
  if (count == 0) return;
  const bool mark = realtime::marked();
  auto arena = current_arena();
  arena->execute([&] { run_all(count, job, mark); });
}

struct PostedJobs::Impl {
  std::shared_ptr<tbb::task_arena> arena = current_arena();
  std::atomic<std::size_t> outstanding{0};
};

PostedJobs::PostedJobs() : impl_(std::make_unique<Impl>()) {}

PostedJobs::~PostedJobs() { wait(); }

bool PostedJobs::has_workers() const noexcept { return impl_->arena->max_concurrency() > 1; }

void PostedJobs::post(std::function<void()> job) {
  const bool mark = realtime::marked();
  Impl* impl = impl_.get();
  impl->outstanding.fetch_add(1, std::memory_order_relaxed);
  try {
    impl->arena->enqueue([impl, job = std::move(job), mark] {
      {
        realtime::Scope scope(mark);
        job();
      }
      // The last touch of the owner: once the count is down it may be gone.
      impl->outstanding.fetch_sub(1, std::memory_order_release);
    });
  } catch (...) {
    impl->outstanding.fetch_sub(1, std::memory_order_relaxed);
    throw;
  }
}

void PostedJobs::wait() noexcept {
  // The jobs are short and few remain by the time anyone waits.
  while (impl_->outstanding.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

}  // namespace dravelin::mix
