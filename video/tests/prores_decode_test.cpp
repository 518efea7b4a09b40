#include "prores/slices.hpp"
#include "video/prores/decode.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace dravelin::video::prores {
namespace prores_decode_test {

using Bytes = std::vector<std::uint8_t>;

void put16(Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v >> 8);
  b[at + 1] = std::uint8_t(v);
}
void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  put16(b, at, v >> 16);
  put16(b, at + 2, v & 0xFFFF);
}

// Coefficient data whose blocks are all zero: the first DC codeword "100000",
// a difference of 0 as "1000" (codebook 5) and then as "1" (codebook 0) for
// each further block, padded with zero bits.
Bytes flat_component(unsigned blocks) {
  std::vector<bool> bits = {true, false, false, false, false, false};
  if (blocks > 1) bits.insert(bits.end(), {true, false, false, false});
  for (unsigned b = 2; b < blocks; ++b) bits.push_back(true);
  Bytes out((bits.size() + 7) / 8 + 1, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) out[i / 8] |= std::uint8_t(0x80 >> (i % 8));
  return out;
}

struct FrameSpec {
  std::uint16_t width = 16;
  std::uint16_t height = 16;
  bool chroma_444 = false;
  std::uint8_t interlace = 0;
  std::uint8_t alpha = 0;
  unsigned log2_slice = 3;
  bool luma_matrix = false;
  bool chroma_matrix = false;
  std::uint8_t matrix_value = 4;
  int header_size = -1;             // -1: just what the matrices need
  int stored_slices = -1;           // -1: the computed count
  Bytes alpha_data = {0x80, 0x00};  // a difference of 0: all ones
  Bytes cb_data;                    // empty: flat
};

// One slice of `mbs` macroblocks whose samples all sit at the middle value
// (and whose alpha is all ones).
Bytes flat_slice(const FrameSpec& f, unsigned mbs) {
  const Bytes y = flat_component(4 * mbs);
  const Bytes c = flat_component(f.chroma_444 ? 4 * mbs : 2 * mbs);
  const unsigned header = f.alpha ? 8 : 6;
  Bytes s(header, 0);
  s[0] = std::uint8_t(header << 3);
  s[1] = 1;
  put16(s, 2, std::uint32_t(y.size()));
  const Bytes& cb = f.cb_data.empty() ? c : f.cb_data;
  put16(s, 4, std::uint32_t(cb.size()));
  if (f.alpha) put16(s, 6, std::uint32_t(c.size()));
  s.insert(s.end(), y.begin(), y.end());
  s.insert(s.end(), cb.begin(), cb.end());
  s.insert(s.end(), c.begin(), c.end());
  if (f.alpha) s.insert(s.end(), f.alpha_data.begin(), f.alpha_data.end());
  return s;
}

Bytes make_frame(const FrameSpec& f) {
  const unsigned loaded = unsigned(f.luma_matrix) + unsigned(f.chroma_matrix);
  const unsigned header_size = f.header_size >= 0 ? unsigned(f.header_size) : 20 + 64 * loaded;
  Bytes b(8 + std::max(header_size, 20u), 0);
  b[4] = 'i', b[5] = 'c', b[6] = 'p', b[7] = 'f';
  put16(b, 8, header_size);
  b[12] = 'T', b[13] = 'E', b[14] = 'S', b[15] = 'T';
  put16(b, 16, f.width);
  put16(b, 18, f.height);
  b[20] = std::uint8_t((f.chroma_444 ? 3 : 2) << 6 | f.interlace << 2);
  b[24] = 1;  // BT.709
  b[25] = f.alpha;
  b[27] = std::uint8_t((f.luma_matrix ? 2 : 0) | (f.chroma_matrix ? 1 : 0));
  for (unsigned i = 0; i < 64 * loaded && 28 + i < b.size(); ++i) b[28 + i] = f.matrix_value;

  const unsigned mbs_per_row = (f.width + 15u) / 16;
  const unsigned rows = f.interlace ? (f.height + 31u) / 32 : (f.height + 15u) / 16;
  const auto widths = slice_widths(mbs_per_row, f.log2_slice);
  for (int picture = 0; picture < (f.interlace ? 2 : 1); ++picture) {
    std::vector<Bytes> slices;
    for (unsigned r = 0; r < rows; ++r)
      for (auto w : widths) slices.push_back(flat_slice(f, w));
    const std::size_t start = b.size();
    Bytes ph(8 + 2 * slices.size(), 0);
    ph[0] = 8 << 3;
    put16(ph, 5, f.stored_slices >= 0 ? unsigned(f.stored_slices) : unsigned(slices.size()));
    ph[7] = std::uint8_t(f.log2_slice << 4);
    for (std::size_t i = 0; i < slices.size(); ++i) put16(ph, 8 + 2 * i, std::uint32_t(slices[i].size()));
    b.insert(b.end(), ph.begin(), ph.end());
    for (const auto& s : slices) b.insert(b.end(), s.begin(), s.end());
    put32(b, start + 1, std::uint32_t(b.size() - start));
  }
  put32(b, 0, std::uint32_t(b.size()));
  return b;
}

// A bit string ("0110...") as bytes, padded with zero bits.
Bytes bit_bytes(const std::string& bits) {
  Bytes out((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') out[i / 8] |= std::uint8_t(0x80 >> (i % 8));
  return out;
}

std::string error_text(const Bytes& frame, const DecodeOptions& options = {}) {
  auto r = decode_frame(frame, options);
  return r ? "ok" : r.error().message();
}

TEST(ProResHeader, ErrorsInOrder) {
  const Bytes good = make_frame({});
  ASSERT_EQ(error_text(good), "ok");
  struct Case {
    const char* what;
    Bytes frame;
    std::string want;
  };
  auto with = [&](auto edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  const Case cases[] = {
      {"27 bytes", Bytes(good.begin(), good.begin() + 27), "truncated ProRes data"},
      {"no icpf", with([](Bytes& b) { b[4] = 'x'; }), "invalid ProRes data: missing 'icpf' frame identifier"},
      {"frame size past the data", with([&](Bytes& b) { put32(b, 0, std::uint32_t(good.size() + 1)); }),
       "truncated ProRes data"},
      {"frame size below 28", with([](Bytes& b) { put32(b, 0, 27); }), "truncated ProRes data"},
      {"header size 19", with([](Bytes& b) { put16(b, 8, 19); }), "invalid ProRes data: bad frame header size"},
      {"header past the frame", with([&](Bytes& b) { put16(b, 8, std::uint32_t(good.size())); }),
       "invalid ProRes data: bad frame header size"},
      {"chroma 01", with([](Bytes& b) { b[20] = 1 << 6; }), "unsupported ProRes feature: chroma format"},
      {"chroma 00", with([](Bytes& b) { b[20] = 0; }), "unsupported ProRes feature: chroma format"},
      {"interlace 3", with([](Bytes& b) { b[20] |= 3 << 2; }), "invalid ProRes data: interlace mode"},
      {"alpha 3", with([](Bytes& b) { b[25] = 3; }), "unsupported ProRes feature: alpha channel type"},
      {"zero width", with([](Bytes& b) { put16(b, 16, 0); }), "invalid ProRes data: zero frame dimension"},
      {"zero height", with([](Bytes& b) { put16(b, 18, 0); }), "invalid ProRes data: zero frame dimension"},
      {"picture header 7", with([](Bytes& b) { b[28] = 7 << 3; }), "invalid ProRes data: bad picture header size"},
      {"picture size past the frame", with([&](Bytes& b) { put32(b, 29, std::uint32_t(good.size())); }),
       "truncated ProRes data"},
      {"slice count", with([](Bytes& b) { put16(b, 28 + 5, 2); }),
       "invalid ProRes data: slice count does not match frame geometry"},
      {"slice of 5 bytes", with([](Bytes& b) { put16(b, 28 + 8, 5); }), "truncated ProRes data"},
      {"zero luma entry", make_frame({.luma_matrix = true, .matrix_value = 0}),
       "invalid ProRes data: zero quantisation matrix entry"},
      {"matrices exceed header", make_frame({.luma_matrix = true, .chroma_matrix = true, .header_size = 147}),
       "invalid ProRes data: quantisation matrices exceed frame header"},
      {"matrices fit", make_frame({.luma_matrix = true, .chroma_matrix = true, .header_size = 148}), "ok"},
      {"stored count 0", make_frame({.stored_slices = 0}), "ok"},
      {"depth 7", good, "unsupported ProRes feature: output bit depth"},
      {"depth 17", good, "unsupported ProRes feature: output bit depth"},
  };
  for (const auto& c : cases) {
    DecodeOptions options;
    if (std::string(c.what) == "depth 7") options.bit_depth = 7;
    if (std::string(c.what) == "depth 17") options.bit_depth = 17;
    EXPECT_EQ(error_text(c.frame, options), c.want) << c.what;
  }
  EXPECT_EQ(ProResError::corrupt_slice(3, 1).message(), "corrupt slice 3 in picture 1");
}

TEST(ProResHeader, Matrices) {
  Bytes f = make_frame({.chroma_matrix = true, .matrix_value = 9});
  auto h = FrameHeader::parse(f);
  ASSERT_TRUE(h) << h.error().message();
  EXPECT_EQ(h->chroma_matrix[0], 9);  // bytes 28..91
  EXPECT_EQ(h->chroma_matrix[63], 9);
  EXPECT_EQ(h->luma_matrix, (std::array<std::uint8_t, 64>{} = [] {
              std::array<std::uint8_t, 64> a;
              a.fill(4);
              return a;
            }()));
  f = make_frame({.luma_matrix = true, .chroma_matrix = true, .matrix_value = 7});
  f[8 + 84] = 11;  // the chroma matrix follows the luma one
  h = FrameHeader::parse(f);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->luma_matrix[0], 7);
  EXPECT_EQ(h->chroma_matrix[0], 11);
  EXPECT_EQ(h->matrix_coefficients, 1);
  EXPECT_EQ(h->picture_data_offset, 8u + 148);
}

TEST(ProResHeader, SliceWidths) {
  using W = std::vector<std::uint8_t>;
  EXPECT_EQ(slice_widths(13, 2), (W{4, 4, 4, 1}));
  EXPECT_EQ(slice_widths(7, 3), (W{4, 2, 1}));
  EXPECT_EQ(slice_widths(120, 3), W(15, 8));
  W w1000(7, 8);
  w1000.insert(w1000.end(), {4, 2, 1});
  EXPECT_EQ(slice_widths(63, 3), w1000);
  EXPECT_EQ(slice_widths(3, 0), (W{1, 1, 1}));
}

TEST(ProResDecode, FlatFramesAndPlaneShapes) {
  struct Case {
    FrameSpec spec;
    std::optional<unsigned> depth;
    std::uint16_t mid;
    std::uint32_t chroma_width;
  };
  const Case cases[] = {
      {{.width = 20, .height = 20}, std::nullopt, 512, 10},  // two macroblocks, second one partly outside
      {{.width = 1001, .height = 18, .log2_slice = 2}, 8, 128, 501},
      {{.width = 40, .height = 40, .chroma_444 = true}, std::nullopt, 2048, 40},  // 4:4:4 decodes at 12 bits
      {{.width = 24, .height = 70, .interlace = 2}, 16, 32768, 12},
  };
  for (const auto& c : cases) {
    auto r = decode_frame(make_frame(c.spec), {c.depth});
    ASSERT_TRUE(r) << r.error().message();
    EXPECT_EQ(r->width, c.spec.width);
    EXPECT_EQ(r->chroma_width(), c.chroma_width);
    ASSERT_EQ(r->y.size(), std::size_t(c.spec.width) * c.spec.height);
    ASSERT_EQ(r->cb.size(), std::size_t(c.chroma_width) * c.spec.height);
    EXPECT_EQ(r->cr.size(), r->cb.size());
    EXPECT_FALSE(r->alpha);
    EXPECT_TRUE(std::all_of(r->y.begin(), r->y.end(), [&](auto v) { return v == c.mid; })) << c.spec.width;
    EXPECT_TRUE(std::all_of(r->cr.begin(), r->cr.end(), [&](auto v) { return v == c.mid; })) << c.spec.width;
    EXPECT_EQ(r->matrix_coefficients, 1);
  }
}

// 4:4:4 chroma blocks run down each 8-column half of a macroblock (upper,
// lower, then the right half), unlike the luma blocks.
TEST(ProResDecode, ChromaBlockOrderOf444) {
  // Cb DCs 0, 1, 0, 0: "100000", then "1010" (+1), "11" (-1), "10" (0).
  // clang-format off
  const Bytes cb = bit_bytes("100000" "1010" "11" "10" "00000000");
  // clang-format on
  auto r = decode_frame(make_frame({.chroma_444 = true, .cb_data = cb}), {16});
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->cb.size(), 256u);
  auto at = [&](int x, int y) { return r->cb[std::size_t(16 * y + x)]; };
  EXPECT_EQ(at(0, 0), 32768);
  EXPECT_EQ(at(7, 8), 32776);  // block 1: lower left
  EXPECT_EQ(at(0, 15), 32776);
  EXPECT_EQ(at(8, 0), 32768);  // block 2: upper right
  EXPECT_EQ(at(15, 15), 32768);
  EXPECT_EQ(r->y[16 * 8], 32768);
}

TEST(ProResDecode, AlphaAndBufferReuse) {
  ProResFrame frame;
  ASSERT_TRUE(decode_frame_into(make_frame({.width = 32, .height = 16, .chroma_444 = true, .alpha = 1}), {10}, frame));
  ASSERT_TRUE(frame.alpha);
  EXPECT_TRUE(std::all_of(frame.alpha->begin(), frame.alpha->end(), [](auto v) { return v == 1023; }));
  const auto* y_before = frame.y.data();
  ASSERT_TRUE(decode_frame_into(make_frame({.width = 32, .height = 16, .chroma_444 = true, .alpha = 2}), {16}, frame));
  EXPECT_EQ(frame.y.data(), y_before);  // the same buffer, reused
  EXPECT_TRUE(std::all_of(frame.alpha->begin(), frame.alpha->end(), [](auto v) { return v == 65535; }));
  // 16-bit alpha: "1" + 0x8001 turns 65535 into 0x8000, which is 512 at
  // depth 10; the data then end and the value holds.
  ASSERT_TRUE(decode_frame_into(
      make_frame({.width = 32, .height = 16, .chroma_444 = true, .alpha = 2, .alpha_data = {0xC0, 0x00, 0x80}}), {10},
      frame));
  EXPECT_TRUE(std::all_of(frame.alpha->begin(), frame.alpha->end(), [](auto v) { return v == 512; }));
  ASSERT_TRUE(decode_frame_into(make_frame({.width = 32, .height = 16}), {}, frame));
  EXPECT_FALSE(frame.alpha);
  // A failing frame leaves the record without planes.
  Bytes bad = make_frame({.width = 32, .height = 16});
  bad[20] = 0;
  EXPECT_FALSE(decode_frame_into(bad, {}, frame));
  EXPECT_TRUE(frame.y.empty());
  EXPECT_TRUE(frame.cb.empty());
  EXPECT_FALSE(frame.alpha);
}

// A header claiming 65535 x 65535 pixels is refused before any plane is
// sized, however much data follows.
TEST(ProResDecode, HugePictureIsRefusedBeforePlanesAreSized) {
  Bytes f = make_frame({});
  put16(f, 16, 65535);
  put16(f, 18, 65535);
  ProResFrame frame;
  const auto r = decode_frame_into(f, {}, frame);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "unsupported ProRes feature: picture too large");
  EXPECT_EQ(frame.y.capacity(), 0u);
  // 8192 x 8192 is the largest that is sized; its slice table is missing here.
  put16(f, 16, 8192);
  put16(f, 18, 8192);
  EXPECT_EQ(error_text(f), "invalid ProRes data: slice count does not match frame geometry");
}

TEST(ProResSlices, CorruptSlices) {
  // Slice 1 of picture 0 (second macroblock row) damaged in several ways.
  const FrameSpec spec{.width = 16, .height = 32};
  const Bytes good = make_frame(spec);
  const std::size_t first_slice = 28 + 8 + 4;
  const std::size_t slice_size = flat_slice(spec, 1).size();
  const std::size_t s1 = first_slice + slice_size;
  auto with = [&](auto edit) {
    Bytes b = good;
    edit(b);
    return b;
  };
  const Bytes cases[] = {
      with([&](Bytes& b) { b[s1] = 5 << 3; }),                               // slice header below 6
      with([&](Bytes& b) { b[s1] = std::uint8_t((slice_size + 1) << 3); }),  // header beyond the slice
      with([&](Bytes& b) { put16(b, s1 + 2, 0); }),                          // empty luma
      with([&](Bytes& b) { put16(b, s1 + 2, 200); }),                        // components beyond the slice
      with([&](Bytes& b) { std::fill_n(b.begin() + long(s1 + 6), 4, 0); }),  // first DC of 26+ zero bits
  };
  for (const auto& b : cases) EXPECT_EQ(error_text(b), "corrupt slice 1 in picture 0");
  // The second field's slice in an interlaced frame reports picture 1.
  FrameSpec inter{.width = 16, .height = 32, .interlace = 1};
  Bytes f = make_frame(inter);
  const std::size_t second_picture = 28 + 8 + 2 + flat_slice(inter, 1).size();
  f[second_picture + 8 + 2] = 5 << 3;
  EXPECT_EQ(error_text(f), "corrupt slice 0 in picture 1");
}

TEST(ProResSlices, Coefficients) {
  const auto& scan = block_scan(ScanOrder::Progressive);
  float table[64];
  std::fill_n(table, 64, 2.0f);
  std::vector<float> coef(64 * 2, 99.0f);
  // One block: DC code 3 (-2), then a run of 0 and level code 0 to position 1,
  // with a sign bit 1: coefficient scan[1] = -1 * 2.
  //   DC "100011" | run (1,0,2) rice 0: "1" | level (1,0,1)... codeword
  //   "1" -> 0, level 1 | sign "1" | padding
  const Bytes data = {0b10001111, 0b10000000};
  ASSERT_TRUE(decode_coefficients(data, 0, scan, table, coef.data()));
  EXPECT_EQ(coef[0], -4.0f);
  EXPECT_EQ(coef[scan[1]], -2.0f);
  EXPECT_EQ(coef[2], 0.0f);
  // A run past the last coefficient fails: run codebook (1,0,2) with
  // exp-Golomb "0001xx" gives a run of 3 + 1 + ...; many long runs overflow.
  Bytes overrun = {0b10000000};
  for (int i = 0; i < 20; ++i) overrun.insert(overrun.end(), {0x00, 0xFF});
  EXPECT_FALSE(decode_coefficients(overrun, 0, scan, table, coef.data()));
  EXPECT_FALSE(decode_coefficients({}, 0, scan, table, coef.data()));
  // Long codewords: a first DC of -33554416 (not clamped), then a
  // difference of -8388604 that takes the running DC past -2^24, where it
  // is held.
  const Bytes big =
      bit_bytes(std::string(20, '0') + "1" + std::string(25, '1') + std::string(20, '0') + "1" + std::string(23, '1'));
  ASSERT_TRUE(decode_coefficients(big, 1, scan, table, coef.data()));
  EXPECT_EQ(coef[0], -33554416.0f * 2);
  EXPECT_EQ(coef[64], -16777216.0f * 2);
  // 26 leading zeros make the first DC codeword longer than 56 bits.
  EXPECT_FALSE(
      decode_coefficients(bit_bytes(std::string(26, '0') + "1" + std::string(40, '1')), 0, scan, table, coef.data()));
  EXPECT_TRUE(
      decode_coefficients(bit_bytes(std::string(25, '0') + "1" + std::string(30, '1')), 0, scan, table, coef.data()));
  // Interlaced scan begins down the first column.
  EXPECT_EQ(block_scan(ScanOrder::Interlaced)[1], 8);
  EXPECT_EQ(block_scan(ScanOrder::Progressive)[2], 8);
}

TEST(ProResSlices, QuantisationIndex) {
  // A luma DC of 1 in every block: the samples rise by 8 * qscale at depth
  // 16, where qscale is 1 for index 0, the index up to 128, 4q - 384 above.
  const std::pair<std::uint8_t, int> cases[] = {{0, 1}, {1, 1}, {128, 128}, {129, 132}, {255, 636}};
  for (auto [q, qscale] : cases) {
    Bytes f = make_frame({});
    const std::size_t slice = 28 + 8 + 2;
    f[slice + 1] = q;
    f[slice + 6] = 0x8A;  // first DC codeword "100010": 1
    auto r = decode_frame(f, {16});
    ASSERT_TRUE(r) << int(q);
    EXPECT_EQ(r->y[0], 32768 + 8 * qscale) << int(q);
    EXPECT_EQ(r->y[255], 32768 + 8 * qscale) << int(q);
    EXPECT_EQ(r->cb[0], 32768) << int(q);
  }
}

TEST(ProResSlices, IdctAndPutBlock) {
  float block[64] = {};
  block[0] = 800.0f;
  idct(block);
  for (float v : block) EXPECT_NEAR(v, 100.0f, 1e-3);
  float one[64] = {};
  one[1] = 1.0f;  // the first horizontal frequency
  idct(one);
  EXPECT_NEAR(one[0], 0.35355338f * 0.49039263f, 1e-6);
  EXPECT_NEAR(one[7], -0.35355338f * 0.49039263f, 1e-6);
  EXPECT_NEAR(one[56], one[0], 1e-6);

  struct Case {
    unsigned depth;
    float value;
    std::uint16_t want;
  };
  const Case cases[] = {{8, 0.0f, 128},
                        {10, 0.0f, 512},
                        {8, -1e30f, 1},
                        {8, 1e30f, 254},
                        {10, -1e30f, 4},
                        {10, 1e30f, 1019},
                        {12, 1e30f, 4091},
                        {16, 1e30f, 65531},
                        {10, std::numeric_limits<float>::quiet_NaN(), 4},
                        {10, std::numeric_limits<float>::infinity(), 1019}};
  for (const auto& c : cases) {
    float samples[64];
    std::fill_n(samples, 64, c.value);
    std::vector<std::uint16_t> plane(64, 0);
    put_block(samples, plane.data(), 8, 0, 0, 1, 0, 8, OutputConversion::for_depth(c.depth));
    EXPECT_EQ(plane[63], c.want) << c.depth << " " << c.value;
  }
  // Width 20: a block at column 24 writes nothing, one at 16 only 4 columns;
  // field placement writes every second line from the field offset.
  float zero[64] = {};
  std::vector<std::uint16_t> plane(20 * 8, 0);
  const auto out = OutputConversion::for_depth(8);
  put_block(zero, plane.data(), 20, 24, 0, 1, 0, 8, out);
  EXPECT_TRUE(std::all_of(plane.begin(), plane.end(), [](auto v) { return v == 0; }));
  put_block(zero, plane.data(), 20, 16, 0, 1, 0, 8, out);
  EXPECT_EQ(plane[19], 128);
  EXPECT_EQ(plane[15], 0);
  std::vector<std::uint16_t> field(4 * 6, 0);
  put_block(zero, field.data(), 4, 0, 0, 2, 1, 6, out);  // lines 1, 3, 5 only
  for (int line = 0; line < 6; ++line) EXPECT_EQ(field[4 * line], line % 2 ? 128 : 0) << line;
}

TEST(ProResSlices, Alpha) {
  std::vector<std::uint16_t> out(16, 0);
  // "1" + 8-bit difference 0 keeps 255; the data then end: the rest repeats it.
  ASSERT_TRUE(decode_alpha(Bytes{0x80, 0x00}, 8, 16, out.data()));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](auto v) { return v == 255; }));
  // Short differences: "0" + d "0011" = -2, then "1" continue, "0" "0010"
  // = +2, then a "0" ends the values and a run of 4 ("0100") repeats 255;
  // the data end and the rest stays at 255.
  // bits: 0 0011 1 0 0010 0 0100
  ASSERT_TRUE(decode_alpha(Bytes{0b00011100, 0b01000100}, 8, 16, out.data()));
  EXPECT_EQ(out[0], 253);
  EXPECT_EQ(out[1], 255);
  EXPECT_EQ(out[2], 255);
  EXPECT_EQ(out[15], 255);
  // 16-bit values: "1" + 0x0001 wraps 65535 to 0.
  ASSERT_TRUE(decode_alpha(Bytes{0x80, 0x00, 0x80}, 16, 4, out.data()));
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[3], 0);
}

}  // namespace prores_decode_test
}  // namespace dravelin::video::prores
