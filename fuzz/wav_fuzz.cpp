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
  // A coding for the decoder component gives no header to check.
  const auto read = fuzz::check_native_read(bytes, [](auto b) { return audio_io::wav::read(b); });
  if (!read) return 0;
  const audio_io::PcmHeader* h = &read->first;
  const auto& decoded = read->second;

  fuzz::check_float_round_trip(
      decoded, kWavFloatChannels,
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
