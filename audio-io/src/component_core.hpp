#pragma once
// The library-independent half of decoding through the decoder component:
// the component's error kinds and their conversion, the decoded-block view,
// and the packet loop that turns a track's blocks into planar float
// channels under the decode limits. The decoder library adapter in
// component.cpp implements `PacketSource`; tests drive the loop with fakes.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_io/types.hpp"

namespace dravelin::audio_io::component::detail {

// The error kinds of the decoder component.
enum class ErrorKind : std::uint8_t {
  Io,         // an I/O error other than running out of data
  EndOfFile,  // an I/O error of the kind "unexpected end of file"
  Decode,     // a corrupt packet or malformed stream
  Seek,
  Unsupported,
  Limit,  // limit reached
  ResetRequired,
};

struct ComponentError {
  ErrorKind kind;
  std::string text;  // the component's own description
};

// unsupported -> Unsupported, limit reached -> TooLarge, anything else ->
// Malformed, each with the component's text.
AudioIoError convert(const ComponentError& e);

inline constexpr std::uint64_t kMaxFramesPerPacket = 1048576;
inline constexpr std::uint64_t kMaxCorruptBeforeAudio = 1000;

// Sample storage of a decoded block.
enum class SampleKind : std::uint8_t { U8, S16, S32, S64, F32, F64 };

// A decoded block as the component hands it over. Interleaved blocks have
// all samples in planes[0]; planar blocks one plane per channel.
struct BlockView {
  int channels = 0;
  std::size_t frames = 0;
  SampleKind kind = SampleKind::F32;
  bool planar = false;
  const std::uint8_t* const* planes = nullptr;
};

// Called for each decoded block; answers false to stop decoding.
using BlockSink = std::function<bool(const BlockView&)>;

// A container reader and decoder positioned on the chosen track.
class PacketSource {
 public:
  virtual ~PacketSource() = default;
  // Reads the next packet; answers the identifier of its track.
  [[nodiscard]] virtual std::expected<int, ComponentError> next_packet() = 0;
  // Decodes the packet just read, handing each block to `sink`.
  [[nodiscard]] virtual std::expected<void, ComponentError> decode_packet(const BlockSink& sink) = 0;
  // At the end of the stream: hands over the blocks the decoder still holds.
  virtual void drain(const BlockSink& sink) = 0;
};

// The chosen track as described before decoding.
struct Track {
  int id = 0;
  AudioInfo info;  // format, sample format, rate, declared channels and frames
  // The decoded length is cut here: the container's declared length of a
  // codec that pads its last frame (encoder padding). None: not cut.
  std::optional<std::uint64_t> trim_to;
  // A hint for reserving the output channels; never more than this is reserved.
  std::uint64_t reserve_frames = 0;
};

// Takes the decoded audio block by block instead of the whole: one vector
// per output channel, each of `frames` samples; answers false to stop.
using ChannelSink = std::function<bool(std::span<const std::vector<float>> channels, std::size_t frames)>;

// Runs the packet loop over `source` for `track` and builds the result.
// With `stream`, the audio goes there as it is decoded, and the result has
// the channels without their samples (and the frame count).
[[nodiscard]] Result<Decoded> run_packet_loop(PacketSource& source, const Track& track, bool count_only,
                                              const ChannelSink* stream = nullptr);

}  // namespace dravelin::audio_io::component::detail
