#include "mix/mix_block.hpp"

#include "model/session.hpp"

namespace dravelin::mix {

// Placeholder bodies until the mix block lands.
void render_mix_block(MixRenderState&, const model::Session&, std::int64_t, std::size_t,
                      std::span<std::vector<float>>) {}
float pan_at(const model::Track&, std::size_t, std::int64_t) noexcept { return 0.0f; }
float automation_value(const model::AutomationLane&, std::int64_t, float fallback) noexcept { return fallback; }

}  // namespace dravelin::mix
