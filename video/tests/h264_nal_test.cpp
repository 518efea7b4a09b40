// The decoder's front end: NAL splitting in both stream modes, the avcC
// record, dispatch and its refusals, new pictures per sample, and the output
// order of libx264 streams against ffprobe's frames.

#include <gtest/gtest.h>

#include <sstream>

#include "h264_stream_maker.hpp"
#include "video/h264/decoder.hpp"

namespace dravelin::video {
namespace h264_nal_test {

using Bytes = std::vector<std::uint8_t>;
using h264_stream_maker::annexb_unit;
using h264_stream_maker::BitWriter;

std::vector<Bytes> units_of(const std::vector<nal::Unit>& units) {
  std::vector<Bytes> out;
  for (const auto u : units) out.emplace_back(u.begin(), u.end());
  return out;
}

std::string error_of(const std::expected<std::vector<DecodedFrame>, H264Error>& r) {
  return r ? "decoded" : r.error().display();
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// SPS 0 (Baseline 2x2 macroblocks) and PPS 0, optionally with
// redundant_pic_cnt_present_flag.
Bytes parameter_sets(bool redundant = false) {
  BitWriter pps;
  // In order: PPS id 0, SPS id 0, CAVLC, no extra field order data, one slice group, one active
  // reference per list, no weighting, zero QP and chroma offsets. slice() relies on this, as other
  // settings would add fields to its header.
  pps.ue(0).ue(0).flag(false).flag(false).ue(0).ue(0).ue(0).flag(false).u(0, 2).se(0).se(0).se(0);
  // The first flag keeps deblocking fields out of the slice headers. The third decides whether
  // they contain redundant_pic_cnt, so it has to agree with the last argument of slice().
  pps.flag(false).flag(false).flag(redundant);
  return concat({annexb_unit(0x67, h264_stream_maker::baseline_sps_bits(0, 2, 2).trailing().bytes()),
                 annexb_unit(0x68, pps.trailing().bytes())});
}

// A slice NAL unit: I (IDR or not) or P, lsb 4 bits, with an arbitrary byte of
// slice data.
Bytes slice(std::uint8_t header, std::uint32_t slice_type, std::uint32_t first_mb, std::uint32_t frame_num,
            std::uint32_t idr_pic_id = 0, std::uint32_t lsb = 0, int redundant = -1) {
  BitWriter w;
  // frame_num, like the order count lsb below, takes exactly 4 bits, so the SPS has to declare the
  // same width and values must stay under 16.
  w.ue(first_mb).ue(slice_type).ue(0).u(frame_num, 4);
  if ((header & 0x1F) == 5) w.ue(idr_pic_id);
  w.u(lsb, 4);
  // The field exists just when the PPS flag is set. The default -1 leaves it out, while 0 or more
  // needs parameter_sets(true); otherwise the later fields would be read from the wrong bits.
  if (redundant >= 0) w.ue(std::uint32_t(redundant));
  if (slice_type % 5 == 0) w.flag(false).flag(false);
  // Bits 5 and 6 hold nal_ref_idc, and reference marking is written for reference pictures alone.
  // For 0x65 (IDR) it is two flags, for 0x41 one flag that leaves marking to the sliding window.
  if ((header & 0x60) != 0) {
    if ((header & 0x1F) == 5) {
      w.flag(false).flag(false);
    } else {
      w.flag(false);
    }
  }
  w.se(0).u(0xA5, 8);
  return annexb_unit(header, w.trailing().bytes());
}

std::uint32_t slice_type_of(nal::Unit unit) {
  const Bytes rbsp = nal::extract_rbsp(unit.subspan(1));
  BitReader r(rbsp);
  (void)r.read_ue();
  return *r.read_ue() % 5;
}

}  // namespace h264_nal_test

using namespace h264_nal_test;

TEST(H264Nal, AnnexBSplitting) {
  EXPECT_TRUE(nal::split_annexb(Bytes{0, 0}).empty());
  // The two trailing zeros are padding and not part of the unit. In the next buffer 0x11 stands
  // before the first start code and is dropped, so both give the one unit 67 AA.
  const Bytes four = {0, 0, 0, 1, 0x67, 0xAA, 0, 0};
  const Bytes three = {0x11, 0, 0, 1, 0x67, 0xAA};
  EXPECT_EQ(units_of(nal::split_annexb(four)), (std::vector<Bytes>{{0x67, 0xAA}}));
  EXPECT_EQ(units_of(nal::split_annexb(three)), units_of(nal::split_annexb(four)));
  // The zeros before the second start code are stripped from the first unit, and the two adjoining
  // start codes near the end yield no empty unit, which leaves three.
  const Bytes two = {0, 0, 1, 0x09, 0x10, 0, 0, 0, 0, 1, 0x67, 0, 0, 1, 0, 0, 1, 0x68};
  EXPECT_EQ(units_of(nal::split_annexb(two)), (std::vector<Bytes>{{0x09, 0x10}, {0x67}, {0x68}}));
}

TEST(H264Nal, LengthPrefixedSplittingAndAvcc) {
  // With 2-byte lengths this reads as 2, 0 and 1: the bytes 09 10, an empty unit, then 0C. Unlike
  // adjoining start codes, a zero length keeps its place in the result.
  const Bytes sample = {0, 2, 0x09, 0x10, 0, 0, 0, 1, 0x0C};
  const auto units = nal::split_length_prefixed(sample, 2);
  ASSERT_TRUE(units.has_value());
  EXPECT_EQ(units_of(*units), (std::vector<Bytes>{{0x09, 0x10}, {}, {0x0C}}));
  EXPECT_EQ(nal::split_length_prefixed(Bytes{0, 3, 1, 2}, 2).error(), BitstreamError::UnexpectedEnd);
  EXPECT_EQ(nal::split_length_prefixed(Bytes{0, 0, 0}, 2).error(), BitstreamError::UnexpectedEnd);

  const auto avcc_error = [](const Bytes& record) {
    auto d = H264Decoder::from_avcc(record);
    return d ? std::string("accepted") : d.error().display();
  };
  // The shortest accepted record has seven bytes, ending in the SPS and PPS counts. Six are too
  // short whether the SPS count byte announces one (0xE1) or none (0xE0).
  EXPECT_EQ(avcc_error({1, 66, 0, 30, 0xFF, 0xE1}), "invalid bitstream: avcC too short");
  EXPECT_EQ(avcc_error({2, 66, 0, 30, 0xFF, 0xE0, 0}), "invalid bitstream: unsupported avcC version 2");
  // 0xE1 announces one SPS, but a single byte of its 16-bit length is left. The next record has no
  // SPS and one PPS of 5 bytes, of which one byte follows.
  EXPECT_EQ(avcc_error({1, 66, 0, 30, 0xFF, 0xE1, 0}), "invalid bitstream: avcC truncated");
  EXPECT_EQ(avcc_error({1, 66, 0, 30, 0xFF, 0xE0, 1, 0, 5, 0x68}), "invalid bitstream: avcC truncated");
  EXPECT_EQ(avcc_error({1, 66, 0, 30, 0xFF, 0xE0}), "invalid bitstream: avcC too short");
  EXPECT_EQ(avcc_error({1, 66, 0, 30, 0xFF, 0xE0, 0}), "accepted");

  // The record's parameter sets, then samples in 1-byte (0xFC) or 4-byte
  // (0xFF) length mode.
  const Bytes sps = annexb_unit(0x67, h264_stream_maker::baseline_sps_bits(0, 2, 2).trailing().bytes());
  const Bytes sps_unit(sps.begin() + 4, sps.end());
  // The low two bits of this byte are the length size minus one, so 0xFC gives 1 and 0xFF gives 4.
  for (const std::uint8_t lengths : {std::uint8_t(0xFC), std::uint8_t(0xFF)}) {
    Bytes record = {1, 66, 0, 30, lengths, 0xE1, 0, std::uint8_t(sps_unit.size())};
    record.insert(record.end(), sps_unit.begin(), sps_unit.end());
    record.push_back(0);
    auto d = H264Decoder::from_avcc(record);
    ASSERT_TRUE(d.has_value()) << d.error().display();
    EXPECT_TRUE(d->sps_table()[0]);
    // The sample's last length runs past its end: nothing of it is decoded.
    const std::size_t size = lengths == 0xFC ? 1 : 4;
    Bytes sample(size, 0);
    sample.back() = std::uint8_t(sps_unit.size());
    sample.insert(sample.end(), sps_unit.begin(), sps_unit.end());
    sample.insert(sample.end(), size, 0);
    sample.back() = 9;
    // This decoder starts without parameter sets, so an SPS in its table could come only from the
    // sample. Its absence shows that splitting must succeed as a whole before the first unit is
    // acted on.
    H264Decoder fresh = *H264Decoder::from_avcc(Bytes{1, 66, 0, 30, lengths, 0xE0, 0});
    EXPECT_EQ(error_of(fresh.decode(sample, 0)), "bitstream error: unexpected end of bitstream");
    EXPECT_FALSE(fresh.sps_table()[0]);
  }
}

TEST(H264Nal, DispatchRefusals) {
  const struct {
    const char* name;
    Bytes sample;
    const char* text;
  } cases[] = {
      {"forbidden bit on SEI", {0, 0, 1, 0x86, 0x05}, "invalid bitstream: forbidden_zero_bit set"},
      {"partition", {0, 0, 1, 0x62, 0x80}, "unsupported: data partitioning (Extended profile)"},
      {"not the first slice", concat({parameter_sets(), slice(0x65, 7, 1, 0)}),
       "invalid bitstream: stream does not start with the first slice of a picture"},
      {"P slice of an IDR picture, without references", concat({parameter_sets(), slice(0x65, 5, 0, 0)}),
       "invalid bitstream: no reference pictures available for inter slice"},
      {"missing PPS", slice(0x65, 7, 0, 0), "missing parameter set: PPS 0"},
  };
  // A new decoder for each case keeps the parameter sets of one from reaching another; the missing
  // PPS case depends on it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    H264Decoder d;
    EXPECT_EQ(error_of(d.decode(c.sample, 3)), c.text);
  }
  // The P picture was begun all the same and comes out at the end.
  H264Decoder d;
  (void)d.decode(concat({parameter_sets(), slice(0x41, 5, 0, 1)}), 3);
  const auto frames = d.flush();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].tag, 3u);
  EXPECT_EQ(frames[0].width, 32u);
  EXPECT_EQ(frames[0].chroma_height, 16u);

  // A redundant slice changes nothing and reports nothing.
  H264Decoder r;
  const auto ignored = r.decode(concat({parameter_sets(true), slice(0x65, 7, 0, 0, 0, 0, 1)}), 1);
  ASSERT_TRUE(ignored.has_value()) << ignored.error().display();
  EXPECT_TRUE(r.dpb().entries.empty());
  EXPECT_TRUE(r.flush().empty());
}

// A sample that begins more than 16 pictures is refused at the 17th; the
// pictures begun before carry the sample's tag.
TEST(H264Nal, PicturesPerSampleAreBounded) {
  for (const std::uint32_t count : {16u, 17u}) {
    SCOPED_TRACE(count);
    Bytes sample = parameter_sets();
    for (std::uint32_t i = 0; i < count; ++i) {
      // idr_pic_id is the one field that changes from slice to slice, and it makes each slice the
      // start of a new picture instead of a further slice of the last.
      const Bytes s = slice(0x65, 7, 0, 0, i, 0);
      sample.insert(sample.end(), s.begin(), s.end());
    }
    H264Decoder d;
    // The slices hold no macroblocks, so 16 pictures may still report a
    // slice data error, but never the limit.
    const std::string error = error_of(d.decode(sample, 42));
    if (count == 16) {
      EXPECT_NE(error, "invalid bitstream: too many pictures in one sample");
    } else {
      EXPECT_EQ(error, "invalid bitstream: too many pictures in one sample");
    }
    // A refused result carries no pictures, so those already finished are fetched here, and flush
    // gives the ones still held back. Both counts end at 16, as the 17th picture is not begun.
    auto frames = d.take_output();
    const auto rest = d.flush();
    frames.insert(frames.end(), rest.begin(), rest.end());
    EXPECT_EQ(frames.size(), 16u);
    for (const auto& f : frames) EXPECT_EQ(f.tag, 42u);
  }
}

// libx264 streams, one access unit per sample: every picture comes out once,
// in ffprobe's order of picture types, with increasing POC between IDRs.
TEST(H264Nal, EncoderStreamsComeOutInPresentationOrder) {
  auto& streams = h264_stream_maker::Streams::get();
  if (!streams.available()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make H.264 streams";
  // Besides the order, the last fields of every slice header show that all
  // before them were read right: the deblocking offsets (idc 0 unless said).
  // libx264 weights P slices explicitly outside Baseline, and B slices
  // implicitly (weighted_bipred_idc 2, no table).
  struct Deblock {
    std::uint32_t idc;
    std::int32_t alpha;
    std::int32_t beta;
  };
  const struct {
    const char* name;
    const char* size;
    std::vector<std::string> args;
    Deblock deblock = {0, 0, 0};
    bool weighted_p = true;
    std::uint32_t bipred_idc = 2;
  } cases[] = {
      {"baseline", "64x48", {"-profile:v", "baseline", "-x264-params", "slices=3"}, {}, false, 0},
      {"main_pyramid", "64x48", {"-profile:v", "main", "-bf", "3", "-x264-params", "b-pyramid=strict"}},
      {"high_cqm", "178x98", {"-profile:v", "high", "-x264-params", "8x8dct=1:cabac=0:cqm=jvt"}},
      {"open_gop", "64x48", {"-g", "4", "-bf", "2", "-x264-params", "open-gop=1"}},
      {"weighted", "64x48", {"-vf", "fade=in:0:8", "-bf", "2", "-x264-params", "weightp=2:weightb=1"}},
      {"deblock", "16x16", {"-x264-params", "deblock=-3,2:partitions=all:direct=temporal"}, {0, -3, 2}},
      {"no_deblock", "48x32", {"-x264-params", "no-deblock=1:constrained-intra=1:qp=4"}, {1, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = streams.stream(c.name, c.size, c.args);
    ASSERT_TRUE(path.has_value());
    const auto stream = h264_stream_maker::read_file(*path);
    const auto samples = h264_stream_maker::access_units(stream);
    // Indexed by sample number, which is also the tag passed to decode, so a picture that comes
    // out later can be traced back to its type.
    std::vector<char> type_of_sample;
    bool weighted_p = false;
    bool weighted_b = false;
    H264Decoder d;
    std::vector<DecodedFrame> frames;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      char type = '?';
      for (const auto unit : nal::split_annexb(samples[i])) {
        const std::uint8_t nal_type = unit[0] & 0x1F;
        // The first slice stands for the whole picture. The string is indexed by slice type: 0 is
        // P, 1 is B, 2 is I.
        if (type == '?' && (nal_type == 1 || nal_type == 5)) type = "PBI"[slice_type_of(unit)];
      }
      type_of_sample.push_back(type);
      // Decoding comes before the header checks, because it fills the PPS and SPS tables with
      // which the headers below are parsed.
      const auto r = d.decode(samples[i], i);
      for (const auto unit : nal::split_annexb(samples[i])) {
        const std::uint8_t nal_type = unit[0] & 0x1F;
        if (nal_type != 1 && nal_type != 5) continue;
        const auto h = h264::SliceHeader::parse(nal::extract_rbsp(unit.subspan(1)), (unit[0] >> 5) & 3, nal_type,
                                                d.pps_table(), d.sps_table());
        ASSERT_TRUE(h.has_value()) << h.error().display();
        EXPECT_EQ(h->disable_deblocking_filter_idc, c.deblock.idc);
        EXPECT_EQ(h->slice_alpha_c0_offset_div2, c.deblock.alpha);
        EXPECT_EQ(h->slice_beta_offset_div2, c.deblock.beta);
        if (h->pred_weight_table) {
          (h->type == h264::SliceType::B ? weighted_b : weighted_p) = true;
          EXPECT_EQ(h->pred_weight_table->l0.size(), h->num_ref_idx_l0_active);
        }
      }
      ASSERT_TRUE(r.has_value()) << r.error().display();
      auto out = *r;
      frames.insert(frames.end(), out.begin(), out.end());
    }
    const auto rest = d.flush();
    frames.insert(frames.end(), rest.begin(), rest.end());

    const auto probe = tool_run::run_tool(
        *streams.ffprobe(), {"-v", "error", "-show_entries", "frame=pict_type", "-of", "csv=p=0", path->string()});
    ASSERT_TRUE(probe.has_value());
    std::string expected;
    std::istringstream lines(*probe);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty()) expected.push_back(line[0]);
    }
    std::string got;
    for (const auto& f : frames) got.push_back(type_of_sample.at(f.tag));
    EXPECT_EQ(got, expected);
    // POC starts again at an IDR picture, so the step into one is not compared.
    for (std::size_t i = 1; i < frames.size(); ++i) {
      if (!frames[i].idr) {
        EXPECT_GT(frames[i].poc, frames[i - 1].poc) << i;
      }
    }
    ASSERT_FALSE(frames.empty());
    // stoi stops at the x, so 178x98 gives 178. That is not a multiple of 16, so this row also
    // checks that cropping is applied.
    EXPECT_EQ(frames[0].width, std::uint32_t(std::stoi(c.size)));
    EXPECT_EQ(weighted_p, c.weighted_p);
    EXPECT_FALSE(weighted_b);
    EXPECT_EQ(d.pps_table()[0]->weighted_bipred_idc, c.bipred_idc);
  }
}

// Damaged copies of a stream (bytes overwritten at pseudo-random places,
// samples cut short) give errors, never a crash, and the buffer stays
// bounded.
TEST(H264Nal, DamagedStreamsAreRefusedSafely) {
  auto& streams = h264_stream_maker::Streams::get();
  if (!streams.available()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make H.264 streams";
  const auto path =
      streams.stream("main_pyramid", "64x48", {"-profile:v", "main", "-bf", "3", "-x264-params", "b-pyramid=strict"});
  ASSERT_TRUE(path.has_value());
  const auto samples = h264_stream_maker::access_units(h264_stream_maker::read_file(*path));
  // The fixed start value repeats the same damage in every run, while the seed carries on between
  // rounds so that they differ. The shift drops the low bits, which repeat quickly in such a
  // generator.
  std::uint32_t seed = 12345;
  const auto next = [&] {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  for (int round = 0; round < 40; ++round) {
    H264Decoder d;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      Bytes sample = samples[i];
      // About a third of the samples longer than 8 bytes are cut to between 4 bytes and one less
      // than their size: 10 bytes become 4 to 9.
      if (next() % 3 == 0 && sample.size() > 8) sample.resize(4 + next() % (sample.size() - 4));
      for (int k = 0; k < 3; ++k) {
        // The first four bytes are left alone. The size test also keeps the modulo from dividing
        // by zero, as a sample may just have been cut to 4 bytes.
        if (sample.size() > 4) sample[4 + next() % (sample.size() - 4)] = std::uint8_t(next());
      }
      (void)d.decode(sample, i);
      (void)d.take_output();
      ASSERT_LE(d.dpb().entries.size(), 40u);
    }
    (void)d.flush();
  }
}

}  // namespace dravelin::video
