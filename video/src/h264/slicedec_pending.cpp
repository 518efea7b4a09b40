// Stand-ins for operations other modules provide, so that the slice decoding
// links on its own. Each is a weak definition: the real one replaces it when
// its module is linked. This file goes once those modules are all in place.
#include "video/h264/slicedec.hpp"

namespace dravelin::video::h264 {

__attribute__((weak)) RowSnapshot RowSnapshot::capture(const PictureState&, std::uint32_t) { return {}; }

__attribute__((weak)) void DecodedPicture::publish_row(std::uint32_t row, RowSnapshot snapshot) {
  if (row < rows.size() && !rows[row]) rows[row] = std::make_unique<const RowSnapshot>(std::move(snapshot));
}

namespace slicedec {
__attribute__((weak)) void build_direct_scale(SliceContext&) {}
__attribute__((weak)) void build_implicit_weights(SliceContext&) {}
}  // namespace slicedec

}  // namespace dravelin::video::h264
