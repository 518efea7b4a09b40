#pragma once
// A clip's gain over a run of offsets, for the renderer that plays it.

#include <cstdint>
#include <span>

namespace dravelin::model {

struct Clip;

// clip.gain_at(offset + j) of every offset from `offset` on, into out[j]:
// the same values, worked out faster for a run of offsets.
void clip_gains(const Clip& clip, std::int64_t offset, std::span<float> out) noexcept;

}  // namespace dravelin::model
