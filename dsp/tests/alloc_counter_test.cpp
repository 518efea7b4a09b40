// The test executable's only replacement of the global operator new and
// delete: every allocation and free made while a watch is armed is counted.

#include "alloc_counter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <vector>

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Both atomics are constant-initialised, so allocations made by other static initialisers before
// main() can already consult them.
std::atomic<bool> g_armed{false};
std::atomic<std::size_t> g_events{0};

// Must not allocate: it runs inside operator new, and an allocation here would call it again.
void note_event() noexcept {
  if (g_armed.load(std::memory_order_relaxed)) g_events.fetch_add(1, std::memory_order_relaxed);
}
void* allocate(std::size_t n) noexcept {
  note_event();
  // malloc(0) may return null, which operator new would take for a failure, so an empty request
  // asks for one byte.
  return std::malloc(n == 0 ? 1 : n);
}
void* allocate_aligned(std::size_t n, std::align_val_t align) noexcept {
  note_event();
  const std::size_t a = static_cast<std::size_t>(align);
  // Rounds up to a multiple of the alignment, as aligned_alloc() expects: 100 bytes at alignment
  // 64 become 128. A size of 0 becomes one full alignment unit.
  const std::size_t rounded = (n + a - 1) / a * a;
  return std::aligned_alloc(a, rounded == 0 ? a : rounded);
}
void release(void* p) noexcept {
  // Deleting null frees nothing and isn't counted.
  if (p) note_event();
  std::free(p);
}

}  // namespace

void* operator new(std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = allocate(n)) return p;
  throw std::bad_alloc();
}
// The nothrow forms pass null on to the caller instead of throwing.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return allocate(n); }
void* operator new(std::size_t n, std::align_val_t a) {
  if (void* p = allocate_aligned(n, a)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n, std::align_val_t a) {
  if (void* p = allocate_aligned(n, a)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept { return allocate_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t&) noexcept {
  return allocate_aligned(n, a);
}
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
// The size isn't needed, because free() finds the block by its pointer. The same holds for the
// aligned forms, as memory from aligned_alloc() also goes back through free().
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::align_val_t) noexcept { release(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { release(p); }

namespace dravelin::dsp::test {

void alloc_counter_arm() noexcept {
  // Cleared before arming, so that no event counted after arming is lost. There is one counter for
  // the whole program, so watches must not overlap.
  g_events.store(0);
  g_armed.store(true);
}
void alloc_counter_disarm() noexcept { g_armed.store(false); }
std::size_t alloc_counter_count() noexcept { return g_events.load(); }

namespace {
TEST(AllocationWatch, SeesAllocationsAndFrees) {
  std::size_t n = 0;
  {
    AllocationWatch watch;
    std::vector<float> v(100);
    v.resize(1000);
    // Read while the vector is still alive and copied out, so that neither its final free nor
    // anything the test macros allocate enters the count.
    n = watch.count();
  }
  EXPECT_GE(n, 3u);  // two allocations and one free
}
}  // namespace

}  // namespace dravelin::dsp::test
