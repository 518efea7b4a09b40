#pragma once
// The properties the audio fuzz targets share.

#include "fuzz_check.hpp"

#include "audio_io/audio_io.hpp"
#include "audio_io/types.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <variant>

namespace dravelin::fuzz {

// Bytes one sample of a format takes at least (0 for compressed data).
inline std::uint64_t min_sample_bytes(audio_io::SampleFormat f) {
  using audio_io::SampleFormat;
  switch (f) {
    case SampleFormat::Int8: return 1;
    case SampleFormat::Int16: return 2;
    case SampleFormat::Int24: return 3;
    case SampleFormat::Int32: return 4;
    case SampleFormat::Float32: return 4;
    case SampleFormat::Float64: return 8;
    case SampleFormat::Compressed: return 0;
  }
  return 0;
}

// A container reader's header: the data lies inside the file and holds the
// frames it reports.
inline void check_header(const audio_io::PcmHeader& h, std::uint64_t file_size) {
  FUZZ_CHECK(h.data_offset <= file_size);
  FUZZ_CHECK(h.data_len <= file_size - h.data_offset);
  FUZZ_CHECK(h.info.channels > 0);
  FUZZ_CHECK(h.info.sample_rate > 0);
  FUZZ_CHECK(h.layout.bytes > 0);
  const std::uint64_t frame_size = std::uint64_t{h.info.channels} * h.layout.bytes;
  FUZZ_CHECK(h.info.frames <= h.data_len / frame_size);
}

// What a decode hands back: one channel per reported channel, all of the
// reported length, within the decode limit.
inline void check_decoded(const audio_io::Decoded& d) {
  FUZZ_CHECK(d.buffer.num_channels() == d.info.channels);
  FUZZ_CHECK(d.buffer.sample_rate == d.info.sample_rate);
  for (const auto& channel : d.buffer.channels) FUZZ_CHECK(channel.size() == d.info.frames);
  FUZZ_CHECK(d.info.frames * d.info.channels <= audio_io::kDecodeLimit);
}

// A native container reader on the fuzz input: a refusal carries a message;
// a header it reads itself lies inside the file, and the decode of the file
// agrees with it. Gives the header and the decoded audio, or nothing when
// the data is left to the decoder component or refused.
template <class Read>
std::optional<std::pair<audio_io::PcmHeader, audio_io::Decoded>> check_native_read(std::span<const std::uint8_t> bytes,
                                                                                   Read read) {
  auto result = read(bytes);
  if (!result) {
    FUZZ_CHECK(!result.error().message.empty());
    return std::nullopt;
  }
  const auto* h = std::get_if<audio_io::PcmHeader>(&*result);
  if (h == nullptr) return std::nullopt;
  check_header(*h, bytes.size());
  auto decoded = audio_io::decode(bytes);
  FUZZ_CHECK(decoded.has_value());
  check_decoded(*decoded);
  FUZZ_CHECK(decoded->info == h->info);
  return std::pair{*h, std::move(*decoded)};
}

// Decoded audio written as 32-bit float by `encode` and decoded again by
// `decode_again` gives the same description and samples: every sample a
// reader produces is a finite float, which 32-bit float data keeps exactly.
// Audio of more channels than the format holds at 32 bits is not written.
template <class Encode, class Read>
void check_float_round_trip(const audio_io::Decoded& d, std::size_t max_channels, Encode encode, Read read) {
  if (d.info.channels > max_channels) return;
  auto bytes = encode(d);
  FUZZ_CHECK(bytes.has_value());
  auto header = read(*bytes);
  FUZZ_CHECK(header.has_value());
  const auto* h = std::get_if<audio_io::PcmHeader>(&*header);
  FUZZ_CHECK(h != nullptr);
  check_header(*h, bytes->size());
  FUZZ_CHECK(h->info.sample_format == audio_io::SampleFormat::Float32);
  FUZZ_CHECK(h->info.channels == d.info.channels);
  FUZZ_CHECK(h->info.sample_rate == d.info.sample_rate);
  FUZZ_CHECK(h->info.frames == d.info.frames);
  auto again = audio_io::decode(*bytes);
  FUZZ_CHECK(again.has_value());
  check_decoded(*again);
  FUZZ_CHECK(again->buffer == d.buffer);
}

}  // namespace dravelin::fuzz
