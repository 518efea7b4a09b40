#pragma once
// A source's audio as the 32-bit float WAV file that saves and autosaves
// write, made a block at a time straight from the shared channels (which
// may be a mapped cache entry): the audio is never copied whole, and the
// bytes are those of a whole-buffer encode.

#include <expected>
#include <optional>
#include <string>

#include "model/audio_buffer.hpp"

namespace dravelin::io {

// Why the file could not be written: the encoder's text (`text`) when the
// audio cannot be a WAV file, else the system's error number (0 for a
// write that took no byte).
struct WavWriteFailure {
  int error = 0;
  std::string text;
};

// The encoder's refusal of the audio (no channels, no rate, channels of
// unequal length), or nothing when it can be written.
std::optional<std::string> float_wav_refusal(const model::DecodedAudio& audio);

// Writes the file to `fd` from its current offset, retrying short and
// interrupted writes.
[[nodiscard]] std::expected<void, WavWriteFailure> write_float_wav(int fd, const model::DecodedAudio& audio);

// Whether the regular file open on `fd` holds exactly the bytes
// `write_float_wav` writes (read from its start).
bool holds_float_wav(int fd, const model::DecodedAudio& audio);

}  // namespace dravelin::io
