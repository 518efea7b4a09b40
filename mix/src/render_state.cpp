#include "mix/render_state.hpp"

#include "model/session.hpp"

namespace dravelin::mix {

// Placeholder bodies until the render state lands.
void CompensationDelay::set_delay(std::size_t, std::size_t) {}
void CompensationDelay::process(std::span<std::vector<float>>, std::size_t) noexcept {}
void TrackMeter::update(std::span<const std::vector<float>>, std::size_t, float) noexcept {}

MixRenderState::MixRenderState(std::size_t block, float rate) : max_block(block), sample_rate(rate) {
  main.assign(2, std::vector<float>(max_block, 0.0f));
}
void MixRenderState::sync(const model::Session&) {}
void MixRenderState::install_live_instances(std::vector<LiveInstance>) {}
std::vector<dsp::ProcessorPtr> MixRenderState::take_instances() { return {}; }
void MixRenderState::reset() noexcept {}
void MixRenderState::rebuild(const model::Session&) {}
std::uint64_t mix_fingerprint(const model::Session&) noexcept { return 0; }
std::vector<std::size_t> track_order(const model::Session&) { return {}; }

}  // namespace dravelin::mix
