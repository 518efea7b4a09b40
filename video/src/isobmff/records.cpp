/*
 * Decodes the codec configuration records that sample entries carry (AVC, HEVC, AV1, VP9, Opus,
 * FLAC, AAC and MP3) and the colour record, and writes the AVC one back. The parsers take a
 * record's payload, check its length before reading fixed offsets, and return structs that own
 * copies of the variable parts. The AAC path is layered: parse_esds walks nested descriptors with
 * read_descriptor_header, then hands the innermost bytes to AacConfig, which asks
 * parse_audio_specific_config for rate and channels.
 */
#include "video/isobmff/records.hpp"

#include <fmt/format.h>

#include "video/bitstream/bit_reader.hpp"
#include "video/isobmff/sample_entry.hpp"

namespace dravelin::video::isobmff {

namespace {

// Length-prefixed (16-bit) parameter sets, `count` of them, from `at`.
bool read_sets(ByteView p, std::size_t& at, unsigned count, std::vector<Bytes>& out) {
  // Needs at to be no greater than p.size(), or the subtractions wrap; each step keeps that true.
  // On failure out and at are left part-way, and callers discard the result.
  for (unsigned i = 0; i < count; ++i) {
    if (p.size() - at < 2) return false;
    const std::size_t len = be16(p, at);
    at += 2;
    if (p.size() - at < len) return false;
    out.emplace_back(p.begin() + at, p.begin() + at + len);
    at += len;
  }
  return true;
}

void put_sets(Bytes& out, const std::vector<Bytes>& sets, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const Bytes& s = sets[i];
    // The length field is 16 bits, so a longer set is cut to 65535 bytes and the prefix still
    // agrees with what follows.
    const std::size_t len = std::min<std::size_t>(s.size(), 0xFFFF);
    out.push_back(std::uint8_t(len >> 8));
    out.push_back(std::uint8_t(len));
    out.insert(out.end(), s.begin(), s.begin() + len);
  }
}

}  // namespace

Result<AvcConfig> parse_avcc(ByteView p) {
  const auto bad = [] { return std::unexpected(DemuxError::truncated("avcC")); };
  if (p.size() < 6) return bad();
  AvcConfig c;
  c.profile_idc = p[1];
  c.profile_compatibility = p[2];
  c.level_idc = p[3];
  // Stored as length minus one in the low two bits: 0xFF gives 4.
  c.nal_length_size = std::uint8_t((p[4] & 3) + 1);
  std::size_t at = 6;
  if (!read_sets(p, at, p[5] & 31, c.sps)) return bad();
  if (at >= p.size()) return bad();
  const unsigned pps_count = p[at++];
  if (!read_sets(p, at, pps_count, c.pps)) return bad();
  c.extension.assign(p.begin() + at, p.end());
  return c;
}

Bytes AvcConfig::to_bytes() const {
  Bytes out{1, profile_idc, profile_compatibility, level_idc};
  // The field holds 1 to 4 less one, so 0 and values above 4 are pulled into range. The upper bits
  // of this byte and the next are reserved and set to one: four-byte lengths give 0xFF, one SPS
  // gives 0xE1.
  const unsigned n = nal_length_size == 0 ? 1 : (nal_length_size > 4 ? 4 : nal_length_size);
  out.push_back(std::uint8_t(0xFC | (n - 1)));
  const std::size_t nsps = std::min<std::size_t>(sps.size(), 31);
  out.push_back(std::uint8_t(0xE0 | nsps));
  put_sets(out, sps, nsps);
  const std::size_t npps = std::min<std::size_t>(pps.size(), 255);
  out.push_back(std::uint8_t(npps));
  put_sets(out, pps, npps);
  out.insert(out.end(), extension.begin(), extension.end());
  return out;
}

Result<HevcConfig> parse_hvcc(ByteView p) {
  const auto bad = [] { return std::unexpected(DemuxError::truncated("hvcC")); };
  if (p.size() < 23) return bad();
  HevcConfig c;
  c.general_profile_space = p[1] >> 6;
  c.general_tier_flag = (p[1] >> 5) & 1;
  c.general_profile_idc = p[1] & 31;
  c.general_profile_compatibility_flags = be32(p, 2);
  c.general_constraint_indicator_flags = (std::uint64_t(be16(p, 6)) << 32) | be32(p, 8);
  c.general_level_idc = p[12];
  c.min_spatial_segmentation_idc = be16(p, 13) & 0x0FFF;
  c.parallelism_type = p[15] & 3;
  c.chroma_format_idc = p[16] & 3;
  c.bit_depth_luma = std::uint8_t(8 + (p[17] & 7));
  c.bit_depth_chroma = std::uint8_t(8 + (p[18] & 7));
  c.avg_frame_rate = be16(p, 19);
  // Byte 21 packs four fields: 0x0F means constant frame rate 0, one temporal layer, nested ids
  // and 4-byte NAL lengths.
  c.constant_frame_rate = p[21] >> 6;
  c.num_temporal_layers = (p[21] >> 3) & 7;
  c.temporal_id_nested = (p[21] >> 2) & 1;
  c.nal_length_size = std::uint8_t((p[21] & 3) + 1);
  const unsigned arrays = p[22];
  std::size_t at = 23;
  for (unsigned a = 0; a < arrays; ++a) {
    if (p.size() - at < 3) return bad();
    HevcNalArray arr;
    arr.array_completeness = p[at] >> 7;
    arr.nal_unit_type = p[at] & 63;
    const std::size_t count = be16(p, at + 1);
    at += 3;
    // Each unit takes at least its 2-byte length, so an impossible count fails before any unit is
    // copied.
    if (count * 2 > p.size() - at) return bad();
    if (!read_sets(p, at, unsigned(count), arr.nal_units)) return bad();
    c.arrays.push_back(std::move(arr));
  }
  return c;
}

Result<Av1Config> parse_av1c(ByteView p) {
  if (p.empty()) return std::unexpected(DemuxError::truncated("av1C"));
  // Tested before the full length, so a short record without the marker is reported as invalid and
  // not as truncated.
  if (!(p[0] & 0x80)) return std::unexpected(DemuxError::invalid("av1C marker bit not set"));
  if (p.size() < 4) return std::unexpected(DemuxError::truncated("av1C"));
  Av1Config c;
  c.seq_profile = p[1] >> 5;
  c.seq_level_idx_0 = p[1] & 31;
  // Byte 2 holds flags from the top bit down: 0x4C sets high_bitdepth and both subsampling flags,
  // which is 10-bit 4:2:0.
  c.seq_tier_0 = (p[2] >> 7) & 1;
  c.high_bitdepth = (p[2] >> 6) & 1;
  c.twelve_bit = (p[2] >> 5) & 1;
  c.monochrome = (p[2] >> 4) & 1;
  c.chroma_subsampling_x = (p[2] >> 3) & 1;
  c.chroma_subsampling_y = (p[2] >> 2) & 1;
  c.chroma_sample_position = p[2] & 3;
  c.initial_presentation_delay_present = (p[3] >> 4) & 1;
  c.initial_presentation_delay_minus_one = p[3] & 15;
  c.config_obus.assign(p.begin() + 4, p.end());
  return c;
}

Result<VpcConfig> parse_vpcc(ByteView p) {
  const auto bad = [] { return std::unexpected(DemuxError::truncated("vpcC")); };
  if (p.size() < 4) return bad();
  VpcConfig c;
  // Version 0 has its own layout, with chroma in byte 7 and no colour codes read, so those fields
  // keep their defaults.
  if (p[0] == 0) {
    if (p.size() < 8) return bad();
    c.profile = p[4];
    c.level = p[5];
    c.bit_depth = p[6] >> 4;
    c.chroma_subsampling = p[7] >> 4;
    c.full_range = p[7] & 1;
    return c;
  }
  if (p.size() < 12) return bad();
  c.profile = p[4];
  c.level = p[5];
  c.bit_depth = p[6] >> 4;
  c.chroma_subsampling = (p[6] >> 1) & 7;
  c.full_range = p[6] & 1;
  c.colour_primaries = p[7];
  c.transfer_characteristics = p[8];
  c.matrix_coefficients = p[9];
  const std::size_t n = be16(p, 10);
  if (p.size() - 12 < n) return bad();
  c.codec_initialization_data.assign(p.begin() + 12, p.begin() + 12 + n);
  return c;
}

Result<OpusConfig> parse_dops(ByteView p) {
  if (p.size() < 11) return std::unexpected(DemuxError::truncated("dOps"));
  OpusConfig c;
  c.output_channel_count = p[1];
  c.pre_skip = be16(p, 2);
  c.input_sample_rate = be32(p, 4);
  c.output_gain = be16(p, 8);
  c.channel_mapping_family = p[10];
  c.channel_mapping_table.assign(p.begin() + 11, p.end());
  return c;
}

Result<FlacConfig> parse_dfla(ByteView p) {
  if (p.size() < 8) return std::unexpected(DemuxError::truncated("dfLa"));
  FlacConfig c;
  c.metadata_blocks.assign(p.begin() + 4, p.end());
  // Only a leading STREAMINFO block (type 0 under the last-block bit) is decoded; other types
  // leave the fields at their defaults, and the raw blocks are kept either way.
  if ((p[4] & 0x7F) == 0) {
    const std::uint32_t len = be24(p, 5);
    const std::size_t need = std::min<std::uint32_t>(len, 34);
    if (p.size() - 8 < need) return std::unexpected(DemuxError::truncated("dfLa"));
    if (len >= 18) {
      // Skips the 10 bytes of block and frame sizes. With len at least 18 the reader has 8 bytes
      // or more, and the reads take 20 + 3 + 5 + 36 = 64 bits, so none of them runs short.
      BitReader r(p.subspan(8 + 10, need - 10));
      c.sample_rate = std::uint32_t(*r.read_bits(20));
      c.channel_count = std::uint8_t(*r.read_bits(3) + 1);
      c.bits_per_sample = std::uint8_t(*r.read_bits(5) + 1);
      c.total_samples = *r.read_bits(36);
    }
  }
  return c;
}

Result<ColourInfo> parse_colr(ByteView p) {
  if (p.size() < 4) return std::unexpected(DemuxError::truncated("colr"));
  const FourCC type = fourcc_at(p, 0);
  if (type == fourcc("nclc") || type == fourcc("nclx")) {
    if (p.size() < 10) return std::unexpected(DemuxError::truncated("colr"));
    if (type == fourcc("nclc")) return ColourInfo{ColourNclc{be16(p, 4), be16(p, 6), be16(p, 8)}};
    // The range flag is in byte 10; a 10-byte nclx without it is accepted as limited range.
    return ColourInfo{ColourNclx{be16(p, 4), be16(p, 6), be16(p, 8), p.size() > 10 && (p[10] & 0x80)}};
  }
  return ColourInfo{ColourOther{type, Bytes(p.begin() + 4, p.end())}};
}

// Reads only the leading fields: 12 10 in hex splits into object type 2, rate index 4 (44100 Hz)
// and 2 channels. Empty, short or reserved-index input gives nothing.
std::optional<AudioSpecificConfig> parse_audio_specific_config(ByteView bytes) {
  if (bytes.empty()) return std::nullopt;
  BitReader r(bytes);
  AudioSpecificConfig c;
  std::uint32_t aot = std::uint32_t(*r.read_bits(5));
  // 31 is an escape: the real type is 32 plus the next 6 bits, which a single byte cannot supply
  // after the first 5.
  if (aot == 31) {
    if (bytes.size() == 1) return std::nullopt;
    aot = 32 + r.peek_bits(6);
    (void)r.read_bits(std::min<std::uint64_t>(6, r.bits_left()));
  }
  c.audio_object_type = std::uint8_t(aot);
  if (r.bits_left() < 4) return std::nullopt;
  const std::uint32_t index = std::uint32_t(*r.read_bits(4));
  static constexpr std::uint32_t kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                               22050, 16000, 12000, 11025, 8000,  7350};
  if (index <= 12) {
    c.sample_rate = kRates[index];
  } else if (index == 15) {
    if (r.bits_left() < 24) return std::nullopt;
    c.sample_rate = std::uint32_t(*r.read_bits(24));
  } else {
    return std::nullopt;
  }
  if (r.bits_left() < 4) return std::nullopt;
  c.channel_configuration = std::uint8_t(*r.read_bits(4));
  return c;
}

AacConfig AacConfig::from_decoder_specific_info(ByteView bytes) {
  AacConfig c;
  c.decoder_specific_info.assign(bytes.begin(), bytes.end());
  // The raw bytes stay in the config even if they do not parse; only the derived fields are then
  // missing.
  if (const auto asc = parse_audio_specific_config(bytes)) {
    c.sample_rate = asc->sample_rate;
    c.audio_object_type = asc->audio_object_type;
    c.channel_configuration = asc->channel_configuration;
  }
  return c;
}

Result<DescriptorHeader> read_descriptor_header(DescriptorCursor& cur) {
  const auto bad = [&] { return std::unexpected(DemuxError::truncated(cur.name)); };
  if (cur.position >= cur.data.size()) return bad();
  DescriptorHeader h;
  h.tag = cur.data[cur.position++];
  // The size comes 7 bits per byte, high part first, with the top bit meaning more follow: 81 05
  // is 1 * 128 + 5 = 133. Four bytes are the limit.
  for (int i = 0; i < 4; ++i) {
    if (cur.position >= cur.data.size()) return bad();
    const std::uint8_t b = cur.data[cur.position++];
    h.size = (h.size << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  return h;
}

Result<CodecConfig> parse_esds(ByteView p) {
  if (p.size() < 4) return std::unexpected(DemuxError::truncated("esds"));
  DescriptorCursor top{p, 4, "esds"};
  const auto es = read_descriptor_header(top);
  if (!es) return std::unexpected(es.error());
  if (es->tag != 3)
    return std::unexpected(DemuxError::invalid(fmt::format("esds: expected ES_Descriptor, got tag {}", es->tag)));
  // Declared sizes are cut to the bytes present, so an overlong one is tolerated as long as the
  // needed fields are there.
  const std::size_t es_len = std::min<std::size_t>(es->size, p.size() - top.position);
  DescriptorCursor cur{p.subspan(top.position, es_len), 0, "ES_Descriptor"};
  const auto skip = [&](std::size_t n) -> bool {
    if (cur.data.size() - cur.position < n) return false;
    cur.position += n;
    return true;
  };
  const auto trunc_es = [] { return std::unexpected(DemuxError::truncated("ES_Descriptor")); };
  if (!skip(2) || cur.position >= cur.data.size()) return trunc_es();
  const std::uint8_t flags = cur.data[cur.position++];
  if ((flags & 0x80) && !skip(2)) return trunc_es();
  if (flags & 0x40) {
    if (cur.position >= cur.data.size()) return trunc_es();
    const std::size_t url = cur.data[cur.position++];
    if (!skip(url)) return trunc_es();
  }
  if ((flags & 0x20) && !skip(2)) return trunc_es();
  // Skips sibling descriptors until tag 4. Every header uses at least two bytes, so the loop ends
  // even when bodies are empty.
  while (true) {
    if (cur.position >= cur.data.size())
      return std::unexpected(DemuxError::invalid("esds without DecoderConfigDescriptor"));
    const auto h = read_descriptor_header(cur);
    if (!h) return std::unexpected(h.error());
    const std::size_t body = std::min<std::size_t>(h->size, cur.data.size() - cur.position);
    if (h->tag != 4) {
      cur.position += body;
      continue;
    }
    const ByteView dc = cur.data.subspan(cur.position, body);
    if (dc.size() < 13) return std::unexpected(DemuxError::truncated("DecoderConfigDescriptor"));
    const std::uint8_t oti = dc[0];
    const std::uint32_t buffer_size = be24(dc, 2);
    const std::uint32_t max_bitrate = be32(dc, 5);
    const std::uint32_t avg_bitrate = be32(dc, 9);
    DescriptorCursor sub{dc, 13, "DecoderConfigDescriptor"};
    ByteView dsi;
    while (sub.position < dc.size()) {
      const auto sh = read_descriptor_header(sub);
      if (!sh) return std::unexpected(sh.error());
      const std::size_t n = std::min<std::size_t>(sh->size, dc.size() - sub.position);
      if (sh->tag == 5) {
        dsi = dc.subspan(sub.position, n);
        break;
      }
      sub.position += n;
    }
    // Both codes mean MPEG audio. Any other type is treated as AAC, and without a tag 5 descriptor
    // dsi is empty, leaving only the buffer and bitrate values set.
    if (oti == 0x69 || oti == 0x6B) return CodecConfig{Codec::Mp3, Mp3Codec{}};
    AacConfig aac = AacConfig::from_decoder_specific_info(dsi);
    aac.buffer_size = buffer_size;
    aac.max_bitrate = max_bitrate;
    aac.avg_bitrate = avg_bitrate;
    return CodecConfig{Codec::Aac, std::move(aac)};
  }
}

}  // namespace dravelin::video::isobmff
