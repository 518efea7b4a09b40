// The loop filter is not applied yet.
#include "video/h264/slicedec.hpp"

namespace dravelin::video::h264::deblock {
void filter_macroblock(PictureState&, std::uint32_t, std::uint32_t) {}
}  // namespace dravelin::video::h264::deblock
