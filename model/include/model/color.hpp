#pragma once
// A colour of three 8-bit components, as tracks, clips, markers and groups
// store it (red, green, blue).

#include <cstdint>

namespace dravelin::model {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  bool operator==(const Rgb&) const = default;
};

}  // namespace dravelin::model
