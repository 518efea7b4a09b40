// Stand-ins for the B-slice tables the motion module builds, so that the slice
// decoding links on its own. Each is a weak definition: the real one replaces
// it when that module is linked, and this file goes then.
#include "video/h264/slicedec.hpp"

namespace dravelin::video::h264 {

namespace slicedec {
__attribute__((weak)) void build_direct_scale(SliceContext&) {}
__attribute__((weak)) void build_implicit_weights(SliceContext&) {}
}  // namespace slicedec

}  // namespace dravelin::video::h264
