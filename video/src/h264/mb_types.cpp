// Macroblock and sub-macroblock types and the coded block pattern mapping.
#include <fmt/format.h>

#include "reading.hpp"
#include "video/h264/slicedec.hpp"
#include "video/h264/tables.hpp"

namespace dravelin::video::h264 {

namespace {

constexpr auto kTypeIntra16x16 = static_cast<std::uint8_t>(MbKind::Intra16x16);
constexpr auto kTypeInter = static_cast<std::uint8_t>(MbKind::Inter);

std::unexpected<H264Error> mb_type_out_of_range(std::uint32_t t) {
  return invalid(fmt::format("mb_type {} out of range", t));
}

// Shapes are 0 for 16x16, 1 for 16x8, 2 for 8x16 and 3 for four 8x8 blocks. In the flags, bit 0
// means list 0 and bit 1 list 1, one value per partition.
MbTypeInfo inter_type(std::uint8_t shape, std::uint8_t flags0, std::uint8_t flags1) {
  MbTypeInfo m;
  m.kind = kTypeInter;
  m.shape = shape;
  m.pred_flags = {flags0, flags1};
  return m;
}

}  // namespace

// The P and B tables also end here, after subtracting their own offsets.
std::expected<MbTypeInfo, H264Error> intra_mb_type(std::uint32_t t) {
  MbTypeInfo m;
  if (t == 0) {
    m.kind = static_cast<std::uint8_t>(MbKind::Intra4x4);
  } else if (t <= 24) {
    m.kind = kTypeIntra16x16;
    m.intra16x16_pred_mode = std::uint8_t((t - 1) % 4);
    // The type packs three values. For t = 18, t - 1 = 17 gives mode 1, chroma 4 % 3 = 1, and luma
    // 15 as t is above 12, so the pattern is 16 + 15 = 31.
    m.intra16x16_cbp = std::uint8_t(((t - 1) / 4 % 3) * 16 + (t > 12 ? 15 : 0));
  } else if (t == 25) {
    m.kind = static_cast<std::uint8_t>(MbKind::IPcm);
  } else {
    return mb_type_out_of_range(t);
  }
  return m;
}

std::expected<MbTypeInfo, H264Error> p_mb_type(std::uint32_t t) {
  if (t <= 4) {
    constexpr std::uint8_t kShapes[5] = {0, 1, 2, 3, 3};
    MbTypeInfo m = inter_type(kShapes[t], 1, 1);
    // Types 3 and 4 are both 8x8; 4 differs by setting ref0.
    m.ref0 = t == 4 ? 1 : 0;
    return m;
  }
  if (t <= 30) return intra_mb_type(t - 5);
  return mb_type_out_of_range(t);
}

std::expected<MbTypeInfo, H264Error> b_mb_type(std::uint32_t t) {
  if (t == 0) {
    MbTypeInfo m;
    m.kind = static_cast<std::uint8_t>(MbKind::BDirect16x16);
    m.pred_flags = {3, 3};
    return m;
  }
  if (t <= 3) return inter_type(0, std::uint8_t(t), std::uint8_t(t));
  if (t <= 21) {
    // Flags of the two partitions; each row serves two types, the even one 16x8 and the odd one
    // 8x16. Types 12 and 13 both use row 4, {1, 3}.
    constexpr std::uint8_t kPairs[9][2] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}, {1, 3}, {2, 3}, {3, 1}, {3, 2}, {3, 3}};
    const auto& p = kPairs[(t - 4) / 2];
    return inter_type(t % 2 == 0 ? 1 : 2, p[0], p[1]);
  }
  // The flags stay 0 because each 8x8 block brings its own through its sub-macroblock type.
  if (t == 22) return inter_type(3, 0, 0);
  if (t <= 48) return intra_mb_type(t - 23);
  return mb_type_out_of_range(t);
}

std::expected<SubMbInfo, H264Error> p_sub_mb_type(std::uint32_t v) {
  if (v > 3) return invalid(fmt::format("sub_mb_type {} out of range", v));
  // In P slices the value is the shape itself, predicted from list 0.
  return SubMbInfo{0, std::uint8_t(v), 1};
}

std::expected<SubMbInfo, H264Error> b_sub_mb_type(std::uint32_t v) {
  // (direct, shape, pred_flags) by value.
  constexpr SubMbInfo kTypes[13] = {{1, 0, 3}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 1, 1}, {0, 2, 1}, {0, 1, 2},
                                    {0, 2, 2}, {0, 1, 3}, {0, 2, 3}, {0, 3, 1}, {0, 3, 2}, {0, 3, 3}};
  if (v > 12) return invalid(fmt::format("sub_mb_type {} out of range", v));
  return kTypes[v];
}

std::expected<std::uint8_t, H264Error> coded_block_pattern_of(std::uint32_t code, bool intra) {
  // Guards the 48-row table lookup below.
  if (code > 47) return invalid("coded_block_pattern out of range");
  return kCodedBlockPatternChroma12[code][intra ? 0 : 1];
}

}  // namespace dravelin::video::h264
