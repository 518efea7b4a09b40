/*
 * Turns an audio error into one line of text: the kind picks a prefix for the message, and a kind
 * outside the listed cases gives the message alone.
 */
#include "audio_io/types.hpp"

#include <fmt/format.h>

namespace dravelin::audio_io {

std::string AudioIoError::to_string() const {
  switch (kind) {
    case Kind::Unsupported: return fmt::format("unsupported audio: {}", message);
    case Kind::Malformed: return fmt::format("malformed audio: {}", message);
    case Kind::TooLarge: return fmt::format("audio too large: {}", message);
    case Kind::Encode: return fmt::format("audio encode failed: {}", message);
    case Kind::Io: return fmt::format("audio write failed: {}", message);
  }
  return message;
}

}  // namespace dravelin::audio_io
