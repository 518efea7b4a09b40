// Stand-ins for macroblock operations of the slice decoding that the motion
// code calls, so that it links on its own. Each is a weak definition: the
// real one replaces it when linked. This file goes once they are all in place.
#include <algorithm>

#include "video/h264/slicedec.hpp"

namespace dravelin::video::h264 {

__attribute__((weak)) void SliceContext::clear_syntax() noexcept {
  sub_mb = {};
  intra_mode_syntax = {};
  ref_idx_l0 = {};
  ref_idx_l1 = {};
  mvd_l0 = {};
  mvd_l1 = {};
  mb_type = {};
  coded_block_pattern = 0;
}

namespace slicedec {
__attribute__((weak)) void store_qp(SliceContext& ctx) {
  ctx.mb().qp_y = static_cast<std::uint8_t>(std::clamp(ctx.qp_y, 0, 51));
}
}  // namespace slicedec

}  // namespace dravelin::video::h264
