// The theme switch. The palettes of the windows come with the windows; until
// then the toolkit's own dark and light visuals stand for them.

#include "ui/lib/theme.hpp"

#include <atomic>

#include "uitk/context.hpp"

namespace dravelin::ui::theme {

namespace {
std::atomic<bool> g_light{false};
}

void apply(uitk::Context& ctx, bool light) {
  ctx.set_visuals(light ? uitk::Visuals::light() : uitk::Visuals::dark());
  g_light.store(light, std::memory_order_relaxed);
}

bool is_light() noexcept { return g_light.load(std::memory_order_relaxed); }

}  // namespace dravelin::ui::theme
