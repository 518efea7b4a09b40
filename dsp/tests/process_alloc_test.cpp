// The audio-thread operations of the built-in effects never allocate. A
// counting replacement of the global allocation functions is armed around
// `process`, `set_param`, `param`, `reset` and the meters.

#include "effect_harness.hpp"
#include "effect_table.hpp"
#include "alloc_counter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace dravelin::dsp::test {
namespace {

using AllocationScope = AllocationWatch;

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
