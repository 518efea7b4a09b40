#include "audio_io/component.hpp"

namespace dravelin::audio_io::component {

// Placeholder until the decoder component is wired in.
Result<Decoded> decode(std::span<const std::uint8_t>, FileFormat, bool) {
  return std::unexpected(AudioIoError::unsupported("no decoder available"));
}
Result<Decoded> decode_guarded(std::span<const std::uint8_t> bytes, FileFormat hint) {
  return decode(bytes, hint, false);
}
Result<AudioInfo> probe_guarded(std::span<const std::uint8_t>, FileFormat) {
  return std::unexpected(AudioIoError::unsupported("no decoder available"));
}

}  // namespace dravelin::audio_io::component
