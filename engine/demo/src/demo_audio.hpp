#pragma once
// The synthesized audio of the demo session.

#include <array>
#include <cstdint>
#include <vector>

namespace dravelin::demo::detail {

// The chords of the song (MIDI note numbers, lowest first); bar n, counted
// from 0, plays chord n mod 4.
inline constexpr std::array<std::array<std::uint8_t, 4>, 4> kChords = {{
    {57, 60, 64, 69},
    {53, 57, 60, 65},
    {48, 52, 55, 60},
    {55, 59, 62, 67},
}};

struct DemoAudio {
  std::vector<float> kick, snare, hats, bass, pad_left, pad_right;
};

// Every buffer is kBufferLength samples long.
DemoAudio synthesize();

}  // namespace dravelin::demo::detail
