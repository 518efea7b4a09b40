/*
 * Exercises the H.264 CABAC engine from the bottom up: context states computed from (m, n) pairs,
 * the nine-bit offset check at a start or restart, single bins with their effect on range and
 * contexts, and the byte position reported for PCM data. The last test closes the loop: an Encoder
 * that begins with the decoder's own initial contexts writes random bins, and the decoder must
 * return the same ones. A context is one number, pStateIdx * 2 + valMPS, which tests write
 * directly when they need a given state.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "h264_cabac_encoder.hpp"
#include "video/h264/cabac.hpp"

namespace dravelin::video::h264 {
namespace h264_cabac_test {

using h264_cabac_encoder::Encoder;

// Starts at bit 0 with quantiser 26 and table 3. A refused start is recorded as a failure and
// yields a default decoder, so no empty result is dereferenced.
cabac::CabacDecoder started(const std::vector<std::uint8_t>& data) {
  auto d = cabac::init_decoder(data, 0, 26, 3);
  EXPECT_TRUE(d.has_value());
  return d ? *d : cabac::CabacDecoder{};
}

}  // namespace h264_cabac_test

TEST(H264Cabac, ContextInitialisation) {
  // ctxIdx 0 is (20, -15): (20 * 26) >> 4 - 15 = 17 -> pStateIdx 46, valMPS 0.
  EXPECT_EQ(cabac::init_context(20, -15, 26), (63 - 17) * 2);
  // Negative m shifts towards minus infinity: (-17 * 1) >> 4 = -2, + 120 = 118.
  EXPECT_EQ(cabac::init_context(-17, 120, 1), (118 - 64) * 2 + 1);
  EXPECT_EQ(cabac::init_context(-17, 120, 51), ((-867 >> 4) + 120 - 64) * 2 + 1);
  // (0, 0): preCtxState 1, pStateIdx 62 with valMPS 0, whatever the quantiser;
  // quantisers outside 0..51 are clamped, also those past 32 bits.
  for (std::int64_t qp : {std::int64_t(0), std::int64_t(51), std::int64_t(-40), std::int64_t(1) << 40})
    EXPECT_EQ(cabac::init_context(0, 0, qp), 124);
  // The quantiser is clamped to 51 first: (100 * 51) >> 4 = 318, + 100 = 418, which is then
  // limited to 126.
  EXPECT_EQ(cabac::init_context(100, 100, std::int64_t(1) << 40), (126 - 64) * 2 + 1);

  const std::vector<std::uint8_t> data = {0, 0, 0, 0};
  for (unsigned table = 0; table < 4; ++table)
    for (std::int64_t qp : {0, 51}) {
      auto d = cabac::init_decoder(data, 0, qp, table);
      ASSERT_TRUE(d.has_value());
      // Table 3 uses the first (m, n) pair of a row; tables 0, 1 and 2 use the pairs after it.
      const unsigned col = table == 3 ? 0 : table + 1;
      for (unsigned ctx : {0u, 11u, 276u, 402u, 1023u})
        EXPECT_EQ(d->contexts[ctx],
                  cabac::init_context(kCabacInitMn[ctx][2 * col], kCabacInitMn[ctx][2 * col + 1], qp));
      EXPECT_EQ(d->contexts[276], 124);
    }
  // A table number past 3 throws, whereas bad slice data comes back as an error value.
  EXPECT_THROW((void)cabac::init_decoder(data, 0, 26, 4), InternalCheckFailure);
}

TEST(H264Cabac, EngineStart) {
  struct Case {
    std::vector<std::uint8_t> data;
    std::uint64_t start_bit;
    bool ok;
  };
  // The first nine bits must lie below the start range 510, so 509 is the largest offset accepted.
  const std::vector<Case> cases = {
      {{0xFF, 0x00}, 0, false},        // 1 1111 1110
      {{0xFF, 0x80}, 0, false},        // 1 1111 1111
      {{0xFE, 0x80}, 0, true},         // 1 1111 1101
      {{0x12}, 0, true},               // fewer than four bytes
      {{0xAB, 0xFF, 0xFF}, 8, false},  // at the slice data start
      {{}, 0, true},
  };
  for (const auto& c : cases) {
    auto d = cabac::init_decoder(c.data, c.start_bit, 30, 0);
    EXPECT_EQ(d.has_value(), c.ok) << int(c.data.empty() ? 0 : c.data[0]);
    if (!d) {
      EXPECT_EQ(d.error().display(), "invalid bitstream: invalid CABAC offset at init");
    } else {
      EXPECT_EQ(d->range, 510u);
      // The window holds 32 bits and the offset takes nine, leaving 23. The load position advances
      // by four even when the data is shorter.
      EXPECT_EQ(d->read_ahead, 23);
      EXPECT_EQ(d->load_position, c.start_bit / 8 + 4);
    }
  }
  // A restart checks the first nine bits again and keeps the contexts.
  std::vector<std::uint8_t> data = {0, 0, 0, 0, 0xFF, 0xC0, 0, 0, 0x10};
  auto d = h264_cabac_test::started(data);
  d.contexts[5] = 77;
  EXPECT_FALSE(d.restart(4).has_value());
  ASSERT_TRUE(d.restart(8).has_value());
  EXPECT_EQ(d.contexts[5], 77);
  // Byte 8 is the last one present; the three bytes past the end are read as zeros.
  EXPECT_EQ(d.window, 0x10000000u);
  EXPECT_EQ(d.load_position, 12u);
}

TEST(H264Cabac, SingleBinsAndTheirStateChanges) {
  const std::vector<std::uint8_t> zeros(8, 0);
  auto d = h264_cabac_test::started(zeros);
  // Right after the start range 510 reads column 3; offset 0 gives the MPS.
  d.contexts[0] = 2 * 10 + 1;
  EXPECT_EQ(d.decode_decision(0), 1);
  EXPECT_EQ(d.range, 510u - kRangeTabLps[10][3]);
  EXPECT_EQ(d.contexts[0], 2 * 11 + 1);
  // pStateIdx 63 stays after an MPS.
  d.contexts[1] = 2 * 63;
  EXPECT_EQ(d.decode_decision(1), 0);
  EXPECT_EQ(d.contexts[1], 2 * 63);

  // An offset at the top of the range gives LPS bins: pStateIdx 0 flips valMPS,
  // pStateIdx 63 stays 63.
  const std::vector<std::uint8_t> high = {0xFE, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // The first nine bits are 1 1111 1100 = 508, which is also exactly 510 - 2, the lowest offset
  // that terminates below.
  d = h264_cabac_test::started(high);
  d.contexts[2] = 0 * 2 + 1;
  EXPECT_EQ(d.decode_decision(2), 0);
  EXPECT_EQ(d.contexts[2], 0);
  // The LPS sub-range is under 256, so renormalisation doubles it once.
  EXPECT_EQ(d.range, std::uint32_t(kRangeTabLps[0][3]) << 1);
  d = h264_cabac_test::started(high);
  d.contexts[3] = 2 * 63;
  EXPECT_EQ(d.decode_decision(3), 1);
  EXPECT_EQ(d.contexts[3], 2 * 63);

  // Terminate: a 1 leaves the window and range - 2; a 0 renormalises.
  d = h264_cabac_test::started(high);
  const auto window = d.window;
  EXPECT_EQ(d.decode_terminate(), 1);
  EXPECT_EQ(d.range, 508u);
  EXPECT_EQ(d.window, window);
  EXPECT_EQ(d.read_ahead, 23);
  d = h264_cabac_test::started(zeros);
  // 257 - 2 = 255 falls below 256, which forces one doubling and uses up one bit read ahead.
  d.range = 257;
  EXPECT_EQ(d.decode_terminate(), 0);
  EXPECT_EQ(d.range, 255u << 1);
  EXPECT_EQ(d.read_ahead, 22);
}

TEST(H264Cabac, PcmPosition) {
  cabac::CabacDecoder d;
  d.load_position = 20;
  // Whole unread bytes are given back and a partly read one counts as used: 23 bits ahead give 20
  // - 23 / 8 = 18.
  for (auto [ahead, expected] : {std::pair(5, 20u), std::pair(8, 19u), std::pair(23, 18u), std::pair(0, 20u)}) {
    d.read_ahead = ahead;
    EXPECT_EQ(d.pcm_position(), expected) << ahead;
  }
}

TEST(H264Cabac, DecodesWhatTheEncoderWrote) {
  std::mt19937 rng(7);
  for (unsigned table = 0; table < 4; ++table)
    for (std::int64_t qp : {0, 22, 51}) {
      const std::vector<std::uint8_t> none(4, 0);
      auto init = cabac::init_decoder(none, 0, qp, table);
      ASSERT_TRUE(init.has_value());
      // Both sides must begin with equal contexts, so the encoder copies those of a decoder
      // started on zeros.
      h264_cabac_test::Encoder enc(init->contexts);
      struct Bin {
        int kind;  // 0 decision, 1 bypass, 2 terminate
        unsigned ctx;
        int value;
      };
      std::vector<Bin> bins;
      for (int i = 0; i < 3000; ++i) {
        // The second draw happens only when the first is 7 or more, giving about 70% decisions,
        // 27% bypass and 3% terminate bins.
        const int kind = int(rng() % 10) < 7 ? 0 : int(rng() % 10) < 9 ? 1 : 2;
        const unsigned ctx = rng() % 1024 == 276 ? 0 : rng() % 1024;
        // Skewed values so that contexts move towards strong states too.
        const int value = kind == 2 ? 0 : int(rng() % 8 < (ctx % 2 ? 7u : 1u));
        bins.push_back({kind, ctx, value});
      }
      // A terminate bin of 1 ends the stream, so it comes last and the random ones are all 0.
      bins.push_back({2, 0, 1});
      for (const auto& b : bins) {
        if (b.kind == 0)
          enc.decision(b.ctx, b.value);
        else if (b.kind == 1)
          enc.bypass(b.value);
        else
          enc.terminate(b.value);
      }
      auto bytes = enc.bytes();
      const std::size_t length = bytes.size();
      auto d = cabac::init_decoder(bytes, 0, qp, table);
      ASSERT_TRUE(d.has_value());
      for (std::size_t i = 0; i < bins.size(); ++i) {
        const auto& b = bins[i];
        const int got = b.kind == 0   ? d->decode_decision(b.ctx)
                        : b.kind == 1 ? d->decode_bypass()
                                      : d->decode_terminate();
        ASSERT_EQ(got, b.value) << "bin " << i << " table " << table << " qp " << qp;
      }
      // The stop bit written at the flush is the last byte's final 1.
      EXPECT_EQ(d->pcm_position(), length);
    }
}

}  // namespace dravelin::video::h264
