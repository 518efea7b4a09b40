#include "mix/insert.hpp"

#include "model/session.hpp"

namespace dravelin::mix {

// Placeholder bodies until the insert layer lands.
std::optional<Instance> instantiate(std::string_view, std::optional<std::span<const std::uint8_t>>, std::size_t,
                                    float, std::size_t) {
  return std::nullopt;
}
bool is_hosted(std::string_view id) noexcept {
  return id.starts_with("clap:") || id.starts_with("vst3:") || id.starts_with("au:");
}
std::vector<HostedInsert> hosted_inserts(const model::Session&) { return {}; }
void apply_insert_params(InsertSlotState&, const model::Insert&, const model::Track&, std::uint64_t,
                         std::int64_t) noexcept {}
float AudioSampleSource::sample_rate() const noexcept { return audio_ ? float(audio_->sample_rate) : 0.0f; }
std::size_t AudioSampleSource::channel_count() const noexcept { return audio_ ? audio_->channels.size() : 0; }
std::optional<std::span<const float>> AudioSampleSource::channel(std::size_t index) const noexcept {
  if (!audio_ || index >= audio_->channels.size()) return std::nullopt;
  return std::span<const float>(audio_->channels[index]);
}
std::size_t AudioSampleSource::frames() const noexcept { return audio_ ? audio_->frames() : 0; }

}  // namespace dravelin::mix
