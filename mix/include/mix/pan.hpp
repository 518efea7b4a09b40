#pragma once
// Routing between channel formats: every path of signal in the mixer (a
// track into its bus or the main mix, a send into its bus, a bus into an aux
// track) goes through a 16 x 16 gain matrix built from the two formats, the
// pan pair, the optional surround panner and a pan law. Also the channel
// counts of the main mix and of a bus, and the stereo fold-down.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "model/channel_format.hpp"
#include "model/mixer.hpp"

namespace dravelin::model {
struct Session;
}

namespace dravelin::mix {

using Channels = std::vector<std::vector<float>>;

inline constexpr std::size_t kMatrixSize = 16;

// Row = source channel, column = destination channel.
struct GainMatrix {
  std::array<std::array<float, kMatrixSize>, kMatrixSize> g{};
  float& operator()(std::size_t row, std::size_t col) noexcept { return g[row][col]; }
  float operator()(std::size_t row, std::size_t col) const noexcept { return g[row][col]; }
  bool operator==(const GainMatrix&) const = default;
};

// What a route pans with: the pans of the first two source channels
// (-1 left .. +1 right), the surround panner, and the stereo pan law
// (0, 1, 2: equal power with -3, -4.5, -6 dB at the centre; 3: linear).
struct PanInput {
  float pan0 = -1.0f;
  float pan1 = 1.0f;
  std::optional<model::SurroundPan> surround;
  std::uint8_t law = 0;
};

// The mixer's channel count of a format: the fixed layouts their own count,
// ambisonics (order + 1)^2 at most 16.
std::size_t format_channels(model::ChannelFormat format) noexcept;

// Direction of a speaker role in degrees (positive to the right) and its
// elevation (45 for the top speakers, else 0).
float speaker_azimuth(model::Speaker role) noexcept;
float speaker_elevation(model::Speaker role) noexcept;

GainMatrix pan_matrix(model::ChannelFormat source, std::size_t source_channels, model::ChannelFormat destination,
                      std::size_t destination_channels, const PanInput& pan) noexcept;

// The rows pan_matrix gives a mono or stereo source into a stereo (not
// ambisonic) destination, the gains of each source channel into left and
// right; nothing for every other route. These routes do not read the
// surround panner.
using StereoRows = std::array<std::pair<float, float>, 2>;
std::optional<StereoRows> stereo_rows(model::ChannelFormat destination, std::size_t source_channels,
                                      std::size_t destination_channels, const PanInput& pan) noexcept;

// Adds frames [start, end) of the sources through the matrix, times `gain`,
// into the same frames of the destinations.
void mix_matrix(std::span<const std::vector<float>> sources, std::size_t start, std::size_t end,
                std::span<std::vector<float>> destinations, float gain, const GainMatrix& matrix) noexcept;

// The same with a gain of its own for every frame: frame j times
// gains[j - start] (frames past the end of `gains` are left out).
void mix_matrix_gains(std::span<const std::vector<float>> sources, std::size_t start, std::size_t end,
                      std::span<std::vector<float>> destinations, std::span<const float> gains,
                      const GainMatrix& matrix) noexcept;

GainMatrix identity_matrix(std::size_t channels) noexcept;

// Adds the first-order ambisonic encoding of a direction into `row`.
void encode_direction(std::size_t row, std::size_t destination_channels, GainMatrix& matrix, float azimuth,
                      float elevation, float spread) noexcept;

// The channel count the renderer uses for the main mix (no bus) or a bus
// (0 when the session has no bus of that id).
std::size_t output_channels(const model::Session& session, std::optional<std::uint64_t> bus) noexcept;

// Two channels folded from channels laid out in `format`; a copy of the
// input when it has two channels or fewer.
Channels fold_to_stereo(std::span<const std::vector<float>> channels, model::ChannelFormat format);

}  // namespace dravelin::mix
