/*
 * Plain value types for codec configuration, with free parsers that turn one record's payload into
 * a value or an error. Parts that are not broken into fields stay as Bytes beside the decoded
 * ones. The results go into CodecConfig and VisualFields in the sample entry, where the defaulted
 * comparisons let whole entries be compared. AAC has no box parser here: parse_esds, declared with
 * the sample entries, returns its configuration.
 */
#pragma once
// Codec configuration records carried in sample entries (avcC, hvcC, av1C,
// vpcC, dOps, dfLa, esds, colr) and their parsers.

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "video/isobmff/bytes.hpp"

namespace dravelin::video::isobmff {

struct AvcConfig {
  std::vector<Bytes> sps;
  std::vector<Bytes> pps;
  Bytes extension;
  std::uint8_t profile_idc = 0;
  std::uint8_t profile_compatibility = 0;
  std::uint8_t level_idc = 0;
  // Bytes in the length prefix before each NAL unit, not the stored code, which is one less: a
  // stored 3 means 4. A wrong value misplaces every later NAL unit in a sample.
  std::uint8_t nal_length_size = 4;
  // An avcC record the H.264 decoder accepts.
  Bytes to_bytes() const;
  bool operator==(const AvcConfig&) const = default;
};

struct HevcNalArray {
  bool array_completeness = false;
  std::uint8_t nal_unit_type = 0;
  std::vector<Bytes> nal_units;
  bool operator==(const HevcNalArray&) const = default;
};

struct HevcConfig {
  std::vector<HevcNalArray> arrays;
  // hvcC gives these flags 48 bits, so a 32-bit type would lose some.
  std::uint64_t general_constraint_indicator_flags = 0;
  std::uint32_t general_profile_compatibility_flags = 0;
  std::uint16_t min_spatial_segmentation_idc = 0;
  std::uint16_t avg_frame_rate = 0;
  bool general_tier_flag = false;
  bool temporal_id_nested = false;
  std::uint8_t general_profile_space = 0;
  std::uint8_t general_profile_idc = 0;
  std::uint8_t general_level_idc = 0;
  std::uint8_t parallelism_type = 0;
  std::uint8_t chroma_format_idc = 0;
  // Real depths, as the default shows; hvcC stores them less 8, so a stored 2 is 10 bits.
  std::uint8_t bit_depth_luma = 8;
  std::uint8_t bit_depth_chroma = 8;
  std::uint8_t constant_frame_rate = 0;
  std::uint8_t num_temporal_layers = 0;
  std::uint8_t nal_length_size = 4;
  bool operator==(const HevcConfig&) const = default;
};

struct Av1Config {
  Bytes config_obus;
  bool initial_presentation_delay_present = false;
  // Has meaning only when the flag above is set, and is one less than the delay: 3 stands for 4
  // frames.
  std::uint8_t initial_presentation_delay_minus_one = 0;
  // AV1 spreads the bit depth over two flags: neither set is 8 bits, high_bitdepth alone is 10,
  // and both together, in profile 2, are 12.
  bool seq_tier_0 = false, high_bitdepth = false, twelve_bit = false, monochrome = false;
  bool chroma_subsampling_x = false, chroma_subsampling_y = false;
  std::uint8_t seq_profile = 0;
  std::uint8_t seq_level_idx_0 = 0;
  std::uint8_t chroma_sample_position = 0;
  bool operator==(const Av1Config&) const = default;
};

struct VpcConfig {
  Bytes codec_initialization_data;
  bool full_range = false;
  std::uint8_t profile = 0, level = 0, bit_depth = 0, chroma_subsampling = 0;
  std::uint8_t colour_primaries = 0, transfer_characteristics = 0, matrix_coefficients = 0;
  bool operator==(const VpcConfig&) const = default;
};

struct AacConfig {
  Bytes decoder_specific_info;
  std::uint32_t sample_rate = 0;
  std::uint32_t max_bitrate = 0, avg_bitrate = 0, buffer_size = 0;
  std::uint8_t audio_object_type = 0;
  std::uint8_t channel_configuration = 0;
  // Returns a bare AacConfig, so the caller gets no error to test; parse_audio_specific_config can
  // report failure through an empty optional.
  static AacConfig from_decoder_specific_info(ByteView bytes);
  bool operator==(const AacConfig&) const = default;
};

struct OpusConfig {
  Bytes channel_mapping_table;
  std::uint32_t input_sample_rate = 0;
  // Counted at 48 kHz whatever input_sample_rate says: 312 samples are 6.5 ms.
  std::uint16_t pre_skip = 0;
  std::uint16_t output_gain = 0;
  std::uint8_t output_channel_count = 0;
  std::uint8_t channel_mapping_family = 0;
  bool operator==(const OpusConfig&) const = default;
};

struct FlacConfig {
  Bytes metadata_blocks;
  // FLAC stores this count in 36 bits, hence the 64-bit type; zero means the length is unknown.
  std::uint64_t total_samples = 0;
  std::uint32_t sample_rate = 0;
  std::uint8_t channel_count = 0;
  std::uint8_t bits_per_sample = 0;
  bool operator==(const FlacConfig&) const = default;
};

struct ColourNclx {
  std::uint16_t colour_primaries = 0, transfer_characteristics = 0, matrix_coefficients = 0;
  bool full_range = false;
  bool operator==(const ColourNclx&) const = default;
};
// Has no range flag, unlike ColourNclx. As a separate alternative of ColourInfo it never equals an
// nclx value, even with the same three codes.
struct ColourNclc {
  std::uint16_t colour_primaries = 0, transfer_characteristics = 0, matrix_coefficients = 0;
  bool operator==(const ColourNclc&) const = default;
};
struct ColourOther {
  FourCC colour_type{};
  Bytes data;
  bool operator==(const ColourOther&) const = default;
};
using ColourInfo = std::variant<ColourNclx, ColourNclc, ColourOther>;

struct AudioSpecificConfig {
  std::uint32_t sample_rate = 0;
  std::uint8_t audio_object_type = 0;
  std::uint8_t channel_configuration = 0;
};

[[nodiscard]] Result<AvcConfig> parse_avcc(ByteView payload);
[[nodiscard]] Result<HevcConfig> parse_hvcc(ByteView payload);
[[nodiscard]] Result<Av1Config> parse_av1c(ByteView payload);
[[nodiscard]] Result<VpcConfig> parse_vpcc(ByteView payload);
[[nodiscard]] Result<OpusConfig> parse_dops(ByteView payload);
[[nodiscard]] Result<FlacConfig> parse_dfla(ByteView payload);
[[nodiscard]] Result<ColourInfo> parse_colr(ByteView payload);
std::optional<AudioSpecificConfig> parse_audio_specific_config(ByteView bytes);

// A cursor over a descriptor body, named in its Truncated error.
struct DescriptorCursor {
  ByteView data;
  std::size_t position = 0;
  // A view, so the text it names must outlive the cursor.
  std::string_view name;
};
struct DescriptorHeader {
  std::uint8_t tag = 0;
  // The length of the body after the header. MPEG-4 descriptors code it in 7-bit groups, the high
  // bit marking that another byte follows: 0x81 0x00 is 128.
  std::uint32_t size = 0;
};
// Takes the cursor by reference because its position carries the progress from one read to the
// next.
[[nodiscard]] Result<DescriptorHeader> read_descriptor_header(DescriptorCursor& cursor);

}  // namespace dravelin::video::isobmff
