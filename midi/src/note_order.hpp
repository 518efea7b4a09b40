#pragma once
// The canonical note order shared by the file reader and the note-list
// operations: start, pitch, channel, length, velocity.

#include <tuple>

#include "model/sequence.hpp"

namespace dravelin::midi::detail {

inline bool note_less(const model::Note& a, const model::Note& b) noexcept {
  return std::tie(a.start, a.pitch, a.channel, a.length, a.velocity) <
         std::tie(b.start, b.pitch, b.channel, b.length, b.velocity);
}

}  // namespace dravelin::midi::detail
