#include "mix/track_render.hpp"

#include "model/session.hpp"

namespace dravelin::mix {

// Placeholder bodies until the track render lands.
void render_track_block(const model::Session&, const model::Track&, TrackRenderState&, const BusTable&,
                        const BlockContext&, std::int64_t, std::size_t, bool) noexcept {}
std::int64_t midi_offset(const std::map<std::string, double>&, std::uint64_t) noexcept { return 0; }

}  // namespace dravelin::mix
