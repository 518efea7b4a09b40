/*
 * Describes one stsd entry as a codec with its configuration, plus the optional visual or sound
 * fields around it. parse_sample_entry builds a SampleEntry from the entry's type and payload,
 * with the track's handler type and the QuickTime flag as context. The codec tag and the variant
 * beside it must be read together, since several codecs share one configuration type. Absent
 * extension data is an empty optional, which keeps it apart from a stored zero.
 */
#pragma once
// Sample descriptions: the codec of each stsd entry with its configuration
// record and the entry's visual, sound or timecode fields.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "video/isobmff/records.hpp"

namespace dravelin::video::isobmff {

// These values are not variant indices in CodecConfig: Aac is 7 here, while AacConfig is
// alternative 6.
enum class Codec : std::uint8_t {
  // clang-format off
  H264, Hevc, Av1, Vp9, ProRes, Mjpeg, Dnxhd, Aac, Mp3, Pcm, Alac, Opus, Flac, Ac3, Eac3, Timecode, Unknown
  // clang-format on
};
// The lower-case id: "h264", "hevc", ... "unknown".
std::string_view codec_id(Codec c) noexcept;

struct PcmFormat;
// Declared early because PcmFormat::from_entry takes a reference to it before its definition.
struct AudioFields;

struct TimecodeConfig {
  std::optional<std::string> name;
  std::uint32_t flags = 0;
  std::uint32_t timescale = 0;
  std::uint32_t frame_duration = 0;
  std::uint8_t number_of_frames = 0;
  // parse_sample_entry receives no sample data, so this has to be filled in after it. Zero can
  // mean a real start at frame 0 or a sample that was not read. At 25 frames per second, 90000 is
  // 01:00:00:00.
  std::uint32_t start_frame = 0;  // from the first sample, when it could be read
  bool operator==(const TimecodeConfig&) const = default;
};

struct PcmFormat {
  // A NaN rate would make a format unequal to itself under the defaulted comparison.
  double sample_rate = 0.0;
  std::uint32_t channel_count = 0;
  std::uint16_t bits_per_sample = 0;
  bool is_float = false;
  bool big_endian = false;
  bool is_signed = true;
  static PcmFormat from_entry(const FourCC& type, const AudioFields& audio);
  bool operator==(const PcmFormat&) const = default;
};

// The first alternative of the variant below, so a default CodecConfig holds it and agrees with
// its Unknown tag.
struct UnknownCodec {
  FourCC type{};
  Bytes payload;
  bool operator==(const UnknownCodec&) const = default;
};
// Carries no settings, so any two compare equal; the type only gives Mp3 its own alternative.
struct Mp3Codec {
  bool operator==(const Mp3Codec&) const = default;
};

// The codec and its configuration; the tag is `Codec`.
struct CodecConfig {
  // Nothing ties this tag to the variant, so set both together; std::get throws when asked for an
  // alternative that is not held. The variant alone cannot tell ProRes from Mjpeg, as both hold a
  // FourCC.
  Codec codec = Codec::Unknown;
  // AvcConfig (H264), HevcConfig, Av1Config, VpcConfig, FourCC (ProRes,
  // Mjpeg, Dnxhd), AacConfig, Mp3Codec, PcmFormat, Bytes (Alac, Ac3, Eac3),
  // OpusConfig, FlacConfig, TimecodeConfig, UnknownCodec.
  std::variant<UnknownCodec, AvcConfig, HevcConfig, Av1Config, VpcConfig, FourCC, AacConfig, Mp3Codec, PcmFormat, Bytes,
               OpusConfig, FlacConfig, TimecodeConfig>
      config;
  bool operator==(const CodecConfig&) const = default;
};

struct BitRates {
  std::uint32_t buffer_size = 0, max_bitrate = 0, avg_bitrate = 0;
  bool operator==(const BitRates&) const = default;
};
struct PixelAspect {
  // A ratio of pixel width to height: 4 and 3 show 1440 stored columns as 1920. The defaults are
  // zero, so check v_spacing before dividing.
  std::uint32_t h_spacing = 0, v_spacing = 0;
  bool operator==(const PixelAspect&) const = default;
};
struct CleanAperture {
  // Raw words; clap lays them out as four numerator and denominator pairs, for width, height and
  // the two offsets.
  std::uint32_t values[8] = {};
  bool operator==(const CleanAperture&) const = default;
};
struct MasteringDisplay {
  std::uint16_t primaries[8] = {};
  std::uint32_t max_luminance = 0, min_luminance = 0;
  bool operator==(const MasteringDisplay&) const = default;
};
struct ContentLightLevel {
  std::uint16_t max_content_light_level = 0, max_pic_average_light_level = 0;
  bool operator==(const ContentLightLevel&) const = default;
};
struct FieldInfo {
  std::uint8_t field_count = 0, field_ordering = 0;
  bool operator==(const FieldInfo&) const = default;
};

struct VisualFields {
  std::string compressor_name;
  std::optional<ColourInfo> colour;
  std::optional<std::uint32_t> gamma;
  std::optional<PixelAspect> pixel_aspect;
  std::optional<CleanAperture> clean_aperture;
  std::optional<MasteringDisplay> mastering_display;
  // The entry holds these as 16.16 fixed point, so 72 dpi is 0x00480000.
  std::uint32_t horizontal_resolution = 0, vertical_resolution = 0;
  FourCC vendor{};
  std::uint32_t temporal_quality = 0, spatial_quality = 0;
  std::optional<ContentLightLevel> content_light_level;
  std::uint16_t width = 0, height = 0;
  std::uint16_t frame_count = 0;
  std::uint16_t depth = 0;
  std::optional<FieldInfo> field_info;
  bool operator==(const VisualFields&) const = default;
};

struct AudioFields {
  // A double because version 2 QuickTime sound entries store the rate as a 64-bit float.
  double sample_rate = 0.0;
  std::uint32_t channel_count = 0;
  std::uint32_t samples_per_packet = 0, bytes_per_packet = 0, bytes_per_frame = 0, bytes_per_sample = 0;
  std::uint32_t bits_per_channel = 0, format_flags = 0, const_bytes_per_packet = 0, const_frames_per_packet = 0;
  std::uint16_t version = 0;
  std::uint16_t sample_size = 0;
  std::uint16_t compression_id = 0;
  // Empty means the entry gave no byte order, which differs from false, an explicit big-endian.
  std::optional<bool> little_endian;
  bool operator==(const AudioFields&) const = default;
};

// SampleRecord::description_index picks one of these counting from 1, so index 1 is element 0 of
// the track's sample_entries and 0 names no entry.
struct SampleEntry {
  FourCC type{};
  std::uint16_t data_reference_index = 0;
  CodecConfig codec;
  std::optional<BitRates> bit_rates;
  std::optional<VisualFields> visual;
  std::optional<AudioFields> audio;
  bool operator==(const SampleEntry&) const = default;
};

bool is_visual_entry_type(const FourCC& type) noexcept;
bool is_audio_entry_type(const FourCC& type) noexcept;

// The type comes separately from the payload.
[[nodiscard]] Result<SampleEntry> parse_sample_entry(const FourCC& type, ByteView payload, const FourCC& handler_type,
                                                     bool quicktime);
// An esds payload: always of kind Aac or Mp3.
[[nodiscard]] Result<CodecConfig> parse_esds(ByteView payload);

}  // namespace dravelin::video::isobmff
