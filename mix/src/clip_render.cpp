#include "mix/clip_render.hpp"

#include "model/session.hpp"

namespace dravelin::mix {

// Placeholder bodies until the clip render lands.
void render_clip(const SourceAudio&, const model::Clip&, std::int64_t, std::size_t,
                 std::span<std::vector<float>>) noexcept {}
std::optional<ClipFxEntries> clip_fx_entries(const model::Session&, std::uint64_t) { return std::nullopt; }
void ClipFxState::configure(const ClipFxEntries&) {}
void ClipFxState::process(std::span<std::vector<float>>, std::size_t) noexcept {}

}  // namespace dravelin::mix
