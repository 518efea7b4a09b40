#pragma once
// Counting replacement of the global allocation functions for this test
// executable (defined once, in alloc_counter_test.cpp). It counts only while
// a watch is alive, so the audio-thread promise "no allocation" can be
// checked around single calls.

#include <cstddef>

namespace dravelin::dsp::test {

void alloc_counter_arm() noexcept;
void alloc_counter_disarm() noexcept;
std::size_t alloc_counter_count() noexcept;

// Counts the allocations (and frees) made while it lives.
class AllocationWatch {
 public:
  AllocationWatch() noexcept { alloc_counter_arm(); }
  ~AllocationWatch() { alloc_counter_disarm(); }
  AllocationWatch(const AllocationWatch&) = delete;
  AllocationWatch& operator=(const AllocationWatch&) = delete;
  std::size_t count() const noexcept { return alloc_counter_count(); }
};

}  // namespace dravelin::dsp::test
