// `audio_io::probe` on any bytes, FFmpeg's formats included. For WAV and
// AIFF data read here, the header lies inside the file and the description
// is the one the reader and a decode give.

#include "audio_checks.hpp"

#include "audio_io/aiff.hpp"
#include "audio_io/wav.hpp"

#include <optional>
#include <variant>

namespace audio_io = dravelin::audio_io;
namespace fuzz = dravelin::fuzz;

namespace {

// The header of data the WAV or AIFF reader converts itself.
std::optional<audio_io::PcmHeader> native_header(std::span<const std::uint8_t> bytes) {
  const auto format = audio_io::sniff_format(bytes);
  audio_io::Result<audio_io::ReadOutcome> read = std::unexpected(audio_io::AudioIoError::unsupported(""));
  if (format == audio_io::FileFormat::Wav && audio_io::wav::is_wave(bytes)) read = audio_io::wav::read(bytes);
  if (format == audio_io::FileFormat::Aiff && audio_io::aiff::is_aiff(bytes)) read = audio_io::aiff::read(bytes);
  if (!read) return std::nullopt;
  if (const auto* h = std::get_if<audio_io::PcmHeader>(&*read)) return *h;
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::bytes_of(data, size);
  auto info = audio_io::probe(bytes);
  if (!info) {
    FUZZ_CHECK(!info.error().message.empty());
    return 0;
  }
  FUZZ_CHECK(info->channels > 0);
  const auto header = native_header(bytes);
  if (!header) return 0;
  fuzz::check_header(*header, size);
  FUZZ_CHECK(header->info == *info);

  auto decoded = audio_io::decode(bytes);
  FUZZ_CHECK(decoded.has_value());
  fuzz::check_decoded(*decoded);
  FUZZ_CHECK(decoded->info == *info);
  return 0;
}
