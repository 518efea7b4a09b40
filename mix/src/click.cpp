#include "mix/click.hpp"

#include "model/session.hpp"

namespace dravelin::mix {

// Placeholder body until the click lands.
void render_click(const model::Session&, std::int64_t, std::size_t, std::span<std::vector<float>>) noexcept {}

}  // namespace dravelin::mix
