// The WAV reader: a header it reads itself lies inside the file, the decode
// through it gives equal channels of the reported length, and the audio
// written as a 32-bit float WAV (bext kept) reads back the same.

#include "audio_checks.hpp"

#include "audio_io/wav.hpp"

#include <variant>

namespace audio_io = dravelin::audio_io;
namespace fuzz = dravelin::fuzz;

// A WAV frame (block align) is below 65,536 bytes.
constexpr std::size_t kWavFloatChannels = 65535 / 4;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::bytes_of(data, size);
  auto read = audio_io::wav::read(bytes);
  if (!read) {
    FUZZ_CHECK(!read.error().message.empty());
    return 0;
  }
  const auto* h = std::get_if<audio_io::PcmHeader>(&*read);
  if (h == nullptr) return 0;  // a coding for the decoder component
  fuzz::check_header(*h, size);

  auto decoded = audio_io::decode(bytes);
  FUZZ_CHECK(decoded.has_value());
  fuzz::check_decoded(*decoded);
  FUZZ_CHECK(decoded->info == h->info);

  fuzz::check_float_round_trip(
      *decoded, kWavFloatChannels,
      [](const audio_io::Decoded& d) {
        return audio_io::wav::encode(d.buffer, audio_io::BitDepth::Float32, false, d.info.bwf);
      },
      [&](std::span<const std::uint8_t> b) {
        auto r = audio_io::wav::read(b);
        if (r && h->info.bwf) {
          const auto* back = std::get_if<audio_io::PcmHeader>(&*r);
          FUZZ_CHECK(back && back->info.bwf && back->info.bwf->time_reference == h->info.bwf->time_reference);
        }
        return r;
      });
  return 0;
}
