#pragma once
// What every fuzz target shares: the property check that stops the run, and
// the input seen as bytes or as text.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string_view>

namespace dravelin::fuzz {

// A property the sanitizers cannot see: a failure aborts, so that libFuzzer
// keeps the input as a crash.
[[noreturn]] inline void property_failed(const char* what, const char* file, int line) {
  std::fprintf(stderr, "property failed: %s (%s:%d)\n", what, file, line);
  std::abort();
}

inline std::span<const std::uint8_t> bytes_of(const std::uint8_t* data, std::size_t size) { return {data, size}; }

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace dravelin::fuzz

#define FUZZ_CHECK(cond) ((cond) ? void(0) : ::dravelin::fuzz::property_failed(#cond, __FILE__, __LINE__))
