#pragma once
// Where a failure was raised: the stack of every exception thrown while the
// recording is on, taken inside the throw itself (this module's `__cxa_throw`
// runs before the C++ runtime's), and kept with the exception until it is
// destroyed. A failure caught and logged later is so reported with the
// frames of its throw, not of the catch.

#include <array>
#include <cstddef>
#include <span>

namespace dravelin::engine::detail {

inline constexpr std::size_t kThrowFrames = 64;

struct ThrowFrames {
  std::array<void*, kThrowFrames> frames{};
  std::size_t count = 0;
  std::span<void* const> view() const { return {frames.data(), count}; }
};

// Starts recording (until then a throw costs nothing extra). Once per process.
void start_throw_traces();

// The frames recorded when `object` (a thrown object, as the runtime's
// exception pointer holds it) was thrown, innermost first; none when it was
// not thrown while recording (raised from a stored exception pointer, or
// when too many exceptions were alive at once).
ThrowFrames thrown_frames(const void* object);

}  // namespace dravelin::engine::detail
