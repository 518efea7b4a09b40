// The audio-thread operations of the built-in effects never allocate. A
// counting replacement of the global allocation functions is armed around
// `process`, `set_param`, `param`, `reset` and the meters.
//
// This file holds the test executable's only replacement of the global
// operator new and delete.

#include "effect_harness.hpp"
#include "effect_table.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

// The replacements below pair malloc with free on purpose.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

std::atomic<bool> g_armed{false};
std::atomic<std::size_t> g_allocations{0};

void* counted_alloc(std::size_t size) {
  if (g_armed.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

void* counted_aligned_alloc(std::size_t size, std::align_val_t align) {
  if (g_armed.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t a = static_cast<std::size_t>(align);
  const std::size_t rounded = (size + a - 1) / a * a;
  return std::aligned_alloc(a, rounded == 0 ? a : rounded);
}

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = counted_alloc(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_alloc(size); }
void* operator new(std::size_t size, std::align_val_t align) {
  if (void* p = counted_aligned_alloc(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t align) {
  if (void* p = counted_aligned_alloc(size, align)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return counted_aligned_alloc(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
  return counted_aligned_alloc(size, align);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }

namespace dravelin::dsp::test {
namespace {

// Counts the allocations made while it is alive.
class AllocationScope {
 public:
  AllocationScope() {
    g_allocations.store(0);
    g_armed.store(true);
  }
  ~AllocationScope() { g_armed.store(false); }
  std::size_t count() const { return g_allocations.load(); }
};

TEST(AllocationCounter, SeesAnAllocation) {
  std::size_t counted = 0;
  {
    AllocationScope scope;
    auto* v = new std::vector<float>(16);
    counted = scope.count();
    delete v;
  }
  EXPECT_GE(counted, 1u);
}

class EffectAllocations : public ::testing::TestWithParam<EffectCase> {};

TEST_P(EffectAllocations, AudioThreadOperationsNeverAllocate) {
  const auto p = GetParam().make_set();
  p->prepare(256, 2, 48000.0f);
  Audio a = sine_audio(3, 256, 5000, 48000, 0.5);
  ChannelBuffers buffers(a);
  const auto& params = p->info().params;
  std::size_t counted = 0;
  {
    AllocationScope scope;
    for (std::size_t frames : {256u, 1u, 0u, 17u, 255u}) p->process(buffers, frames);
    // Every parameter through its range, with blocks in between.
    for (const auto& param : params) {
      for (float v : {param.min, param.max, (param.min + param.max) / 2, param.default_value}) {
        p->set_param(param.id, v);
        p->process(buffers, 64);
        (void)p->param(param.id);
      }
    }
    p->set_param("no_such_param", 1.0f);
    p->reset();
    p->process(buffers.first(1), 256);
    p->process(buffers, 256);
    (void)p->latency();
    (void)p->tail();
    (void)p->gain_reduction();
    counted = scope.count();
  }
  EXPECT_EQ(counted, 0u);
}

INSTANTIATE_TEST_SUITE_P(AllEffects, EffectAllocations, ::testing::ValuesIn(effect_cases()),
                         [](const auto& info) { return info.param.id; });

}  // namespace
}  // namespace dravelin::dsp::test
