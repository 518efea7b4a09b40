// Inter macroblocks are refused until their motion and prediction exist.
#include "video/h264/slicedec.hpp"

namespace dravelin::video::h264::slicedec {

std::expected<void, H264Error> inter_motion(SliceContext&) {
  return std::unexpected(H264Error::unsupported("inter macroblocks are not decoded yet"));
}
std::expected<void, H264Error> decode_skip(SliceContext&) {
  return std::unexpected(H264Error::unsupported("inter macroblocks are not decoded yet"));
}
void predict_inter(SliceContext&) {}

}  // namespace dravelin::video::h264::slicedec
