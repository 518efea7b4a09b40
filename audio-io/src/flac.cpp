#include "audio_io/flac.hpp"

namespace dravelin::audio_io::flac {

// Placeholder until the encoder lands.
Result<std::vector<std::uint8_t>> encode(const AudioBuffer&, BitDepth, bool) {
  return std::unexpected(AudioIoError::unsupported("FLAC encoding not available"));
}

}  // namespace dravelin::audio_io::flac
