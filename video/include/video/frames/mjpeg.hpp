#pragma once
// One Motion JPEG sample decoded to 8-bit RGBA.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace dravelin::video::mjpeg {

struct RgbaImage {
  std::vector<std::uint8_t> rgba;  // width * height * 4, alpha 255
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct JpegError {
  enum class Kind : std::uint8_t {
    Failed,    // the JPEG library's own message
    TooLarge,  // more pixels than a picture may have
  };
  Kind kind = Kind::Failed;
  std::string message;
};

// Decoding needs at most this much memory (output and the library's own
// buffers, estimated from the header before anything is decoded).
inline constexpr std::uint64_t kMemoryLimit = 512ull << 20;
// The largest picture (width * height) that is decoded.
inline constexpr std::uint64_t kMaxPixels = 67'108'864;

// Decodes one JPEG image given as a whole. Samples that carry no Huffman
// tables use the standard ones; damaged data are refused.
[[nodiscard]] std::expected<RgbaImage, JpegError> decode(std::span<const std::uint8_t> bytes);

}  // namespace dravelin::video::mjpeg
