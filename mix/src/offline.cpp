#include "mix/offline.hpp"

#include "model/session.hpp"

namespace dravelin::mix {

// Placeholder bodies until the offline render lands.
OfflineRender::OfflineRender(const model::Session&, Kind kind, std::uint64_t bus, std::int64_t start,
                             std::int64_t, std::size_t block_size)
    : kind_(kind), bus_(bus), start_(start), state_(block_size, 48000.0f) {}
std::optional<OfflineBlock> OfflineRender::next(const model::Session&) { return std::nullopt; }
Channels render_track_offline(const model::Session&, std::uint64_t, std::int64_t, std::int64_t) { return {}; }

}  // namespace dravelin::mix
