#pragma once
// The metronome: a decaying sine burst on every beat, accented on the first
// beat of each bar, added into every channel of the main mix.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace dravelin::model {
struct Session;
}

namespace dravelin::mix {

void render_click(const model::Session& session, std::int64_t position, std::size_t frames,
                  std::span<std::vector<float>> main) noexcept;

}  // namespace dravelin::mix
