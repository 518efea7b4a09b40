/*
 * Replaces the global operator new and delete with malloc and free wrappers that keep one atomic
 * total, read by live_bytes().
 */
#include "live_bytes.hpp"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<std::int64_t> g_live_bytes{0};

void* counted_alloc(std::size_t n) {
  // malloc(0) may return null, which would pass for exhaustion below.
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  // Adds the usable size, not n, because counted_free can recompute it from the pointer alone.
  g_live_bytes.fetch_add(std::int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
  return p;
}

void counted_free(void* p) noexcept {
  if (p == nullptr) return;
  // The size must be read before the block is freed.
  g_live_bytes.fetch_sub(std::int64_t(malloc_usable_size(p)), std::memory_order_relaxed);
  std::free(p);
}

}  // namespace

namespace bench_support {
std::int64_t live_bytes() noexcept { return g_live_bytes.load(std::memory_order_relaxed); }
}  // namespace bench_support

void* operator new(std::size_t n) { return counted_alloc(n); }
void* operator new[](std::size_t n) { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
// The size argument is ignored, since the total counts usable sizes.
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
