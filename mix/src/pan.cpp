#include "mix/pan.hpp"

#include "model/session.hpp"

namespace dravelin::mix {

// Placeholder bodies until the panner lands.
std::size_t format_channels(model::ChannelFormat format) noexcept {
  auto n = std::size_t(format.channels());
  return n > kMatrixSize ? kMatrixSize : n;
}
float speaker_azimuth(model::Speaker) noexcept { return 0.0f; }
float speaker_elevation(model::Speaker) noexcept { return 0.0f; }
GainMatrix pan_matrix(model::ChannelFormat, std::size_t, model::ChannelFormat, std::size_t,
                      const PanInput&) noexcept {
  return {};
}
void mix_matrix(std::span<const std::vector<float>>, std::size_t, std::size_t, std::span<std::vector<float>>,
                float, const GainMatrix&) noexcept {}
GainMatrix identity_matrix(std::size_t) noexcept { return {}; }
void encode_direction(std::size_t, std::size_t, GainMatrix&, float, float, float) noexcept {}
std::size_t output_channels(const model::Session&, std::optional<std::uint64_t>) noexcept { return 2; }
Channels fold_to_stereo(std::span<const std::vector<float>> channels, model::ChannelFormat) {
  return Channels(channels.begin(), channels.end());
}

}  // namespace dravelin::mix
