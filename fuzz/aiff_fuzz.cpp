// The AIFF reader: a header it reads itself lies inside the file, the decode
// through it gives equal channels of the reported length, and the audio
// written as a 32-bit float AIFF-C reads back the same.

#include "audio_checks.hpp"

#include "audio_io/aiff.hpp"

#include <variant>

namespace audio_io = dravelin::audio_io;
namespace fuzz = dravelin::fuzz;

// The channel count of AIFF is a signed 16-bit field.
constexpr std::size_t kAiffChannels = 32767;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::bytes_of(data, size);
  // A compression for the decoder component gives no header to check.
  const auto read = fuzz::check_native_read(bytes, [](auto b) { return audio_io::aiff::read(b); });
  if (!read) return 0;
  const auto& decoded = read->second;

  fuzz::check_float_round_trip(
      decoded, kAiffChannels,
      [](const audio_io::Decoded& d) { return audio_io::aiff::encode(d.buffer, audio_io::BitDepth::Float32, false); },
      [](std::span<const std::uint8_t> b) { return audio_io::aiff::read(b); });
  return 0;
}
