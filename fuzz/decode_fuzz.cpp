// `audio_io::decode` on any bytes, FFmpeg's formats included: a decode
// either fails with a message or gives one channel per reported channel,
// all of the same, reported length.

#include "audio_checks.hpp"

namespace audio_io = dravelin::audio_io;
namespace fuzz = dravelin::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = audio_io::decode(fuzz::bytes_of(data, size));
  if (!decoded) {
    FUZZ_CHECK(!decoded.error().message.empty());
    return 0;
  }
  fuzz::check_decoded(*decoded);
  return 0;
}
