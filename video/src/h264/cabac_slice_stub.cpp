// CABAC slice data is refused until its macroblock layer exists.
#include "video/h264/slicedec.hpp"

namespace dravelin::video::h264::cabac {
std::expected<void, H264Error> decode_slice_data(SliceContext&, std::span<const std::uint8_t>) {
  return std::unexpected(H264Error::unsupported("CABAC slices are not decoded yet"));
}
}  // namespace dravelin::video::h264::cabac
