#pragma once
// Sample conversion shared by every reader and writer: interleaved PCM to
// planar floats, the writers' layout check, quantisation to integers with
// deterministic triangular dither, and the bulk writer that interleaves
// frames into a sink in chunks.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio_io/sink.hpp"
#include "audio_io/types.hpp"

namespace dravelin::audio_io::pcm {

// Frames converted and written per sink write by `write_dithered`.
inline constexpr std::size_t kChunkFrames = 4096;

// Turns interleaved samples into planar floats. At most `frame_limit` frames
// are taken; trailing bytes that do not fill a frame are ignored.
[[nodiscard]] Result<std::vector<std::vector<float>>> decode_interleaved(std::span<const std::uint8_t> data,
                                                                         const PcmLayout& layout,
                                                                         std::uint16_t channels,
                                                                         std::uint64_t frame_limit);

// Converts the first `frames` interleaved frames of `data` into planar
// floats as `decode_interleaved` does, one array of `out` per channel, each
// with room for `frames` samples. Nothing is written when `data` holds
// fewer frames.
void convert_frames(std::span<const std::uint8_t> data, const PcmLayout& layout, std::span<float* const> out,
                    std::size_t frames) noexcept;

// The check every writer runs first: "buffer has no channels", "too many
// channels" (65,536 or more), "sample rate is 0"; all `Encode` errors.
[[nodiscard]] Result<void> check_layout(std::size_t channels, std::uint32_t sample_rate);

// The frame count of a whole-buffer encode. Channels of unequal length are
// refused (`Encode`) instead of cutting the longer channels to the shortest,
// which would silently lose their tails.
[[nodiscard]] Result<std::uint64_t> common_frames(const AudioBuffer& buffer);

// One output channel's quantiser: a xorshift-multiply generator (state never
// 0), the integer width (2 to 32) and whether the channel is dithered.
struct DitherState {
  std::uint64_t state = 1;
  std::uint32_t bits = 16;
  bool dither = false;

  // One draw in [0, 1); advances the state.
  double next() noexcept {
    state ^= state >> 12;
    state ^= state << 25;
    state ^= state >> 27;
    return double((state * 0x2545F4914F6CDD1DULL) >> 11) * 0x1p-53;
  }
  bool operator==(const DitherState&) const = default;
};

// One state per channel with fixed seeds (they depend only on the channel
// index), so two encodes of the same audio give identical bytes.
std::vector<DitherState> dither_states(std::uint32_t bits, bool dither, std::size_t channels);

// Clamps to [-1, 1] (NaN gives 0), scales to the state's width, adds
// triangular dither of +-1 LSB when enabled, rounds half away from zero and
// clamps to the integer range.
std::int32_t quantize(DitherState& state, float sample) noexcept;

// Writes every byte to the sink, retrying interrupted writes. A sink that
// takes no bytes gives the `Io` error "failed to write whole buffer".
[[nodiscard]] Result<void> write_whole(OutputSink& sink, std::span<const std::uint8_t> bytes);

// Writes a finished header over the one reserved at `at`, then goes back to
// the end of the sink and flushes it.
[[nodiscard]] Result<void> rewrite_header(OutputSink& sink, std::uint64_t at, std::span<const std::uint8_t> header);

// Interleaves `frames` frames of one sample per state and writes them to the
// sink in chunks of `kChunkFrames` frames, converting through `scratch`.
// A channel that is missing or shorter than `frames` reads as silence.
// Integer output (`bits` 16, 24 or 32) goes through `quantize`; float output
// (`bits` 32, `is_float`) is never dithered and keeps values beyond +-1,
// only non-finite samples becoming 0. Chunks already written stay written
// when a later one fails.
[[nodiscard]] Result<void> write_dithered(OutputSink& sink, std::vector<std::uint8_t>& scratch,
                                          std::span<const std::vector<float>> channels, std::uint64_t frames,
                                          std::span<DitherState> states, std::uint32_t bits, bool is_float,
                                          bool big_endian);
// The same over channel views (for callers that write a window of larger
// buffers).
[[nodiscard]] Result<void> write_dithered(OutputSink& sink, std::vector<std::uint8_t>& scratch,
                                          std::span<const std::span<const float>> channels, std::uint64_t frames,
                                          std::span<DitherState> states, std::uint32_t bits, bool is_float,
                                          bool big_endian);

}  // namespace dravelin::audio_io::pcm
