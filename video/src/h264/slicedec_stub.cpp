// Slice data is refused until the macroblock layer exists; the rows of a
// finished picture are published as the planes hold them.
#include "video/h264/slicedec.hpp"

namespace dravelin::video::h264 {

std::unique_ptr<SliceContext> SliceContext::create(const SliceHeader& header, const Pps& pps, const Sps& sps,
                                                   PictureState& picture, const RefPicList& list0,
                                                   const RefPicList& list1, const LevelScaleTables& level_scale) {
  auto ctx = std::make_unique<SliceContext>();
  ctx->header = &header;
  ctx->pps = &pps;
  ctx->sps = &sps;
  ctx->picture = &picture;
  ctx->list0 = &list0;
  ctx->list1 = &list1;
  ctx->level_scale = &level_scale;
  ctx->slice_number = static_cast<std::uint32_t>(picture.slices.size());
  picture.slices.emplace_back();
  return ctx;
}

namespace slicedec {
void advance_rows(PictureState& state, bool final) {
  if (!final) return;
  for (; state.published_rows < state.mb_height; ++state.published_rows) {
    state.picture->publish_row(state.published_rows, RowSnapshot::capture(state, state.published_rows));
  }
}
}  // namespace slicedec

namespace cavlc {
std::expected<void, H264Error> decode_slice_data(SliceContext&, BitReader&) {
  return std::unexpected(H264Error::unsupported("CAVLC slices are not decoded yet"));
}
}  // namespace cavlc

}  // namespace dravelin::video::h264
