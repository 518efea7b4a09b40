/*
 * Feeds hand-built codec configuration records, as MP4 sample entries carry them, to their parsers
 * and compares the results field by field. One test covers damaged records and their exact error
 * texts, one takes an avcC record through parsing and writing again, and one checks how packed
 * bits of the other formats come apart. The records are plain bytes or come from the box_writer
 * helpers, so no media file is needed.
 */
#include <gtest/gtest.h>

#include "box_writer.hpp"
#include "video/isobmff/sample_entry.hpp"

namespace dravelin::video::isobmff {
namespace records_test {

using namespace box_writer;

// Turns success into "ok", so a parser that wrongly accepts a damaged record shows up as a plain
// string mismatch.
template <class T>
std::string error_of(const Result<T>& r) {
  return r ? "ok" : r.error().display();
}

}  // namespace records_test

TEST(CodecRecords, Errors) {
  using namespace box_writer;
  using records_test::error_of;
  // This record is still whole; dropping its last byte below leaves the PPS one byte shorter than
  // its stored length.
  const Bytes avcc_cut = cat({avcc_payload(100, {0x67, 1, 2}, {0x68, 1}), Bytes{}});
  Bytes pps_past = avcc_cut;
  pps_past.pop_back();
  struct Case {
    std::string got;
    std::string want;
  };
  // Most rows stop one field short or store a length larger than what follows: the second hvcC row
  // announces three units and holds one. The av1C rows also fix the order of checks, as a lone
  // 0x01 reports the marker bit and not the missing bytes. In esds, an overrun inside a descriptor
  // names that descriptor; the last row ends on tag 5 without its size.
  const std::vector<Case> cases = {
      {error_of(parse_avcc(Bytes(5, 0))), "truncated data while reading avcC"},
      {error_of(parse_avcc(pps_past)), "truncated data while reading avcC"},
      {error_of(parse_avcc(W{}.u8(1).u8(66).u8(0).u8(30).u8(0xFF).u8(0xE0))), "truncated data while reading avcC"},
      {error_of(parse_hvcc(Bytes(22, 0))), "truncated data while reading hvcC"},
      {error_of(parse_hvcc(cat({Bytes(22, 0), W{}.u8(1).u8(0x20).u16(3).u16(1).u8(0)}))),
       "truncated data while reading hvcC"},
      {error_of(parse_av1c(Bytes{0x01})), "invalid data: av1C marker bit not set"},
      {error_of(parse_av1c(Bytes{})), "truncated data while reading av1C"},
      {error_of(parse_av1c(Bytes{0x81, 0})), "truncated data while reading av1C"},
      {error_of(parse_vpcc(W{}.u8(1).zeros(10))), "truncated data while reading vpcC"},
      {error_of(parse_vpcc(W{}.u8(1).zeros(9).u16(2))), "truncated data while reading vpcC"},
      {error_of(parse_dops(Bytes(10, 0))), "truncated data while reading dOps"},
      {error_of(parse_dfla(Bytes(7, 0))), "truncated data while reading dfLa"},
      {error_of(parse_dfla(W{}.u32(0).u8(0).u24(34).zeros(20))), "truncated data while reading dfLa"},
      {error_of(parse_colr(Bytes{'n', 'c'})), "truncated data while reading colr"},
      {error_of(parse_colr(W{}.cc("nclc").u16(1))), "truncated data while reading colr"},
      {error_of(parse_esds(Bytes{0, 0})), "truncated data while reading esds"},
      {error_of(parse_esds(W{}.u32(0))), "truncated data while reading esds"},
      {error_of(parse_esds(W{}.u32(0).u8(4).u8(0))), "invalid data: esds: expected ES_Descriptor, got tag 4"},
      {error_of(parse_esds(W{}.u32(0).u8(3).u8(1).u8(0))), "truncated data while reading ES_Descriptor"},
      {error_of(parse_esds(W{}.u32(0).u8(3).u8(3).u16(1).u8(0))), "invalid data: esds without DecoderConfigDescriptor"},
      {error_of(parse_esds(W{}.u32(0).u8(3).u8(5).u16(1).u8(0).u8(4).u8(0))),
       "truncated data while reading DecoderConfigDescriptor"},
      {error_of(parse_esds(W{}.u32(0).u8(3).u8(19).u16(1).u8(0).u8(4).u8(14).u8(0x40).zeros(12).u8(5))),
       "truncated data while reading DecoderConfigDescriptor"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(CodecRecords, AvcRoundTrip) {
  using namespace box_writer;
  // The four bytes after the PPS must survive as the extension, even with profile 77, for the
  // writer to give back the same record.
  const Bytes rec = cat({avcc_payload(77, {0x67, 1, 2}, {0x68, 3}), Bytes{0xFD, 0xF8, 0xF8, 0}});
  const auto c = parse_avcc(rec);
  ASSERT_TRUE(c);
  EXPECT_EQ(c->profile_idc, 77);
  EXPECT_EQ(c->nal_length_size, 4);
  EXPECT_EQ(c->extension, (Bytes{0xFD, 0xF8, 0xF8, 0}));
  EXPECT_EQ(c->to_bytes(), rec);

  // Values that do not fit their bit fields are clamped. The SPS count has 5 bits, so 40 becomes
  // 31 (0xE0 | 31 = 0xFF) and the surplus sets are left out, or the PPS count would be read from
  // the wrong place. The length size is stored minus one, so 0 is written as 1, giving 0xFC.
  AvcConfig many;
  many.sps.assign(40, Bytes{0x67});
  many.pps.assign(2, Bytes{0x68, 0});
  many.nal_length_size = 0;
  const Bytes out = many.to_bytes();
  EXPECT_EQ(out[4], 0xFC);
  EXPECT_EQ(out[5], 0xFF);
  const auto back = parse_avcc(out);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->sps.size(), 31u);
  EXPECT_EQ(back->pps.size(), 2u);
  EXPECT_EQ(back->nal_length_size, 1);
}

TEST(CodecRecords, OtherRecords) {
  using namespace box_writer;
  // clang-format off
  const Bytes hv = cat({W{}.u8(1).u8(0x21).u32(0x60000000).u16(0x9000).u32(0).u8(93).u16(0xF000).u8(0xFC).u8(0xFD)
                            .u8(0xF8).u8(0xF8).u16(0).u8(0x0F).u8(1),
                        W{}.u8(0xA0).u16(1).u16(2).u8(0x40).u8(1)});
  // clang-format on
  const auto h = parse_hvcc(hv);
  ASSERT_TRUE(h) << h.error().display();
  // 0x21 holds the tier flag in bit 5 and profile 1 in the low five bits.
  EXPECT_EQ(h->general_profile_idc, 1);
  EXPECT_TRUE(h->general_tier_flag);
  EXPECT_EQ(h->general_level_idc, 93);
  EXPECT_EQ(h->chroma_format_idc, 1);
  EXPECT_EQ(h->bit_depth_luma, 8);
  // The low two bits of 0x0F are 3, the length size minus one.
  EXPECT_EQ(h->nal_length_size, 4);
  ASSERT_EQ(h->arrays.size(), 1u);
  // 0xA0 is the completeness bit plus type 32.
  EXPECT_EQ(h->arrays[0].nal_unit_type, 32);
  EXPECT_TRUE(h->arrays[0].array_completeness);
  EXPECT_EQ(h->arrays[0].nal_units, (std::vector<Bytes>{{0x40, 1}}));

  const auto av1 = parse_av1c(Bytes{0x81, 0x2D, 0xAC, 0x1F, 9});
  ASSERT_TRUE(av1);
  // 0x2D splits into three bits of profile (1) and five of level (13); 0xAC then holds the flags
  // from the tier down.
  EXPECT_EQ(av1->seq_profile, 1);
  EXPECT_EQ(av1->seq_level_idx_0, 13);
  EXPECT_TRUE(av1->seq_tier_0);
  EXPECT_TRUE(av1->twelve_bit);
  EXPECT_TRUE(av1->chroma_subsampling_x);
  EXPECT_TRUE(av1->chroma_subsampling_y);
  EXPECT_TRUE(av1->initial_presentation_delay_present);
  EXPECT_EQ(av1->initial_presentation_delay_minus_one, 15);
  EXPECT_EQ(av1->config_obus, Bytes{9});

  // Version 0 has no initialisation data size, so that field stays empty; 0xA0 carries bit depth
  // 10 in its high half.
  const auto vp0 = parse_vpcc(Bytes{0, 0, 0, 0, 2, 31, 0xA0, 0x11});
  ASSERT_TRUE(vp0);
  EXPECT_EQ(*vp0, (VpcConfig{{}, true, 2, 31, 10, 1, 0, 0, 0}));
  const auto vp1 = parse_vpcc(Bytes{1, 0, 0, 0, 0, 40, 0x83, 1, 2, 3, 0, 1, 7});
  ASSERT_TRUE(vp1);
  EXPECT_EQ(*vp1, (VpcConfig{{7}, true, 0, 40, 8, 1, 1, 2, 3}));

  const auto opus = parse_dops(Bytes{0, 2, 0x01, 0x38, 0, 0, 0xBB, 0x80, 0xFF, 0x00, 1, 2, 0});
  ASSERT_TRUE(opus);
  EXPECT_EQ(*opus, (OpusConfig{{2, 0}, 48000, 312, 0xFF00, 2, 1}));

  // STREAMINFO: 44100 Hz, 2 channels, 16 bits, 1000 samples.
  W si;
  // The 20-bit rate 0x0AC44 is 44100; the next three bits, 001, are channels minus one, and the
  // five after them, 01111, are bits per sample minus one.
  si.u16(4096).u16(4096).u24(0).u24(0).u8(0x0A).u8(0xC4).u8(0x42).u8(0xF0).u32(1000).zeros(16);
  const auto flac = parse_dfla(cat({W{}.u32(0).u8(0x80).u24(34), si}));
  ASSERT_TRUE(flac) << flac.error().display();
  EXPECT_EQ(flac->sample_rate, 44100u);
  EXPECT_EQ(flac->channel_count, 2);
  EXPECT_EQ(flac->bits_per_sample, 16);
  EXPECT_EQ(flac->total_samples, 1000u);
  EXPECT_EQ(flac->metadata_blocks.size(), 38u);
  // Block type 4 is not STREAMINFO: the rate stays 0 but the block is kept, 4 header bytes plus 2.
  const auto other = parse_dfla(W{}.u32(0).u8(0x84).u24(2).u16(0));
  ASSERT_TRUE(other);
  EXPECT_EQ(other->sample_rate, 0u);
  EXPECT_EQ(other->metadata_blocks.size(), 6u);

  // The nclx range byte is absent here and reads as false.
  EXPECT_EQ(*parse_colr(W{}.cc("nclx").u16(9).u16(16).u16(9)), ColourInfo(ColourNclx{9, 16, 9, false}));
  EXPECT_EQ(*parse_colr(W{}.cc("nclc").u16(1).u16(2).u16(3)), ColourInfo(ColourNclc{1, 2, 3}));
  EXPECT_EQ(*parse_colr(W{}.cc("prof").u8(7)), ColourInfo(ColourOther{fourcc("prof"), {7}}));

  struct Asc {
    Bytes bytes;
    std::optional<std::tuple<std::uint32_t, int, int>> want;
  };
  // 0x12 0x10 is object type 2, rate index 4 (44100) and 2 channels. Index 15 in the fourth row
  // means a 24-bit rate follows, 0x00BB80 = 48000. 0x16 0x88 has the reserved index 13, and the
  // rest end too early.
  for (const auto& a : {Asc{{0x12, 0x10}, std::tuple{44100u, 2, 2}}, Asc{{}, std::nullopt}, Asc{{0xF8}, std::nullopt},
                        Asc{{0x17, 0x80, 0x5D, 0xC0, 0x10}, std::tuple{48000u, 2, 2}}, Asc{{0x16, 0x88}, std::nullopt},
                        Asc{{0x10}, std::nullopt}}) {
    const auto r = parse_audio_specific_config(a.bytes);
    ASSERT_EQ(r.has_value(), a.want.has_value());
    if (r) {
      EXPECT_EQ(std::tuple(r->sample_rate, int(r->audio_object_type), int(r->channel_configuration)), *a.want);
    }
  }
  // Unlike the parser, this call answers the same bad bytes with a rate of 0.
  EXPECT_EQ(AacConfig::from_decoder_specific_info(Bytes{0x16, 0x88}).sample_rate, 0u);
}

}  // namespace dravelin::video::isobmff
