/*
 * Classifies one length-prefixed H.264 sample as a possible place to start decoding.
 * inspect_access_point splits it into NAL units, takes a recovery frame count from supplemental
 * messages and reads the first fields of the slice headers. The first slice supplies the IDR,
 * reference and frame_num fields, while the intra flag needs all slices to agree. A sample that
 * cannot be split, or a slice head that cannot be read, yields a default AccessPoint.
 */
#include "video/h264/access_point.hpp"

#include "video/bitstream/bit_reader.hpp"
#include "video/h264/decoder.hpp"

#include <algorithm>
#include <vector>

namespace dravelin::video::h264 {

namespace {

// Enough of a slice's header for its first fields, emulation-prevention
// bytes included.
constexpr std::size_t kSliceHeadBytes = 16;

// A payload type or size of a supplemental message: 0xFF bytes add 255 each.
std::optional<std::uint32_t> sei_number(BitReader& reader) {
  // The bytes FF FF 06 give 255 + 255 + 6 = 516.
  std::uint32_t value = 0;
  for (;;) {
    const auto byte = reader.read_bits(8);
    if (!byte) return std::nullopt;
    value += std::uint32_t(*byte);
    if (*byte != 0xFF) return value;
  }
}

std::optional<std::uint32_t> recovery_frames_of(std::span<const std::uint8_t> rbsp) {
  BitReader reader(rbsp);
  // Messages follow one another up to the trailing bits.
  while (reader.bits_left() > 8) {
    const auto type = sei_number(reader);
    const auto size = sei_number(reader);
    if (!type || !size) return std::nullopt;
    // Type 6 is the recovery point message, whose first field is the frame count; nothing after it
    // is needed.
    if (*type == 6) {
      const auto count = reader.read_ue();
      return count ? std::optional<std::uint32_t>(*count) : std::nullopt;
    }
    // Compared in 64 bits, because a large size times 8 would wrap in 32 bits and pass.
    if (std::uint64_t(*size) * 8 > reader.bits_left()) return std::nullopt;
    for (std::uint32_t i = 0; i < *size; ++i) (void)reader.read_bits(8);
  }
  return std::nullopt;
}

// Types 5 to 9 repeat 0 to 4, so 2 and 7 (I) and 4 and 9 (SI) are intra.
bool intra_slice_type(std::uint32_t type) { return type % 5 == 2 || type % 5 == 4; }

// frame_num after the slice type, through the picture parameter set and the
// sequence parameter set it names.
void read_frame_num(BitReader& reader, const SpsTable& sps_table, const PpsTable& pps_table, AccessPoint& point) {
  // Each failed lookup returns before point is touched, so its two frame_num fields are set
  // together or not at all.
  const auto pps_id = reader.read_ue();
  if (!pps_id || *pps_id >= pps_table.size() || !pps_table[*pps_id]) return;
  const std::uint32_t sps_id = pps_table[*pps_id]->seq_parameter_set_id;
  if (sps_id >= sps_table.size() || !sps_table[sps_id]) return;
  const Sps& sps = *sps_table[sps_id];
  // The two bits of colour_plane_id come before frame_num and must be consumed first.
  if (sps.separate_colour_plane_flag && !reader.read_bits(2)) return;
  const auto frame_num = reader.read_bits(sps.log2_max_frame_num);
  if (!frame_num) return;
  point.frame_num = std::uint32_t(*frame_num);
  point.log2_max_frame_num = sps.log2_max_frame_num;
}

}  // namespace

AccessPoint inspect_access_point(std::span<const std::uint8_t> sample, std::uint32_t length_size,
                                 const SpsTable& sps_table, const PpsTable& pps_table) {
  AccessPoint point;
  const auto units = nal::split_length_prefixed(sample, length_size);
  if (!units) return point;
  bool slices = false, all_intra = true;
  for (const nal::Unit& unit : *units) {
    if (unit.empty()) continue;
    const unsigned type = unit[0] & 0x1F;
    if (type == 6 && !point.recovery_frames) {
      point.recovery_frames = recovery_frames_of(nal::extract_rbsp(unit.subspan(1)));
    } else if (type == 1 || type == 5) {
      const std::vector<std::uint8_t> head =
          nal::extract_rbsp(unit.subspan(1, std::min(unit.size() - 1, kSliceHeadBytes)));
      BitReader reader(head);
      const auto first_mb = reader.read_ue();
      const auto slice_type = reader.read_ue();
      if (!first_mb || !slice_type) return AccessPoint{};
      if (!slices) {
        point.idr = type == 5;
        point.reference = (unit[0] >> 5 & 3) != 0;
        read_frame_num(reader, sps_table, pps_table, point);
      }
      slices = true;
      all_intra &= intra_slice_type(*slice_type);
    }
  }
  point.intra = slices && all_intra;
  return point;
}

}  // namespace dravelin::video::h264
